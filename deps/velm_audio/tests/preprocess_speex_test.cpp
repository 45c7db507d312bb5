#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "capture_frames.h"
#include "mock/recording_connection.h"
#include "mock/recording_encoder.h"
#include "recording_log_sink.h"
#include "velm_audio/velm_audio/private/preprocess_speex.h"
#include "velmora_client_lib/src/client_error_codes.h"

using com::velmora::audio::Audio_Buffer;
using com::velmora::audio::PreProcessSpeex;
using com::velmora::audio::Talk_State;
using velmora_test::Recording_Connection;
using velmora_test::Recording_Encoder;
using velmora_test::rms;
using velmora_test::tone_frame;

namespace {

constexpr uint32_t kBadValue = com::velmora::ERROR_sound_internal_preprocessor;
constexpr uint32_t kOutOfRange = com::velmora::ERROR_parameter_invalid;

struct Preprocessor_Fixture {
    explicit Preprocessor_Fixture(int32_t channels = 1, int32_t encoder_channels = 1,
                                  com::velmora::audio::Preprocessed_Voice_Callback hook = {})
        : encoder(encoder_channels), pre(&encoder, &connection, std::move(hook), 48000, channels)
    {
        // Noise suppression would adapt to the steady test tones; the gate tests want them untouched.
        pre.set_config_value("denoise", "false");
    }
    void set(const std::string& key, const std::string& value) { ASSERT_EQ(pre.set_config_value(key, value), 0u); }
    bool frame(double amplitude, bool may_send = true, bool restart = false, bool muted_only = false, int32_t test_mode = 0)
    {
        auto buffer = tone_frame(amplitude);
        return pre.process(buffer.get(), 48000, may_send, restart, muted_only, test_mode);
    }
    // The tag amplitude of each 10 ms half of every packet sent so far (0 for an empty frame's two halves).
    std::vector<int> sent_tags()
    {
        std::vector<int> tags;
        for (const auto& f : connection.frames) {
            const auto samples = Recording_Encoder::samples_of(f.data);
            for (size_t half = 0; half < 2; ++half)
                tags.push_back(samples.empty() ? 0 : static_cast<int>(std::lround(rms(samples, half * 480, 480) * std::sqrt(2.0) / 1000.0)));
        }
        return tags;
    }

    Recording_Connection connection;
    Recording_Encoder encoder;
    PreProcessSpeex pre;
};

TEST(PreProcessSpeexTest, SettingsAreReadAndWrittenByKeyWithTheirErrors)
{
    struct Case {
        const char* key;
        const char* value;  // null: only read
        uint32_t set_result;
        const char* reads;  // what get answers afterwards (null: get fails)
    };
    const Case cases[] = {
        {"voiceactivation_level", nullptr, 0, "-40.0000"},
        {"voiceactivation_level", "-20", 0, "-20.0000"},
        {"voiceactivation_level", "loud", kBadValue, "-20.0000"},
        {"vad_mode", nullptr, 0, "0"},
        {"vad_mode", "3", 0, "3"},
        {"vad_mode", "4", kOutOfRange, "3"},
        {"vad_mode", "x", kBadValue, "3"},
        {"vad_mode", "-1", kOutOfRange, "3"},
        {"vad_likelihood", nullptr, 0, "0.50"},
        {"vad_likelihood", "0.75", 0, "0.75"},
        {"vad_likelihood", "1.5", kOutOfRange, "0.75"},
        {"vad_likelihood", "-0.1", kOutOfRange, "0.75"},
        {"vad_likelihood", "", kBadValue, "0.75"},
        {"denoiser_level", nullptr, 0, "1"},
        {"denoiser_level", "3", 0, "3"},
        {"denoiser_level", "4", kBadValue, "3"},
        {"vad_extrabuffersize", nullptr, 0, "2"},
        {"vad_extrabuffersize", "0", 0, "1"},
        {"vad_extrabuffersize", "255", 0, "255"},
        {"vad_extrabuffersize", "256", kBadValue, "255"},
        {"aec", "true", 0, "true"},
        {"echo_canceling", nullptr, 0, "true"},
        {"aec", "TRUE", 0, "false"},
        {"echo_canceling", "1", 0, "false"},
        {"vad", "true", 0, "true"},
        {"denoise", nullptr, 0, "true"},
        {"denoise", "yes", 0, "false"},
        {"typing_suppression", "true", 0, "true"},
        // Switching the module's gain controller like the other switches, not a success that does nothing.
        {"agc", nullptr, 0, "false"},
        {"agc", "true", 0, "true"},
        {"name", nullptr, 0, "Velmora Audio Capture Preprocessor"},
        {"name", "other", kBadValue, "Velmora Audio Capture Preprocessor"},
        {"vad ", "true", kBadValue, nullptr},
        {"", "true", kBadValue, nullptr},
    };
    Recording_Encoder encoder;
    PreProcessSpeex pre(&encoder, nullptr, {}, 48000, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value : "(read)"));
        if (c.value) {
            EXPECT_EQ(pre.set_config_value(c.key, c.value), c.set_result);
        }
        std::string text = "untouched";
        const uint32_t got = pre.get_config_value(c.key, text);
        if (c.reads) {
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(text, c.reads);
        } else {
            EXPECT_EQ(got, kBadValue);
            EXPECT_EQ(text, "untouched");
        }
    }
}

TEST(PreProcessSpeexTest, LastPeriodLevelIsTheLowestFloatBeforeAnyFrameAndTheFramesBandLevelAfter)
{
    Preprocessor_Fixture f;
    float value = 1.0f;
    EXPECT_EQ(f.pre.get_info_value("decibel_last_period", value), 0u);
    EXPECT_EQ(value, std::numeric_limits<float>::lowest());
    EXPECT_EQ(f.pre.get_info_value("other", value), kBadValue);
    f.frame(8000);
    ASSERT_EQ(f.pre.get_info_value("decibel_last_period", value), 0u);
    EXPECT_GT(value, 0.0f);
    // The meter's analysis window overlaps the frame before; two silent frames later it reads nothing.
    for (int i = 0; i < 3; ++i) f.frame(0);
    ASSERT_EQ(f.pre.get_info_value("decibel_last_period", value), 0u);
    EXPECT_EQ(value, std::numeric_limits<float>::lowest());
}

TEST(PreProcessSpeexTest, VoiceActivationSendsThePreRollFirstAndHangsOverSixtyFourFrames)
{
    Preprocessor_Fixture f;
    f.set("vad", "true");
    f.set("vad_mode", "1");
    f.set("voiceactivation_level", "-40");
    // Silence first: nothing goes out yet (the frames wait in the pre-roll), the state stays silent.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(f.frame(0));
    EXPECT_TRUE(f.connection.statuses.empty());
    EXPECT_TRUE(f.connection.frames.empty());

    EXPECT_FALSE(f.frame(1000));  // voice frame 1: held back
    EXPECT_FALSE(f.frame(2000));  // voice frame 2: held back
    EXPECT_TRUE(f.connection.statuses.empty());
    EXPECT_TRUE(f.frame(3000));   // frame 3: the transmission starts with frames 1..3
    EXPECT_EQ(f.connection.statuses, std::vector<uint32_t>{1});
    EXPECT_EQ(f.pre.get_talk_state(), Talk_State::transmitting);
    // Packets: two silent frames (not sent), the last silent one with frame 1, frames 2 and 3; the encoder
    // stream has no gap.
    EXPECT_EQ(f.sent_tags(), (std::vector<int>{0, 0, 0, 1, 2, 3}));
    EXPECT_TRUE(f.connection.frames[0].data.empty());
    EXPECT_FALSE(f.connection.frames[1].data.empty());

    // Once the meter reads silence, 64 frames of hangover are still sent and the 65th ends the transmission.
    int quiet = 0;
    for (int i = 0; i < 200 && quiet <= 64; ++i) {
        const bool decision = f.frame(0);
        float level = 0.0f;
        f.pre.get_info_value("decibel_last_period", level);
        if (level >= -40.0f) {
            ASSERT_EQ(quiet, 0) << "a silent frame read as voice after the first quiet one";
            ASSERT_TRUE(decision);
            continue;
        }
        ++quiet;
        if (quiet <= 64) {
            ASSERT_TRUE(decision) << "hangover frame " << quiet;
        } else {
            EXPECT_FALSE(decision);
        }
    }
    EXPECT_EQ(quiet, 65);
    EXPECT_EQ(f.connection.statuses, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(f.pre.get_talk_state(), Talk_State::silent);
}

TEST(PreProcessSpeexTest, ExtraBufferSizeOneStartsOnTheSecondVoiceFrame)
{
    Preprocessor_Fixture f;
    f.set("vad", "true");
    f.set("vad_mode", "3");
    f.set("vad_extrabuffersize", "1");
    EXPECT_FALSE(f.frame(5000));
    EXPECT_TRUE(f.frame(5000));
    EXPECT_EQ(f.connection.statuses, std::vector<uint32_t>{1});
}

TEST(PreProcessSpeexTest, InputMuteSuppressesUntilSendingIsAllowed)
{
    Preprocessor_Fixture f;
    EXPECT_TRUE(f.frame(3000, false, false, true));
    EXPECT_EQ(f.pre.get_talk_state(), Talk_State::suppressed);
    EXPECT_TRUE(f.frame(3000, true));
    // Silent at the start of the frame, transmitting by its end.
    EXPECT_EQ(f.connection.statuses, (std::vector<uint32_t>{2, 0, 1}));
    // A changed voice target ends the transmission; the next frame starts the next one.
    EXPECT_TRUE(f.frame(3000, true, true));
    EXPECT_TRUE(f.frame(3000, true));
    EXPECT_EQ(f.connection.statuses, (std::vector<uint32_t>{2, 0, 1, 0, 1}));
}

TEST(PreProcessSpeexTest, LocalTestModeThreeEncodesButSendsOnlyEmptyFrames)
{
    Preprocessor_Fixture f;
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(f.frame(3000, true, false, false, 3));
    ASSERT_EQ(f.connection.frames.size(), 3u);
    for (const auto& frame : f.connection.frames) {
        EXPECT_TRUE(frame.data.empty());
        EXPECT_EQ(frame.codec, 4);
    }
}

TEST(PreProcessSpeexTest, MissingOrShortFramesCountAsSilenceAndEndATransmission)
{
    Preprocessor_Fixture f;
    f.set("vad", "true");
    f.set("vad_mode", "3");
    f.set("vad_extrabuffersize", "1");
    f.frame(5000);
    EXPECT_TRUE(f.frame(5000));
    const int32_t metered = f.pre.band_meter().state().frame_size();
    EXPECT_GT(metered, 0);
    // A frame of the wrong length skips the module and the meter; it is not voice (the hangover runs).
    for (size_t frames : {0u, 1u, 441u}) {
        auto buffer = tone_frame(5000, 48000, frames);
        EXPECT_TRUE(f.pre.process(buffer.get(), 48000, true, false, false, 0)) << frames;
    }
    // A whole 10 ms frame at a rate the module cannot convert (a single sample) is no frame for it either.
    auto tiny = tone_frame(5000, 100, 1);
    EXPECT_TRUE(f.pre.process(tiny.get(), 100, true, false, false, 0));
    float level = 0.0f;
    f.pre.get_info_value("decibel_last_period", level);
    EXPECT_EQ(level, std::numeric_limits<float>::lowest());
    EXPECT_EQ(f.pre.band_meter().state().frame_size(), metered);
    // No frame at all (the capture ends): silent at once.
    EXPECT_FALSE(f.pre.process(nullptr, 48000, false, false, false, 0));
    EXPECT_EQ(f.connection.statuses, (std::vector<uint32_t>{1, 0}));
}

TEST(PreProcessSpeexTest, HostHookSeesTheSendBitAndDecidesWhileSendingIsAllowed)
{
    std::vector<int32_t> flags_seen;
    bool clear_send = false;
    Preprocessor_Fixture f(1, 1, [&](uint64_t id, int16_t* samples, int32_t frames, int32_t channels, int32_t* flags) {
        EXPECT_EQ(id, 7u);
        EXPECT_EQ(frames, 480);
        EXPECT_EQ(channels, 1);
        flags_seen.push_back(*flags);
        if (clear_send) *flags &= ~2;
        samples[0] = samples[0];
    });
    EXPECT_TRUE(f.frame(3000, true));
    EXPECT_TRUE(f.frame(3000, false));  // not allowed to send: the hook's answer is not taken
    clear_send = true;
    EXPECT_TRUE(f.frame(3000, false));
    EXPECT_FALSE(f.frame(3000, true));  // the hook holds the frame back
    EXPECT_EQ(flags_seen, (std::vector<int32_t>{2, 0, 0, 2}));
}

TEST(PreProcessSpeexTest, MonoCaptureReachesAStereoEncoderOnBothChannels)
{
    Preprocessor_Fixture f(1, 2);
    EXPECT_TRUE(f.pre.has_stereo_converter());
    for (int i = 0; i < 2; ++i) f.frame(4000);
    ASSERT_EQ(f.connection.frames.size(), 1u);
    const auto samples = Recording_Encoder::samples_of(f.connection.frames[0].data);
    ASSERT_EQ(samples.size(), 1920u);
    EXPECT_GT(rms(samples, 0, 960, 2), 2000.0);
    EXPECT_NEAR(rms(samples, 1, 960, 2), rms(samples, 0, 960, 2), 1.0);

    Recording_Encoder mono(1);
    f.pre.set_encoder(48000, &mono);
    EXPECT_FALSE(f.pre.has_stereo_converter());
}

TEST(PreProcessSpeexTest, StereoCaptureWithEchoCancelingReachesAStereoEncoderAsMono)
{
    velmora_test::Recording_Sink sink;
    for (const bool echo : {false, true}) {
        SCOPED_TRACE(echo ? "echo canceling on" : "echo canceling off");
        Preprocessor_Fixture f(2, 2);
        f.set("aec", echo ? "true" : "false");
        for (int i = 0; i < 2; ++i) {
            auto buffer = tone_frame(8000, 48000, 480, 2);
            f.pre.process(buffer.get(), 48000, true, false, false, 0);
        }
        ASSERT_EQ(f.connection.frames.size(), 1u);
        const auto samples = Recording_Encoder::samples_of(f.connection.frames[0].data);
        const double left = rms(samples, 0, 960, 2), right = rms(samples, 1, 960, 2);
        if (echo) {
            EXPECT_NEAR(left, right, 1.0);
        } else {
            EXPECT_NEAR(right / left, 0.5, 0.05);  // the tone's right channel is half as loud
        }
    }
    // The echo canceller learns the stream delay with every frame, so it reports no error.
    EXPECT_TRUE(sink.messages(1, "PreProcessor").empty());
}

TEST(PreProcessSpeexTest, ModuleLeavesEveryFrameAt48kHzAndTakesChangedSettingsOnTheNextFrame)
{
    Recording_Connection connection;
    Recording_Encoder encoder;
    PreProcessSpeex pre(&encoder, &connection, {}, 48000, 1);
    auto frame = tone_frame(3000, 44100, 441);
    pre.process(frame.get(), 44100, true, false, false, 0);
    EXPECT_EQ(frame->frame_count(), 480u);
    EXPECT_EQ(pre.detector_rate(), 44100);

    EXPECT_TRUE(pre.module().GetConfig().noise_suppression.enabled);
    EXPECT_FALSE(pre.module().GetConfig().gain_controller1.enabled);
    pre.set_config_value("denoise", "false");
    pre.set_config_value("denoiser_level", "3");
    pre.set_config_value("agc", "true");
    EXPECT_TRUE(pre.module().GetConfig().noise_suppression.enabled);  // not before the next frame
    frame = tone_frame(3000);
    pre.process(frame.get(), 48000, true, false, false, 0);
    const auto config = pre.module().GetConfig();
    EXPECT_FALSE(config.noise_suppression.enabled);
    EXPECT_EQ(config.noise_suppression.level, 3);
    EXPECT_TRUE(config.gain_controller1.enabled);
    EXPECT_EQ(config.gain_controller1.target_level_dbfs, 9);
    EXPECT_EQ(config.gain_controller1.compression_gain_db, 20);
}

}  // namespace
