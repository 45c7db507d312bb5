// The library's stream commands and its video event handler against the test voice server's stream side: a
// stream set up, its announcement answering the caller, the subscription's fetch of the channel's streams,
// and the stop reported to the interface.
#include <gtest/gtest.h>

#include "velmora_client_lib/tests/interface_messages_fixture.h"
#include "velmora_client_lib/tests/loopback_helpers.h"
#include "velmora_client_lib/velm_video/details/bridge/stream_commands.h"
#include "velmora_client_lib/velm_video/details/bridge/video_event_handler.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;

class Stream_Loopback_Test : public Interface_Messages_Test {
protected:
    void SetUp() override
    {
        Interface_Messages_Test::SetUp();
        trust_test_root();
        clientlib::Client_Lib_Neighbours neighbours;
        neighbours.streamCommands = std::make_shared<video::Stream_Commands>();
        neighbours.streamCommandHandler = video::video_event_handler_factory();
        ASSERT_EQ(clientlib::init_client_lib(&ui, &uiRare, 0, nullptr, nullptr, std::move(neighbours)), 0u);
    }

    static velmora_test::Voice_Server_Process::Options options()
    {
        auto options = accepting_server_options({
            {"after_initserver",
             json::array({"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1",
                          "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester "
                          "client_unique_identifier=me=",
                          "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=3 client_nickname=other "
                          "client_unique_identifier=other=",
                          "channellistfinished"})},
        });
        options.config["streams"] = json::object();
        return options;
    }

    // The interface events of that name heard so far (kept for later looks).
    std::vector<json> events(const std::string& name)
    {
        for (auto& text : g_host.takeJsonMessages()) heard.push_back(json::parse(text));
        std::vector<json> out;
        for (const json& event : heard)
            if (event.value("cmd", "") == name) out.push_back(event);
        return out;
    }

    RandomNumberVLPWrapper random;
    std::vector<json> heard;
};

TEST_F(Stream_Loopback_Test, AStreamIsSetUpAnnouncedFetchedAndStopped)
{
    velmora_test::Voice_Server_Process server(options());
    uint64_t id = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    connect_to_test_server(*handler(id), random, server.port());

    // The setup's announcement, under the command's return code, answers the caller with the stream.
    clientlib::Publish_Session publish;
    publish.sessionIdentifier = video::StreamIdentifierServer{id, ""};
    publish.name = "My Screen";
    publish.type = 2;
    publish.bitrate = 8'000'000;
    publish.audio = true;
    std::mutex lock;
    std::vector<std::pair<uint32_t, json>> outcomes;
    auto keep = [&](uint32_t error, const json& value) {
        std::lock_guard guard(lock);
        outcomes.emplace_back(error, value);
    };
    library().send_message_to_identifier(publish, keep);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return !outcomes.empty();
    }));
    {
        std::lock_guard guard(lock);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].first, 0u);
        EXPECT_EQ(outcomes[0].second["name"], "My Screen");
        EXPECT_EQ(outcomes[0].second["bitrate"], 8'000'000u);
        EXPECT_EQ(outcomes[0].second["streamIdentifier"],
                  video::peer_identifier_json(video::PeerIdentifierServer{{id, "s1"}, 2}));
        outcomes.clear();
    }
    const auto setup = server.wait_for("stream", std::chrono::seconds(10),
                                       [](const json& e) { return e["word"] == "setupstream"; });
    ASSERT_TRUE(setup);
    EXPECT_EQ((*setup)["params"]["name"], "My Screen");
    EXPECT_EQ((*setup)["params"]["bitrate"], "8000000");
    EXPECT_TRUE(events("streamStarted").empty());  // the own stream is answered, not announced

    // Subscribing asks for the other client of the channel; the answer comes back as the replacement list.
    ASSERT_EQ(post(R"({"cmd":"setStreamInfoSubscribe","payload":{"connectionId":)" + std::to_string(id) +
                   R"(,"subscribe":true}})"),
              0u);
    const auto request = server.wait_for("stream", std::chrono::seconds(10),
                                         [](const json& e) { return e["word"] == "requeststreaminfo"; });
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["params"]["clid"], "3");
    ASSERT_TRUE(eventually([&] { return !events("streamInfoReplace").empty(); }));
    const json replace = events("streamInfoReplace")[0];
    EXPECT_EQ(replace["payload"], json::parse(R"({"clientIds":[3],"info":[]})"));
    EXPECT_EQ(replace["connectionId"], id);

    // The stop is reported to the interface under its return code, and the server's "ok" answers the caller.
    library().send_message_to_identifier(clientlib::Stop_Stream{video::StreamIdentifierServer{id, "s1"}, 1}, keep);
    ASSERT_TRUE(eventually([&] { return !events("streamStopped").empty(); }));
    const json stopped = events("streamStopped")[0];
    EXPECT_EQ(stopped["payload"]["reason"], 1);
    EXPECT_EQ(stopped["payload"]["streamIdentifier"],
              video::peer_identifier_json(video::PeerIdentifierServer{{id, "s1"}, 2}));
    EXPECT_EQ(stopped["returnCode"].get<std::string>().size(), 5u);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return !outcomes.empty();
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(outcomes[0].first, 0u);
}

}  // namespace
}  // namespace com::velmora::client_test
