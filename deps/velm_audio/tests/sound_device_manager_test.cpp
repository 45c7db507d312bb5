// Opening, sharing and closing device streams for connections, custom devices, echo pairing, the DSP lock
// guard and the routing of backend log lines.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "sound_device_fixture.h"

using namespace com::velmora;
using namespace com::velmora::audio;
using namespace velmora_test;

namespace {

// Adds nothing to the shared fixture. Each test scripts its devices first and then calls make,
// because the manager reads the backend while it is constructed.
class SoundDeviceManagerTest : public Sound_Device_Test {};

// The format a backend reports decides whether the stream is usable; a refused one is closed again and its
// open id is free.
TEST_F(SoundDeviceManagerTest, OpenRepairsOrRefusesReportedFormats)
{
    struct Case {
        int32_t channels, bits, mask;
        uint32_t code;
        int32_t level;     // of the one line written, -1 for none
        std::string line;  // after "Problem opening device spk for playback"
    };
    // A mask whose bit count differs from the channel count is repaired for 2 and 6 channels: mask
    // 7 has three bits against 2 channels and is replaced. For 3 channels it is refused. Zero
    // channels with mask 0 pass the mask check, since zero bits match, and fail on the count; with
    // mask 3 they already fail on the mask. So the mask is checked first.
    const Case cases[] = {
        {2, 16, 0x3, 0, -1, ""},
        {3, 16, 0x7, 0, -1, ""},
        {2, 16, 0x7, 0, 2, " channel mask and channel count mismatch.  7 vs 2. Fixed by setting default for 2 channel(s)"},
        {6, 16, 0x3, 0, 2, " channel mask and channel count mismatch.  3 vs 6. Fixed by setting default for 6 channel(s)"},
        {3, 16, 0x3, ERROR_sound_channel_mask_mismatch, 1, " channel mask and channel count mismatch. 3 vs 3"},
        {0, 16, 0x0, ERROR_sound_invalid_channel_count, 1, ". channels == 0"},
        {0, 16, 0x3, ERROR_sound_channel_mask_mismatch, 1, " channel mask and channel count mismatch. 3 vs 0"},
        {2, 12, 0x3, ERROR_sound_could_not_open_playback_device, 1, ". unsupported bits per sample 12"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty backend. The attachments are keyed by the address of a
        // connection that ended with the previous round, so they have to go as well.
        plugin.reset();
        playback.attached.clear();
        plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", c.channels, c.bits, 48000, c.mask);
        make();
        plugin.calls();
        sink.clear();
        Device_Test_Connection connection;
        EXPECT_EQ(open_playback(connection, "spk"), c.code) << c.channels << " " << c.mask;
        std::vector<std::string> written;
        // Lines of level 1 and 2 are gathered with their level in front, so a line written at the
        // wrong level or one line too many fails the comparison.
        for (int32_t level : {1, 2})
            for (const auto& line : lines(level)) written.push_back(std::to_string(level) + ":" + line);
        const std::vector<std::string> expected =
            c.level < 0 ? std::vector<std::string>{}
                        : std::vector<std::string>{std::to_string(c.level) + ":Problem opening device spk for playback" +
                                                   c.line};
        EXPECT_EQ(written, expected) << c.channels << " " << c.mask;
        const std::string opened = "open 1 spk 1\n";
        // The format is known only after the open, so a refused stream has been opened and must be
        // closed. It was never started and gets no stop. The id is 1 in each round because each
        // round has its own manager.
        EXPECT_EQ(plugin.calls(), c.code == 0 ? opened + "start 1 spk 1\n" : opened + "close 1 spk 1\n");
        EXPECT_EQ(manager->openIds().empty(), c.code != 0);
        // The manager ends before the next round resets the backend under it, and before this
        // round's connection goes out of scope.
        manager.reset();
    }
}

TEST_F(SoundDeviceManagerTest, BackendOpenFailuresBecomeClientCodes)
{
    struct Case {
        int32_t backend_code;
        uint32_t playback, capture;
    };
    // The first two codes mean the same to a client in both directions. The last one has no client
    // code of its own and becomes the general "could not open" of the direction asked for.
    const Case cases[] = {
        {-16, ERROR_sound_device_busy, ERROR_sound_device_busy},
        {-2572, ERROR_permissions, ERROR_permissions},
        {SOUNDBACKEND_GETTING_DEVICE, ERROR_sound_could_not_open_playback_device,
         ERROR_sound_could_not_open_capture_device},
    };
    plugin.add_device(DEVICETYPE_PLAYBACK, "dev", "Device", 2, 16, 48000, 3);
    plugin.add_device(DEVICETYPE_CAPTURE, "dev", "Device", 2, 16, 48000, 3);
    make();
    for (const Case& c : cases) {
        // Two failures are scripted because the device is opened twice, once per direction, and
        // both opens draw on the same count.
        plugin.fail_open("dev", c.backend_code, 2);
        Device_Test_Connection connection;
        EXPECT_EQ(open_playback(connection, "dev"), c.playback) << c.backend_code;
        EXPECT_EQ(open_capture(connection, "dev"), c.capture) << c.backend_code;
        // A failed open must give its id back and leave no connection attached.
        EXPECT_TRUE(manager->openIds().empty());
        EXPECT_TRUE(playback.attached.empty() && capture.attached.empty());
    }
}

TEST_F(SoundDeviceManagerTest, UnknownModesAndDevicesAreRefused)
{
    plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", 2, 16, 48000, 3);
    plugin.add_device(DEVICETYPE_CAPTURE, "mic", "Microphone", 2, 16, 48000, 3);
    make();
    Device_Test_Connection connection;
    EXPECT_EQ(open_playback(connection, "spk", "Nothing"), ERROR_sound_unknown_device);
    EXPECT_EQ(open_playback(connection, "other"), ERROR_sound_unknown_device);   // not listed, not accepted
    EXPECT_EQ(open_playback(connection, ""), ERROR_sound_unknown_device);        // no default device
    // The id is listed, so the device is known; it is the direction that fails, and the code
    // differs from that of an unknown id.
    EXPECT_EQ(open_playback(connection, "mic"), ERROR_sound_could_not_open_playback_device);  // capture only
}

// One stream per device: the first connection opens and starts it, the next attaches, the last close ends it.
TEST_F(SoundDeviceManagerTest, ConnectionsShareOneStreamPerDevice)
{
    plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", 2, 16, 48000, 3);
    plugin.set_default(DEVICETYPE_PLAYBACK, "spk", "Speaker");
    make();
    plugin.calls();
    Device_Test_Connection first, second;
    EXPECT_EQ(open_playback(first, "spk", ""), 0u);  // the default mode
    EXPECT_EQ(open_playback(second, ""), 0u);        // its default device, followed
    EXPECT_EQ(plugin.calls(), "open 1 spk 1\nstart 1 spk 1\n");
    // The first connection named the device and stays on it, even though it is the default at the
    // moment. The second gave an empty id, which was resolved to "spk" but is remembered as
    // following the default.
    EXPECT_FALSE(playback.attached[&first].follows_default);
    EXPECT_TRUE(playback.attached[&second].follows_default);
    EXPECT_EQ(playback.attached[&second].ident, (Device_Ident{"Scripted", "spk"}));

    EXPECT_EQ(manager->closePlaybackForConnection(first), 0u);
    // The second connection still uses the stream, so the first close must not reach the backend.
    EXPECT_EQ(plugin.calls(), "");
    EXPECT_EQ(manager->closePlaybackForConnection(second), 0u);
    EXPECT_EQ(manager->closePlaybackForConnection(second), 0u);  // nothing left: nothing happens
    EXPECT_EQ(plugin.calls(), "stop 1 spk 1\nclose 1 spk 1\n");
    EXPECT_TRUE(manager->openIds().empty());
}

TEST_F(SoundDeviceManagerTest, AFailedAttachLeavesTheDeviceClosedAndItsIdFree)
{
    plugin.add_device(DEVICETYPE_CAPTURE, "mic", "Microphone", 2, 16, 48000, 3);
    make();
    plugin.calls();
    // The refusal comes from the capture pipeline, after the backend has opened the device, so the
    // manager has to undo an open that succeeded.
    capture.attach_result = ERROR_sound_handler_has_device;
    Device_Test_Connection connection;
    EXPECT_EQ(open_capture(connection, "mic"), ERROR_sound_handler_has_device);
    // Unlike a refused format, a failed attach goes through the normal closing path, which stops
    // the stream before closing it.
    EXPECT_EQ(plugin.calls(), "open 2 mic 1\nstop 2 mic 1\nclose 2 mic 1\n");  // the stop of a stream never started
    EXPECT_TRUE(manager->openIds().empty());
    // An id of 0 is the scripted backend's answer for a device that is not open.
    EXPECT_EQ(plugin.open_id(DEVICETYPE_CAPTURE, "mic"), 0);
}

TEST_F(SoundDeviceManagerTest, UnlistedIdsOpenOnlyWhereTheBackendAcceptsThem)
{
    plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", 2, 16, 48000, 3);
    make();
    Device_Test_Connection connection;
    EXPECT_EQ(open_playback(connection, "hw:7"), ERROR_sound_unknown_device);
    manager.reset();

    // The backend's answer about unlisted ids is scripted before make, since a new manager has to
    // register the backend with it.
    plugin.set_info(100, 0, 1);
    make();
    EXPECT_EQ(open_playback(connection, "hw:7"), 0u);
    Manager::Device_Snapshot device;
    ASSERT_TRUE(manager->deviceSnapshot("Scripted", "hw:7", device));
    EXPECT_EQ(device.name, "Custom hw:7");
    // The accepted id becomes an entry of the mode, marked in the same way as an unlisted default.
    // That mark keeps it out of the device list checked next, although it is open.
    EXPECT_TRUE(device.is_default_entry && device.open[0]);
    EXPECT_EQ(manager->getDeviceList(0, "Scripted"), (std::vector<BackendDevice>{{"spk", "Speaker"}}));
}

// Open ids stay unique while in use and are taken in order.
TEST_F(SoundDeviceManagerTest, OpenIdsAreUniqueWhileInUse)
{
    plugin.add_device(DEVICETYPE_PLAYBACK, "a", "A", 2, 16, 48000, 3);
    plugin.add_device(DEVICETYPE_PLAYBACK, "b", "B", 2, 16, 48000, 3);
    make();
    Device_Test_Connection one, two, three;
    // A custom device takes its id when it is registered, before any connection opens it, so the
    // backend streams below start at 2.
    ASSERT_EQ(manager->registerCustomDevice("host", "Host", 48000, 3, 48000, 3), 0u);  // 1
    ASSERT_EQ(open_playback(one, "a"), 0u);                                             // 2
    ASSERT_EQ(open_playback(two, "b"), 0u);                                             // 3
    EXPECT_EQ(manager->openIds(), (std::set<uint32_t>{1, 2, 3}));
    manager->closePlaybackForConnection(one);
    // Closing "a" freed id 2, but the next open takes 4: numbering goes on instead of filling the
    // gap, so a late call with the old id cannot meet the new stream.
    ASSERT_EQ(open_playback(three, "a"), 0u);
    EXPECT_EQ(plugin.open_id(DEVICETYPE_PLAYBACK, "a"), 4);
    EXPECT_EQ(manager->openIds(), (std::set<uint32_t>{1, 3, 4}));
}

TEST_F(SoundDeviceManagerTest, CustomDeviceRegistration)
{
    make("nosound");
    struct Case {
        const char* id;
        const char* name;
        int32_t capture_rate, playback_rate;
        uint32_t code;
    };
    // Both rates are checked: 48000 for capture does not save a row whose playback rate is 11025.
    // A rate of 0 leaves that direction out, which makes "cap" a capture-only device. The last row
    // depends on the one before it, which registers the id.
    const Case cases[] = {
        {"", "Name", 48000, 48000, ERROR_parameter_invalid},
        {"id", "", 48000, 48000, ERROR_parameter_invalid},
        {"id", "Name", 44000, 11025, ERROR_sound_unsupported_frequency},
        {"id", "Name", 48000, 11025, ERROR_sound_unsupported_frequency},
        {"cap", "Capture only", 44100, 0, 0},
        {"cap", "Again", 48000, 48000, ERROR_sound_device_already_registerred},
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager->registerCustomDevice(c.id, c.name, c.capture_rate, 3, c.playback_rate, 3), c.code)
            << c.id << " " << c.capture_rate;
    EXPECT_EQ(manager->getDeviceList(1, ""), (std::vector<BackendDevice>{{"cap", "Capture only"}}));
    EXPECT_TRUE(manager->getDeviceList(0, "").empty());
    // The custom mode serves both directions, so it is the default mode for playback too, even
    // with an empty playback list.
    EXPECT_EQ(manager->getDefaultMode(0), "custom");
    // One id for six rows: the refused registrations took none.
    EXPECT_EQ(manager->openIds(), std::set<uint32_t>{1});
    EXPECT_TRUE(Host_Announcements::take().empty());  // registration announces nothing

    Device_Test_Connection connection;
    EXPECT_EQ(open_capture(connection, "cap", "custom"), 0u);
    EXPECT_EQ(capture.attached[&connection].rate, 44100);
    // A device with a connection on it cannot be unregistered. The same call succeeds below once
    // the connection has closed its capture.
    EXPECT_EQ(manager->unregisterCustomDevice("cap"), ERROR_sound_device_in_use);
    manager->closeCaptureForConnection(connection);
    EXPECT_EQ(manager->unregisterCustomDevice("nope"), ERROR_sound_unknown_device);
    EXPECT_EQ(manager->unregisterCustomDevice("cap"), 0u);
    // The mode goes with its last device, in both directions.
    EXPECT_TRUE(manager->getModeList(0).empty() && manager->getModeList(1).empty());
    EXPECT_TRUE(manager->openIds().empty());
}

TEST_F(SoundDeviceManagerTest, CustomDevicesFeedAndDrainTheHostsAudio)
{
    make("nosound");
    ASSERT_EQ(manager->registerCustomDevice("io", "Host", 48000, 0x3, 48000, 0x3), 0u);
    ASSERT_EQ(manager->registerCustomDevice("in", "Host in", 16000, 0x40000000, 0, 0), 0u);

    // The buffer is filled with a nonzero pattern so that the zeroing can be seen.
    std::vector<int16_t> out(480 * 2, 0x5555);
    playback.no_data = true;
    // Without data the call reports an error but still clears the whole buffer, so a host that
    // plays it anyway gets silence: 480 frames of 2 channels are 960 samples of 2 bytes.
    EXPECT_EQ(manager->acquireCustomPlaybackData("io", out.data(), 480), ERROR_sound_no_data);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 960);  // 1920 bytes zeroed
    playback.no_data = false;
    EXPECT_EQ(manager->acquireCustomPlaybackData("io", out.data(), 480), 0u);
    EXPECT_NE(out[2], 0);
    // "in" is registered without a playback rate. It is known but has no playback side, which
    // gives another code than the unknown "zz".
    EXPECT_EQ(manager->acquireCustomPlaybackData("in", out.data(), 480), ERROR_sound_invalid_playback_device);
    EXPECT_EQ(manager->acquireCustomPlaybackData("zz", out.data(), 480), ERROR_sound_unknown_device);

    const std::vector<int16_t> mono = {1, 2, 3, 4};
    EXPECT_EQ(manager->processCustomCaptureData("in", mono.data(), 4), 0u);
    ASSERT_EQ(capture.blocks.size(), 1u);
    EXPECT_EQ(capture.blocks[0].mode_id, "custom");
    EXPECT_EQ(capture.blocks[0].samples, mono);
    EXPECT_FALSE(capture.blocks[0].has_loopback);
}

TEST_F(SoundDeviceManagerTest, EchoPairingIsSetRemovedAndRestoredForConnections)
{
    plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", 2, 16, 48000, 3);
    plugin.add_device(DEVICETYPE_CAPTURE, "mic", "Microphone", 2, 16, 48000, 3);
    make();
    EXPECT_EQ(manager->setEchoPlaybackDevice("Nothing", "mic", "spk"), ERROR_sound_unknown_device);
    EXPECT_EQ(manager->setEchoPlaybackDevice("Scripted", "cam", "spk"), ERROR_sound_invalid_capture_device);
    // "mic" is listed but not open yet, and pairing needs an open capture stream.
    EXPECT_EQ(manager->setEchoPlaybackDevice("Scripted", "mic", "spk"), ERROR_sound_no_capture_device_available);

    Device_Test_Connection connection;
    ASSERT_EQ(open_capture(connection, "mic"), 0u);
    plugin.calls();
    ASSERT_EQ(open_playback(connection, "spk"), 0u);  // its capture cancels echo: paired with the new playback
    // The pairing is set between open and start, so the echo reference is in place before the
    // playback stream runs.
    EXPECT_EQ(plugin.calls(), "open 1 spk 2\naec mic spk 1\nstart 1 spk 2\n");
    Manager::Device_Snapshot mic;
    ASSERT_TRUE(manager->deviceSnapshot("Scripted", "mic", mic));
    EXPECT_TRUE(mic.has_echo);

    EXPECT_EQ(manager->closePlaybackForConnection(connection), 0u);
    // The order is reversed on closing: the pairing is removed while the playback stream still
    // exists, then the stream is stopped and closed.
    EXPECT_EQ(plugin.calls(), "aec mic (null) 1\nstop 1 spk 2\nclose 1 spk 2\n");
    ASSERT_TRUE(manager->deviceSnapshot("Scripted", "mic", mic));
    EXPECT_FALSE(mic.has_echo);

    // "spk" was closed above, so pairing by hand needs the capture stream to be open but not the
    // playback stream.
    EXPECT_EQ(manager->setEchoPlaybackDevice("Scripted", "mic", "spk"), 0u);
    plugin.set_echo_format(2, 12, 48000);  // a depth no converter knows: the pairing is refused
    // The refused call also ends the pairing that the previous call had set, so the capture is
    // left without echo data instead of with a stale format.
    EXPECT_EQ(manager->setEchoPlaybackDevice("Scripted", "mic", "spk"), ERROR_undefined);
    ASSERT_TRUE(manager->deviceSnapshot("Scripted", "mic", mic));
    EXPECT_FALSE(mic.has_echo);
}

// While the device lock is held the backend serves no data; a request waits until it is released.
TEST_F(SoundDeviceManagerTest, DeviceLockHoldsBackTheDataCallbacks)
{
    plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", 2, 16, 48000, 3);
    make({}, fake_builtin());
    Device_Test_Connection connection;
    ASSERT_EQ(open_playback(connection, "spk"), 0u);
    // The value -1 stands for "no answer yet"; a served request answers with its frame count, 480.
    std::atomic<int32_t> answer{-1};
    std::vector<int16_t> out(2 * 480);
    auto guard = std::make_unique<Sound_Device_Lock_Guard>(*manager);
    EXPECT_EQ(plugin.dsp_locks(), 1);
    // The request needs its own thread because it blocks inside the backend until the lock is
    // released.
    std::thread request([&] { answer = plugin.playback("spk", 480, out.data(), 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answer.load(), -1);
    // The guard must go before the join; the other way round the test would wait forever for a
    // request that waits for the guard.
    guard.reset();
    request.join();
    EXPECT_EQ(answer.load(), 480);
    EXPECT_EQ(plugin.dsp_locks(), 0);

    // The connections' view of the same locks.
    manager->deviceLock().lock();
    EXPECT_EQ(plugin.dsp_locks(), 1);
    manager->deviceLock().unlock();
    EXPECT_EQ(plugin.dsp_locks(), 0);
}

TEST_F(SoundDeviceManagerTest, BackendLogLinesNeverEndTheProcess)
{
    make();
    struct Case {
        const char* id;
        int32_t level, written;
        std::string line;
    };
    // Levels 3 and 4 are passed through. The values 0, 7 and -1 are all written at level 1, so a
    // backend cannot pick a level outside the usable range or one that ends the process.
    const Case cases[] = {
        {"spk", 4, 4, "hello - spk"},
        {nullptr, 3, 3, "hello - "},  // the binding hands an empty id on
        {"spk", 0, 1, "hello - spk"},
        {"spk", 7, 1, "hello - spk"},
        {"spk", -1, 1, "hello - spk"},
    };
    for (const Case& c : cases) {
        sink.clear();
        plugin.log(c.id, "hello", c.level);
        EXPECT_EQ(lines(c.written, "Scripted"), std::vector<std::string>{c.line}) << c.level;
    }
    sink.clear();
    // Called directly, the id can really be null, and then the separator is left out too. Through
    // the binding a null id arrives empty and the line ends in "hello - ".
    manager->onBackendLog("Scripted", nullptr, "bare", 2);
    EXPECT_EQ(lines(2, "Scripted"), std::vector<std::string>{"bare"});
}

}  // namespace
