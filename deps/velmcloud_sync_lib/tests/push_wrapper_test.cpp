// The push receiver against the test push service (python3-grpcio) on loopback: each kind of notice reaches its
// handler (or is logged and dropped), whatever stands before the slash of its type URL; the subscription's
// token, its rejection and the silent stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fstream>
#include <iterator>

#include "https_service_process.h"
#include "recording_log_sink.h"
#include "test_tools.h"
#include "tool_server_process.h"
#include "velmcloud_common/myvelmora_push.pb.h"
#include "velmcloud_sync_lib/src/lib/push_wrapper.h"
#include "velmcrypto/src/base64.h"
#include "velmlog/src/lib/log.h"
#include "waiting_hand_clock.h"

namespace push_wrapper_test {
namespace {

namespace pb = com::velmora::myvelmora::proto::push;
using com::velmora::push::Push_Notification_Call;
using com::velmora::push::Push_Transport;
using com::velmora::push::Push_Wrapper;
using nlohmann::json;
using velmora_test::Tool_Server_Process;

const std::string kToken = "push-token-of-the-account";
const std::string kPrefix = "process push notification: ";

// A serialised PushNotification whose payload is `body` under `type_url`.
std::string notice(const std::string& type_url, const google::protobuf::Message& body)
{
    pb::PushNotification made;
    made.mutable_payload()->set_type_url(type_url);
    made.mutable_payload()->set_value(body.SerializeAsString());
    return made.SerializeAsString();
}
std::string url_of(const google::protobuf::Message& body, const std::string& prefix = "type.googleapis.com/")
{
    return prefix + body.GetDescriptor()->full_name();
}
pb::SimpleNotification simple(int type, bool relogin)
{
    pb::SimpleNotification made;
    made.set_type(static_cast<pb::SimpleNotificationType>(type));
    made.set_relogin_neccessary(relogin);
    return made;
}

// A notification call whose handlers write lines into the log, so that handler calls and the dispatch's lines
// stand in one order.
std::unique_ptr<Push_Notification_Call> logging_call()
{
    auto call = std::make_unique<Push_Notification_Call>();
    const auto note = [](const std::string& text) {
        com::velmora::logging::logMessage("handler " + text, com::velmora::logging::LogLevel_INFO, "", 0);
    };
    call->m_on_sync_data_changed = [note](bool relogin) { note("sync:" + std::to_string(relogin)); };
    call->m_on_session_expired = [note](bool relogin) { note("expired:" + std::to_string(relogin)); };
    call->m_on_contact_homebase_changed = [note](bool relogin) { note("homebase:" + std::to_string(relogin)); };
    call->m_on_vlchat_avatar_changed = [note](std::vector<std::string>&& ids) {
        std::string text = "avatars:";
        for (const auto& id : ids)
            text += velmora_test::to_hex(id) + ";";
        note(text);
    };
    call->m_on_auth_token_used = [note](const std::string& hash) { note("token:" + hash); };
    return call;
}

std::string base64_of(const std::string& bytes)
{
    return com::velmora::velmcrypto::base64_encode_to_string(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

Push_Transport plaintext()
{
    Push_Transport transport;
    transport.plaintext = true;
    return transport;
}

std::string target(const Tool_Server_Process& service) { return "127.0.0.1:" + std::to_string(service.port()); }

json service_config(const std::vector<std::string>& payloads, json end = {{"silence", true}})
{
    json messages = json::array();
    for (const auto& payload : payloads)
        messages.push_back({{"payload", {{"hex", velmora_test::to_hex(payload)}}}});
    return {{"token", kToken}, {"calls", json::array({{{"messages", messages}, {"end", end}}})}};
}

class PushWrapper : public ::testing::Test {
protected:
    // The log's lines after "received push message" lines and the dispatch's DEBUG start line are left out.
    std::vector<std::string> outcomes() const
    {
        std::vector<std::string> found;
        for (const auto& entry : sink.snapshot())
            if (entry.message != "received push message" && entry.message != kPrefix + "start processing" &&
                entry.message.find("push system") == std::string::npos)
                found.push_back(entry.message);
        return found;
    }
    size_t count(const std::string& line) const
    {
        size_t found = 0;
        for (const auto& entry : sink.snapshot())
            found += entry.message == line;
        return found;
    }
    // Waits at most 20 s until `line` was logged `times` times.
    bool wait_for(const std::string& line, size_t times = 1) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (count(line) < times && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return count(line) >= times;
    }

    velmora_test::Recording_Sink sink;
};

TEST_F(PushWrapper, EachNoticeReachesItsHandlerOrIsDropped)
{
    pb::ContactAvatarChanged legacy;
    legacy.add_kid("contact");
    pb::VlChatAvatarChanged avatars, no_avatars;
    avatars.add_myvlid(std::string("\x01\x02", 2));
    avatars.add_myvlid("b");
    pb::AuthTokenUsed used;
    used.set_id_hash("id-hash-1");
    pb::PushNotification bad_simple;
    bad_simple.mutable_payload()->set_type_url(url_of(pb::SimpleNotification()));
    bad_simple.mutable_payload()->set_value("\xff\xff");
    const std::string handled = kPrefix + "successfully handled push notification";

    struct Row {
        const char* what;
        std::string payload;
        std::vector<std::string> lines;
    } rows[] = {
        {"not a notice", std::string("\x0a\xff", 2), {kPrefix + "received message has invalid format"}},
        {"no payload", "", {kPrefix + "payload unknown"}},
        {"sync data changed", notice(url_of(simple(1, true)), simple(1, true)), {"handler sync:1", handled}},
        {"session expired, another prefix", notice(url_of(simple(2, false), "example.org/types/"), simple(2, false)),
         {"handler expired:0", handled}},
        {"home base changed, a bare slash", notice(url_of(simple(3, true), "/"), simple(3, true)),
         {"handler homebase:1", handled}},
        {"generic type 0", notice(url_of(simple(0, true)), simple(0, true)), {kPrefix + "invalid generic type"}},
        {"generic type 4", notice(url_of(simple(4, true)), simple(4, true)), {kPrefix + "invalid generic type"}},
        {"the bare name", notice(url_of(simple(1, true), ""), simple(1, true)), {kPrefix + "payload unknown"}},
        {"a simple notice that does not unpack", bad_simple.SerializeAsString(), {kPrefix + "generic format invalid"}},
        {"legacy contact avatars", notice(url_of(legacy), legacy), {kPrefix + "received legacy avatar contact message"}},
        {"chat avatars", notice(url_of(avatars), avatars), {"handler avatars:0102;62;", handled}},
        {"no chat avatars", notice(url_of(no_avatars), no_avatars), {"handler avatars:", handled}},
        {"auth token used", notice(url_of(used, "push.example/"), used), {"handler token:id-hash-1", handled}},
        {"another type", notice(url_of(pb::IntermediateData()), pb::IntermediateData()), {kPrefix + "payload unknown"}},
    };
    std::vector<std::string> payloads, expected;
    for (const auto& row : rows) {
        payloads.push_back(row.payload);
        expected.insert(expected.end(), row.lines.begin(), row.lines.end());
    }
    Tool_Server_Process service("push_service/push_service.py", service_config(payloads));
    Push_Wrapper wrapper(target(service), plaintext());
    wrapper.set_notification_call(logging_call());
    wrapper.start(kToken);
    ASSERT_TRUE(wait_for("received push message", std::size(rows)));
    // The last row's line is logged for earlier rows too: the wait is for all of its lines.
    const std::string& last = rows[std::size(rows) - 1].lines.back();
    ASSERT_TRUE(wait_for(last, static_cast<size_t>(std::count(expected.begin(), expected.end(), last))));
    EXPECT_EQ(outcomes(), expected);

    // The legacy notice is a warning; the dispatch's other lines are INFO and DEBUG.
    for (const auto& entry : sink.snapshot()) {
        if (entry.message == kPrefix + "received legacy avatar contact message") {
            EXPECT_EQ(entry.level, com::velmora::logging::LogLevel_WARNING);
        }
    }
    EXPECT_EQ(count(handled), 6u);
    // The service's event lines reach the test through a pipe of their own, so its "call" can come after the
    // program's log lines: it is waited for.
    const auto call = service.wait_for("call", std::chrono::seconds(30));
    ASSERT_TRUE(call) << "the service never told of the call";
    EXPECT_EQ((*call)["authorization"], kToken);
}

TEST_F(PushWrapper, MessagesGivenAsBase64TextAndHandlersLeftEmpty)
{
    Push_Wrapper wrapper("127.0.0.1:9", plaintext());  // never started: nothing is contacted
    pb::AuthTokenUsed used;
    used.set_id_hash("from elsewhere");
    const std::string bytes = notice(url_of(used), used);
    wrapper.handle_encoded_push_message(base64_of(bytes));
    EXPECT_EQ(count(kPrefix + "payload unknown"), 0u);
    EXPECT_EQ(count("received push message"), 1u) << "no call installed: dropped";

    wrapper.set_notification_call(logging_call());
    wrapper.handle_encoded_push_message(base64_of(bytes));
    wrapper.handle_encoded_push_message("not base64 ***");
    wrapper.set_notification_call(std::make_unique<Push_Notification_Call>());  // no handler set
    wrapper.handle_encoded_push_message(base64_of(bytes));
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"handler token:from elsewhere",
                                                    kPrefix + "successfully handled push notification",
                                                    kPrefix + "payload unknown",
                                                    kPrefix + "successfully handled push notification"}));
}

TEST_F(PushWrapper, ARejectedTokenEndsTheStreamUntilRestartAndStopIsSilent)
{
    pb::AuthTokenUsed used;
    used.set_id_hash("after restart");
    Tool_Server_Process service("push_service/push_service.py", service_config({notice(url_of(used), used)}));
    Push_Wrapper wrapper(target(service), plaintext());
    wrapper.set_notification_call(logging_call());

    wrapper.start("a stale token");
    ASSERT_TRUE(wait_for("push token has been rejected. No more push messages will be received."));
    // The ended subscription is still installed: start changes nothing, whatever its token.
    wrapper.start(kToken);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(service.events("call").size(), 1u);

    wrapper.restart(kToken);
    ASSERT_TRUE(wait_for("handler token:after restart"));
    EXPECT_TRUE(wait_for("connected to push system."));
    // The service notes the call after it answers, so the client may report first.
    for (int i = 0; i < 300 && service.events("call").size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(service.events("call").size(), 2u);
    EXPECT_EQ(service.events("call").at(1)["authorization"], kToken);

    const size_t disconnects = count("disconnected from push system.");
    wrapper.stop();
    EXPECT_EQ(count("disconnected from push system."), disconnects);
    wrapper.start(kToken);  // stopped: a new subscription
    ASSERT_TRUE(wait_for("handler token:after restart", 2));
}

// A stream not yet up, or lost and connected again, may have missed notices: the owner hears of every connection,
// the first one of a subscription too (at sign-in, and when a new token replaces the subscription). The address's
// "http://" asks for the clear (the transport left at TLS).
TEST_F(PushWrapper, EveryConnectionOfAStreamIsReportedAndAnHttpAddressIsPlaintext)
{
    const std::string dropped = notice(url_of(pb::IntermediateData()), pb::IntermediateData());
    json script = {{"messages", json::array({{{"payload", {{"hex", velmora_test::to_hex(dropped)}}}}})},
                   {"end", {{"status", "UNAVAILABLE"}, {"delay", 0.2}}}};
    json open = script;
    open["end"] = {{"silence", true}};
    Tool_Server_Process service("push_service/push_service.py",
                                {{"token", kToken}, {"calls", json::array({script, script, open})}});
    Push_Transport transport;
    auto clock = std::make_shared<velmora_test::Waiting_Hand_Clock>();
    transport.settings.clock = clock;
    std::atomic<int> reconnected{0};
    com::velmora::account::Push_Handlers handlers;
    handlers.reconnected = [&] { ++reconnected; };
    auto connection =
        com::velmora::push::push_connection_maker("http://" + target(service) + "/", transport)(std::move(handlers));
    connection->start(kToken);
    const auto reported = [&](int count) {
        for (int i = 0; i < 2000 && reconnected.load() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return reconnected.load();
    };
    ASSERT_TRUE(wait_for("connected to push system."));
    EXPECT_EQ(reported(1), 1) << "the first connection";
    for (size_t lost = 1; lost <= 2; ++lost) {
        ASSERT_TRUE(wait_for("disconnected from push system.", lost));
        ASSERT_TRUE(clock->wait_for_pause(lost));
        clock->advance_ms(static_cast<uint64_t>(clock->pauses().back()));
        ASSERT_TRUE(wait_for("connected to push system.", lost + 1));
        EXPECT_EQ(reported(static_cast<int>(lost) + 1), static_cast<int>(lost) + 1);
    }
    connection->restart(kToken);  // a new subscription in place of the open one
    ASSERT_TRUE(wait_for("connected to push system.", 4));
    EXPECT_EQ(reported(4), 4) << "the replacing subscription's first connection";
    connection->stop();
}

TEST_F(PushWrapper, TheServiceIsVerifiedUnlessPlaintextIsAskedFor)
{
    pb::AuthTokenUsed used;
    used.set_id_hash("over tls");
    const auto& pki = velmora_test::test_pki();
    json config = service_config({notice(url_of(used), used)});
    config["cert"] = pki.leaf.cert;
    config["key"] = pki.leaf.key;
    Tool_Server_Process service("push_service/push_service.py", config);

    // By default the system's anchors, which do not know the test CA: never connected, nothing delivered.
    {
        Push_Transport system;
        auto clock = std::make_shared<velmora_test::Waiting_Hand_Clock>();
        system.settings.clock = clock;
        Push_Wrapper wrapper(target(service), system);
        wrapper.set_notification_call(logging_call());
        wrapper.start(kToken);
        ASSERT_TRUE(clock->wait_for_pause(1)) << "a failed connection backs off";
        EXPECT_TRUE(service.events("call").empty());
    }
    std::ifstream in(pki.ca_file);
    Push_Transport trusted;
    trusted.root_certificates.assign(std::istreambuf_iterator<char>(in), {});
    Push_Wrapper wrapper(target(service), trusted);
    wrapper.set_notification_call(logging_call());
    wrapper.start(kToken);
    EXPECT_TRUE(wait_for("handler token:over tls"));
    EXPECT_EQ(count("handler token:over tls"), 1u);
}

}  // namespace
}  // namespace push_wrapper_test
