// Interface messages and peer messages through the library against the test voice server: what the server's
// parser reads of each command, and that the server's answers under the command's return code complete them.
#include <gtest/gtest.h>

#include <regex>

#include "interface_messages_fixture.h"
#include "loopback_helpers.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;
using Replies = std::vector<std::pair<std::string, std::string>>;

class Messages_Loopback_Test : public Interface_Messages_Test {
protected:
    void SetUp() override {
        Interface_Messages_Test::SetUp();
        trust_test_root();
        // The real transport on the library's own UDP client.
        clientlib::Client_Lib_Neighbours neighbours;
        neighbours.streamCommands = builders;
        neighbours.screenshareFactory = [this](video::Signalling_Sender sender) {
            screenshare->signalling = std::move(sender);
            return screenshare;
        };
        ASSERT_EQ(clientlib::init_client_lib(&ui, &uiRare, 0, nullptr, nullptr, std::move(neighbours)), 0u);
    }

    static velmora_test::Voice_Server_Process::Options options() {
        return accepting_server_options({
            {"initserver", {{"pv", 7}}},
            {"after_initserver",
             json::array({"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1",
                          "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester "
                          "client_unique_identifier=me=",
                          "channellistfinished"})},
            // Every command with a return code is answered under it: the deletion with its notification first,
            // the stream setup with a refusal.
            {"replies", {{"s3ft_deletefile", {"notify_s3ft_delete success=1 return_code={return_code}"}}}},
            {"errors", {{"setupstream", {{"id", 2568}, {"msg", "insufficient client permissions"}}}}},
        });
    }

    // The next command of that word the server reads: its parameters as [key, value] pairs of the first group.
    static json nextCommand(velmora_test::Voice_Server_Process& server, const std::string& word) {
        const auto event = server.wait_for("command", std::chrono::seconds(10),
                                           [&](const json& e) { return e["word"] == word; });
        return event ? (*event)["params"][0] : json();
    }
    static std::string valueOf(const json& pairs, const std::string& key) {
        for (const json& pair : pairs) {
            if (pair[0] == key) return pair[1].is_null() ? std::string() : pair[1].get<std::string>();
        }
        return "<missing>";
    }
    static Replies waitForReplies(size_t count) {
        Replies out;
        EXPECT_TRUE(eventually([&] {
            for (auto& reply : g_host.takeReplies()) out.push_back(reply);
            return out.size() >= count;
        })) << out.size();
        return out;
    }

    RandomNumberVLPWrapper random;
};

TEST_F(Messages_Loopback_Test, RequestsBeforeConnectingAreRefusedAtOnce) {
    uint64_t id = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    const std::string conn = std::to_string(id);
    ASSERT_EQ(post(R"({"cmd":"s3ListFiles","payload":{"connectionId":)" + conn + R"(,"channelId":"5"}})"), 0u);
    ASSERT_EQ(post(R"({"cmd":"requestStreamInfo","payload":{"connectionId":)" + conn + R"(,"clientIds":[2]}})"), 0u);
    EXPECT_EQ(g_host.takeReplies(),
              (Replies{{R"({"err":1794,"payload":{}})", "tag"}, {R"({"err":1794,"payload":null})", "tag"}}));
}

TEST_F(Messages_Loopback_Test, CommandsReachTheServerAndItsAnswersComeBackOnce) {
    velmora_test::Voice_Server_Process server(options());
    uint64_t id = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    connect_to_test_server(*handler(id), random, server.port());
    const std::string conn = std::to_string(id);
    const std::regex code("[A-Za-z0-9]{5}");

    // Object store: the notification's payload is the answer.
    ASSERT_EQ(post(R"({"cmd":"s3DeleteFile","payload":{"connectionId":)" + conn +
                   R"(,"channelId":"1","channelPassword":"pw","objectKey":"a/b c"}})"),
              0u);
    json params = nextCommand(server, "s3ft_deletefile");
    EXPECT_EQ(valueOf(params, "chid"), "1");
    EXPECT_EQ(valueOf(params, "key"), "a/b c");
    std::string returnCode = valueOf(params, "return_code");
    ASSERT_TRUE(std::regex_match(returnCode, code)) << returnCode;
    // The answer under the message's tag, then the response event under the return code (the page's listeners
    // hear of it too).
    Replies replies = waitForReplies(2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], std::make_pair(std::string(R"({"err":0,"payload":{"success":true}})"), std::string("tag")));
    EXPECT_EQ(json::parse(replies[1].first),
              json::parse(R"({"cmd":"s3DeleteFile","payload":{"success":true},"returnCode":")" + returnCode + "\"}"));
    EXPECT_EQ(replies[1].second, returnCode);

    // Stream information: the command with one group per client, answered through its return code.
    ASSERT_EQ(post(R"({"cmd":"requestStreamInfo","payload":{"connectionId":)" + conn + R"(,"clientIds":[2,8]}})"), 0u);
    const auto event = server.wait_for("command", std::chrono::seconds(10),
                                       [](const json& e) { return e["word"] == "requeststreaminfo"; });
    ASSERT_TRUE(event);
    ASSERT_EQ((*event)["params"].size(), 2u);
    EXPECT_EQ(valueOf((*event)["params"][0], "clid"), "2");
    EXPECT_EQ(valueOf((*event)["params"][1], "clid"), "8");
    returnCode = valueOf((*event)["params"][1], "return_code");
    ASSERT_TRUE(std::regex_match(returnCode, code)) << returnCode;
    replies = waitForReplies(1);
    EXPECT_EQ(replies[0].first, R"({"err":0,"payload":null})");

    // A session message to a peer over this server: the stream command with a 5-character return code; the
    // server's refusal is its one outcome.
    clientlib::Publish_Session publish;
    publish.sessionIdentifier = video::StreamIdentifierServer{id, "sid"};
    std::mutex lock;
    std::vector<std::pair<uint32_t, json>> outcomes;
    library().send_message_to_identifier(publish, [&](uint32_t error, const json& value) {
        std::lock_guard guard(lock);
        outcomes.emplace_back(error, value);
    });
    params = nextCommand(server, "setupstream");
    EXPECT_EQ(valueOf(params, "id"), "sid");
    returnCode = valueOf(params, "return_code");
    ASSERT_TRUE(std::regex_match(returnCode, code)) << returnCode;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return !outcomes.empty();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(outcomes, (std::vector<std::pair<uint32_t, json>>{{2568, json()}}));
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(g_host.takeReplies().empty()) << "each message is answered once";

    // Signalling: one "streamsignaling", without return code.
    screenshare->signalling(video::PeerIdentifierServer{{id, "sid"}, 8}, R"({"sdp":"v=0 o=- 1"})");
    params = nextCommand(server, "streamsignaling");
    EXPECT_EQ(params, json::parse(R"([["id","sid"],["clid","8"],["json","{\"sdp\":\"v=0 o=- 1\"}"]])"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t signalling = 0;
    for (const json& e : server.events("command")) signalling += e["word"] == "streamsignaling" ? 1 : 0;
    EXPECT_EQ(signalling, 1u);
}

}  // namespace
}  // namespace com::velmora::client_test
