/*
 * Registers recording connections with a capture manager, queues blocks of tone for their devices
 * and looks at which connection sends frames. Sending happens on the manager's own thread, so the
 * tests wait for frames instead of reading them right after queuing. One connection captures at a
 * time; the last to open or activate takes over, and the displaced one stays registered. Later
 * tests change registrations beside a running feed, stall the thread through the capture lock and
 * destroy the manager with blocks queued. Registered connections are declared before the fixture,
 * so that they outlive the manager that was given their addresses.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture_frames.h"
#include "mock/recording_connection.h"
#include "recording_log_sink.h"
#include "velm_audio/velm_audio/private/capture_manager.h"
#include "velm_audio/velm_audio_common/voice_codecs.h"
#include "velmora_client_lib/src/client_error_codes.h"

using com::velmora::audio::Capture_Manager;
using com::velmora::audio::Device_Ident;
using com::velmora::audio::Device_Users;
using com::velmora::audio::Encode_Base;
using com::velmora::audio::I_Connection_Audio;
using com::velmora::audio::PreProcessSpeex;
using velmora_test::Recording_Connection;
using velmora_test::captured_block;
namespace codes = com::velmora;

namespace {

constexpr int32_t kOpus = com::velmora::audio::CODEC_OPUS_VOICE;

struct Manager_Fixture {
    // Registers `connection` for `device` at 48000 Hz and returns the manager's error code, 0 for
    // success. `is_default` makes the registration follow the default device, which decides
    // whether switch_default_device moves it.
    uint32_t add(Recording_Connection& connection, const std::string& device, bool is_default = false,
                 int32_t channels = 1, int32_t codec = kOpus)
    {
        // add_connection hands these two back by reference. Most tests have no use for them; the
        // codec test calls the manager directly to keep the encoder pointer.
        PreProcessSpeex* pre = nullptr;
        Encode_Base* encoder = nullptr;
        return manager.add_connection(pre, encoder, &connection, codec, 5, "pulse", device, 48000, channels, is_default);
    }
    // Feeds one 20 ms block of `device` and waits until `connection` has sent one more frame.
    bool flows(Recording_Connection& connection, const std::string& device)
    {
        // The count is taken before queuing, because the capture thread may send the frame before
        // enqueue_block has even returned.
        const size_t before = connection.read(&Recording_Connection::frames).size();
        manager.enqueue_block(captured_block("pulse", device));
        return connection.wait_for_frames(before + 1, std::chrono::seconds(5));
    }

    Capture_Manager manager{{}, {}};
};

TEST(CaptureManagerTest, BlocksReachTheConnectionBoundToTheirDevice)
{
    Recording_Connection a(1);
    Manager_Fixture f;
    ASSERT_EQ(f.add(a, "mic"), 0u);
    EXPECT_TRUE(f.manager.capture_device_is_open(&a));
    EXPECT_EQ(f.manager.connection_of_device("pulse", "mic"), &a);
    EXPECT_TRUE(f.flows(a, "mic"));
    EXPECT_EQ(a.read(&Recording_Connection::frames).back().codec, kOpus);
    // A block of a device without binding is dropped.
    f.manager.enqueue_block(captured_block("pulse", "other"));
    // The dropped block must not stop the thread from serving the blocks behind it.
    EXPECT_TRUE(f.flows(a, "mic"));
}

TEST(CaptureManagerTest, TheConnectionThatActivatesLastTakesASharedDeviceOver)
{
    Recording_Connection a(1), b(2);
    Manager_Fixture f;
    ASSERT_EQ(f.add(a, "mic"), 0u);
    ASSERT_EQ(f.add(b, "mic"), 0u);
    // The displaced connection is told once that its capture closed. It loses the capture but not
    // its registration, which is why activate_capture(&a) can succeed further down.
    EXPECT_EQ(a.read(&Recording_Connection::closed_calls), 1);
    EXPECT_FALSE(f.manager.capture_device_is_open(&a));
    EXPECT_TRUE(f.manager.capture_device_is_open(&b));
    EXPECT_TRUE(f.manager.is_device_used({"pulse", "mic"}));
    EXPECT_EQ(f.manager.connections_capturing(), std::set<I_Connection_Audio*>{&b});
    // Activating the bound connection again keeps its capture; the displaced one takes the device back.
    EXPECT_EQ(f.manager.activate_capture(&b), 0u);
    EXPECT_EQ(b.read(&Recording_Connection::closed_calls), 0);
    EXPECT_EQ(f.manager.activate_capture(&a), 0u);
    EXPECT_EQ(b.read(&Recording_Connection::closed_calls), 1);
    EXPECT_TRUE(f.flows(a, "mic"));
}

TEST(CaptureManagerTest, RegistrationErrorsAndQueriesOfUnknownConnections)
{
    velmora_test::Recording_Sink sink;
    Recording_Connection a(1), unknown(9), c(3);
    Manager_Fixture f;
    ASSERT_EQ(f.add(a, "", true), 0u);
    // A connection holds one registration at a time, so a second device is refused until
    // remove_connection has run.
    EXPECT_EQ(f.add(a, "mic"), codes::ERROR_sound_handler_has_device);
    // A refused codec leaves no registration behind; the queries below therefore treat this
    // connection as one the manager has never seen.
    EXPECT_EQ(f.add(unknown, "mic", false, 1, 7), codes::ERROR_parameter_invalid);
    EXPECT_EQ(f.manager.get_connection_device(&unknown).error, codes::ERROR_sound_no_capture_device_available);
    EXPECT_EQ(f.manager.get_connection_device(&unknown).ident, Device_Ident());
    EXPECT_EQ(f.manager.remove_connection(&unknown), Device_Ident());
    EXPECT_EQ(f.manager.activate_capture(&unknown), codes::ERROR_invalid_server_connection_handler_id);
    EXPECT_FALSE(f.manager.uses_echo_canceling(&unknown));
    // The first flag stands for users that follow the default device, the second for users that
    // chose the device themselves, as the "surround" check below shows with the flags reversed.
    EXPECT_EQ(f.manager.get_device_users({"pulse", ""}), (Device_Users{true, false}));
    const auto device = f.manager.get_connection_device(&a);
    EXPECT_EQ(device.error, 0u);
    EXPECT_TRUE(device.follows_default);
    // The interface reads the same record, flag included, through the connection's seam.
    std::string mode, id;
    bool flag = false;
    EXPECT_EQ(f.manager.getConnectionCaptureDeviceRecord(a, mode, id, flag), 0u);
    EXPECT_EQ(mode, "pulse");
    EXPECT_TRUE(flag);
    // A capture the device format cannot feed: the registration stays without a capture.
    EXPECT_EQ(f.add(c, "surround", false, 6), codes::ERROR_sound_could_not_open_capture_device);
    EXPECT_FALSE(f.manager.capture_device_is_open(&c));
    EXPECT_EQ(f.manager.get_device_users({"pulse", "surround"}), (Device_Users{false, true}));
    // One entry in total: the other refusals in this test add nothing under this filter.
    EXPECT_EQ(sink.messages(2, "Capture_Manager"), std::vector<std::string>{"Unknown codec"});
    // Removal returns the device the registration had, and with its last user gone the device no
    // longer counts as used.
    EXPECT_EQ(f.manager.remove_connection(&a), (Device_Ident{"pulse", ""}));
    EXPECT_FALSE(f.manager.is_device_used({"pulse", ""}));
}

TEST(CaptureManagerTest, CodecChangesReplaceTheEncoderAndQualityChangesKeepIt)
{
    Recording_Connection a(1);
    Manager_Fixture f;
    PreProcessSpeex* pre = nullptr;
    Encode_Base* first = nullptr;
    ASSERT_EQ(f.manager.add_connection(pre, first, &a, kOpus, 5, "pulse", "mic", 48000, 1, false), 0u);
    // A marker address that is never dereferenced. set_codec writes `out` when it makes a new
    // encoder, so an unchanged marker proves that going from quality 5 to 10 kept the old one; a
    // null start could not tell "untouched" from "set to null".
    Encode_Base* out = reinterpret_cast<Encode_Base*>(0x1);
    EXPECT_TRUE(f.manager.set_codec(&a, kOpus, 10, out));
    EXPECT_EQ(out, reinterpret_cast<Encode_Base*>(0x1));
    EXPECT_FALSE(f.manager.set_codec(&a, 9, 5, out));
    EXPECT_TRUE(f.manager.set_codec(&a, com::velmora::audio::CODEC_SPEEX_WIDEBAND, 5, out));
    // `first` serves as a bare address here; nothing reads through it once the codec has changed.
    ASSERT_NE(out, first);
    EXPECT_EQ(out->get_sample_rate(), 16000);
    // The device still delivers 48000 Hz while the new encoder wants 16000, so a frame here shows
    // that the path was refitted to the encoder.
    EXPECT_TRUE(f.flows(a, "mic"));
    EXPECT_EQ(a.read(&Recording_Connection::frames).back().codec, com::velmora::audio::CODEC_SPEEX_WIDEBAND);
    Recording_Connection unknown(9);  // never registered
    EXPECT_FALSE(f.manager.set_codec(&unknown, kOpus, 5, out));
}

TEST(CaptureManagerTest, SuspendedDevicesComeBackToTheConnectionThatHadThem)
{
    Recording_Connection a(1), b(2);
    Manager_Fixture f;
    ASSERT_EQ(f.add(a, "mic"), 0u);
    // With `false` the device goes away and the call returns the connection that lost its capture;
    // with `true` it is back and the call returns the connection that should be activated again.
    // Until then activate_capture fails.
    EXPECT_EQ(f.manager.suspend_device("pulse", "mic", false), &a);
    EXPECT_FALSE(f.manager.capture_device_is_open(&a));
    EXPECT_EQ(f.manager.activate_capture(&a), codes::ERROR_sound_could_not_open_capture_device);
    EXPECT_EQ(f.manager.suspend_device("pulse", "mic", true), &a);
    EXPECT_EQ(f.manager.activate_capture(&a), 0u);
    EXPECT_TRUE(f.flows(a, "mic"));

    // Another connection binds the device while it is away: the resume names nobody.
    EXPECT_EQ(f.manager.suspend_device("pulse", "mic", false), &a);
    // Registering succeeds while the device is suspended, although activate_capture did not above.
    // The new binding replaces the memory of `a`, so the resume has no one to return.
    ASSERT_EQ(f.add(b, "mic"), 0u);
    EXPECT_EQ(f.manager.suspend_device("pulse", "mic", true), nullptr);
}

TEST(CaptureManagerTest, DefaultDeviceSwitchMovesTheCaptureOfAFollower)
{
    Recording_Connection a(1), b(2);
    Manager_Fixture f;
    ASSERT_EQ(f.add(a, "old", true), 0u);
    // Starts out non-null so that the check below proves switch_default_device wrote null to it.
    I_Connection_Audio* stuck = &b;
    f.manager.switch_default_device("pulse", "new", "old", stuck, 48000, 1);
    EXPECT_EQ(stuck, nullptr);
    EXPECT_EQ(f.manager.connection_of_device("pulse", "new"), &a);
    EXPECT_TRUE(f.flows(a, "new"));

    // The connection that opened last took the capture (on its own device): the follower moves without one.
    ASSERT_EQ(f.add(b, "newer"), 0u);
    // The two devices differ, yet `a` still loses its capture: the limit is one capturing
    // connection, not one per device.
    EXPECT_EQ(a.read(&Recording_Connection::closed_calls), 1);
    f.manager.switch_default_device("pulse", "newer", "", stuck, 48000, 1);
    EXPECT_EQ(stuck, nullptr);
    EXPECT_FALSE(f.manager.capture_device_is_open(&a));
    // The registration moves with the default device even without a capture, so a later activation
    // would open the new device.
    EXPECT_EQ(f.manager.get_connection_device(&a).ident, (Device_Ident{"pulse", "newer"}));
    EXPECT_EQ(f.manager.connection_of_device("pulse", "newer"), &b);

    // A format change remakes the bound capture; a format no capture takes leaves the device unbound.
    f.manager.update_device_format("pulse", "newer", 44100, 2);
    EXPECT_TRUE(f.manager.capture_device_is_open(&b));
    f.manager.update_device_format("pulse", "newer", 44100, 4);
    EXPECT_FALSE(f.manager.capture_device_is_open(&b));
    EXPECT_EQ(f.manager.connection_of_device("pulse", "newer"), nullptr);
}

TEST(CaptureManagerTest, RegistrationsMayChangeWhileBlocksFlow)
{
    Recording_Connection a(1), b(2);
    Manager_Fixture f;
    ASSERT_EQ(f.add(a, "mic"), 0u);
    std::atomic<bool> stop{false};
    std::thread device([&] {
        while (!stop) {
            // 441 frames do not fill a 480-frame chunk at 48000 Hz, so the thread carries a rest
            // from block to block while the paths are remade under it.
            f.manager.enqueue_block(captured_block("pulse", "mic", 441));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    for (int i = 0; i < 30; ++i) {
        // Succeeds on each pass because remove_connection below took `b` out again; otherwise the
        // manager would answer that it already has a device.
        ASSERT_EQ(f.add(b, "mic"), 0u);
        I_Connection_Audio* stuck = nullptr;
        f.manager.update_device_format("pulse", "mic", 44100, 2);
        f.manager.suspend_device("pulse", "mic", false);
        f.manager.suspend_device("pulse", "mic", true);
        f.manager.activate_capture(&a);
        f.manager.switch_default_device("pulse", "mic", "", stuck, 48000, 1);
        f.manager.remove_connection(&b);
        Encode_Base* encoder = nullptr;
        // Alternates the codec so that the encoder is replaced on each pass. The last pass, i =
        // 29, ends on Opus.
        f.manager.set_codec(&a, i % 2 ? kOpus : com::velmora::audio::CODEC_SPEEX_WIDEBAND, 5, encoder);
        // Returns to 48000 Hz mono, the format of the blocks that flows() queues after the loop.
        f.manager.update_device_format("pulse", "mic", 48000, 1);
    }
    stop = true;
    device.join();
    EXPECT_TRUE(f.flows(a, "mic"));
}

TEST(CaptureManagerTest, RemadePathsEndTheirTransmissionInStepWithTheCaptureThread)
{
    // A remade path shares the registration's preprocessor with the old one, whose end of transmission runs
    // when it goes: never beside the capture thread's use of the new path.
    Recording_Connection a(1);
    // Set before the registration, since from then on the capture thread may call into the
    // connection.
    a.call_time = std::chrono::microseconds(300);
    Manager_Fixture f;
    // Registered as a follower of the default device, or the switches below would not move it.
    ASSERT_EQ(f.add(a, "mic", true), 0u);
    std::atomic<bool> stop{false};
    std::thread device([&] {
        while (!stop) {
            // Feeds both devices so that the feeder need not know which one is bound; blocks for
            // the unbound one are dropped.
            for (const char* id : {"mic", "mic2"}) f.manager.enqueue_block(captured_block("pulse", id, 480));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    // The first remake should meet a transmission that is already running.
    ASSERT_TRUE(a.wait_for_frames(1));
    std::string current = "mic";
    for (int i = 0; i < 200; ++i) {
        // Odd passes move to the other device, even ones remake the path on the same device, which
        // gives 100 of each.
        if (i % 2) {
            const std::string next = current == "mic" ? "mic2" : "mic";
            I_Connection_Audio* stuck = nullptr;
            f.manager.switch_default_device("pulse", next, current, stuck, 48000, 1);
            ASSERT_EQ(stuck, nullptr);
            current = next;
        } else {
            f.manager.update_device_format("pulse", current, 48000, 1);
        }
        // Let the new path take a block and start transmitting again.
        const size_t sent = a.read(&Recording_Connection::frames).size();
        ASSERT_TRUE(a.wait_for_frames(sent + 1, std::chrono::seconds(5)));
    }
    stop = true;
    device.join();
    EXPECT_EQ(a.overlapping_calls.load(), 0);
    EXPECT_GT(a.read(&Recording_Connection::statuses).size(), 100u);  // the transmissions did end and start
}

TEST(CaptureManagerTest, AStalledThreadKeepsAboutTwoSecondsPerDeviceAndDropsTheOldest)
{
    velmora_test::Recording_Sink sink;
    Recording_Connection a(1);
    Manager_Fixture f;
    ASSERT_EQ(f.add(a, "mic"), 0u);
    {
        // The capture thread waits for the capture lock with the first block while 5 s more are queued.
        std::lock_guard hold(f.manager.capture_lock());
        f.manager.enqueue_block(captured_block("pulse", "mic"));
        // Gives the thread time to take the first block off the queue. Were it still queued, it
        // would fall under the limit too and one frame fewer would arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int i = 0; i < 250; ++i) f.manager.enqueue_block(captured_block("pulse", "mic"));
    }
    // 20 ms for the first block, then at most 2 s of the newest.
    const size_t expected = 1 + Capture_Manager::kMaxQueuedFramesPerDevice / 960;
    ASSERT_TRUE(a.wait_for_frames(expected, std::chrono::seconds(30)));
    // wait_for_frames proves a minimum; the pause gives surplus frames time to show up before the
    // exact count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(a.read(&Recording_Connection::frames).size(), expected);
    // Many blocks are dropped in this one stall, but they share a single message.
    EXPECT_EQ(sink.messages(2, "Capture_Manager").size(), 1u);
}

TEST(CaptureManagerTest, DestructionDropsQueuedBlocksWithoutDispatchingThem)
{
    Recording_Connection a(1);
    // Held by pointer so that the test can destroy the manager while `a` lives on to be inspected.
    auto f = std::make_unique<Manager_Fixture>();
    ASSERT_EQ(f->add(a, "mic"), 0u);
    auto& capture_lock = f->manager.capture_lock();
    std::atomic<bool> held{false};
    std::thread holder([&] {
        std::lock_guard hold(capture_lock);
        held = true;
        // Long enough to outlast the 200 ms pause below, so the ten blocks are still queued when
        // destruction begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    });
    while (!held) std::this_thread::yield();
    f->manager.enqueue_block(captured_block("pulse", "mic"));
    // Lets the thread take the first block and wait at the lock with it. Without the pause that
    // block might still be queued and be dropped with the rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 10; ++i) f->manager.enqueue_block(captured_block("pulse", "mic"));
    // Has to come before the join: joining first would wait until the lock is free, and the thread
    // could then send the queued blocks.
    f.reset();  // waits for the thread, which waits for the holder
    holder.join();
    // The block the thread had taken went through; the ten queued after it did not.
    EXPECT_EQ(a.read(&Recording_Connection::frames).size(), 1u);
}

}  // namespace
