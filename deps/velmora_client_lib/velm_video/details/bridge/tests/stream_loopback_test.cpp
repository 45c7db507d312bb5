// The library's stream commands and its video event handler against the test voice server's stream side: a
// stream set up, its announcement answering the caller, the subscription's fetch of the channel's streams,
// and the stop reported to the interface.
#include "stream_loopback_fixture.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;

class Stream_Loopback_Test : public Stream_Loopback_Fixture {
protected:
    void SetUp() override
    {
        Stream_Loopback_Fixture::SetUp();
        start_library();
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

    std::vector<json> heard;
};

TEST_F(Stream_Loopback_Test, AStreamIsSetUpAnnouncedFetchedAndStopped)
{
    velmora_test::Voice_Server_Process server(streams_server(json::object(), 3, "other"));
    const uint64_t id = connect(server);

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
    ASSERT_EQ(subscribe(id), 0u);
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

namespace com::velmora::client_test {
namespace {

TEST_F(Stream_Loopback_Test, TwoClientsOfOneChannelSeeEachOthersStreams)
{
    auto options = accepting_server_options({
        {"after_initserver",
         json::array({"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1",
                      "notifycliententerview cfid=0 ctid=1 reasonid=0 clid={client_id} client_nickname={client_nickname} "
                      "client_unique_identifier=me=",
                      "channellistfinished"})},
    });
    options.config["streams"] = {{"shared_channel", {{"channel", 1}}}};
    velmora_test::Voice_Server_Process server(options);
    const uint64_t a = connect(server);
    const uint64_t b = connect(server);
    ASSERT_EQ(handler(a)->getClientID(), 2);
    ASSERT_EQ(handler(b)->getClientID(), 3);
    std::vector<uint16_t> lobby;
    ASSERT_TRUE(eventually([&] { return handler(a)->getChannelClientList(1, lobby) == 0 && lobby.size() == 2; }));

    // B follows the channel's streams: A has none yet.
    ASSERT_EQ(subscribe(b), 0u);
    ASSERT_TRUE(eventually([&] { return !events("streamInfoReplace").empty(); }));
    EXPECT_EQ(events("streamInfoReplace")[0]["payload"], json::parse(R"({"clientIds":[2],"info":[]})"));

    // A shares: its caller gets the stream, B hears of it and lists it.
    clientlib::Publish_Session publish;
    publish.sessionIdentifier = video::StreamIdentifierServer{a, ""};
    publish.name = "Screen of A";
    std::atomic<int> answered{0};
    library().send_message_to_identifier(publish, [&](uint32_t error, const json&) { answered += error == 0 ? 1 : 100; });
    ASSERT_TRUE(eventually([&] { return !events("streamStarted").empty(); }));
    const json started = events("streamStarted")[0];
    EXPECT_EQ(started["connectionId"], b);
    EXPECT_EQ(started["payload"]["streamIdentifier"], video::peer_identifier_json(video::PeerIdentifierServer{{b, "s1"}, 2}));
    EXPECT_EQ(started["payload"]["name"], "Screen of A");
    EXPECT_FALSE(started.contains("returnCode"));
    EXPECT_TRUE(handler(b)->findStreamInfo(2, "s1").has_value());
    EXPECT_TRUE(eventually([&] { return answered.load() == 1; }));

    // A leaves the server: its stream ends at B and B's registry forgets A.
    ASSERT_EQ(vl3client_stopConnection(a, "bye"), 0u);
    ASSERT_TRUE(eventually([&] { return !events("streamStopped").empty(); }));
    EXPECT_EQ(events("streamStopped")[0]["connectionId"], b);
    EXPECT_TRUE(eventually([&] { return !handler(b)->findStreamInfo(2, "s1").has_value(); }));
}

}  // namespace
}  // namespace com::velmora::client_test
