// The playback engine and a connection's playback data: settings by ident, priority dimming, client volumes,
// the listener, new senders and their hooks, device-option queries, registration, and the playback thread's
// graceful and forced stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mock/manual_audio_clock.h"
#include "eventually.h"
#include "mock/playback_connection.h"
#include "mock/scripted_decoder.h"
#include "recording_log_sink.h"
#include "velm_audio/velm_audio/private/playback.h"
#include "velm_audio/velm_audio/private/playback_seam.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmora_client_lib/src/client_error_codes.h"

using namespace com::velmora::audio;
using com::velmora::audio::playback::Server_Connection_Data;
using velmora_test::Playback_Connection;
using velmora_test::Scripted_Decoder;

namespace {

using velmora_test::eventually;

// Connection 1 is registered for the whole life of the fixture. Answers to device-option queries
// arrive through the callback given to the engine and are collected under the mutex, because the
// engine can deliver them from its own thread while the test body reads them.
struct Engine : ::testing::Test {
    // Both parameters have defaults because TEST_F needs a default-constructible fixture; derived
    // fixtures pass their own hooks or timing through here.
    explicit Engine(Playback_Hooks hooks = {}, Playback_Timing timing = {})
        : playback(hooks, [this](const Device_Ident& ident, std::string_view name, const Device_Option_Value& v) {
              std::lock_guard lock(mutex);
              answers.push_back({ident, std::string(name), v});
          }, std::move(timing))
    {
        // EXPECT rather than ASSERT: a fatal assertion returns from the function it stands in and
        // does not compile in a constructor.
        EXPECT_EQ(playback.registerDevice(&connection), 0u);
    }
    // Unregisters while `connection` is still alive, since members are destroyed only after this
    // body has run.
    ~Engine() override { playback.unregister_device(1); }

    // The reference outlives the with_connection() call that produced it, so use it only while
    // connection 1 is registered; the lookup has to succeed for `d` to be set.
    Server_Connection_Data& data()
    {
        Server_Connection_Data* d = nullptr;
        playback.with_connection(1, [&](Server_Connection_Data& x) { d = &x; });
        return *d;
    }
    // Adds a sender at 0 dB. The sign of `key` tells two streams of one client apart: 7 and -7
    // both belong to client 7.
    std::shared_ptr<Scripted_Decoder> talker(int32_t key, bool priority = false)
    {
        auto decoder = std::make_shared<Scripted_Decoder>();
        decoder->add(Scripted_Decoder::Step{}, 1000);
        EXPECT_TRUE(playback.add_sender(1, key, priority, decoder, 0.0f, 0));
        return decoder;
    }
    struct Answer {
        Device_Ident ident;
        std::string name;
        Device_Option_Value value;
    };
    // Returns a copy taken under the lock, so a test can poll it while the callback appends.
    std::vector<Answer> answers_so_far()
    {
        std::lock_guard lock(mutex);
        return answers;
    }

    // Declaration order matters here. Members are destroyed in reverse, so `playback` goes first,
    // while the connection it refers to and the mutex and vector its callback uses still exist.
    // Moving `playback` up would turn that round.
    Playback_Connection connection{1};
    std::mutex mutex;
    std::vector<Answer> answers;
    Playback playback;
};

using Connection_Settings = Engine;

// The rows run in order against one engine, so each row sees what the earlier ones stored. A
// refused value must leave the previous one in place: "31" and "abc" both still read back the -6
// of the first row.
TEST_F(Connection_Settings, SetAndGetByIdent)
{
    using namespace com::velmora;
    // `read_back` is compared only when `get_code` is 0; in the other rows it is a filler.
    struct Case {
        const char* ident;
        const char* value;
        uint32_t set_code;
        uint32_t get_code;
        float read_back;
    };
    // Setting and getting have separate codes because some settings can be written but not read as
    // a float: "agc" and "comfort_noise_volume_db" accept a value and then answer
    // ERROR_parameter_invalid to the get.
    const Case cases[] = {
        {"volume_modifier", "-6", 0, 0, -6.0f},
        {"volume_modifier", "31", ERROR_parameter_invalid_size, 0, -6.0f},
        {"volume_modifier", "abc", ERROR_parameter_convert, 0, -6.0f},
        {"volume_factor_wave", "-200", 0, 0, -200.0f},
        {"mono_speaker_destination", "0", 0, 0, 0.0f},
        {"mono_speaker_destination", "3", ERROR_parameter_invalid, 0, 0.0f},
        {"mono_speaker_destination", "10", ERROR_parameter_invalid, 0, 0.0f},
        {"agc", "true", 0, ERROR_parameter_invalid, 0.0f},
        {"comfort_noise_volume_db", "-40", 0, ERROR_parameter_invalid, 0.0f},
        {"no_such_setting", "1", ERROR_parameter_invalid, ERROR_parameter_invalid, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ident) + "=" + c.value);
        EXPECT_EQ(playback.set_connection_value(1, c.ident, c.value), c.set_code);
        // A value no row expects, so a get that reports success without writing its result fails
        // the comparison below.
        float out = 12345.0f;
        EXPECT_EQ(playback.get_connection_value(1, c.ident, &out), c.get_code);
        if (c.get_code == 0) {
            EXPECT_NEAR(out, c.read_back, 1e-4);
        }
    }
    // Decibels become a linear gain: 10^(-6/20) is about 0.501.
    EXPECT_NEAR(data().voice_mixer().get_volume(), 0.501f, 0.001f);
    // The mono destination of 0 reaches the priority and wave mixers, while the media mixer stays
    // at 2.
    EXPECT_EQ(data().priority_mixer().get_mono_speaker_destination(), 0);
    EXPECT_EQ(data().wave_mixer().get_mono_speaker_destination(), 0);
    EXPECT_EQ(data().media_mixer().get_mono_speaker_destination(), 2);
    // By the formula -200 dB would be a gain of 1e-10; the exact comparison demands true silence
    // at this level.
    EXPECT_EQ(data().wave_mixer().get_volume(), 0.0f);
    EXPECT_FLOAT_EQ(data().comfort_noise_volume_db(), -40.0f);

    struct Flag {
        const char* text;
        bool on;
    };
    // Only the exact texts "true" and "1" switch the flag on. Other spellings are not refused: the
    // set answers 0 and the flag ends up off.
    for (const Flag f : {Flag{"true", true}, Flag{"1", true}, Flag{"TRUE", false}, Flag{"yes", false}, Flag{"", false}}) {
        EXPECT_EQ(playback.set_connection_value(1, "agc", f.text), 0u);
        EXPECT_EQ(data().agc_enabled(), f.on) << f.text;
    }
}

// The dimming depends on how many priority speakers are sending. Here the count goes 0, 1 (key 6
// joins), 2 (key 8 is promoted), 1 (6 is demoted), 0 (8 is demoted), and the normal mixer must
// stay at 0.501 from the first change until the last one.
TEST_F(Connection_Settings, PriorityDimmingFollowsTheFirstAndLastPrioritySpeaker)
{
    EXPECT_EQ(playback.set_priority_dimming_db(1, -6.0f), 0u);
    // The refused 31 dB must not replace the -6 dB set before it, which the 0.501 further down
    // confirms.
    EXPECT_EQ(playback.set_priority_dimming_db(1, 31.0f), com::velmora::ERROR_parameter_invalid_size);
    talker(5);
    // A dimming level alone changes nothing; without a priority speaker the normal mixer stays at
    // full gain.
    EXPECT_EQ(data().normal_mixer().get_volume(), 1.0f);
    talker(6, true);
    EXPECT_NEAR(data().normal_mixer().get_volume(), 0.501f, 0.001f);
    talker(8);
    EXPECT_EQ(playback.set_client_priority_speaker(1, 8, true), 0u);
    EXPECT_EQ(data().priority_speakers_sending(), 2);
    EXPECT_EQ(playback.set_client_priority_speaker(1, 6, false), 0u);
    EXPECT_NEAR(data().normal_mixer().get_volume(), 0.501f, 0.001f);
    EXPECT_EQ(playback.set_client_priority_speaker(1, 8, false), 0u);
    EXPECT_EQ(data().normal_mixer().get_volume(), 1.0f);
    // Losing priority moves a sender's channel back to the normal mixer, so all three channels end
    // up there and none is left behind.
    EXPECT_EQ(data().priority_mixer().channel_count(), 0u);
    EXPECT_EQ(data().normal_mixer().channel_count(), 3u);
}

// Each fill asks for 480 mono frames, 10 ms at 48 kHz, so index 25 lies 250 ms into the glide and
// the 60 blocks cover 600 ms, a little more than the half second it lasts.
TEST_F(Connection_Settings, DimmingGlidesOverHalfASecond)
{
    // Gain control is switched off so that the measured levels follow from the dimming alone.
    playback.set_connection_value(1, "agc", "0");
    playback.set_priority_dimming_db(1, -6.0f);
    auto normal = std::make_shared<Scripted_Decoder>();
    normal->add(Scripted_Decoder::Step{.value = 1000}, 1000);
    ASSERT_TRUE(playback.add_sender(1, 5, false, normal, 0.0f, 0));
    auto priority = std::make_shared<Scripted_Decoder>();
    // The priority speaker decodes to zeros. It triggers the dimming but adds nothing to the mix,
    // so each sample read is the normal speaker's 1000 times the current gain.
    priority->add(Scripted_Decoder::Step{.value = 0}, 1000);
    ASSERT_TRUE(playback.add_sender(1, 6, true, priority, 0.0f, 0));
    const SpeakerChannelInfo mono(LAYOUT_MONO);
    std::vector<int16_t> block(480);
    std::vector<int16_t> firsts;
    for (int i = 0; i < 60; ++i) {
        uint32_t mask = 0;
        playback.fill_connection(1, block.data(), 480, 1, nullptr, &mask, mono);
        // The first sample of a block shows the gain at the moment the block starts. The sequence
        // runs from about 1000 down to 1000 x 0.501 = 501.
        firsts.push_back(block[0]);
    }
    EXPECT_GT(firsts[0], 980);  // starts near full level
    EXPECT_GT(firsts[25], 600);  // half way down after 250 ms
    EXPECT_LT(firsts[25], 900);
    EXPECT_NEAR(firsts[59], 501, 3);  // settled after 500 ms
}

// The volume is set by client id, not by stream key, so one call for client 7 has to change the
// streams 7 and -7 and leave client 8 at 1.0.
TEST_F(Connection_Settings, ClientVolumeReachesBothStreamsOfTheClientOnly)
{
    talker(7);
    talker(-7);
    talker(8);
    EXPECT_EQ(playback.set_client_volume_db(1, 7, -6.0f), 0u);
    for (auto* sender : data().senders())
        EXPECT_NEAR(sender->channel().get_volume(), sender->client_id() == 7 ? 0.501f : 1.0f, 0.001f);
    auto later = talker(-9);
    EXPECT_EQ(playback.set_client_volume_db(1, 7, 31.0f), com::velmora::ERROR_parameter_invalid_size);
}

// The arguments are position, forward and up. A null pointer is allowed for each. A zero-length
// forward vector has no direction to normalise, and the listener must end up facing (0, 0, 1).
TEST_F(Connection_Settings, ListenerDirectionsAreNormalised)
{
    const Vector_3D zero{}, twice{0, 0, 2}, up{0, 3, 0};
    playback.set_listener_3d(1, nullptr, &zero, nullptr);
    EXPECT_EQ(data().listener().forward_vector, (Vector_3D{0, 0, 1}));
    EXPECT_EQ(data().listener().up_vector, (Vector_3D{0, 1, 0}));
    // Forward (0, 0, 2) is scaled to length one, whereas the position is a place and not a
    // direction, so (0, 3, 0) has to be kept as given.
    playback.set_listener_3d(1, &up, &twice, &up);
    EXPECT_EQ(data().listener().forward_vector, (Vector_3D{0, 0, 1}));
    EXPECT_EQ(data().listener().position, up);
}

// ---- the engine --------------------------------------------------------------------------------------------------

std::atomic<uint16_t> g_hook_client{0};
// A plain function cannot capture the fixture, so the client id leaves through a global. It starts
// at 0, which means a 7 read later proves that the hook ran.
void output_hook(uint64_t, uint16_t client, int16_t*, int32_t, int32_t, const uint32_t*, uint32_t*) { g_hook_client = client; }

// An engine with the hooks `make` gives.
template <Playback_Hooks (*make)()>
struct Engine_With_Hooks : Engine {
    Engine_With_Hooks() : Engine(make()) {}
};

Playback_Hooks output_hooks()
{
    Playback_Hooks h;
    h.sender_output = output_hook;
    return h;
}
using Hooked_Engine = Engine_With_Hooks<output_hooks>;

// One decoder is offered three times and refused for a different reason each time: a volume of 31
// dB, a connection that was never registered, and a suspended connection. After the resume, no
// sender may be left over from these attempts.
TEST_F(Hooked_Engine, NewSendersAreRefusedLoudOrWhileSuspendedAndWhispersUseTheClientId)
{
    auto decoder = std::make_shared<Scripted_Decoder>();
    EXPECT_FALSE(playback.add_sender(1, 7, false, decoder, 31.0f, 0));
    EXPECT_FALSE(playback.add_sender(2, 7, false, decoder, 0.0f, 0));
    EXPECT_EQ(playback.suspend_connection(1), 0u);
    EXPECT_FALSE(playback.add_sender(1, 7, false, decoder, 0.0f, 0));
    EXPECT_EQ(playback.resume_connection(1), 0u);
    EXPECT_EQ(data().talking_senders(), 0u);

    // The position is stored under the client id 7, although the stream added next has the key -7.
    // The channel counts as positioned only if the lookup uses the client id.
    connection.positions[7] = {1.0f, 0.0f, 0.0f};
    talker(-7);
    ASSERT_EQ(data().senders().size(), 1u);
    EXPECT_TRUE(data().senders()[0]->channel().is_positioned());
    const SpeakerChannelInfo stereo(LAYOUT_SPEAKER_STEREO);
    std::vector<int16_t> out(960 * 2);
    uint32_t mask = 0;
    playback.fill_connection(1, out.data(), 960, 2, nullptr, &mask, stereo);
    // The output hook must also be given the client id 7 and not the negative key.
    EXPECT_EQ(g_hook_client, 7);
}

std::atomic<bool> g_hold{false};
std::atomic<bool> g_inside{false};
// Blocks the mixing thread for as long as `g_hold` is set. `g_inside` is raised first, so the test
// knows the mix has reached the callback before it goes on.
void holding_voice_hook(uint64_t, uint16_t, int16_t*, int32_t, int32_t)
{
    g_inside = true;
    while (g_hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Playback_Hooks holding_hooks()
{
    Playback_Hooks h;
    h.sender_voice = holding_voice_hook;
    return h;
}
using Holding_Engine = Engine_With_Hooks<holding_hooks>;

// The mix releases the connection's mutex around the host's callback, with senders still to fill: stopping
// the connection meanwhile must not destroy them under the mix.
TEST_F(Holding_Engine, StoppingWhileAMixWaitsInAHostCallbackKeepsItsSendersAlive)
{
    for (int32_t key : {5, 6, 7}) talker(key);
    // Both flags are set before the device thread starts; a stale `g_inside` would let the wait
    // below end before the mix is in the callback.
    g_inside = false;
    g_hold = true;
    std::thread device([&] {
        std::vector<int16_t> out(960 * 2);
        uint32_t mask = 0;
        playback.fill_connection(1, out.data(), 960, 2, nullptr, &mask, SpeakerChannelInfo(LAYOUT_SPEAKER_STEREO));
    });
    ASSERT_TRUE(eventually([] { return g_inside.load(); }));
    // Suspending takes the senders off the connection at once, so three talkers are reported as
    // stopped and none is talking, while the blocked mix still refers to them. They are kept aside
    // as retired until the mix has ended.
    EXPECT_EQ(playback.suspend_connection(1), 0u);
    EXPECT_EQ(data().talking_senders(), 0u);
    EXPECT_EQ(connection.stopped_talkers().size(), 3u);
    g_hold = false;
    // The join comes before the last check because the retired senders can go only once the mix
    // has returned.
    device.join();
    EXPECT_TRUE(eventually([&] { return data().retired_senders() == 0; }));  // destroyed by the playback thread
}

// A second object with the id of a registered connection is refused and must not replace the
// first. Calls for an id that was never registered answer with an error, or with a harmless
// default.
TEST_F(Engine, UnknownConnectionsAndSecondRegistrations)
{
    using namespace com::velmora;
    velmora_test::Recording_Sink sink;
    Playback_Connection twin{1};
    EXPECT_EQ(playback.registerDevice(&twin), ERROR_sound_could_not_open_playback_device);
    EXPECT_EQ(sink.messages(1, "Playback"), std::vector<std::string>{"registerDevice() ServerConnection already registered"});
    EXPECT_EQ(data().connection(), &connection);
    EXPECT_EQ(playback.unregister_device(9), ERROR_invalid_server_connection_handler_id);
    // Four frames of two channels make eight samples. The fill with 5 shows that the failed call
    // leaves the caller's buffer untouched instead of writing silence.
    std::vector<int16_t> out(8, 5);
    uint32_t mask = 0;
    EXPECT_EQ(playback.fill_connection(9, out.data(), 4, 2, nullptr, &mask, SpeakerChannelInfo(LAYOUT_SPEAKER_STEREO)),
              ERROR_invalid_server_connection_handler_id);
    EXPECT_EQ(out, std::vector<int16_t>(8, 5));
    // An unknown connection has nothing playing, so it counts as idle.
    EXPECT_TRUE(playback.is_connection_idle(9));
}

TEST_F(Engine, DeviceOptionQueriesAreAnsweredWithinACycle)
{
    const Device_Ident a{"pulse", "a"}, b{"pulse", "b"};
    connection.status = 1;  // not connected: no level to answer, and noise counts as off
    // The level query is queued ahead of the other one and gets no answer. When the single answer
    // that arrives is for the second query, the first was dropped and not merely delayed.
    playback.queue_device_option(a, "comfort_noise_volume_db", 23);
    playback.queue_device_option(a, "comfort_noise_enabled", 21);
    ASSERT_TRUE(eventually([&] { return answers_so_far().size() == 1; }));
    EXPECT_EQ(answers_so_far()[0].name, "comfort_noise_enabled");
    EXPECT_EQ(std::get<bool>(answers_so_far()[0].value), false);

    connection.status = 4;
    playback.set_connection_value(1, "comfort_noise_enabled", "1");
    playback.set_connection_value(1, "comfort_noise_volume_db", "-30");
    // Read before the queries are queued, so the later wait for more than two further cycles
    // covers the one that answers them.
    const uint64_t before = playback.cycles();
    {
        // Both queries land in the same cycle: the second device's query of the same name is dropped.
        playback.queue_device_option(a, "comfort_noise_volume_db", 23);
        playback.queue_device_option(b, "comfort_noise_volume_db", 23);
    }
    ASSERT_TRUE(eventually([&] { return answers_so_far().size() >= 2; }));
    EXPECT_EQ(answers_so_far()[1].ident, a);
    EXPECT_FLOAT_EQ(std::get<float>(answers_so_far()[1].value), -30.0f);
    // Two more cycles (an idle engine makes one a second): nothing else is answered.
    EXPECT_TRUE(eventually([&] { return playback.cycles() > before + 2; }, 20000));
    EXPECT_EQ(answers_so_far().size(), 2u);
}

TEST_F(Engine, WithNothingToPlayTheThreadWaitsForWorkInsteadOfCycling)
{
    const uint64_t start = playback.cycles();
    // A thread cycling every 10 ms would have made about 50 cycles by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // An idle engine makes one cycle a second, so half a second normally contains one at most; the
    // limit of 2 leaves some slack.
    EXPECT_LE(playback.cycles() - start, 2u);
    // A sender is work: the cycles come at once and go on while it plays.
    const uint64_t before = playback.cycles();
    // No device pulls audio here, so the cycles that follow come from adding the sender alone.
    talker(7);
    EXPECT_TRUE(eventually([&] { return playback.cycles() > before + 5; }));
}

// ---- graceful and forced stops -----------------------------------------------------------------------------------

// Each playback cycle moves the hand clock on by the 10 ms it would sleep.
struct Stopping_Engine : Engine {
    // Static, because it is called to build the base class, before this object exists.
    static Playback_Timing timing(const std::shared_ptr<velmora_test::Manual_Audio_Clock>& clock)
    {
        // The lambda holds its own shared pointer to the clock. The short real sleep keeps the
        // thread from spinning: 5 s of hand-clock time are 500 cycles of 10 ms, or at least 0.1 s
        // of real time.
        return {clock, [clock](int32_t ms) {
                    clock->advance(ms);
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }};
    }
    Stopping_Engine() : Engine({}, timing(shared_clock())) { connection.finish_clock = [] { return shared_clock()->now_ms(); }; }
    // One clock serves all tests of this fixture and is never reset, so tests must measure from
    // the time they read at their start and not from zero.
    static std::shared_ptr<velmora_test::Manual_Audio_Clock> shared_clock()
    {
        static auto clock = std::make_shared<velmora_test::Manual_Audio_Clock>();
        return clock;
    }
};

// With a sender that never ends, the connection cannot finish by itself. It has to be ended once
// the request is 5 s old, and within one more second.
TEST_F(Stopping_Engine, ABusyConnectionIsFinishedByForceBetweenFiveAndSixSeconds)
{
    velmora_test::Recording_Sink sink;
    talker(7);  // never runs dry: no device pulls it
    const int64_t start = shared_clock()->now_ms();
    connection.close_request_time = start;
    ASSERT_TRUE(eventually([&] { return !connection.finishes().empty(); }, 20000));
    // The connection stamps each finish with the hand clock, which makes it comparable with
    // `start`.
    const int64_t at = connection.finishes()[0];
    EXPECT_GE(at, start + 5000);
    EXPECT_LE(at, start + 6000);
    EXPECT_FALSE(sink.messages(1, "Playback").empty());
    EXPECT_EQ(sink.messages(1, "Playback")[0], "Stale graceful playback detected, terminating forcefully");
}

// The age of such a request is negative and would stay below the limit for a long time, so it has
// to be treated as stale and finished too.
TEST_F(Stopping_Engine, AStartTimeInTheFutureCountsAsStale)
{
    talker(7);
    connection.close_request_time = shared_clock()->now_ms() + 100000;
    EXPECT_TRUE(eventually([&] { return !connection.finishes().empty(); }, 5000));
}

TEST_F(Stopping_Engine, AWindingDownConnectionFinishesWhenItsLastSenderIsRetired)
{
    auto decoder = std::make_shared<Scripted_Decoder>();
    decoder->ended_when_dry = true;
    ASSERT_TRUE(playback.add_sender(1, 7, false, decoder, 0.0f, 0));
    connection.close_request_time = shared_clock()->now_ms();
    EXPECT_FALSE(playback.is_connection_idle(1));
    // Without a decode manager the sender cannot be dropped: retire it by switching its channel off as the end
    // of its stream would.
    {
        // The playback thread and the mix use the same channel, so the request is made under the
        // playback mutex.
        std::lock_guard lock(data().playback_mutex());
        data().senders()[0]->channel().request_deactivation();
    }
    std::vector<int16_t> out(960);
    uint32_t mask = 0;
    // Taken before the fill in which the mix can act on the request. A finish less than 1000 ms
    // later cannot come from the forced stop, which needs 5 s.
    const int64_t when = shared_clock()->now_ms();
    playback.fill_connection(1, out.data(), 960, 1, nullptr, &mask, SpeakerChannelInfo(LAYOUT_MONO));
    ASSERT_TRUE(eventually([&] { return !connection.finishes().empty(); }));
    EXPECT_LT(connection.finishes()[0], when + 1000);
}

}  // namespace

// ---- the audio seam ------------------------------------------------------------------------------------------------

using Seam = Engine;

// Goes once through the seam's calls to see that each reaches the engine and that results come
// back through the reference parameters.
TEST_F(Seam, TheServerConnectionsPlaybackCallsReachTheEngine)
{
    Playback_Seam seam(playback);
    EXPECT_EQ(seam.setConnectionValue(1, "volume_modifier", "-6"), 0u);
    float value = 0.0f;
    EXPECT_EQ(seam.getConnectionValue(1, "volume_modifier", value), 0u);
    EXPECT_FLOAT_EQ(value, -6.0f);
    EXPECT_EQ(seam.setClientVolume(9, 7, 0.0f), com::velmora::ERROR_invalid_server_connection_handler_id);
    EXPECT_TRUE(seam.finishConnectionPlayback(1));  // nothing plays
    // While a sender exists, finishing answers false, meaning that playback still goes on.
    // Suspending removes the sender, after which the same call answers true.
    talker(7);
    EXPECT_FALSE(seam.finishConnectionPlayback(1));
    EXPECT_EQ(seam.suspendConnection(1), 0u);
    EXPECT_TRUE(seam.finishConnectionPlayback(1));
    uint64_t handle = 0;
    // /dev/null can be opened but holds no wave data, and the answer is still
    // ERROR_file_not_found.
    EXPECT_EQ(seam.playWaveFileHandle(1, "/dev/null", false, handle), com::velmora::ERROR_file_not_found);
    uint16_t stream = 0;
    EXPECT_EQ(seam.createPlaybackStream(1, stream), 0u);
    // `stream` starts at 0, so a 1 shows that the id was really written; the first stream of a
    // connection gets 1.
    EXPECT_EQ(stream, 1u);
    EXPECT_EQ(seam.removePlaybackStream(1, stream), 0u);
}
