// A watched stream end to end through the test voice server: the library's join request reaches the server's
// scripted streamer, whose aiortc publisher's offer comes back as the join answer; the video event handler
// hands it to the screen-share manager's watching session, whose answer and candidates travel back as
// stream signalling until the two ends connect.
#include "stream_loopback_fixture.h"
#include "test_tools.h"
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;

class Streamer_Loopback_Test : public Stream_Loopback_Fixture {
protected:
    void SetUp() override
    {
        Stream_Loopback_Fixture::SetUp();
        if (!velmora_test::python_has_modules({"aiortc", "av", "numpy"})) GTEST_SKIP() << "python3-aiortc is not installed";
        start_library([this](video::Signalling_Sender sender) {
            video::ScreenshareManager::Options options;
            options.ice_local_addresses = {"127.0.0.1"};
            return video::ScreenshareManager::Create(&ui, &uiRare, std::move(sender), options);
        });
    }
};

TEST_F(Streamer_Loopback_Test, JoiningTheScriptedStreamConnectsTheWatchingSessionToItsPublisher)
{
    auto options = streams_server({{"streamer", {{"client_id", 50}, {"max_seconds", 80}}}}, 50, "streamer");
    options.max_seconds = 90;
    velmora_test::Voice_Server_Process server(options);
    const uint64_t id = connect(server);

    // The streamer's stream is in the channel's list.
    ASSERT_EQ(subscribe(id), 0u);
    ASSERT_TRUE(eventually([&] { return handler(id)->findStreamInfo(50, "s1").has_value(); }));

    const json stream = video::peer_identifier_json(video::PeerIdentifierServer{{id, "s1"}, 50});
    const json join = {{"cmd", "joinStreamRequest"},
                       {"payload", {{"streamIdentifier", stream}, {"msg", ""}, {"isRemove", false}, {"uiState", json::object()}}}};
    ASSERT_EQ(post(join.dump()), 0u);
    const auto connected = server.wait_for("streamer_peer_state", std::chrono::seconds(40),
                                           [](const json& e) { return e["state"] == "connected"; });
    ASSERT_TRUE(connected) << "the publisher never connected to the watching session";
    EXPECT_EQ((*connected)["viewer"], "2");
    // The answer went back as signalling to the streamer.
    const auto events = server.events("stream");
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const json& e) {
        return e["word"] == "streamsignaling" && e["params"]["clid"] == "50" &&
               e["params"]["json"].get<std::string>().find("\"answer\"") != std::string::npos;
    }));

    // Leaving stops the publisher.
    json leave = join;
    leave["payload"]["isRemove"] = true;
    ASSERT_EQ(post(leave.dump()), 0u);
    EXPECT_TRUE(server.wait_for("stream", std::chrono::seconds(10), [](const json& e) {
        return e["word"] == "joinstreamrequest" && e["params"]["is_remove"] == "1";
    }));
}

}  // namespace
}  // namespace com::velmora::client_test
