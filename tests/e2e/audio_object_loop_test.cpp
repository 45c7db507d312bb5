// The voice loop through the audio object, as the library uses it: a connection opens its capture and playback
// through the object's sound device manager, its voice goes out as the datagrams a server relays and comes
// back through the decode manager it was handed. Once on a custom device that the host feeds and drains, once
// on a plug-in's 44.1 kHz 24-bit 5.1 devices whose data thread delivers and asks for 10 ms periods.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "mock/scripted_plugin.h"
#include "test_tools.h"
#include "velm_audio/velm_audio/private/audio_object.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velm_audio/velm_audio_common/voice_codecs.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "voice_loop.h"

using namespace com::velmora;
using namespace com::velmora::audio;
using namespace velmora_test::voice_loop;

namespace {

constexpr uint32_t k51 = 0x3F;  // front pair, centre, LFE, back pair

void put24(std::vector<uint8_t>& bytes, size_t index, int16_t sample)
{
    const int32_t v = sample * 256;
    bytes[3 * index] = static_cast<uint8_t>(v);
    bytes[3 * index + 1] = static_cast<uint8_t>(v >> 8);
    bytes[3 * index + 2] = static_cast<uint8_t>(v >> 16);
}

int32_t get24(const std::vector<uint8_t>& bytes, size_t index)
{
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[3 * index]) << 8 |
                                static_cast<uint32_t>(bytes[3 * index + 1]) << 16 |
                                static_cast<uint32_t>(bytes[3 * index + 2]) << 24) >> 8;
}

class AudioObjectLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string missing;
        if (!velmora_test::audio::tools_available(&missing)) GTEST_SKIP() << missing << " is not installed";
    }
    void TearDown() override
    {
        if (!audio) return;
        audio->soundDeviceManager()->closeCaptureForConnection(connection);
        audio->soundDeviceManager()->closePlaybackForConnection(connection);
        audio.reset();
    }

    // The audio object over the plug-in's folder, and the connection's devices opened through it with the voice
    // left as it is (no processing, no playback gain control).
    void open(const std::string& mode, const std::string& capture_id, const std::string& playback_id,
              const std::function<void(Audio&)>& before_open = {})
    {
        audio = create_audio(plugin.folder(), {});
        if (before_open) before_open(*audio);
        I_Sound_Device_Manager* devices = audio->soundDeviceManager();
        ASSERT_EQ(devices->openCaptureForConnection(preprocessor, encoder, connection, CODEC_OPUS_VOICE, 10, mode,
                                                    capture_id),
                  0u);
        ASSERT_EQ(devices->openPlaybackForConnection(playback, decoder, connection, mode, playback_id), 0u);
        for (const char* key : {"denoise", "agc", "vad", "aec", "echo_canceling", "typing_suppression"})
            preprocessor->setConfigValue(key, "false");
        playback->setConnectionValue(kConnection, "agc", "0");
    }

    // One 10 ms period round the loop: `feed` delivers a captured period, the frames the capture thread encoded
    // from it go to the decoder as the server relays them, and `drain` takes the period to play.
    void period(const std::function<void()>& feed, const std::function<void()>& drain)
    {
        const size_t before = connection.questions;
        feed();
        for (int wait = 0; wait < 500 && connection.questions == before; ++wait)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        for (const auto& datagram : connection.take()) {
            auto packet = parse(datagram);
            ASSERT_TRUE(packet->isValidVoice());
            VoicePlaybackParams params;
            decoder->process_incoming_voice(kConnection, connection, std::move(packet), params);
        }
        drain();
    }

    velmora_test::Scripted_Plugin plugin;
    velmora_test::Temp_Dir dir;
    Loop_Connection connection;
    std::unique_ptr<Audio> audio;
    I_PreProcessor* preprocessor = nullptr;
    I_Encoder* encoder = nullptr;
    I_Playback* playback = nullptr;
    I_Decode_Manager* decoder = nullptr;
};

TEST_F(AudioObjectLoop, ASweepGoesRoundThroughACustomDevice)
{
    open("custom", "loop", "loop", [](Audio& a) {
        ASSERT_EQ(a.get_sound_device_manager()->registerCustomDevice("loop", "Loop", 48000, LAYOUT_SPEAKER_STEREO,
                                                                     48000, LAYOUT_SPEAKER_STEREO),
                  0u);
    });
    Sound_Device_Manager& devices = *audio->get_sound_device_manager();
    const Samples input = make_sweep(dir.path(), 48000);
    std::vector<int16_t> captured(2 * 480), played(2 * 480);
    Samples left, right;
    for (size_t at = 0; at < input.size(); at += 480) {
        period(
            [&] {
                for (size_t f = 0; f < 480; ++f) captured[2 * f] = captured[2 * f + 1] = input[at + f];
                ASSERT_EQ(devices.processCustomCaptureData("loop", captured.data(), 480), 0u);
            },
            [&] {
                const uint32_t code = devices.acquireCustomPlaybackData("loop", played.data(), 480);
                ASSERT_TRUE(code == 0 || code == ERROR_sound_no_data) << code;
                for (size_t f = 0; f < 480; ++f) {
                    left.push_back(played[2 * f]);
                    right.push_back(played[2 * f + 1]);
                }
            });
    }
    expect_sweep_kept(input, left, 48000);
    EXPECT_EQ(left, right);
}

TEST_F(AudioObjectLoop, ASweepGoesRoundThroughThePluginsSurroundDevicesWithTheLowFrequencyChannelSilent)
{
    plugin.add_device(DEVICETYPE_CAPTURE, "mic", "Microphone", 6, 24, 44100, k51);
    plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speakers", 6, 24, 44100, k51);
    open("Scripted", "mic", "spk");
    const Samples input = make_sweep(dir.path(), 44100);
    // The sweep on every full-range channel of the microphone, its LFE silent: the capture's downmix to stereo
    // averages the channels of each side, so each side carries the sweep at its own level.
    std::vector<uint8_t> captured(441 * 6 * 3), played(441 * 6 * 3);
    Samples front;
    int32_t lfe_peak = 0;
    for (size_t at = 0; at < input.size(); at += 441) {
        period(
            [&] {
                std::fill(captured.begin(), captured.end(), 0);
                for (size_t f = 0; f < 441; ++f)
                    for (size_t ch : {0, 1, 2, 4, 5}) put24(captured, 6 * f + ch, input[at + f]);
                ASSERT_EQ(plugin.capture("mic", captured.data(), 441, nullptr, 0, 0, 0), 0);
            },
            [&] {
                std::fill(played.begin(), played.end(), 0);
                const int32_t answered = plugin.playback("spk", 441, played.data(), 0);
                ASSERT_TRUE(answered == 441 || answered == 0) << answered;  // 0: nothing to play yet
                for (size_t f = 0; f < 441; ++f) {
                    front.push_back(static_cast<int16_t>(get24(played, 6 * f) >> 8));
                    lfe_peak = std::max(lfe_peak, std::abs(get24(played, 6 * f + 3)));
                }
            });
    }
    EXPECT_EQ(lfe_peak, 0);
    expect_sweep_kept(input, front, 44100);
}

}  // namespace
