// The playback manager: device mixers per sound device, buffers pulled by device threads, changes to a busy
// mixer deferred to the end of its run (removal, addition, a default-device switch), comfort noise, the
// queries, that nothing of a sender is freed on a device thread, and hostile voice traffic through decoding
// and the senders' fills.
#include <gtest/gtest.h>

#include <opus/opus.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "eventually.h"
#include "mock/playback_connection.h"
#include "mock/scripted_decoder.h"
#include "velm_audio/velm_audio/private/playback_manager.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_common_lib/src/net/vl_endpoint_both.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/packet_types.h"
#include "voice_packets.h"

using namespace com::velmora;
using namespace com::velmora::audio;
using velmora_test::Playback_Connection;
using velmora_test::Scripted_Decoder;

namespace {

// Attaches connections to device idents on one Playback_Manager and plays the device threads' part
// with pull(), which hands acquire_playback_data a buffer and returns the code, the speaker mask
// and the samples. add() has to come first, since it gives the device its mixer and makes the
// decode manager know the connection; talker() then adds a scripted voice to that connection. A
// Gate stops a pull in the middle of its run, so that the test thread can change a mixer known to
// be busy and look at it before and after the run ends.
const SpeakerChannelInfo kStereo(LAYOUT_SPEAKER_STEREO);
const Device_Ident kA{"pulse", "a"}, kB{"pulse", "b"};

using velmora_test::eventually;

struct Pull {
    uint32_t code = 0;
    // The mask and the samples start with values that silence would not leave behind. A refused
    // call keeps 0xDEAD and 77, while a silent but attached device writes zeros over both.
    uint32_t mask = 0xDEAD;
    std::vector<int16_t> samples;
};

Pull pull(Playback_Manager& manager, const Device_Ident& ident, int32_t frames = 480)
{
    Pull p;
    p.samples.assign(static_cast<size_t>(frames) * 2, 77);
    p.code = manager.acquire_playback_data(ident.first, ident.second, kStereo, p.samples.data(), frames, &p.mask);
    return p;
}

// Holds a device thread inside its mixing run (in the device mixer's own hook) until released.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool open = false;
    // Announces the arrival before waiting, or wait_inside() would sleep until its time limit.
    // Nothing closes the gate again, so after release() later runs through the same hook pass
    // straight on.
    void hold()
    {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    // The five-second limit turns a run that never reaches the hook into a failure instead of a
    // hang. The assertion leaves only this method, so the calling test carries on after it.
    void wait_inside()
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return inside; }));
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

struct Manager : ::testing::Test {
    // Members are destroyed in reverse order, both connections before the manager, so they are
    // detached here while they still exist. Removing one that was not added, or was removed by the
    // test, just returns an empty ident.
    ~Manager() override
    {
        for (auto* c : {&one, &two}) manager.remove_connection(c);
    }
    // Besides attaching the connection, this sets "agc" to 0, which lets the tests compare the
    // output with the decoder's own values. The connection must already be attached when the
    // option is set and the packet goes in.
    void add(Playback_Connection& c, const Device_Ident& ident, bool follows_default = false)
    {
        Playback* playback = nullptr;
        DecodeManager* decode = nullptr;
        ASSERT_EQ(manager.add_connection(playback, decode, &c, ident.first, ident.second, follows_default), 0u);
        ASSERT_EQ(playback, manager.get_playback());
        ASSERT_NE(decode, nullptr);
        manager.get_playback()->set_connection_value(c.getServerConnectionHandlerID(), "agc", "0");
        // A packet of no codec: the decode manager knows the connection from now on, as after any real packet.
        VoicePlaybackParams params;
        decode->process_incoming_voice(c.getServerConnectionHandlerID(), velmora_test::voice_packet({.codec = 6}), params);
    }
    // The step is queued 100000 times so the voice does not run dry during a test, and the last
    // argument of 0 asks for no start-up wait, so the next pull already carries it. The key is 7
    // whatever the connection.
    std::shared_ptr<Scripted_Decoder> talker(Playback_Connection& c, int16_t value)
    {
        auto decoder = std::make_shared<Scripted_Decoder>();
        decoder->add(Scripted_Decoder::Step{.value = value}, 100000);
        EXPECT_TRUE(manager.get_playback()->add_sender(c.getServerConnectionHandlerID(), 7, false, decoder, 0.0f, 0));
        return decoder;
    }
    // Installs a gate in the device mixer and starts a device thread that runs one buffer through it.
    std::thread gated_pull(const Device_Ident& ident, Gate& gate, Pull& result)
    {
        // The device needs its mixer by now, so add() comes before this. The hook goes in before
        // the thread starts, and the return waits until that thread is inside it. The gate and the
        // result belong to the caller, who must release the gate and then join the thread before
        // either goes out of scope; joining first would wait forever.
        manager.device_mixer(ident)->set_post_position_hook(
            [&gate](int16_t*, int32_t, int32_t, const uint32_t*, int32_t, uint32_t*) { gate.hold(); });
        std::thread device([&, ident] { result = pull(manager, ident); });
        gate.wait_inside();
        return device;
    }

    Playback_Manager manager;
    Playback_Connection one{1}, two{2};
};

TEST_F(Manager, AnUnusedDeviceHasNoData)
{
    const Pull p = pull(manager, kA);
    EXPECT_EQ(p.code, ERROR_sound_no_playback_device_available);
    EXPECT_EQ(p.mask, 0xDEADu);
    EXPECT_EQ(p.samples, std::vector<int16_t>(960, 77));
}

TEST_F(Manager, SilenceIsZeroedOrFilledWithComfortNoise)
{
    add(one, kA);
    Pull p = pull(manager, kA);
    // An attached device with nothing to play also returns an error code, but unlike an unused
    // device it gets a zeroed buffer and mask.
    EXPECT_EQ(p.code, ERROR_sound_no_data);
    EXPECT_EQ(p.mask, 0u);
    EXPECT_EQ(p.samples, std::vector<int16_t>(960, 0));

    Playback* playback = manager.get_playback();
    playback->set_connection_value(1, "comfort_noise_enabled", "1");
    playback->set_connection_value(1, "comfort_noise_volume_db", "-40");
    // Setting the connection's value is not enough; the device's generator takes it over through
    // this call. The last argument equals the length of the option name, 21 and 23 characters. The
    // wait that follows is needed because the change need not have arrived when the call returns.
    manager.refresh_device_option(&one, "comfort_noise_enabled", 21);
    manager.refresh_device_option(&one, "comfort_noise_volume_db", 23);
    ASSERT_TRUE(eventually([&] { return manager.device_cng(kA)->enabled() && manager.device_cng(kA)->level_db() == -40.0f; }));
    p = pull(manager, kA);
    EXPECT_EQ(p.code, 0u);
    EXPECT_EQ(p.mask, 0x3u);
    EXPECT_NE(p.samples, std::vector<int16_t>(960, 0));

    talker(one, 1000);
    p = pull(manager, kA);
    EXPECT_EQ(p.code, 0u);
    // Both speakers carry the same value, within 2 of the decoder's level, so the noise has given
    // way to the voice and is not added to it.
    EXPECT_EQ(p.samples[0], p.samples[1]);
    EXPECT_NEAR(p.samples[0], 1000, 2);
}

TEST_F(Manager, ConnectionsAndDevices)
{
    add(one, kA, true);
    Playback* playback = nullptr;
    DecodeManager* decode = nullptr;
    // A connection has one device at a time. The second addition is refused, leaves the output
    // pointer as it was and keeps the connection on its first device.
    EXPECT_EQ(manager.add_connection(playback, decode, &one, "pulse", "b", false), ERROR_sound_handler_has_device);
    EXPECT_EQ(playback, nullptr);
    EXPECT_EQ(manager.get_connection_device(&one).ident, kA);
    EXPECT_EQ(manager.remove_connection(&two), Device_Ident{});
    EXPECT_EQ(manager.get_connection_device(&two).error, ERROR_sound_no_playback_device_available);

    add(two, kA);
    EXPECT_EQ(manager.get_device_users(kA), (Device_Users{true, true}));
    EXPECT_EQ(manager.get_device_users(kB), (Device_Users{false, false}));
    EXPECT_EQ(manager.connections_of_device("pulse", "a"), (std::set<I_Connection_Audio*>{&one, &two}));
    EXPECT_EQ(manager.device_mixer_count(), 1u);

    // A call that changes the device's state returns both of its connections, and repeating it
    // returns none, so a caller can tell from the result whether anything changed.
    EXPECT_EQ(manager.suspend_device("pulse", "a", false).size(), 2u);
    EXPECT_TRUE(manager.suspend_device("pulse", "a", false).empty());
    EXPECT_EQ(manager.suspend_device("pulse", "a", true).size(), 2u);
    EXPECT_TRUE(manager.suspend_device("pulse", "a", true).empty());

    EXPECT_EQ(manager.remove_connection(&one), kA);
    // The mixer stays for as long as a connection uses it: the first removal leaves one mixer, the
    // second takes it away.
    EXPECT_EQ(manager.device_mixer_count(), 1u);
    EXPECT_EQ(manager.remove_connection(&two), kA);
    EXPECT_EQ(manager.device_mixer_count(), 0u);
    EXPECT_FALSE(manager.is_device_used(kA));
}

TEST_F(Manager, DecoderStatistics)
{
    add(one, kA);
    int32_t value = -1;
    EXPECT_EQ(manager.get_decoder_statistic(1, 7, "requested_drops", &value), ERROR_client_invalid_id);
    // The name is checked before the client: client 7 does not exist here either, yet these calls
    // fail on the parameter. A shortened name, one with a letter added and one in another case are
    // all refused, so a name has to match exactly.
    for (const char* name : {"requested_drop", "requested_dropsX", "Requested_drops", "unrequested_interpolations"})
        EXPECT_EQ(manager.get_decoder_statistic(1, 7, name, &value), ERROR_parameter_invalid) << name;
}

TEST_F(Manager, ARemovalDuringAMixingRunWaitsForItsEnd)
{
    add(one, kA);
    talker(one, 500);
    Gate gate;
    Pull during;
    std::thread device = gated_pull(kA, gate, during);
    EXPECT_EQ(manager.remove_connection(&one), kA);  // at once, while the device mixes
    // The connection is gone for the caller, but its mixer stays while the run uses it. The device
    // thread finishes the removal before its pull returns, which is why the count can be checked
    // right after the join without polling.
    EXPECT_EQ(manager.device_mixer_count(), 1u);
    gate.release();
    device.join();
    EXPECT_EQ(during.code, 0u);
    EXPECT_EQ(manager.device_mixer_count(), 0u);
    EXPECT_EQ(pull(manager, kA).code, ERROR_sound_no_playback_device_available);
}

TEST_F(Manager, AnAdditionDuringAMixingRunJoinsAfterIt)
{
    add(one, kA);
    Gate gate;
    Pull during;
    std::thread device = gated_pull(kA, gate, during);
    add(two, kA);
    // The addition has already succeeded for its caller, yet the running mix still sees one
    // channel. The second joins as the device thread leaves the run.
    EXPECT_EQ(manager.device_mixer(kA)->channel_count(), 1u);
    gate.release();
    device.join();
    EXPECT_EQ(manager.device_mixer(kA)->channel_count(), 2u);
}

// The old device's run must end before the channel joins the new one; attaching it to two mixers at once would
// be a broken invariant that ends the process.
TEST_F(Manager, ADefaultDeviceSwitchDuringAMixingRunMovesTheChannelAfterTheRun)
{
    add(one, kA, true);
    talker(one, 800);
    Gate gate;
    Pull during;
    std::thread device = gated_pull(kA, gate, during);
    manager.switch_default_device("pulse", "b");
    EXPECT_EQ(manager.get_connection_device(&one).ident, kB);
    // Between the switch and the end of the old run the connection already reports the new device,
    // but that device has no mixer yet, so its thread is told there is no device.
    EXPECT_EQ(pull(manager, kB).code, ERROR_sound_no_playback_device_available);
    gate.release();
    device.join();
    EXPECT_EQ(manager.device_mixer(kA), nullptr);
    const Pull after = pull(manager, kB);
    EXPECT_EQ(after.code, 0u);
    EXPECT_NEAR(after.samples[2], 800, 2);
}

TEST_F(Manager, SwitchingBackAndForthWhileBothDevicesMix)
{
    add(one, kA, true);
    add(two, kA, true);
    talker(one, 100);
    std::atomic<bool> stop{false};
    auto loop = [&](Device_Ident ident) {
        while (!stop) pull(manager, ident);
    };
    std::thread a(loop, kA), b(loop, kB);
    // Even rounds switch to "b" and odd ones to "a". The last round is 299, so both connections
    // must end on "a".
    for (int i = 0; i < 300; ++i) manager.switch_default_device("pulse", i % 2 ? "a" : "b");
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(manager.get_connection_device(&one).ident, kA);
    pull(manager, kA);  // carries out whatever the last runs left queued
    EXPECT_EQ(manager.device_mixer(kA)->channel_count(), 2u);
}

// ---- nothing of a sender is freed on a device thread ----------------------------------------------------------------

#if defined(VELMORA_HAVE_MALLOC_HOOKS)
thread_local bool t_device_thread = false;
std::atomic<size_t> g_freed_count{0};
// A fixed array, because storing into a growing container from inside the free hook would enter
// the allocator again. The counter keeps rising past 65536 entries, so readers have to clamp it.
const volatile void* g_freed[1 << 16];
void on_free(const volatile void* p)
{
    if (!t_device_thread) return;
    const size_t i = g_freed_count.fetch_add(1);
    if (i < std::size(g_freed)) g_freed[i] = p;
}
void on_malloc(const volatile void*, size_t) {}
#endif

TEST_F(Manager, RetiredSendersAreDestroyedOnThePlaybackThread)
{
#if !defined(VELMORA_HAVE_MALLOC_HOOKS)
    GTEST_SKIP() << "needs the sanitizer's allocator hooks";
#else
    ASSERT_NE(__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free), 0);
    add(one, kA);
    std::set<const void*> senders;
    std::vector<std::shared_ptr<Scripted_Decoder>> decoders;
    for (int round = 0; round < 5; ++round) {
        auto decoder = std::make_shared<Scripted_Decoder>();
        decoder->ended_when_dry = true;
        decoder->add(Scripted_Decoder::Step{.value = 10}, 2);
        ASSERT_TRUE(manager.get_playback()->add_sender(1, 7 + round, false, decoder, 0.0f, 0));
        decoders.push_back(decoder);
    }
    // The addresses are noted while the senders are alive and are later only compared, not
    // followed.
    manager.get_playback()->with_connection(1, [&](playback::Server_Connection_Data& d) {
        for (auto* s : d.senders()) senders.insert(s);
    });
    std::thread device([&] {
        // Only frees between these two assignments are recorded, which leaves out those of the
        // thread's own start and end.
        t_device_thread = true;
        for (int i = 0; i < 20; ++i) pull(manager, kA, 960);
        t_device_thread = false;
    });
    device.join();
    ASSERT_TRUE(eventually([&] {
        // Starts at 1, so a callback that did not run cannot pass for a connection with no senders
        // left. Retired senders count too, since they have stopped talking but still exist.
        size_t n = 1;
        manager.get_playback()->with_connection(1, [&](playback::Server_Connection_Data& d) {
            n = d.talking_senders() + d.retired_senders();
        });
        return n == 0;
    }));
    ASSERT_TRUE(eventually([&] { return decoders[0].use_count() == 1; }));  // destroyed by now
    const size_t freed = std::min(g_freed_count.load(), std::size(g_freed));
    for (size_t i = 0; i < freed; ++i) EXPECT_EQ(senders.count(const_cast<const void*>(g_freed[i])), 0u);
    __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
#endif
}

// ---- hostile traffic ------------------------------------------------------------------------------------------------

// The decode fuzzer's seed inputs, read the same way: packets of any codec, frame count and size from a few
// senders, with pulls in between; here every pull goes through the manager, so the senders' fills decode,
// resample and convert what the decoders make of them.
TEST_F(Manager, TheDecodeFuzzCorpusPlaysThroughWithoutBreakingAnything)
{
    const std::filesystem::path corpus = std::filesystem::path(VELMORA_SOURCE_DIR) / "fuzz/corpus/voice_decode";
    ASSERT_TRUE(std::filesystem::exists(corpus));
    add(one, kA);
    DecodeManager* decode = manager.get_playback()->decode_manager();
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        size_t at = 0;
        // Reading past the end yields zeros, so a packet cut off by the end of the input is
        // completed with them, and the loop then stops.
        auto byte = [&]() -> uint8_t { return at < bytes.size() ? bytes[at++] : 0; };
        uint16_t id = 0;
        for (int steps = 0; steps < 400 && at < bytes.size(); ++steps) {
            const uint8_t op = byte();
            // Values 0 to 2 of the low three bits send a packet; the other five pull a buffer.
            if ((op & 0x07) <= 2) {
                VoicePlaybackParams params;
                params.volumeModifier = static_cast<int8_t>(byte());
                params.connectionDelay = byte();
                params.senderDelay = byte();
                const uint8_t flags = byte();
                velmora_test::Voice v;
                v.client = static_cast<uint16_t>(1 + (flags & 0x03));
                v.whisper = flags & 0x04;
                v.trailer = flags & 0x10;
                v.codec = byte() & 0x07;
                const uint8_t frame_count = byte();
                v.frame_count = (flags & 0x08) ? frame_count : -1;
                // The id moves by a signed 16-bit step, divided by 256 unless flag 0x20 is set: a
                // raw 512 advances it by 2, or by 512 with the flag. It wraps at 16 bits, so 1
                // moved by -3 becomes 65534. Both small reorderings and wild jumps come up this
                // way.
                id = static_cast<uint16_t>(id + static_cast<int16_t>(byte() | (byte() << 8)) / ((flags & 0x20) ? 1 : 256));
                v.id = id;
                const size_t size = static_cast<size_t>(byte() | (byte() << 8)) % 601;
                for (size_t i = 0; i < size; ++i) v.data.push_back(byte());
                decode->process_incoming_voice(1, velmora_test::voice_packet(v), params);
            } else {
                pull(manager, kA, 480 * (1 + (byte() & 3)));
            }
        }
        // Gives the senders of this input time to play out before the next one, which uses the
        // same connection and client ids.
        for (int i = 0; i < 200; ++i) pull(manager, kA, 960);
    }
    // No output is compared; the test passes if no crash, sanitizer report or failed check in the
    // code under test ends the process.
    SUCCEED();
}

}  // namespace
