// A watched stream end to end through the test voice server: the library's join request reaches the server's
// scripted streamer, whose aiortc publisher's offer comes back as the join answer; the video event handler
// hands it to the screen-share manager's watching session, whose answer and candidates travel back as
// stream signalling until the two ends connect and the picture and sound reach a subscriber: the sound the
// publisher's 440 Hz tone, as the audio tools measure the samples the ON_AUDIO records point at.
#include "audio_fixtures.h"
#include "stream_loopback_fixture.h"
#include "test_tools.h"
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;

// The record types the watching session's subscribers were sent, from the manager's threads, and the first
// channel of the audio blocks (valid only while the record is handed over, so copied there).
struct Subscriber_Records {
    std::mutex lock;
    std::vector<uint32_t> types;
    velmora_test::audio::Samples audio;
    uint32_t audio_rate = 0;
    static Subscriber_Records& instance()
    {
        static Subscriber_Records records;
        return records;
    }
    static void add(const vl_session_subscriber_command_t* commands, uint64_t*, uint64_t)
    {
        auto& self = instance();
        std::lock_guard guard(self.lock);
        self.types.push_back(commands->type);
        const auto& block = commands->on_audio;
        if (commands->type != VL_SESSION_SUBSCRIBER_ON_AUDIO || block.bits_per_sample != 16 || block.channels == 0) return;
        const auto* samples = reinterpret_cast<const int16_t*>(static_cast<uintptr_t>(block.samples));
        for (uint32_t i = 0; i < block.frames; ++i) self.audio.push_back(samples[size_t{i} * block.channels]);
        self.audio_rate = block.sample_rate;
    }
    double audio_seconds()
    {
        std::lock_guard guard(lock);
        return audio_rate ? static_cast<double>(audio.size()) / audio_rate : 0.0;
    }
    bool has(uint32_t type)
    {
        std::lock_guard guard(lock);
        return std::find(types.begin(), types.end(), type) != types.end();
    }
};

class Streamer_Loopback_Test : public Stream_Loopback_Fixture {
protected:
    void SetUp() override
    {
        Stream_Loopback_Fixture::SetUp();
        if (!velmora_test::python_has_modules({"aiortc", "av", "numpy"})) GTEST_SKIP() << "python3-aiortc is not installed";
        {
            std::lock_guard guard(Subscriber_Records::instance().lock);
            Subscriber_Records::instance().types.clear();
            Subscriber_Records::instance().audio.clear();
        }
        uiRare.onSessionSubscriberCommandsEvent = &Subscriber_Records::add;
        start_library([this](video::Signalling_Sender sender) {
            video::ScreenshareManager::Options options;
            options.ice_local_addresses = {"127.0.0.1"};
            manager = video::ScreenshareManager::Create(&ui, &uiRare, std::move(sender), options);
            return manager;
        });
    }

    std::shared_ptr<video::ScreenshareManager> manager;
};

TEST_F(Streamer_Loopback_Test, JoiningTheScriptedStreamConnectsTheWatchingSessionAndItsMediaReachASubscriber)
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
    // The publisher's picture and sound reach a subscriber of the watching session.
    const json inbound = manager->sessions_json()["inbound"];
    ASSERT_EQ(inbound.size(), 1u) << inbound.dump();
    vl_session_subscriber_command_t add;
    std::memset(&add, 0, sizeof add);
    add.version = 1;
    add.type = VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER;
    add.length = video::subscriber_command_length(VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER);
    add.session_id = inbound[0]["sessionId"].get<uint64_t>();
    vl_session_subscriber_command_t subscriber;
    ASSERT_EQ(manager->add_session_subscriber(add, subscriber), 0u);
    EXPECT_TRUE(eventually([] {
        return Subscriber_Records::instance().has(VL_SESSION_SUBSCRIBER_ON_AUDIO) &&
               Subscriber_Records::instance().has(VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER);
    }, std::chrono::seconds(20))) << "the subscriber got no audio block or no frame pair";
    // Two seconds of sound after the first half second (the decoder's start), measured a tenth of a second
    // at a time.
    auto& records = Subscriber_Records::instance();
    ASSERT_TRUE(eventually([&] { return records.audio_seconds() >= 2.5; }, std::chrono::seconds(20)))
        << records.audio_seconds() << " s of sound";
    velmora_test::audio::Samples sound;
    uint32_t rate = 0;
    {
        std::lock_guard guard(records.lock);
        sound = records.audio;
        rate = records.audio_rate;
    }
    ASSERT_GT(rate, 0u);
    const auto tone = velmora_test::audio::typical_tone(sound, static_cast<int32_t>(rate), rate / 2, rate / 10);
    EXPECT_NEAR(tone.frequency, 440.0, 2.0);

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
