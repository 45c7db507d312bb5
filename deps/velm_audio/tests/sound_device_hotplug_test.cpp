// Device notifications from the backend's own threads: devices that come, go or need reopening, default
// changes with their busy retry, and what the pipeline, the connections and the host are told.
#include <gtest/gtest.h>

#include "sound_device_fixture.h"

using namespace com::velmora;
using namespace com::velmora::audio;
using namespace velmora_test;

namespace {

// Fixture with a running manager over one scripted backend. "spk" and "mic" are the defaults, and
// "usb" is listed for both directions, so a change to it touches both lists. Call lines from the
// backend number playback 1 and capture 2, while the manager's lists and announcements use 0 and
// 1.
class SoundDeviceHotplugTest : public Sound_Device_Test {
protected:
    void SetUp() override
    {
        Sound_Device_Test::SetUp();
        plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", 2, 16, 48000, 3);
        plugin.add_device(DEVICETYPE_PLAYBACK, "hdmi", "HDMI", 2, 16, 48000, 3);
        plugin.add_device(DEVICETYPE_CAPTURE, "mic", "Microphone", 2, 16, 48000, 3);
        plugin.add_device(DEVICETYPE_CAPTURE, "usb", "USB microphone", 1, 16, 16000, 0x40000000);
        plugin.add_device(DEVICETYPE_PLAYBACK, "usb", "USB headset", 2, 16, 48000, 3);
        plugin.set_default(DEVICETYPE_PLAYBACK, "spk", "Speaker");
        plugin.set_default(DEVICETYPE_CAPTURE, "mic", "Microphone");
        make();
        // Both records are emptied by reading them. Dropping what construction left there lets
        // each test compare whole strings against what its own steps cause.
        plugin.calls();
        Host_Announcements::take();
    }
    // Keeps the list-change lines and cuts their eight-character prefix, so "changed Scripted 0"
    // becomes "Scripted 0". The JSON lines are taken along and dropped.
    std::vector<std::string> announced()
    {
        std::vector<std::string> changes;
        for (const auto& line : Host_Announcements::take())
            if (line.starts_with("changed ")) changes.push_back(line.substr(8));
        return changes;
    }
    // Capture lines come first and playback lines after them, whatever order they were recorded
    // in, so a test cannot read the order between the two pipelines from this result.
    std::vector<std::string> pipeline_calls()
    {
        std::vector<std::string> all = std::exchange(capture.calls, {});
        for (auto& line : std::exchange(playback.calls, {})) all.push_back(line);
        return all;
    }

    Device_Test_Connection connection;
};

TEST_F(SoundDeviceHotplugTest, ARemovedOpenDeviceIsClosedReportedErasedAndAnnounced)
{
    ASSERT_EQ(open_capture(connection, "usb"), 0u);
    plugin.calls();
    plugin.notify(NOTIFY_DEVICESTATECHANGED, "usb", DEVICESTATE_UNPLUGGED);
    EXPECT_EQ(lines(4), std::vector<std::string>{"Scripted - Device removedusb"});
    // The stream gets open id 1, the first this manager hands out. The "wait" comes with streams
    // that a notification closes; a connection closing its own stream leaves just the stop and the
    // close.
    EXPECT_EQ(plugin.calls(), "stop 2 usb 1\nclose 2 usb 1\nwait\n");
    EXPECT_EQ(pipeline_calls(), std::vector<std::string>{"capture lost Scripted/usb"});
    EXPECT_EQ(connection.capture_lost, 1);
    Manager::Device_Snapshot gone;
    EXPECT_FALSE(manager->deviceSnapshot("Scripted", "usb", gone));
    EXPECT_EQ(announced(), (std::vector<std::string>{"Scripted 0", "Scripted 1"}));  // it played and captured
    EXPECT_TRUE(manager->openIds().empty());
}

// The device comes back: listed again, and reopened by itself because a connection still uses it.
TEST_F(SoundDeviceHotplugTest, AReturningDeviceIsListedAndReopenedForItsUsers)
{
    ASSERT_EQ(open_capture(connection, "usb"), 0u);
    plugin.notify(NOTIFY_DEVICESTATECHANGED, "usb", DEVICESTATE_UNAVAILABLE);
    // The removal has its own calls, pipeline lines and announcements. They are dropped here so
    // that the checks below see the return alone.
    plugin.calls();
    pipeline_calls();
    announced();

    plugin.notify(NOTIFY_DEVICESTATECHANGED, "usb", DEVICESTATE_AVAILABLE);
    EXPECT_EQ(lines(4).back(), "Scripted - Device added: usb");
    // Both directions are enumerated again to find the returning id. The stream then opens under
    // id 2, although id 1 is free again.
    EXPECT_EQ(plugin.calls(), "enum 1\nenum 2\nopen 2 usb 2\nstart 2 usb 2\n");
    // The pipeline learns the format before it hears that the device is back, so it is set up for
    // 16000 Hz mono by the time data can flow.
    EXPECT_EQ(pipeline_calls(),
              (std::vector<std::string>{"capture format Scripted/usb 16000 1", "capture back Scripted/usb"}));
    EXPECT_EQ(connection.capture_back, 1);
    EXPECT_EQ(announced(), (std::vector<std::string>{"Scripted 0", "Scripted 1"}));
}

TEST_F(SoundDeviceHotplugTest, StateChangesThatChangeNothing)
{
    struct Case {
        const char* id;
        int32_t state;
    };
    const Case cases[] = {
        {"ghost", DEVICESTATE_AVAILABLE},  // the backend does not list it
        {"hdmi", DEVICESTATE_NEED_REOPEN}, // not open
        {"spk", 3},                        // no such state
        {"ghost", DEVICESTATE_UNPLUGGED},
    };
    for (const Case& c : cases) {
        plugin.notify(NOTIFY_DEVICESTATECHANGED, c.id, c.state);
        EXPECT_TRUE(announced().empty()) << c.id << " " << c.state;
        EXPECT_TRUE(pipeline_calls().empty()) << c.id << " " << c.state;
    }
    // The added and removed notifications have no effect, even for a listed device: lists change
    // through the state notification.
    plugin.notify(NOTIFY_DEVICEADDED, "spk", 1);
    plugin.notify(NOTIFY_DEVICEREMOVED, "spk", 1);
    // Nothing in the loop empties the call record, so this covers all four cases and the two
    // notifications above. An unlisted id reported as available has to be looked up in the
    // backend, while the other cases end without a backend call.
    EXPECT_EQ(plugin.calls(), "enum 1\nenum 2\n");  // the one for "ghost" coming
    EXPECT_TRUE(announced().empty());
}

// A changed format: closed and opened again for the same users, without any list announcement.
TEST_F(SoundDeviceHotplugTest, AnOpenDeviceThatNeedsReopeningIsReopened)
{
    ASSERT_EQ(open_capture(connection, "mic"), 0u);
    plugin.calls();
    // The device was opened with two channels at 48000 Hz. The new format must be in place before
    // the notification, because the reopen reads it from the backend.
    plugin.set_format(DEVICETYPE_CAPTURE, "mic", 1, 24, 44100, 0x40000000);
    plugin.notify(NOTIFY_DEVICESTATECHANGED, "mic", DEVICESTATE_NEED_REOPEN);
    EXPECT_EQ(plugin.calls(), "stop 2 mic 1\nclose 2 mic 1\nwait\nopen 2 mic 2\nstart 2 mic 2\n");
    EXPECT_EQ(pipeline_calls(), std::vector<std::string>{"capture format Scripted/mic 44100 1"});
    EXPECT_TRUE(announced().empty());
    // To a connection a reopen is neither a loss nor a return, so neither counter may move.
    EXPECT_EQ(connection.capture_lost + connection.capture_back, 0);
}

// A connection that follows the default moves with it: the old stream closes, the new one opens and starts.
TEST_F(SoundDeviceHotplugTest, DefaultChangeMovesFollowingConnections)
{
    // An empty device id asks for the default and makes the connection a follower; naming "spk"
    // would pin it to that device.
    ASSERT_EQ(open_playback(connection, ""), 0u);
    plugin.calls();
    plugin.notify(NOTIFY_DEFAULTDEVICECHANGED, "hdmi", DEVICETYPE_PLAYBACK);
    EXPECT_EQ(lines(4).back(), "Scripted - DEVICETYPE_PLAYBACK - Default device changed: hdmi");
    // The old stream is closed completely before the new one opens, and the new one takes id 2.
    EXPECT_EQ(plugin.calls(), "stop 1 spk 1\nclose 1 spk 1\nwait\nopen 1 hdmi 2\nstart 1 hdmi 2\n");
    EXPECT_EQ(pipeline_calls(),
              (std::vector<std::string>{"playback switch Scripted ->hdmi", "playback back Scripted/hdmi"}));
    EXPECT_EQ(playback.attached[&connection].ident, (Device_Ident{"Scripted", "hdmi"}));
    EXPECT_EQ(manager->getModeDefaultDevice(0, "Scripted"), (BackendDevice{"hdmi", "HDMI"}));
    // One direction's default changed, so one list is announced.
    EXPECT_EQ(announced(), std::vector<std::string>{"Scripted 0"});
}

// The default can be reported again with the id it already has. The open stream is still closed
// and opened under a new id, but the pipeline hears nothing because neither device nor format
// differ.
TEST_F(SoundDeviceHotplugTest, DefaultChangeToTheSameOpenDeviceReopensIt)
{
    ASSERT_EQ(open_playback(connection, ""), 0u);
    plugin.calls();
    plugin.notify(NOTIFY_DEFAULTDEVICECHANGED, "spk", DEVICETYPE_PLAYBACK);
    EXPECT_EQ(plugin.calls(), "stop 1 spk 1\nclose 1 spk 1\nwait\nopen 1 spk 2\nstart 1 spk 2\n");
    EXPECT_TRUE(pipeline_calls().empty());
}

// A refused change writes one line and leaves the old default in place. An unlisted id is refused
// for a valid direction, and a listed id for a direction that does not exist.
TEST_F(SoundDeviceHotplugTest, RefusedDefaultChanges)
{
    struct Case {
        const char* id;
        int32_t value;
        int32_t level;
        std::string line;
    };
    const Case cases[] = {
        {"ghost", DEVICETYPE_CAPTURE, 1, "Default device switched to an unknown device."},
        {"mic", 3, 2, "Scripted - Default device change for unknown device type 3 ignored: mic"},
    };
    for (const Case& c : cases) {
        sink.clear();
        plugin.notify(NOTIFY_DEFAULTDEVICECHANGED, c.id, c.value);
        EXPECT_EQ(lines(c.level), std::vector<std::string>{c.line}) << c.id;
        EXPECT_EQ(manager->getModeDefaultDevice(1, ""), (BackendDevice{"mic", "Microphone"})) << c.id;
        EXPECT_TRUE(pipeline_calls().empty()) << c.id;
    }
}

TEST_F(SoundDeviceHotplugTest, ABackendWithoutDevicesHasNoModeForADefaultChange)
{
    // The manager goes first, while its backend is still scripted as before. The new one then
    // loads a backend that lists no devices, so there is no mode the notification could belong to.
    manager.reset();
    plugin.reset();
    make();
    sink.clear();
    plugin.notify(NOTIFY_DEFAULTDEVICECHANGED, "x", DEVICETYPE_PLAYBACK);
    EXPECT_EQ(lines(1), std::vector<std::string>{"Default device change: Mode not found."});
}

// The new default is still busy: 40 attempts 5 ms apart, then the users are told it is lost.
TEST_F(SoundDeviceHotplugTest, BusyNewDefaultIsRetriedFortyTimes)
{
    ASSERT_EQ(open_capture(connection, ""), 0u);
    plugin.calls();
    // A count of -1 keeps the device busy for good; a positive count, as further down, is used up
    // by that many attempts.
    plugin.fail_open("usb", SOUNDBACKEND_DEVICE_BUSY, -1);
    plugin.notify(NOTIFY_DEFAULTDEVICECHANGED, "usb", DEVICETYPE_CAPTURE);
    const std::string calls = plugin.calls();
    size_t attempts = 0;
    // Searching on from one past the last hit counts the attempts without depending on their ids.
    for (size_t at = calls.find("open 2 usb"); at != std::string::npos; at = calls.find("open 2 usb", at + 1))
        ++attempts;
    EXPECT_EQ(attempts, 40u);
    EXPECT_EQ(lines(1), std::vector<std::string>{"Could not open busy device"});
    EXPECT_EQ(pipeline_calls(), (std::vector<std::string>{"capture switch Scripted mic->usb 48000 1",
                                                          "capture lost Scripted/usb"}));
    EXPECT_EQ(connection.capture_lost, 1);
    // The failed attempts leave no id in use, yet the connection stays a user: the next default
    // change brings its stream back without a new open request.
    EXPECT_TRUE(manager->openIds().empty());

    // Busy twice, then free: opened on the third attempt and started.
    plugin.fail_open("mic", SOUNDBACKEND_DEVICE_BUSY, 2);
    plugin.notify(NOTIFY_DEFAULTDEVICECHANGED, "mic", DEVICETYPE_CAPTURE);
    // Each attempt takes a new id: "mic" had 1 and the forty attempts on "usb" took 2 to 41, so
    // this one starts at 42. The "wait" stands without a stop or close because no stream was open.
    EXPECT_EQ(plugin.calls(), "wait\nopen 2 mic 42\nopen 2 mic 43\nopen 2 mic 44\nstart 2 mic 44\n");
    EXPECT_EQ(connection.capture_back, 1);
}

}  // namespace
