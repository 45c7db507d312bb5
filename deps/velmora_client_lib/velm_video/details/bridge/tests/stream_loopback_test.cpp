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
