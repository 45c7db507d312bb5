// Interface messages posted through vl3client_postMessage: the dispatcher's results and reply documents, the
// connection messages that ask a voice server for object-store work and stream information, and the messages
// to a session's peers over a voice server or through the host's chat sender.
#include <gtest/gtest.h>

#include <cctype>
#include <mutex>
#include <regex>

#include "interface_messages_fixture.h"
#include "loopback_support.h"
#include "velmora_client_lib/src/clientlib_messages.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;

// ---- Dispatcher ---------------------------------------------------------------------------------------------

TEST_F(Interface_Messages_Test, DispatchResultsOfMalformedAndUnknownMessages) {
    start();
    const uint64_t id = connected();
    const std::string conn = std::to_string(id);
    std::string deep = "{\"cmd\":\"s3ListFiles\",\"payload\":{\"connectionId\":" + conn + ",\"channelId\":\"1\",\"x\":";
    deep += std::string(100000, '[') + std::string(100000, ']') + "}}";
    struct Case {
        const char* what;
        std::string text;
        uint32_t result;
        size_t errorLines;
    };
    for (const Case& c : std::vector<Case>{
             {"array", "[1]", 1542, 0},
             {"string", "\"cmd\"", 1542, 0},
             {"no cmd", "{\"payload\":{}}", 1542, 0},
             {"cmd not a text", "{\"cmd\":7}", 1542, 0},
             {"letter after the object", "{\"cmd\":\"x\",\"payload\":{}}x", 1540, 1},
             {"comment", "{\"cmd\":\"x\"/* c */}", 1540, 1},
             {"syntax error", "{\"cmd\":", 1540, 1},
             {"type not a text", "{\"type\":5,\"cmd\":\"x\",\"payload\":{}}", 1540, 1},
             {"other type ignored", "{\"type\":\"x\",\"cmd\":\"x\",\"payload\":{}}", 2, 0},
             {"no payload", "{\"cmd\":\"s3ListFiles\"}", 1540, 1},
             {"payload not an object", "{\"cmd\":\"s3ListFiles\",\"payload\":[]}", 1540, 1},
             {"name differs in case", "{\"cmd\":\"PauseSession\",\"payload\":{}}", 2, 0},
             {"no connectionId", "{\"cmd\":\"s3ListFiles\",\"payload\":{}}", 2, 0},
             {"connectionId a text", "{\"cmd\":\"s3ListFiles\",\"payload\":{\"connectionId\":\"1\"}}", 1540, 1},
             {"connectionId negative", "{\"cmd\":\"s3ListFiles\",\"payload\":{\"connectionId\":-1}}", 1540, 1},
             {"no such connection", "{\"cmd\":\"s3ListFiles\",\"payload\":{\"connectionId\":99}}", 1799, 0},
             {"unknown name on a connection", "{\"cmd\":\"nope\",\"payload\":{\"connectionId\":" + conn + "}}", 2, 0},
             {"channelId with trailing letters",
              "{\"cmd\":\"s3ListFiles\",\"payload\":{\"connectionId\":" + conn + ",\"channelId\":\"42abc\"}}", 1540, 1},
             {"channelId empty", "{\"cmd\":\"s3ListFiles\",\"payload\":{\"connectionId\":" + conn + "}}", 1540, 1},
             {"object request without verb",
              "{\"cmd\":\"s3GetPresignedUrls\",\"payload\":{\"connectionId\":" + conn +
                  ",\"channelId\":\"1\",\"objectRequests\":[{\"objectKey\":\"k\",\"contentLength\":1}]}}",
              1540, 1},
             {"upload done without channelId",
              "{\"cmd\":\"s3UploadDone\",\"payload\":{\"connectionId\":" + conn + "}}", 1540, 1},
             {"clientIds not an array",
              "{\"cmd\":\"requestStreamInfo\",\"payload\":{\"connectionId\":" + conn + ",\"clientIds\":3}}", 1540, 1},
             {"client id above 16 bits",
              "{\"cmd\":\"requestStreamInfo\",\"payload\":{\"connectionId\":" + conn + ",\"clientIds\":[65536]}}", 1540,
              1},
             {"100000 nested arrays", deep, 1540, 1},
         }) {
        sink.clear();
        EXPECT_EQ(post(c.text), c.result) << c.what;
        EXPECT_EQ(sink.messages(logging::LogLevel_ERROR, "").size(), c.errorLines) << c.what;
        EXPECT_TRUE(g_host.takeReplies().empty()) << c.what;
        EXPECT_TRUE(record->texts().empty()) << c.what;
    }
}

TEST_F(Interface_Messages_Test, FailureLinesCarryTheErrorIdAndPositionButNoMessageText) {
    start();
    EXPECT_EQ(post("{\"cmd\":\"x\",\"channelPassword\":\"hunter2\"} trailing"), 1540u);
    EXPECT_EQ(post("{\"cmd\":\"s3ListFiles\"}"), 1540u);
    EXPECT_EQ(sink.messages(logging::LogLevel_ERROR, ""),
              (std::vector<std::string>{"postMessage Exception: [json.exception.parse_error.101] at byte 43",
                                        "postMessage Exception: payload accessed even though it is undefined"}));
}

TEST_F(Interface_Messages_Test, HotReloadRebuildsTheDeviceListsAndRunsNothingElse) {
    start();
    EXPECT_EQ(post("{\"type\":\"hotReload\",\"cmd\":\"s3ListFiles\"}", nullptr), 0u);
    EXPECT_EQ(audio.refreshes.load(), 1);
    const auto info = sink.messages(logging::LogLevel_INFO, "");
    EXPECT_EQ(std::count(info.begin(), info.end(), "Hot Reload!"), 1);
    EXPECT_TRUE(g_host.takeReplies().empty());
}

TEST_F(Interface_Messages_Test, ReplyTextsAreCompactSortedAndStrictUtf8) {
    EXPECT_EQ(clientlib::reply_text(json{{"payload", {{"b", 1}, {"a", "é"}}}, {"err", 0}}),
              "{\"err\":0,\"payload\":{\"a\":\"é\",\"b\":1}}");
    EXPECT_THROW(clientlib::reply_text(json{{"err", 0}, {"payload", "\xff"}}), json::type_error);
    std::string later;
    clientlib::reply_later([&](const std::string& text) { later = text; }, 0, json("\xc3"));
    EXPECT_EQ(later, "{\"err\":1540}");
}

TEST_F(Interface_Messages_Test, HandWrittenStringsAreWrittenAsTheLibraryAndPythonWriteThem) {
    const std::vector<std::string> valid = {
        "",
        "plain id-42 / ~",
        std::string("nul\0tab\tnl\ncr\rbs\bff\f\x01\x1f", 22),
        "quote\" backslash\\ both\\\"",
        "del \x7f stays",
        "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x8e\xae \xef\xbf\xbf",
    };
    std::string list = "[";
    for (const std::string& text : valid) {
        std::string written;
        clientlib::append_json_string(written, text);
        EXPECT_EQ(written, clientlib::reply_text(json(text))) << text;
        if (list.size() > 1) list += ',';
        list += written;
    }
    list += ']';
    EXPECT_EQ(list, python_dumps(json(valid)));

    // Bad UTF-8 is refused as the library refuses it: stray continuation, cut sequence, overlong form, surrogate,
    // beyond U+10FFFF.
    for (const std::string bad : {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ok\x80"}) {
        std::string written;
        EXPECT_THROW(clientlib::append_json_string(written, bad), json::type_error) << bad;
    }
}

// ---- Connection messages ------------------------------------------------------------------------------------

TEST_F(Interface_Messages_Test, ObjectStoreRequestsAreAnsweredWhenTheServerEchoesTheirReturnCode) {
    start();
    const uint64_t id = connected();
    const std::string conn = std::to_string(id);
    ASSERT_EQ(post("{\"cmd\":\"s3DeleteFile\",\"payload\":{\"connectionId\":" + conn +
                   ",\"channelId\":\" 42\",\"channelPassword\":\"pw\",\"objectKey\":\"a b\"}}"),
              0u);
    const std::string code = sentReturnCode("s3ft_deletefile");
    EXPECT_NE(record->texts()[0].find("chid=42 chpw=pw key=a\\sb"), std::string::npos) << record->texts()[0];
    EXPECT_TRUE(g_host.takeReplies().empty()) << "no answer before the server's";

    deliver(id, "notify_s3ft_delete success=1 return_code=" + code);
    // Ours first; the connection also hands the host the server's answer under the request's own code.
    const auto replies = g_host.takeReplies();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].second, code);
    EXPECT_EQ(replies[0], std::make_pair(std::string("{\"err\":0,\"payload\":{\"success\":true}}"),
                                              std::string("tag")));
    EXPECT_FALSE(handler(id)->getReturnCodeManager().contains(code));
}

TEST_F(Interface_Messages_Test, ARefusedSendAnswersAtOnceAndDropsItsEntry) {
    start();
    uint64_t notConnected = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &notConnected), 0u);
    const uint64_t id = connected();
    struct Case {
        const char* what;
        uint64_t connection;
        std::string members;
        std::string reply;
    };
    for (const Case& c : std::vector<Case>{
             {"not connected", notConnected, ",\"channelId\":\"5\"", "{\"err\":1794,\"payload\":{}}"},
             {"channel above 16 bits", id, ",\"channelId\":\"70000\"", "{\"err\":768,\"payload\":{}}"},
         }) {
        ASSERT_EQ(post("{\"cmd\":\"s3ListFiles\",\"payload\":{\"connectionId\":" + std::to_string(c.connection) +
                       c.members + "}}"),
                  0u)
            << c.what;
        EXPECT_EQ(g_host.takeReplies(), (std::vector<std::pair<std::string, std::string>>{{c.reply, "tag"}}))
            << c.what;
    }
    EXPECT_EQ(post("{\"cmd\":\"requestStreamInfo\",\"payload\":{\"connectionId\":" + std::to_string(notConnected) +
                   ",\"clientIds\":[1]}}"),
              0u);
    EXPECT_EQ(g_host.takeReplies(),
              (std::vector<std::pair<std::string, std::string>>{{"{\"err\":1794,\"payload\":null}", "tag"}}));
}

TEST_F(Interface_Messages_Test, StreamInformationRequestAndSubscription) {
    start();
    const uint64_t id = connected();
    const std::string conn = std::to_string(id);
    ASSERT_EQ(post("{\"cmd\":\"requestStreamInfo\",\"payload\":{\"connectionId\":" + conn + ",\"clientIds\":[3,4.0]}}"),
              0u);
    const std::string code = sentReturnCode("requeststreaminfo");
    EXPECT_EQ(record->texts()[0], "requeststreaminfo clid=3|clid=4 return_code=" + code);
    handler(id)->getReturnCodeManager().complete(code, 0, "ok", json::array({1}));
    EXPECT_EQ(g_host.takeReplies(),
              (std::vector<std::pair<std::string, std::string>>{{"{\"err\":0,\"payload\":[1]}", "tag"}}));

    record->clearSent();
    ASSERT_EQ(post("{\"cmd\":\"requestStreamInfo\",\"payload\":{\"connectionId\":" + conn + ",\"clientIds\":[]}}"), 0u);
    EXPECT_EQ(record->texts()[0].rfind("requeststreaminfo return_code=", 0), 0u) << record->texts()[0];

    for (const char* flag : {"true", "false"}) {
        ASSERT_EQ(post("{\"cmd\":\"setStreamInfoSubscribe\",\"payload\":{\"connectionId\":" + conn +
                       ",\"subscribe\":" + flag + "}}"),
                  0u);
    }
    EXPECT_EQ(subscriptionSwitches.load(), 2);
    EXPECT_EQ(g_host.takeReplies(),
              (std::vector<std::pair<std::string, std::string>>{{"{\"err\":0}", "tag"}, {"{\"err\":7}", "tag"}}));
}

TEST_F(Interface_Messages_Test, AMessageWithoutReplyTagIsCarriedOut) {
    start();
    const uint64_t id = connected();
    EXPECT_EQ(post("{\"cmd\":\"s3UploadDone\",\"payload\":{\"connectionId\":" + std::to_string(id) +
                       ",\"channelId\":\"9\"}}",
                   nullptr),
              0u);
    const std::string code = sentReturnCode("s3ft_upload_done_notification");
    handler(id)->getReturnCodeManager().complete(code, 0, "", json::object());
    EXPECT_TRUE(g_host.takeReplies().empty());
    EXPECT_EQ(sink.messages(logging::LogLevel_ERROR, "").size(), 0u);
}

// ---- Messages to peers ----------------------------------------------------------------------------------------

struct Outcome {
    std::vector<std::pair<uint32_t, json>> calls;
    clientlib::ClientLibPrivate::Peer_Result callback() {
        return [this](uint32_t error, const json& value) { calls.emplace_back(error, value); };
    }
};

clientlib::Stop_Stream chatStop() {
    clientlib::Stop_Stream stop;
    stop.sessionIdentifier = video::StreamIdentifierMatrix{7, "!room", "@me", "s1"};
    stop.reason = -1;
    return stop;
}

TEST_F(Interface_Messages_Test, ChatRouteHandsOneCompactMessageToTheHostAndCompletesOnce) {
    start();
    Outcome outcome;
    library().send_message_to_identifier(chatStop(), outcome.callback());
    const auto calls = g_host.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].chatId, 7u);
    EXPECT_EQ(calls[0].text,
              "{\"payload\":{\"reason\":-1,\"sessionIdentifier\":{\"chatId\":7,\"id\":\"s1\",\"roomId\":\"!room\","
              "\"userId\":\"@me\"}},\"type\":\"vl.call.stop\"}");
    EXPECT_TRUE(std::regex_match(calls[0].requestId, std::regex("[A-Za-z0-9]{5}")));
    EXPECT_TRUE(outcome.calls.empty());

    EXPECT_EQ(vl3client_sendCallToMatrixResult(0, "{}", "nope!"), 0u) << "an unknown id changes nothing";
    EXPECT_TRUE(outcome.calls.empty());
    EXPECT_EQ(vl3client_sendCallToMatrixResult(0, "{}", calls[0].requestId.c_str()), 0u);
    EXPECT_EQ(vl3client_sendCallToMatrixResult(0, "{}", calls[0].requestId.c_str()), 0u);
    ASSERT_EQ(outcome.calls.size(), 1u);
    EXPECT_EQ(outcome.calls[0], std::make_pair(0u, json::object()));
    EXPECT_EQ(vl3client_sendCallToMatrixResult(0, nullptr, "x"), 1538u);
}

TEST_F(Interface_Messages_Test, ChatRouteOutcomes) {
    start();
    struct Case {
        const char* what;
        int32_t code;
        const char* text;
        uint32_t error;
        json value;
    };
    for (const Case& c : std::vector<Case>{
             {"success", 0, "{\"a\":[1]}", 0, json{{"a", {1}}}},
             {"host error", 4, "whatever", 4, json::object()},
             {"success that is not JSON", 0, "not json", 1540, json::object()},
             {"comment is not JSON", 0, "{}/**/", 1540, json::object()},
         }) {
        Outcome outcome;
        library().send_message_to_identifier(chatStop(), outcome.callback());
        vl3client_sendCallToMatrixResult(c.code, c.text, g_host.calls().back().requestId.c_str());
        ASSERT_EQ(outcome.calls.size(), 1u) << c.what;
        EXPECT_EQ(outcome.calls[0], std::make_pair(c.error, c.value)) << c.what;
    }
}

TEST_F(Interface_Messages_Test, KickAndLeaveShareTheirKind) {
    start();
    clientlib::Stream_Client_Kick kick;
    video::PeerIdentifierMatrix peer;
    peer.chatId = 1;
    kick.streamIdentifier = peer;
    clientlib::Stream_Client_Leave leave;
    leave.sessionIdentifier = video::StreamIdentifierMatrix{1, "r", "u", "i"};
    library().send_message_to_identifier(kick, nullptr);
    library().send_message_to_identifier(leave, nullptr);  // an empty callback still sends
    const auto calls = g_host.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) EXPECT_EQ(json::parse(call.text).at("type"), "vl.call.left");
}

TEST_F(Interface_Messages_Test, ACallbackThatSendsAgainDoesNotDeadlock) {
    start();
    // The host reports at once from inside its sender, and the callback files a second call.
    {
        std::lock_guard guard(g_host.lock);
        g_host.onChat = [](const Host_Record::Chat_Call& call) {
            vl3client_sendCallToMatrixResult(0, "{}", call.requestId.c_str());
        };
    }
    int outcomes = 0;
    std::function<void(uint32_t, const json&)> again = [&](uint32_t, const json&) {
        if (++outcomes == 1) library().send_message_to_identifier(chatStop(), again);
    };
    library().send_message_to_identifier(chatStop(), again);
    EXPECT_EQ(outcomes, 2);
    EXPECT_EQ(g_host.calls().size(), 2u);
}

TEST_F(Interface_Messages_Test, RoutesWithoutASendingPath) {
    struct Case {
        const char* what;
        bool chatSender;
        bool builders;
        clientlib::Stop_Stream stop;
        uint32_t error;
    };
    clientlib::Stop_Stream server;
    server.sessionIdentifier = video::StreamIdentifierServer{1, "sid"};
    clientlib::Stop_Stream unknownConnection;
    unknownConnection.sessionIdentifier = video::StreamIdentifierServer{99, "sid"};
    for (const Case& c : std::vector<Case>{
             {"no identifier", true, true, clientlib::Stop_Stream{}, 5634},
             {"no chat sender", false, true, chatStop(), 1},
             {"no such connection", true, true, unknownConnection, 1799},
             {"no command built", true, false, server, 1},
         }) {
        vl3client_destroyClientLib();
        SetUp();
        start(c.chatSender, c.builders);
        uint64_t id = 0;
        ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
        Outcome outcome;
        library().send_message_to_identifier(c.stop, outcome.callback());
        EXPECT_EQ(outcome.calls, (std::vector<std::pair<uint32_t, json>>{{c.error, json()}})) << c.what;
        EXPECT_TRUE(g_host.calls().empty()) << c.what;
        EXPECT_TRUE(record->texts().empty()) << c.what;
    }
}

TEST_F(Interface_Messages_Test, ServerRouteSendsAStreamCommandAndTheAnswerCompletesIt) {
    start();
    uint64_t notConnected = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &notConnected), 0u);
    clientlib::Publish_Session publish;
    publish.sessionIdentifier = video::StreamIdentifierServer{notConnected, "sid"};
    Outcome refused;
    library().send_message_to_identifier(publish, refused.callback());
    EXPECT_EQ(refused.calls, (std::vector<std::pair<uint32_t, json>>{{1794, json()}}));

    const uint64_t id = connected();
    publish.sessionIdentifier = video::StreamIdentifierServer{id, "sid"};
    Outcome outcome;
    library().send_message_to_identifier(publish, outcome.callback());
    const std::string code = sentReturnCode("setupstream");
    EXPECT_TRUE(outcome.calls.empty());
    deliver(id, "error id=2568 msg=insufficient\\sclient\\spermissions return_code=" + code);
    EXPECT_EQ(outcome.calls, (std::vector<std::pair<uint32_t, json>>{{2568, json()}}));
}

}  // namespace
}  // namespace com::velmora::client_test
