// Backend discovery at construction (folders, file-name filters, refused names, start-up announcement) and
// the device and mode lists with their JSON announcements.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "sound_device_fixture.h"

using namespace com::velmora::audio;
using namespace velmora_test;

namespace {

// Uses the shared fixture as it is. The scan runs in the manager's constructor, so files, devices
// and variants must be prepared before make.
class SoundDeviceScanTest : public Sound_Device_Test {};

TEST_F(SoundDeviceScanTest, NosoundMeansNoBackendNoLineAndEmptyLists)
{
    // A built-in backend is offered as well, to show that "nosound" skips it too and does not
    // write the line about having loaded nothing.
    make("nosound", fake_builtin());
    EXPECT_TRUE(sink.snapshot().empty());
    EXPECT_TRUE(Host_Announcements::take().empty());
    EXPECT_TRUE(manager->getModeList(0).empty());
    EXPECT_EQ(manager->getDefaultMode(1), "");
    EXPECT_TRUE(manager->getDeviceList(0, "").empty());
    EXPECT_EQ(manager->getModeDefaultDevice(1, ""), BackendDevice{});
}

// Folder set-ups and the lines the scan writes for them (channel "SoundDevManager").
TEST_F(SoundDeviceScanTest, FolderCasesLogTheirLines)
{
    struct Case {
        const char* name;
        std::string path;           // relative to a fresh folder; "<abs>" marks an absolute path as given
        bool with_builtin;
        std::vector<std::string> expected;  // "<level>:<message>", "<f>" is the folder the scan looks in
    };
    const std::string did_not_load = "1:Did not load any sound backends. No (usable) dynamic libraries found.";
    // A missing folder is written at level 2 when there is no built-in backend and at level 3 when
    // one is loaded, since sound still works then. An empty path looks in no folder at all, so
    // just the closing line remains.
    const Case cases[] = {
        {"empty path, no built-in", "", false, {did_not_load}},
        {"missing folder, no built-in", "absent", false,
         {"2:No soundbackends folder present, skipping. (<f>): No such file or directory", did_not_load}},
        {"missing folder, built-in loaded", "absent", true,
         {"3:No soundbackends folder present, skipping. (<f>): No such file or directory"}},
        {"trailing slash", "absent/", true,
         {"3:No soundbackends folder present, skipping. (<f>): No such file or directory"}},
        {"trailing backslash", "absent\\", true,
         {"3:No soundbackends folder present, skipping. (<f>): No such file or directory"}},
        {"file in place of the folder", "file", true,
         {"3:Could not find soundbackends folder <f>. No external soundbackends loaded."}},
    };
    for (const Case& c : cases) {
        Temp_Dir dir;
        // The directory "file" holds a regular file called "soundbackends": the path exists but is
        // not a folder, which takes another branch than a missing one.
        std::filesystem::create_directories(dir.path() / "file");
        std::ofstream((dir.path() / "file" / "soundbackends").string()) << "x";
        // Joining with an empty name ends the folder path in a slash. The case's path is then
        // appended as plain text, which keeps its trailing slash or backslash as written.
        const std::string path = c.path.empty() ? "" : (dir.path() / "").string() + c.path;
        // Repeats the expected joining rule: a slash is added unless the path already ends in a
        // slash or backslash, so "absent" and "absent/" both give "absent/soundbackends".
        const std::string folder = path + (path.ends_with("/") || path.ends_with("\\") ? "" : "/") + "soundbackends";
        sink.clear();
        {
            // The inner block ends the manager before the log is read, so lines from its
            // destruction are compared too.
            Manager m(&capture, &playback, nullptr, nullptr, path,
                      c.with_builtin ? fake_builtin() : no_builtin());
        }
        std::vector<std::string> written;
        // Backend channels and the more detailed levels above 3 are left out, so their chatter
        // cannot break the comparison.
        for (const auto& e : sink.snapshot())
            if (e.channel == "SoundDevManager" && e.level <= 3) written.push_back(std::to_string(e.level) + ":" + e.message);
        std::vector<std::string> expected;
        for (std::string line : c.expected) {
            if (const auto at = line.find("<f>"); at != std::string::npos) line.replace(at, 3, folder);
            expected.push_back(line);
        }
        EXPECT_EQ(written, expected) << c.name;
    }
}

TEST_F(SoundDeviceScanTest, OnlyPlatformLibrariesAreLoaded)
{
    const auto folder = std::filesystem::path(plugin.folder()) / "soundbackends";
    // Three near misses of the expected name: nothing before the platform suffix, a leading
    // underscore, and an extra ending after ".so". Each is a copy of a working library, so loading
    // one by mistake would show.
    for (const char* name : {"_linux_amd64.so", "_old_alsa_linux_amd64.so", "alsa_linux_amd64.so.bak"})
        std::filesystem::copy_file(plugin.path(), folder / name);
    // The original goes after the copies are made from it. What remains with an acceptable name is
    // the "api2" library.
    std::filesystem::remove(plugin.path());
    std::filesystem::copy_file(std::filesystem::path(VELM_SCRIPTED_DIR) / "api2" / "scripted_linux_amd64.so",
                               folder / "alsa_linux_amd64.so");
    make();
    // A single loading line proves that the near misses were not even tried. The one accepted
    // library then fails to create its backend, which leaves the scan with nothing.
    EXPECT_EQ(lines(3), (std::vector<std::string>{"Loading dynamic soundbackend from " + (folder / "alsa_linux_amd64.so").string()}));
    EXPECT_EQ(lines(1), (std::vector<std::string>{"Soundbackend creation failed.",
                                                  "Did not load any sound backends. No (usable) dynamic libraries found."}));
}

TEST_F(SoundDeviceScanTest, ProtectedAndTakenNamesAreRefusedBeforeInitialization)
{
    struct Case {
        const char* variant;
        std::string warning;
    };
    // One library takes the mode name kept for custom devices, the other the name that the
    // built-in backend has already registered.
    const Case cases[] = {
        {"custom", "custom is an protected mode_id name. Library not loaded."},
        {"builtin_name", "sound mode_id PulseAudio is already loaded"},
    };
    for (const Case& c : cases) {
        Scripted_Plugin refused(c.variant);
        sink.clear();
        {
            Manager m(&capture, &playback, nullptr, nullptr, refused.folder(), fake_builtin());
            EXPECT_EQ(m.getModeList(0), std::vector<std::string>{"PulseAudio"}) << c.variant;
        }
        EXPECT_EQ(lines(2), std::vector<std::string>{c.warning}) << c.variant;
        // An empty call record shows that the name is checked before the backend is touched, so a
        // refused library needs no undoing.
        EXPECT_EQ(refused.calls(), "") << c.variant;  // never initialized
    }
}

TEST_F(SoundDeviceScanTest, TheFirstLibraryOfANameWins)
{
    // Both files hold the same library and so report the same mode name; whichever is read second
    // is refused with the one warning expected below.
    std::filesystem::copy_file(plugin.path(), std::filesystem::path(plugin.folder()) / "soundbackends" /
                                                  "second_linux_amd64.so");
    plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", 2, 16, 48000, 3);
    make();
    EXPECT_EQ(lines(2), std::vector<std::string>{"sound mode_id Scripted is already loaded"});
    EXPECT_EQ(manager->getModeList(0), std::vector<std::string>{"Scripted"});
}

// A backend may report a change while the scan still registers backends: the report waits for the
// registration and locks and unlocks the same backends.
TEST_F(SoundDeviceScanTest, ANotificationDuringTheScanIsServedOnceTheBackendIsRegistered)
{
    plugin.add_device(DEVICETYPE_CAPTURE, "mic", "Microphone", 2, 16, 48000, 3);
    plugin.add_device(DEVICETYPE_CAPTURE, "usb", "USB microphone", 1, 16, 16000, 0x40000000);
    plugin.set_default(DEVICETYPE_CAPTURE, "mic", "Microphone");
    plugin.notify_on_initialize(NOTIFY_DEFAULTDEVICECHANGED, "usb", DEVICETYPE_CAPTURE);
    // Gives the scan one more library to deal with besides the one that sends the notification.
    std::filesystem::copy_file(std::filesystem::path(VELM_SCRIPTED_DIR) / "unsupported" / "scripted_linux_amd64.so",
                               std::filesystem::path(plugin.folder()) / "soundbackends" / "later_linux_amd64.so");
    make({}, fake_builtin());
    // The report is served on another thread, so the result is polled: 500 rounds of 2 ms, about
    // one second at most, ending as soon as the new default shows.
    for (int i = 0; i < 500 && manager->getModeDefaultDevice(1, "Scripted").id != "usb"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(manager->getModeDefaultDevice(1, "Scripted"), (BackendDevice{"usb", "USB microphone"}));
    // The new default can be visible before the notification has released its locks, so the count
    // gets its own wait. It returns to 0 only if the locked backends are also the ones unlocked,
    // even when another was registered in between.
    for (int i = 0; i < 500 && plugin.dsp_locks() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(plugin.dsp_locks(), 0);
}

// A backend's devices become one mode: a device of both directions is one entry, the default is marked, and
// an unlisted default is an entry the lists leave out but the default device can name.
TEST_F(SoundDeviceScanTest, RegisteredBackendFillsItsModeAndAnnouncesIt)
{
    plugin.set_info(100, 1, 0);
    plugin.add_device(DEVICETYPE_PLAYBACK, "b", "Speaker B", 2, 16, 48000, 3);
    plugin.add_device(DEVICETYPE_PLAYBACK, "a", "Speaker A", 2, 16, 48000, 3);
    plugin.add_device(DEVICETYPE_CAPTURE, "a", "Speaker A", 2, 16, 48000, 3);
    plugin.set_default(DEVICETYPE_PLAYBACK, "b", "Speaker B");
    // "monitor" is in no device list, so the default itself has to create its entry.
    plugin.set_default(DEVICETYPE_CAPTURE, "monitor", "Monitor");
    make();

    // "b" was added first but "a" comes first: the lists are sorted and do not keep the backend's
    // order.
    EXPECT_EQ(manager->getDeviceList(0, ""), (std::vector<BackendDevice>{{"a", "Speaker A"}, {"b", "Speaker B"}}));
    EXPECT_EQ(manager->getDeviceList(1, "Scripted"), (std::vector<BackendDevice>{{"a", "Speaker A"}}));
    EXPECT_EQ(manager->getModeDefaultDevice(0, ""), (BackendDevice{"b", "Speaker B"}));
    EXPECT_EQ(manager->getModeDefaultDevice(1, ""), (BackendDevice{"monitor", "Monitor"}));
    Manager::Device_Snapshot a, monitor;
    ASSERT_TRUE(manager->deviceSnapshot("Scripted", "a", a));
    // The two entries for "a" became one that supports both directions, index 0 for playback and 1
    // for capture.
    EXPECT_TRUE(a.supported[0] && a.supported[1]);
    ASSERT_TRUE(manager->deviceSnapshot("Scripted", "monitor", monitor));
    EXPECT_TRUE(monitor.is_default_entry);

    // Playback comes before capture, and in each direction the plain change call comes before its
    // JSON text. The texts are compared whole, so their key order is fixed here as well.
    EXPECT_EQ(Host_Announcements::take(),
              (std::vector<std::string>{
                  "changed Scripted 0",
                  R"(json {"payload":{"defaultDevice":{"device":{"id":"b","name":"Speaker B"},"error":0},)"
                  R"("deviceListInfo":{"devices":[{"id":"a","name":"Speaker A"},{"id":"b","name":"Speaker B"}],)"
                  R"("error":0},"io":0,"mode":"Scripted"},"type":"soundDeviceListChanged"})",
                  "changed Scripted 1",
                  R"(json {"payload":{"defaultDevice":{"device":{"id":"monitor","name":"Monitor"},"error":0},)"
                  R"("deviceListInfo":{"devices":[{"id":"a","name":"Speaker A"}],"error":0},"io":1,)"
                  R"("mode":"Scripted"},"type":"soundDeviceListChanged"})",
              }));
    EXPECT_EQ(lines(5).size(), 2u);  // each text also goes to the log at DEVELOP
}

TEST_F(SoundDeviceScanTest, ModesOrderByRankAndCustomIsTheDefaultWhileRegistered)
{
    plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", 2, 16, 48000, 3);
    make({}, fake_builtin());
    EXPECT_EQ(manager->getModeList(0), (std::vector<std::string>{"PulseAudio", "Scripted"}));
    EXPECT_EQ(manager->getDefaultMode(0), "PulseAudio");  // equal ranks: the first name

    // Registering a device for both directions adds the custom mode to both mode lists. Its name
    // sorts last, yet it becomes the default of both.
    ASSERT_EQ(manager->registerCustomDevice("host", "Host", 48000, 3, 48000, 3), 0u);
    // Drops what start-up announced, so the comparison sees the one text that covers both
    // directions.
    Host_Announcements::take();
    manager->announceModes();
    EXPECT_EQ(Host_Announcements::take(),
              std::vector<std::string>{
                  R"(json {"payload":[{"defaultMode":"custom","io":0,"modes":["PulseAudio","Scripted","custom"]},)"
                  R"({"defaultMode":"custom","io":1,"modes":["PulseAudio","Scripted","custom"]}],)"
                  R"("type":"audioDeviceModes"})"});
    ASSERT_EQ(manager->unregisterCustomDevice("host"), 0u);
    // With its only device gone the custom mode leaves the list, and the two backends remain as
    // before.
    EXPECT_EQ(manager->getModeList(1), (std::vector<std::string>{"PulseAudio", "Scripted"}));
}

TEST_F(SoundDeviceScanTest, AModeWithoutDevicesAndNamesThatAreNotUtf8StillGiveJson)
{
    // The name holds a valid two-byte character followed by the byte FF, which cannot occur in
    // UTF-8.
    plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Lautsprecher \xC3\xBC \xFF", 2, 16, 48000, 3);
    make();
    // A direction without devices still gives the complete structure, with an empty list, an empty
    // default device and error 0, so a reader needs no special case.
    EXPECT_EQ(manager->deviceListJson(1, "Scripted"),
              R"({"payload":{"defaultDevice":{"device":{"id":"","name":""},"error":0},"deviceListInfo":)"
              R"({"devices":[],"error":0},"io":1,"mode":"Scripted"},"type":"soundDeviceListChanged"})");
    // The valid character stays as it is and the bad byte becomes the replacement character, EF BF
    // BD. One bad device name therefore does not cost the host the whole list.
    EXPECT_NE(manager->deviceListJson(0, "Scripted").find("Lautsprecher \xC3\xBC \xEF\xBF\xBD"), std::string::npos);
}

TEST_F(SoundDeviceScanTest, EachCallbackIsUsedOnItsOwn)
{
    plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", 2, 16, 48000, 3);
    {
        // The third argument is the JSON callback and the fourth the plain change callback; each
        // may be null without silencing the other.
        Manager m(&capture, &playback, nullptr, &Host_Announcements::changed, plugin.folder(), no_builtin());
        m.announceModes();  // needs the JSON callback: nothing
    }
    // A backend's mode serves both directions, so both of its lists are announced (the capture one empty).
    EXPECT_EQ(Host_Announcements::take(), (std::vector<std::string>{"changed Scripted 0", "changed Scripted 1"}));
    {
        Manager m(&capture, &playback, &Host_Announcements::json, nullptr, plugin.folder(), no_builtin());
    }
    const auto taken = Host_Announcements::take();
    // The reverse case: one JSON text per direction and no change line between them.
    ASSERT_EQ(taken.size(), 2u);
    for (const auto& line : taken) EXPECT_TRUE(line.starts_with("json ")) << line;
}

}  // namespace
