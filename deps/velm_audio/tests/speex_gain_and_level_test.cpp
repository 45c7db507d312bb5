/*
 * Feeds generated tones and small sample blocks to a speech band meter and to a playback gain
 * stage, both of which hold a speex preprocessor state. The meter tests follow that state from its
 * creation at the first measurement to its replacement when rate and frame size change, and
 * compare levels inside and outside the band. The gain tests check the probability steps and the
 * decibel arithmetic on their own, then run whole chunks through the stage.
 */
#include <gtest/gtest.h>
#include <speex/speex_preprocess.h>

#include <string>
#include <vector>

#include "capture_frames.h"
#include "recording_log_sink.h"
#include "velm_audio/velm_audio/private/playback_agc.h"
#include "velm_audio/velm_audio/private/speex_preprocess_control.h"

using com::velmora::audio::Speex_Band_Meter;
using com::velmora::audio::playback::Agc;
using velmora_test::tone_frame;
using velmora_test::tone_samples;

namespace {

TEST(SpeexBandMeterTest, BandIsThreeHundredToTwoThousandHertzAndTheStateFollowsTheFrameSize)
{
    velmora_test::Recording_Sink sink;
    Speex_Band_Meter meter;
    EXPECT_EQ(meter.measure(*tone_frame(0), 48000), 0.0f);  // a first silent frame reads nothing
    // Bins are 50 Hz wide, so 300 Hz lands in bin 6 and 2000 Hz in bin 40.
    EXPECT_EQ(meter.first_bin(), 6u);
    EXPECT_EQ(meter.last_bin(), 40u);
    const auto* state = meter.state().get();
    EXPECT_GT(meter.measure(*tone_frame(8000), 48000), 0.0f);
    EXPECT_EQ(meter.state().get(), state);  // same size and rate: the same state

    // 441 samples at 44100 Hz last 10 ms, which keeps the bin width at 44100 / (2 x 441) = 50 Hz.
    // The band edges therefore stay put although the state is replaced.
    meter.measure(*tone_frame(8000, 44100, 441), 44100);
    EXPECT_NE(meter.state().get(), state);
    EXPECT_EQ(meter.state().frame_size(), 441);
    EXPECT_EQ(meter.first_bin(), 6u);  // 50 Hz bins again
    EXPECT_EQ(meter.last_bin(), 40u);
    EXPECT_TRUE(sink.snapshot().empty());
}

// The library's voice detection is never asked for: it is off in every state, and the request alone would print
// the library's warning about it on the program's terminal.
TEST(SpeexBandMeterTest, StatesMadeAndRemadeLeaveVoiceDetectionOffAndPrintNothing)
{
    Speex_Band_Meter meter;
    // Capture starts before the first measurement because that call makes the first state.
    testing::internal::CaptureStderr();
    meter.measure(*tone_frame(8000), 48000);
    meter.measure(*tone_frame(8000, 44100, 441), 44100);   // another rate: the state is made anew
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");
    // Starts at 1 so that the 0 expected below must have been written by the library.
    spx_int32_t vad = 1;
    ASSERT_EQ(speex_preprocess_ctl(meter.state().get(), SPEEX_PREPROCESS_GET_VAD, &vad), 0);
    EXPECT_EQ(vad, 0);
}

TEST(SpeexBandMeterTest, MeasuresInBandToneAndIgnoresOutOfBandAndAveragesChannelsWithoutWrapping)
{
    // One meter for each signal, since the state carries over from frame to frame and would mix
    // their histories.
    Speex_Band_Meter in_band, stereo, out_of_band;
    float mono_level = 0.0f, stereo_level = 0.0f, low_level = 0.0f;
    for (int i = 0; i < 5; ++i) {
        mono_level = in_band.measure(*tone_frame(30000), 48000);
        // Both channels at the same full level: their sum does not fit 16 bits.
        auto both = com::velmora::audio::create_audio_buffer(false);
        auto samples = tone_samples(30000, 48000, 480, 2);
        // Makes both channels identical. Their sum peaks near 60000, but the average is the mono
        // tone again, which is why the ratio below must be 1.
        for (size_t f = 0; f < 480; ++f) samples[2 * f + 1] = samples[2 * f];
        both->set_from_int16(samples.size(), samples.data(), 2, true, 0x40000000);
        stereo_level = stereo.measure(*both, 48000);
        // 100 Hz is below the band.
        auto low = com::velmora::audio::create_audio_buffer(false);
        std::vector<int16_t> hum(480);
        // 480 samples at 48000 Hz hold exactly one period of 100 Hz, which belongs to bin 2, below
        // the first bin of 6.
        for (size_t f = 0; f < 480; ++f) hum[f] = static_cast<int16_t>(30000 * std::sin(2 * M_PI * 100.0 * static_cast<double>(f) / 48000));
        low->set_from_int16(480, hum.data(), 1, true, 0x40000000);
        low_level = out_of_band.measure(*low, 48000);
    }
    EXPECT_GT(mono_level, 0.0f);
    EXPECT_NEAR(stereo_level / mono_level, 1.0f, 0.01f);
    EXPECT_LT(low_level, mono_level / 100.0f);
}

TEST(PlaybackAgcTest, IncrementFollowsTheSpeechProbability)
{
    // The increment rises just above 0.5, which itself still gives 0, and again between 0.9 and
    // 0.95.
    const std::pair<float, int32_t> cases[] = {{0.0f, 0}, {0.5f, 0}, {0.51f, 1}, {0.9f, 1}, {0.95f, 3}, {1.0f, 3}};
    for (const auto& [probability, increment] : cases) EXPECT_EQ(Agc::increment_for(probability), increment) << probability;
}

TEST(PlaybackAgcTest, GainIsAppliedInDecibelsAndSaturates)
{
    struct Case {
        int32_t gain_db;
        std::vector<int16_t> in, out;
    };
    // 6 dB is a factor of 10^(6/20) = 1.995, so 1000 becomes 1995, while 20000 would become about
    // 39900 and is held at 32767.
    const Case cases[] = {
        {0, {1000, -1000, 32767, -32768}, {1000, -1000, 32767, -32768}},
        {6, {1000, -1000, 20000, -20000}, {1995, -1995, 32767, -32768}},
        {-6, {1000, -3}, {501, -2}},  // -3 x 0.501 = -1.504: floor(x + 0.5) gives -2
    };
    for (const Case& c : cases) {
        std::vector<int16_t> samples = c.in;
        Agc::apply_gain(samples.data(), samples.size(), c.gain_db);
        EXPECT_EQ(samples, c.out) << c.gain_db << " dB";
    }
}

TEST(PlaybackAgcTest, EmptyFormatsLeaveTheChunkAloneAndTheDetectorFollowsTheRate)
{
    Agc agc;
    std::vector<int16_t> chunk = tone_samples(5000, 16000, 160);
    const auto original = chunk;
    // Zero channels and then a zero rate: neither call may touch the samples or create a detector,
    // so the state stays null and the rate keeps its initial 48000.
    agc.process_samples(chunk.size(), chunk.data(), 0, 16000);
    agc.process_samples(chunk.size(), chunk.data(), 1, 0);
    EXPECT_EQ(chunk, original);
    EXPECT_EQ(agc.state().get(), nullptr);
    EXPECT_EQ(agc.detector_rate(), 48000);

    agc.process_samples(chunk.size(), chunk.data(), 1, 16000);
    EXPECT_NE(agc.state().get(), nullptr);
    EXPECT_EQ(agc.state().frame_size(), 160);
    EXPECT_EQ(agc.detector_rate(), 16000);
}

TEST(PlaybackAgcTest, StereoChunksGetOneGainOnBothChannels)
{
    Agc agc;
    std::vector<int16_t> chunk;
    for (int i = 0; i < 300; ++i) {
        // The last argument moves the start on by 480 frames a round, so the tone runs on across
        // chunks for 300 x 10 ms = 3 s.
        chunk = tone_samples(400, 48000, 480, 2, static_cast<size_t>(i) * 480);
        agc.process_samples(chunk.size(), chunk.data(), 2, 48000);
    }
    // Same arguments as the last round, i = 299, so the ratio of the two levels is the gain that
    // round applied.
    const auto original = tone_samples(400, 48000, 480, 2, 299 * 480);
    const double left = velmora_test::rms(chunk, 0, 480, 2) / velmora_test::rms(original, 0, 480, 2);
    const double right = velmora_test::rms(chunk, 1, 480, 2) / velmora_test::rms(original, 1, 480, 2);
    EXPECT_NEAR(left, right, 0.02);
}

}  // namespace
