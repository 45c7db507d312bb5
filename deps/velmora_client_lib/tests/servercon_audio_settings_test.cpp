// The host's audio requests for one connection: each answers its guard while its device is closed and forwards
// to the audio layer once it is open; a client's volume is limited and stored, positions are stored, and numbers
// that are not finite go nowhere.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "servercon_fixture.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

class Audio_Settings_Test : public Server_Connection_Test {
protected:
    void openBoth() {
        ASSERT_EQ(handler->openCaptureDevice("PulseAudio", "mic"), 0u);
        ASSERT_EQ(handler->openPlaybackDevice("PulseAudio", "speakers"), 0u);
        audio.journal.clear();
        record->clearSent();
    }
    double storedVolume(uint16_t clientId) {
        auto lock = handler->lockModel();
        int error = 0;
        return handler->model().chanClients()->find_client(clientId).get()->getVariableAsDouble(CLIENT_VOLUME_MODIFICATOR,
                                                                                           &error);
    }
    std::vector<std::string> forwarded() {
        std::vector<std::string> out;
        for (const std::string& e : audio.journal.entries())
            if (e.rfind("lock", 0) != 0 && e.rfind("unlock", 0) != 0) out.push_back(e);
        return out;
    }
};

TEST_F(Audio_Settings_Test, EachRequestAnswersItsGuardWhileClosedAndForwardsWhenOpen) {
    establish();
    float number = 0;
    std::string text;
    uint64_t wave = 0;
    uint16_t stream = 0;
    const float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    const audio::Vector_3D at{1, 2, 3};
    struct Case {
        const char* name;
        std::function<uint32_t()> call;
        uint32_t closed;
        const char* open;  // the call that reaches the audio layer
    };
    const Case cases[] = {
        {"info", [&] { return handler->getPreProcessorInfoValue("decibel_last_period", number); }, 2304,
         "preprocessor info decibel_last_period"},
        {"get preprocessor", [&] { return handler->getPreProcessorConfigValue("vad", text); }, 2304,
         "preprocessor get vad"},
        {"set preprocessor", [&] { return handler->setPreProcessorConfigValue("vad", "true"); }, 2304,
         "preprocessor set vad=true"},
        {"encoder", [&] { return handler->getEncodeConfigValue("name", text); }, 2308, "encoder get name"},
        {"key", [&] { return handler->notifyKeyPressed(); }, 2308, "preprocessor key"},
        {"get playback", [&] { return handler->getPlaybackConfigValue("volume_modifier", number); }, 2309,
         "playback get volume_modifier"},
        {"set playback", [&] { return handler->setPlaybackConfigValue("volume_modifier", "-6"); }, 2309,
         "playback set volume_modifier=-6"},
        {"wave", [&] { return handler->playWaveFile("ding.wav"); }, 2309, "playback wave ding.wav"},
        {"pause wave", [&] { return handler->pauseWaveFileHandle(99, 1); }, 2309, "playback wavePause 99 1"},
        {"close wave", [&] { return handler->closeWaveFileHandle(99); }, 2309, "playback waveClose 99"},
        {"listener", [&] { return handler->set3DListenerAttributes(&at, nullptr, &at); }, 2309,
         "playback listener (1,2,3) - (1,2,3)"},
        {"wave 3D", [&] { return handler->set3DWaveAttributes(99, at); }, 2309, "playback wave3D 99 (1,2,3)"},
        {"3D settings", [&] { return handler->set3DSettings(2.5f, 0.5f); }, 2309, "playback settings3D 2.5 0.5"},
        {"create stream", [&] { return handler->createPlaybackHandle(&stream); }, 2309, "playback streamCreate"},
        {"pause stream", [&] { return handler->pausePlaybackHandle(17, 1); }, 2309, "playback streamPause 17 1"},
        {"feed stream", [&] { return handler->feedPlaybackHandle(17, samples, 4); }, 2309,
         "playback streamFeed 17 4"},
        {"close stream", [&] { return handler->closePlaybackHandle(17); }, 2309, "playback streamRemove 17"},
        // Missing out parameters come first, open device or not.
        {"null wave handle", [&] { return handler->playWaveFileHandle("ding.wav", true, nullptr); }, 1542, nullptr},
        {"null stream", [&] { return handler->createPlaybackHandle(nullptr); }, 1542, nullptr},
        {"null samples", [&] { return handler->feedPlaybackHandle(17, nullptr, 4); }, 1542, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio.journal.clear();
        EXPECT_EQ(c.call(), c.closed);
        EXPECT_TRUE(forwarded().empty());
    }
    openBoth();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio.journal.clear();
        EXPECT_EQ(c.call(), c.open ? 0u : c.closed);
        EXPECT_EQ(forwarded(), c.open ? std::vector<std::string>{c.open} : std::vector<std::string>{});
    }
    EXPECT_EQ(stream, 17);
    // A wave with a handle plays only while the sound output is on; otherwise no handle is given.
    ASSERT_EQ(handler->playWaveFileHandle("loop.wav", true, &wave), 0u);
    EXPECT_EQ(wave, 99u);
    handler->setClientSelfVariableAsInt(CLIENT_OUTPUT_HARDWARE, 0);
    audio.journal.clear();
    wave = 5;
    EXPECT_EQ(handler->playWaveFileHandle("loop.wav", true, &wave), 0u);
    EXPECT_EQ(wave, 0u);
    EXPECT_EQ(handler->createPlaybackHandle(&stream), ERROR_sound_no_playback_device_available);
    EXPECT_TRUE(forwarded().empty());
}

TEST_F(Audio_Settings_Test, ClientVolumeIsLimitedStoredAndForwarded) {
    connect();
    EXPECT_EQ(handler->setClientVolumeModifier(7, 3.0f), ERROR_not_connected);
    establish();
    EXPECT_EQ(handler->setClientVolumeModifier(42, 3.0f), ERROR_client_invalid_id);
    // Without a playback the value is stored all the same.
    EXPECT_EQ(handler->setClientVolumeModifier(7, 55.0f), 0u);
    EXPECT_DOUBLE_EQ(storedVolume(7), 40.0);
    openBoth();
    struct Case {
        float asked;
        double stored;
        const char* forwarded;
    };
    const Case cases[] = {{-45.0f, -30.0, "playback volume 7 -30"}, {12.5f, 12.5, "playback volume 7 12.5"},
                          {40.0f, 40.0, "playback volume 7 40"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        audio.journal.clear();
        EXPECT_EQ(handler->setClientVolumeModifier(7, c.asked), 0u);
        EXPECT_DOUBLE_EQ(storedVolume(7), c.stored);
        EXPECT_EQ(forwarded(), std::vector<std::string>{c.forwarded});
    }
    audio.playback.result = 1799;
    EXPECT_EQ(handler->setClientVolumeModifier(7, 1.0f), 1799u);
}

TEST_F(Audio_Settings_Test, ClientPositionsAreStoredWithOrWithoutPlayback) {
    Log_Capture log;
    connect();
    EXPECT_EQ(handler->set3DClientAttributes(7, {1, 2, 3}), ERROR_not_connected);
    EXPECT_EQ(handler->get3DClientPosition(7), audio::Vector_3D{});
    EXPECT_TRUE(log.contains("Trying to get Infos3D while not connected", 2));
    establish();
    EXPECT_EQ(handler->set3DClientAttributes(42, {1, 2, 3}), ERROR_client_invalid_id);
    EXPECT_EQ(handler->set3DClientAttributes(7, {1, 2, 3}), ERROR_sound_no_playback_device_available);
    EXPECT_EQ(handler->get3DClientPosition(7), (audio::Vector_3D{1, 2, 3}));
    EXPECT_EQ(handler->get3DClientPosition(0), audio::Vector_3D{});
    EXPECT_EQ(handler->get3DClientPosition(42), audio::Vector_3D{});
    openBoth();
    EXPECT_EQ(handler->set3DClientAttributes(7, {4, 5, -6}), 0u);
    EXPECT_EQ(forwarded(), std::vector<std::string>{"playback client3D 7 (4,5,-6)"});
    EXPECT_EQ(handler->get3DClientPosition(7), (audio::Vector_3D{4, 5, -6}));
}

TEST_F(Audio_Settings_Test, NumbersThatAreNotFiniteAreRefusedAndGoNowhere) {
    establish();
    openBoth();
    const audio::Vector_3D bad{0, kNaN, 0};
    const audio::Vector_3D far{kInfinity, 0, 0};
    const audio::Vector_3D good{1, 1, 1};
    const std::function<uint32_t()> calls[] = {
        [&] { return handler->set3DListenerAttributes(&good, &bad, nullptr); },
        [&] { return handler->set3DWaveAttributes(99, far); },
        [&] { return handler->set3DSettings(kNaN, 1.0f); },
        [&] { return handler->set3DSettings(1.0f, -kInfinity); },
        [&] { return handler->setClientVolumeModifier(7, kNaN); },
        [&] { return handler->set3DClientAttributes(7, bad); },
    };
    for (const auto& call : calls) EXPECT_EQ(call(), ERROR_parameter_invalid);
    EXPECT_TRUE(forwarded().empty());
    EXPECT_DOUBLE_EQ(storedVolume(7), 0.0);
    EXPECT_EQ(handler->get3DClientPosition(7), audio::Vector_3D{});
}

}  // namespace
}  // namespace com::velmora::client_test
