// Audio forwards, the whisper whitelist, the library settings, key activity and the log through the plain
// interface, on a recording audio layer: each forward reaches its playback, preprocessor or encoder call with
// its arguments (the connection's own checks and limits are tested with the connection).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clientlib_fixture.h"
#include "mock/recording_audio.h"

namespace com::velmora::client_test {
namespace {

class Audio_Forward_Test : public Library_Test {
protected:
    void SetUp() override {
        Library_Test::SetUp();
        audioLayer = &fake;
        ASSERT_EQ(init(), 0u);
    }
    // An established connection with both devices open; journal and record start empty.
    uint64_t withDevices() {
        const uint64_t id = connected(true);
        EXPECT_EQ(vl3client_openPlaybackDevice(id, "PulseAudio", "sink"), 0u);
        EXPECT_EQ(vl3client_openCaptureDevice(id, "PulseAudio", "mic"), 0u);
        fake.journal.clear();
        record->clearSent();
        return id;
    }
    Recording_Audio fake;
};

TEST_F(Audio_Forward_Test, EachForwardReachesItsAudioCall) {
    const uint64_t id = withDevices();
    const vl_vector_t a{1, 2, 3}, b{4, 5, 6}, c{7, 8, 9};
    const float samples[3] = {};
    struct Row {
        const char* what;
        std::function<uint32_t()> call;
        const char* journal;
    };
    const std::vector<Row> rows = {
        {"wave", [&] { return vl3client_playWaveFile(id, "bell.wav"); }, "playback wave bell.wav"},
        {"wave pause", [&] { return vl3client_pauseWaveFileHandle(id, 99, 1); }, "playback wavePause 99 1"},
        {"wave close", [&] { return vl3client_closeWaveFileHandle(id, 99); }, "playback waveClose 99"},
        {"stream pause", [&] { return vl3client_pauseMediaPlayback(id, 17, 0); }, "playback streamPause 17 0"},
        {"stream feed", [&] { return vl3client_feedMediaPlayback(id, 17, samples, 3); }, "playback streamFeed 17 3"},
        {"stream close", [&] { return vl3client_closeMediaPlayback(id, 17); }, "playback streamRemove 17"},
        {"listener", [&] { return vl3client_set3DListenerAttributes(id, &a, nullptr, &c); },
         "playback listener (1,2,3) - (7,8,9)"},
        {"wave 3D", [&] { return vl3client_set3DWaveAttributes(id, 99, &b); }, "playback wave3D 99 (4,5,6)"},
        {"3D settings", [&] { return vl3client_set3DSettings(id, 1.5f, 2.0f); }, "playback settings3D 1.5 2"},
        {"client 3D", [&] { return vl3client_set3DClientAttributes(id, 5, &c); }, "playback client3D 5 (7,8,9)"},
        {"volume", [&] { return vl3client_setClientVolumeModifier(id, 5, 55.0f); }, "playback volume 5 40"},
        {"preprocessor set", [&] { return vl3client_setPreProcessorConfigValue(id, "vad", "true"); },
         "preprocessor set vad=true"},
        {"playback set", [&] { return vl3client_setPlaybackConfigValue(id, "volume_modifier", "3"); },
         "playback set volume_modifier=3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake.journal.clear();
        EXPECT_EQ(row.call(), 0u);
        EXPECT_EQ(fake.journal.entries(), std::vector<std::string>{row.journal});
    }
    // The playback's own error comes back unchanged.
    fake.playback.result = 1799;
    EXPECT_EQ(vl3client_playWaveFile(id, "bell.wav"), 1799u);
}

TEST_F(Audio_Forward_Test, ResultsComeBackThroughTheLocations) {
    const uint64_t id = withDevices();
    uint64_t handle = 0;
    EXPECT_EQ(vl3client_playWaveFileHandle(id, "loop.wav", 1, &handle), 0u);
    EXPECT_EQ(handle, 99u);
    uint16_t stream = 0;
    EXPECT_EQ(vl3client_openMediaPlayback(id, &stream), 0u);
    EXPECT_EQ(stream, 17u);
    float value = 0;
    EXPECT_EQ(vl3client_getPreProcessorInfoValue(id, "decibel_last_period", &value), 0u);
    EXPECT_EQ(value, -42.5f);
    EXPECT_EQ(vl3client_getPlaybackConfigValue(id, "volume_modifier", &value), 0u);
    EXPECT_EQ(value, 0.5f);
    char* text = nullptr;
    EXPECT_EQ(vl3client_getPreProcessorConfigValue(id, "vad", &text), 0u);
    EXPECT_STREQ(text, "true");
    freeMemory(text);
    EXPECT_EQ(vl3client_getEncodeConfigValue(id, "name", &text), 0u);
    EXPECT_STREQ(text, "opus");
    freeMemory(text);
}

TEST_F(Audio_Forward_Test, ComfortNoiseSettingsAreReadAgainByThePlaybackSideOnlyWhenAccepted) {
    // Made first: a connection the server accepts has its playback side read the setting once.
    const uint64_t bare = connected(true);
    const uint64_t id = withDevices();
    fake.applied.clear();
    EXPECT_EQ(vl3client_setPlaybackConfigValue(id, "comfort_noise_enabled", "true"), 0u);
    EXPECT_EQ(vl3client_setPlaybackConfigValue(id, "comfort_noise_volume_db", "-40"), 0u);
    EXPECT_EQ(vl3client_setPlaybackConfigValue(id, "volume_modifier", "1"), 0u);
    EXPECT_EQ(fake.applied, (std::vector<std::string>{"comfort_noise_enabled", "comfort_noise_volume_db"}));
    fake.playback.result = 1538;
    EXPECT_EQ(vl3client_setPlaybackConfigValue(id, "comfort_noise_enabled", "x"), 1538u);
    EXPECT_EQ(fake.applied.size(), 2u);

    // Without a playback device: 2309, and nothing to refresh.
    EXPECT_EQ(vl3client_setPlaybackConfigValue(bare, "comfort_noise_enabled", "true"), 2309u);
    EXPECT_EQ(fake.applied.size(), 2u);
}

TEST_F(Audio_Forward_Test, RecordingIsAnnouncedAndTheTestModeIsKept) {
    const uint64_t id = connected(true);
    EXPECT_EQ(vl3client_startVoiceRecording(id), 0u);
    EXPECT_EQ(vl3client_stopVoiceRecording(id), 0u);
    EXPECT_EQ(record->texts(), (std::vector<std::string>{"clientupdate client_is_recording=1",
                                                         "clientupdate client_is_recording=0"}));
    EXPECT_EQ(vl3client_setLocalTestMode(id, 1), 0u);
    EXPECT_TRUE(handler(id)->isLocalTestModeOne());
    EXPECT_EQ(vl3client_setGroupWhisperTarget(id, 1, 2, 3), 0u);
    EXPECT_EQ(handler(id)->pendingTalkSettings().m_talkTarget, Talk_Settings::WHISPER_GROUP);
}

TEST_F(Audio_Forward_Test, KeyActivityReachesEveryConnectionThatCaptures) {
    const uint64_t first = withDevices();
    const uint64_t second = withDevices();
    connected(true);  // no capture: skipped without harm
    fake.journal.clear();
    EXPECT_EQ(vl3client_notifyKeyActivity(), 0u);
    EXPECT_EQ(fake.journal.starting("preprocessor key").size(), 2u);
    EXPECT_NE(first, second);
}

TEST_F(Audio_Forward_Test, WhisperWhitelist) {
    const uint64_t id = connected(true);
    for (uint16_t client : {5, 5, 3, 0}) EXPECT_EQ(vl3client_addToWhisperWhitelist(id, client), 0u);
    uint16_t* list = nullptr;
    ASSERT_EQ(vl3client_getWhisperWhitelist(id, &list), 0u);
    EXPECT_EQ(std::vector<uint16_t>(list, list + 3), (std::vector<uint16_t>{3, 5, 0}));
    freeMemory(list);
    int32_t in = -1;
    EXPECT_EQ(vl3client_isInWhisperWhitelist(id, 0, &in), 0u);
    EXPECT_EQ(in, 0);  // 0 is the accept-all switch, never a member
    const uint16_t replacement[] = {7, 0, 9};
    EXPECT_EQ(vl3client_setWhisperWhitelist(id, replacement), 0u);
    ASSERT_EQ(vl3client_getWhisperWhitelist(id, &list), 0u);
    EXPECT_EQ(std::vector<uint16_t>(list, list + 2), (std::vector<uint16_t>{7, 0}));
    freeMemory(list);
    EXPECT_EQ(vl3client_removeFromWhisperWhitelist(id, 7), 0u);
    EXPECT_EQ(vl3client_isInWhisperWhitelist(id, 7, &in), 0u);
    EXPECT_EQ(in, 0);
}

TEST_F(Audio_Forward_Test, InputDeactivationSettings) {
    struct Row {
        const char* name;
        const char* value;
        int32_t readBack;
    };
    const Row rows[] = {
        {"input_deactivation_delay_ms", "305", 30},  {"input_deactivation_delay_ms", "5", 0},
        {"input_deactivation_delay_ms", " 120ms", 12}, {"input_deactivation_delay_ms", "-25", -2},
        {"input_deactivation_delay_active", "true", 1}, {"input_deactivation_delay_active", "TRUE", 0},
        {"input_deactivation_delay_active", "1", 1},    {"input_deactivation_delay_active", "yes", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.value);
        EXPECT_EQ(vl3client_setLibConfigValue(row.name, row.value), 0u);
        int32_t value = -99;
        EXPECT_EQ(vl3client_getLibConfigValue(row.name, &value), 0u);
        EXPECT_EQ(value, row.readBack);
    }
    // A refused value leaves the delay as it was.
    EXPECT_EQ(vl3client_setLibConfigValue("input_deactivation_delay_ms", "99999999999"), 1538u);
    EXPECT_EQ(fake.inputDeactivation.delaySteps.load(), -2);
}

using Library_Log_Test = Library_Test;

TEST_F(Library_Log_Test, TheHostWritesLinesOfTheLibraryLogWithoutALibrary) {
    velmora_test::Recording_Sink sink;
    EXPECT_EQ(vl3client_logMessage("hello", 4, "Host", 12), 0u);
    EXPECT_EQ(vl3client_setLogLevel(3), 0u);
    EXPECT_EQ(vl3client_logMessage("dropped", 4, "Host", 12), 0u);
    EXPECT_EQ(vl3client_setLogLevel(5), 0u);
    const auto entries = sink.snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "hello");
    EXPECT_EQ(entries[0].channel, "Host");
    EXPECT_EQ(entries[0].logId, 12u);
    char* text = nullptr;
    EXPECT_EQ(vl3client_getErrorText(65535, &text), 0u);
    EXPECT_STREQ(text, "unknown error code");
    freeMemory(text);
}

}  // namespace
}  // namespace com::velmora::client_test
