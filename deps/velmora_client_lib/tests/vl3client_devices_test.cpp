// Sound devices through the plain interface on a recording audio layer: the device and mode arrays and their
// release (the sanitizer build's leak check sees any block left behind), the defaults, a connection's devices
// and its current device record, and the host-fed devices with their checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clientlib_fixture.h"
#include "mock/recording_audio.h"

namespace com::velmora::client_test {
namespace {

// An entry as the host reads it: (name, id, third text).
using Entry = std::vector<std::string>;

// Copies the device list out and releases every block of it the way a host must.
std::vector<Entry> take_device_list(char*** list) {
    std::vector<Entry> out;
    for (char*** entry = list; *entry != nullptr; ++entry) {
        out.push_back({(*entry)[0], (*entry)[1], (*entry)[2]});
        for (int i = 0; i < 3; ++i) freeMemory((*entry)[i]);
        freeMemory(*entry);
    }
    freeMemory(list);
    return out;
}

std::vector<std::string> take_texts(char** texts, int count = -1) {
    std::vector<std::string> out;
    for (int i = 0; count < 0 ? texts[i] != nullptr : i < count; ++i) {
        out.push_back(texts[i]);
        freeMemory(texts[i]);
    }
    freeMemory(texts);
    return out;
}

// The texts without their return codes (the connection files its own update under an internal one).
std::vector<std::string> first_words(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& text : texts) out.push_back(text.substr(0, text.find(" return_code=")));
    return out;
}

class Devices_Test : public Library_Test {
protected:
    void SetUp() override {
        Library_Test::SetUp();
        audioLayer = &fake;
        auto& catalog = fake.catalog;
        catalog.modes[0] = {"PulseAudio", "Loopback"};
        catalog.modes[1] = {"PulseAudio"};
        catalog.devices[0]["PulseAudio"] = {{"sink.1", "Speakers"}, {"sink.2", "HDMI"}};
        catalog.devices[0]["Loopback"] = {};
        catalog.devices[1]["PulseAudio"] = {{"source.1", "Microphone"}};
        ASSERT_EQ(init(), 0u);
    }
    Recording_Audio fake;
};

TEST_F(Devices_Test, DeviceListsAreNameIdAndEmptyTextPerDeviceEndedByNull) {
    char*** list = nullptr;
    ASSERT_EQ(vl3client_getPlaybackDeviceList("PulseAudio", &list), 0u);
    EXPECT_EQ(take_device_list(list), (std::vector<Entry>{{"Speakers", "sink.1", ""}, {"HDMI", "sink.2", ""}}));
    // A null mode names the direction's default mode.
    ASSERT_EQ(vl3client_getCaptureDeviceList(nullptr, &list), 0u);
    EXPECT_EQ(take_device_list(list), (std::vector<Entry>{{"Microphone", "source.1", ""}}));
    EXPECT_EQ(fake.journal.starting("catalog devices"),
              (std::vector<std::string>{"catalog devices 0 [PulseAudio]", "catalog devices 1 []"}));
    // A mode without devices: the terminator alone.
    ASSERT_EQ(vl3client_getPlaybackDeviceList("Loopback", &list), 0u);
    EXPECT_EQ(list[0], nullptr);
    take_device_list(list);
}

TEST_F(Devices_Test, ModesAndDefaults) {
    char** modes = nullptr;
    ASSERT_EQ(vl3client_getPlaybackModeList(&modes), 0u);
    EXPECT_EQ(take_texts(modes), (std::vector<std::string>{"PulseAudio", "Loopback"}));
    char** device = nullptr;
    ASSERT_EQ(vl3client_getDefaultPlaybackDevice("", &device), 0u);
    EXPECT_EQ(take_texts(device, 2), (std::vector<std::string>{"Speakers", "sink.1"}));
    ASSERT_EQ(vl3client_getDefaultPlaybackDevice("Loopback", &device), 0u);
    EXPECT_EQ(take_texts(device, 2), (std::vector<std::string>{"", ""}));
    char* mode = nullptr;
    ASSERT_EQ(vl3client_getDefaultCaptureMode(&mode), 0u);
    EXPECT_STREQ(mode, "PulseAudio");
    freeMemory(mode);
    // No mode registered: the empty text, and still 0.
    fake.catalog.modes[1].clear();
    ASSERT_EQ(vl3client_getDefaultCaptureMode(&mode), 0u);
    EXPECT_STREQ(mode, "");
    freeMemory(mode);
}

TEST_F(Devices_Test, WithoutADeviceManagerTheListsAreEmpty) {
    fake.withDevices = false;
    char*** list = reinterpret_cast<char***>(1);
    ASSERT_EQ(vl3client_getPlaybackDeviceList("PulseAudio", &list), 0u);
    EXPECT_TRUE(take_device_list(list).empty());
    char** modes = nullptr;
    ASSERT_EQ(vl3client_getCaptureModeList(&modes), 0u);
    EXPECT_TRUE(take_texts(modes).empty());
    EXPECT_EQ(vl3client_registerCustomDevice("dev", "Dev", 48000, 1, 48000, 1), 2u);
}

TEST_F(Devices_Test, AConnectionOpensItsDevicesAndReportsItsCurrentRecord) {
    const uint64_t id = connected(true);
    char* text = nullptr;
    int32_t flag = -1;
    EXPECT_EQ(vl3client_openPlaybackDevice(id, "PulseAudio", nullptr), 0u);
    EXPECT_EQ(fake.journal.starting("devices openPlayback"),
              std::vector<std::string>{"devices openPlayback PulseAudio "});
    EXPECT_EQ(first_words(record->texts()), std::vector<std::string>{"clientupdate client_output_hardware=1"});

    fake.playbackSideFake.followsDefault = true;
    ASSERT_EQ(vl3client_getCurrentPlaybackDevice(id, &text, &flag), 0u);
    EXPECT_STREQ(text, "speakers");
    EXPECT_EQ(flag, 1);
    freeMemory(text);
    ASSERT_EQ(vl3client_getCurrentPlaybackMode(id, &text), 0u);
    EXPECT_STREQ(text, "PulseAudio");
    freeMemory(text);

    // No capture device: 2308, nothing written.
    fake.captureSideFake.deviceResult = 2308;
    text = nullptr;
    EXPECT_EQ(vl3client_getCurrentCaptureMode(id, &text), 2308u);
    EXPECT_EQ(vl3client_getCurrentCaptureDevice(id, &text, &flag), 2308u);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(flag, 1);

    record->clearSent();
    EXPECT_EQ(vl3client_closePlaybackDevice(id), 0u);
    EXPECT_EQ(first_words(record->texts()), std::vector<std::string>{"clientupdate client_output_hardware=0"});
}

TEST_F(Devices_Test, CaptureActivationAnswersThreeWhenAlreadyActive) {
    const uint64_t id = connected(true);
    ASSERT_EQ(vl3client_openCaptureDevice(id, "PulseAudio", "source.1"), 0u);
    fake.journal.clear();
    EXPECT_EQ(vl3client_activateCaptureDevice(id), 3u);
    EXPECT_TRUE(fake.journal.starting("capture activate").empty());
}

TEST_F(Devices_Test, AGracefulShutdownOfAnIdlePlaybackClosesItAtOnceAndOnlyOnce) {
    const uint64_t id = connected(true);
    ASSERT_EQ(vl3client_openPlaybackDevice(id, "PulseAudio", "sink.1"), 0u);
    fake.journal.clear();
    EXPECT_EQ(vl3client_shutdownPlaybackGracefully(id), 0u);
    EXPECT_EQ(fake.journal.starting("playback finish").size(), 1u);
    EXPECT_EQ(fake.journal.starting("devices closePlayback").size(), 1u);
    EXPECT_EQ(vl3client_playWaveFile(id, "bell.wav"), 2309u);
    fake.journal.clear();
    EXPECT_EQ(vl3client_shutdownPlaybackGracefully(id), 0u);
    EXPECT_TRUE(fake.journal.entries().empty());
}

TEST_F(Devices_Test, CustomDevicesGoToTheManagerWithChannelMasksUnderTheDeviceLock) {
    EXPECT_EQ(vl3client_registerCustomDevice("dev", "Dev", 48000, 1, 44100, 2), 0u);
    const auto journal = fake.journal.entries();
    EXPECT_EQ(journal, (std::vector<std::string>{"lock devices", "catalog register dev Dev 48000 1073741824 44100 3",
                                                 "unlock devices"}));
    // The manager's own answers come back unchanged.
    EXPECT_EQ(vl3client_registerCustomDevice("dev", "Again", 48000, 1, 48000, 1), 2320u);
    EXPECT_EQ(vl3client_registerCustomDevice("other", "Other", 48000, 1, 11025, 1), 2322u);
    EXPECT_EQ(vl3client_registerCustomDevice("", "Empty", 48000, 1, 48000, 1), 1538u);
    char** modes = nullptr;
    ASSERT_EQ(vl3client_getCaptureModeList(&modes), 0u);
    EXPECT_EQ(take_texts(modes), (std::vector<std::string>{"PulseAudio", "custom"}));

    int16_t buffer[4] = {7, 7, 7, 7};
    fake.catalog.fetchResult = 2327;
    EXPECT_EQ(vl3client_fetchCustomPlaybackData("dev", buffer, 2), 2327u);
    EXPECT_EQ(std::vector<int16_t>(buffer, buffer + 4), (std::vector<int16_t>{0, 0, 0, 0}));
    EXPECT_EQ(vl3client_feedCustomCaptureData("dev", buffer, 0), 0u);

    EXPECT_EQ(vl3client_unregisterCustomDevice("dev"), 0u);
    EXPECT_EQ(vl3client_unregisterCustomDevice("dev"), 2321u);
}

}  // namespace
}  // namespace com::velmora::client_test
