// Real speech (espeak-ng, sox) through the capture stages, measured with numpy (audio_tool.py).
#include <gtest/gtest.h>

#include <opus/opus.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "mock/recording_connection.h"
#include "mock/recording_encoder.h"
#include "test_tools.h"
#include "velm_audio/velm_audio/private/capture.h"
#include "velm_audio/velm_audio/private/capture_manager.h"
#include "velm_audio/velm_audio/private/playback_agc.h"
#include "velm_audio/velm_audio/private/speex_preprocess_control.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velm_audio/velm_audio_common/voice_activity_detector.h"
#include "velm_audio/velm_audio_common/voice_codecs.h"

namespace audio = velmora_test::audio;
using com::velmora::audio::Capture;
using com::velmora::audio::Capture_Manager;
using com::velmora::audio::Captured_Block;
using com::velmora::audio::Encode_Base;
using com::velmora::audio::PreProcessSpeex;
using velmora_test::Recording_Connection;
using velmora_test::Recording_Encoder;

namespace {

class CaptureSpeechTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string missing;
        if (!audio::tools_available(&missing)) GTEST_SKIP() << missing << " is not installed";
    }

    // The test sentence at `rate`, padded with `pad` seconds of silence on both sides.
    audio::Samples speech(int32_t rate, int32_t channels, double pad = 1.0)
    {
        audio::Samples samples = audio::read_wave(audio::make_speech(dir.path(), rate, channels)).samples;
        const audio::Samples silence(static_cast<size_t>(pad * rate) * static_cast<size_t>(channels), 0);
        samples.insert(samples.begin(), silence.begin(), silence.end());
        samples.insert(samples.end(), silence.begin(), silence.end());
        return samples;
    }

    velmora_test::Temp_Dir dir;
};

// Decodes Opus voice packets with plain libopus; an empty frame stands for 20 ms of silence.
audio::Samples decode_opus(const std::vector<Recording_Connection::Frame>& frames)
{
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
    EXPECT_EQ(error, OPUS_OK);
    audio::Samples out;
    std::vector<int16_t> pcm(960);
    for (const auto& frame : frames) {
        if (frame.data.empty()) {
            out.insert(out.end(), 960, 0);
            continue;
        }
        const int n = opus_decode(decoder, frame.data.data(), static_cast<opus_int32>(frame.data.size()), pcm.data(), 960, 0);
        EXPECT_EQ(n, 960);
        out.insert(out.end(), pcm.begin(), pcm.begin() + std::max(n, 0));
    }
    opus_decoder_destroy(decoder);
    return out;
}

// Feeds `samples` to a capture manager in blocks of the given frame counts, in turn, and returns the frames
// the connection received. `setup` adjusts the preprocessor before the first block.
template <typename Setup>
std::vector<Recording_Connection::Frame> through_capture_thread(Recording_Connection& connection,
                                                                const audio::Samples& samples, int32_t rate,
                                                                int32_t channels, const std::vector<size_t>& blocks,
                                                                Setup setup)
{
    Capture_Manager manager({}, {});
    PreProcessSpeex* pre = nullptr;
    Encode_Base* encoder = nullptr;
    EXPECT_EQ(manager.add_connection(pre, encoder, &connection, com::velmora::audio::CODEC_OPUS_VOICE, 10, "pulse",
                                     "mic", rate, channels, false),
              0u);
    if (!pre) return {};
    pre->set_config_value("denoise", "false");
    setup(*pre);
    const size_t total_frames = samples.size() / static_cast<size_t>(channels);
    size_t at = 0;
    for (size_t i = 0; at < total_frames; ++i) {
        const size_t frames = std::min(blocks[i % blocks.size()], total_frames - at);
        auto block = std::make_unique<Captured_Block>();
        block->mode_id = "pulse";
        block->device_id = "mic";
        block->frames = static_cast<int32_t>(frames);
        const auto first = samples.begin() + static_cast<std::ptrdiff_t>(at * static_cast<size_t>(channels));
        block->samples.assign(first, first + static_cast<std::ptrdiff_t>(frames * static_cast<size_t>(channels)));
        manager.enqueue_block(std::move(block));
        at += frames;
        // A device delivers in real time; keep at most half a second ahead of the capture thread, far
        // below the queue's bound.
        const size_t chunk_frames = static_cast<size_t>(rate / 100);
        for (int wait = 0; wait < 10000 && at / chunk_frames > connection.read(&Recording_Connection::defer_flags).size() + 50; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const size_t chunks = total_frames / static_cast<size_t>(rate / 100);
    EXPECT_TRUE(connection.wait_for_questions(chunks, std::chrono::seconds(30)));
    EXPECT_TRUE(manager.remove_connection(&connection) == (com::velmora::audio::Device_Ident{"pulse", "mic"}));
    return connection.read(&Recording_Connection::frames);
}

TEST_F(CaptureSpeechTest, SpeechReachesTheConnectionAsOpusThatDecodesToTheSameSpeech)
{
    const audio::Samples reference = speech(48000, 1);
    struct Case {
        int32_t rate, channels;
        std::vector<size_t> blocks;
    };
    const Case cases[] = {
        {48000, 1, {441}}, {48000, 1, {700}}, {48000, 1, {960}}, {44100, 2, {441, 700, 960}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz x" << c.channels << ", first block " << c.blocks[0]);
        const audio::Samples input = c.rate == 48000 ? reference : speech(c.rate, c.channels);
        Recording_Connection connection;
        const auto frames = through_capture_thread(connection, input, c.rate, c.channels, c.blocks, [](PreProcessSpeex&) {});
        ASSERT_FALSE(frames.empty());
        const audio::Samples decoded = decode_opus(frames);
        const auto likeness = audio::correlation(reference, decoded, 48000);
        std::printf("%d Hz x%d: correlation %.3f at lag %lld\n", c.rate, c.channels, likeness.value,
                    static_cast<long long>(likeness.lag));
        EXPECT_GE(likeness.value, 0.8);
    }
}

TEST_F(CaptureSpeechTest, VoiceActivationFollowsTheSpeechWithPreRollAndHangover)
{
    const audio::Samples input = speech(48000, 1);
    const audio::Activity speaking = audio::activity(input, 48000, -50.0);
    const double onset_ms = static_cast<double>(speaking.onset) / 48.0, end_ms = static_cast<double>(speaking.end) / 48.0;
    // Mode 1: the band level alone; 0: the speech detector alone; 2: both.
    for (const char* mode : {"1", "0", "2"}) {
        SCOPED_TRACE(std::string("vad_mode ") + mode);
        Recording_Connection connection;
        const auto frames = through_capture_thread(connection, input, 48000, 1, {480}, [&](PreProcessSpeex& pre) {
            pre.set_config_value("vad", "true");
            pre.set_config_value("vad_mode", mode);
            pre.set_config_value("voiceactivation_level", "-40");
        });
        const auto statuses = connection.read(&Recording_Connection::statuses);
        const auto at = connection.read(&Recording_Connection::status_questions);
        ASSERT_GE(statuses.size(), 2u);
        ASSERT_EQ(statuses.front(), 1u);
        ASSERT_EQ(statuses.back(), 0u);
        // Chunk k (counted from 1) covers (k - 1) * 10 ms to k * 10 ms. The transmission starts once the
        // chunk whose frame started it is complete; the silence begins with the first chunk not sent.
        const double start_ms = static_cast<double>(at.front()) * 10.0;
        const double stop_ms = static_cast<double>(at.back() - 1) * 10.0;
        std::printf("mode %s: speech %.0f..%.0f ms, transmitting %.0f..%.0f ms, %zu status changes\n", mode, onset_ms,
                    end_ms, start_ms, stop_ms, statuses.size());
        EXPECT_GE(start_ms, onset_ms);
        EXPECT_LE(start_ms - onset_ms, 50.0);
        if (std::string(mode) == "1") {
            EXPECT_EQ(statuses.size(), 2u);
            EXPECT_NEAR(stop_ms - end_ms, 640.0, 30.0);
        }

        // The frames held back before the start went out first and in order: the decoded voice begins where
        // the speech begins, not a pre-roll later.
        const audio::Samples decoded = decode_opus(frames);
        const auto likeness = audio::correlation(input, decoded, 48000);
        EXPECT_GE(likeness.value, 0.8);
        const audio::Activity heard = audio::activity(decoded, 48000, -50.0);
        EXPECT_NEAR(static_cast<double>(heard.onset - likeness.lag) / 48.0, onset_ms, 10.0);
    }
}

TEST_F(CaptureSpeechTest, SpeechDetectorTellsSpeechFromSilenceAndSteadyNoise)
{
    for (const int32_t rate : {48000, 16000}) {
        SCOPED_TRACE(rate);
        audio::Samples input = speech(rate, 1);
        const audio::Activity speaking = audio::activity(input, rate, -30.0);
        // Steady hiss over everything, 30 dB below the speech.
        uint32_t seed = 99;
        for (auto& sample : input) {
            seed = seed * 1664525u + 1013904223u;
            sample = static_cast<int16_t>(std::clamp(sample + static_cast<int>((seed >> 16) % 301) - 150, -32768, 32767));
        }
        com::velmora::audio::Voice_Activity_Detector detector(rate);
        const size_t frame = static_cast<size_t>(rate / 100);
        std::vector<float> floats(frame);
        double in_speech = 0.0, in_pause = 0.0;
        size_t speech_frames = 0, pause_frames = 0;
        for (size_t at = 0; at + frame <= input.size(); at += frame) {
            for (size_t i = 0; i < frame; ++i) floats[i] = input[at + i];
            const float p = detector.analyze(com::velmora::audio::Deinterleaved_View<const float>(floats.data(), frame, 1));
            ASSERT_GE(p, 0.0f);
            ASSERT_LE(p, 1.0f);
            if (static_cast<int64_t>(at) > speaking.onset && static_cast<int64_t>(at + frame) < speaking.end) {
                in_speech += p;
                ++speech_frames;
            } else if (at > frame * 50 && (static_cast<int64_t>(at) + rate / 2 < speaking.onset || static_cast<int64_t>(at) > speaking.end + rate / 4)) {
                in_pause += p;
                ++pause_frames;
            }
        }
        in_speech /= static_cast<double>(speech_frames);
        in_pause /= static_cast<double>(pause_frames);
        std::printf("%d Hz: mean speech probability %.2f in speech, %.2f in the pauses\n", rate, in_speech, in_pause);
        EXPECT_GT(in_speech, 0.8);
        EXPECT_LT(in_pause, 0.35);
        // A frame of another length is no evidence at all.
        EXPECT_EQ(detector.analyze(com::velmora::audio::Deinterleaved_View<const float>(floats.data(), frame - 1, 1)), 0.0f);
    }
}

// Runs 48 kHz mono samples through a preprocessor in 10 ms frames and returns what it handed the encoder.
template <typename Setup>
audio::Samples preprocessed(const audio::Samples& input, Setup setup)
{
    Recording_Connection connection;
    Recording_Encoder encoder;
    PreProcessSpeex pre(&encoder, &connection, {}, 48000, 1);
    setup(pre);
    for (size_t at = 0; at + 480 <= input.size(); at += 480) {
        auto frame = com::velmora::audio::create_audio_buffer(false);
        frame->set_from_int16(480, input.data() + at, 1, true, 0x40000000);
        pre.process(frame.get(), 48000, true, false, false, 0);
    }
    audio::Samples out;
    for (const auto& f : connection.frames) {
        const auto samples = Recording_Encoder::samples_of(f.data);
        out.insert(out.end(), samples.begin(), samples.end());
    }
    return out;
}

TEST_F(CaptureSpeechTest, DenoiseLowersNoiseInThePausesAndKeepsTheSpeech)
{
    audio::Samples input = speech(48000, 1, 2.0);
    uint32_t seed = 12345;
    for (auto& sample : input) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>((seed >> 16) % 1201) - 600;  // about -38 dBFS
        sample = static_cast<int16_t>(std::clamp(sample + noise, -32768, 32767));
    }
    const audio::Samples clean = speech(48000, 1, 2.0);
    const audio::Activity speaking = audio::activity(clean, 48000, -40.0);
    // The pause: the second of the trailing silence, where every level has settled.
    const std::pair<size_t, size_t> pause{static_cast<size_t>(speaking.end) + 48000, static_cast<size_t>(speaking.end) + 96000};
    const std::pair<size_t, size_t> talk{static_cast<size_t>(speaking.onset), static_cast<size_t>(speaking.end)};
    const auto before = audio::levels_db(input, {pause, talk});

    std::vector<double> reduction;
    for (int level = 0; level <= 3; ++level) {
        const audio::Samples out = preprocessed(input, [&](PreProcessSpeex& pre) {
            pre.set_config_value("denoiser_level", std::to_string(level));
        });
        const auto after = audio::levels_db(out, {pause, talk});
        reduction.push_back(before[0] - after[0]);
        std::printf("denoiser level %d: noise %.1f dB lower, speech %+.1f dB\n", level, reduction.back(), after[1] - before[1]);
        EXPECT_NEAR(after[1], before[1], 3.0) << "speech at level " << level;
    }
    EXPECT_GE(reduction[3], 12.0);
    for (int level = 1; level <= 3; ++level) EXPECT_GE(reduction[level], reduction[level - 1] - 0.5) << level;
    EXPECT_LT(reduction[0], reduction[3] - 3.0);
}

TEST_F(CaptureSpeechTest, EchoCancelingRemovesTheFarEndGivenAsLoopback)
{
    // Far end: the sentence three times; near end: the sentence reversed, in the first 3 s only. The
    // capture hears the far end 40 ms late at half level, plus the near end.
    const audio::Samples sentence = audio::read_wave(audio::make_speech(dir.path(), 48000, 1)).samples;
    audio::Samples far;
    while (far.size() < 9 * 48000) far.insert(far.end(), sentence.begin(), sentence.end());
    far.resize(9 * 48000);
    audio::Samples near(far.size(), 0);
    for (size_t i = 0; i < 3 * 48000 && i < sentence.size(); ++i) near[i] = sentence[sentence.size() - 1 - i];
    audio::Samples captured(far.size());
    for (size_t i = 0; i < captured.size(); ++i) {
        const int echo = i >= 1920 ? far[i - 1920] / 2 : 0;
        captured[i] = static_cast<int16_t>(std::clamp(echo + near[i], -32768, 32767));
    }
    const std::pair<size_t, size_t> window{static_cast<size_t>(5.5 * 48000), static_cast<size_t>(8.5 * 48000)};
    const double before = audio::levels_db(captured, {window})[0];

    for (const bool echo_canceling : {false, true}) {
        Recording_Connection connection;
        Recording_Encoder encoder;
        PreProcessSpeex pre(&encoder, &connection, {}, 48000, 1);
        pre.set_config_value("denoise", "false");
        pre.set_config_value("aec", echo_canceling ? "true" : "false");
        auto resampler = com::velmora::audio::create_sample_rate_converter();
        int32_t error = 0;
        {
            Capture capture({}, resampler.get(), &pre, &connection, 48000, 1, error);
            ASSERT_EQ(error, 0);
            for (size_t at = 0; at < captured.size(); at += 480) {
                Captured_Block block;
                block.frames = 480;
                block.samples.assign(captured.begin() + static_cast<std::ptrdiff_t>(at),
                                     captured.begin() + static_cast<std::ptrdiff_t>(at + 480));
                block.has_loopback = true;
                block.loopback_samples.assign(far.begin() + static_cast<std::ptrdiff_t>(at),
                                              far.begin() + static_cast<std::ptrdiff_t>(at + 480));
                block.loopback_frames = 480;
                block.loopback_rate = 48000;
                block.loopback_channels = 1;
                capture.process_block(block);
            }
        }
        audio::Samples out;
        for (const auto& f : connection.frames) {
            const auto samples = Recording_Encoder::samples_of(f.data);
            out.insert(out.end(), samples.begin(), samples.end());
        }
        const double after = audio::levels_db(out, {window})[0];
        std::printf("echo canceling %s: echo %.1f dB lower\n", echo_canceling ? "on" : "off", before - after);
        if (echo_canceling) {
            EXPECT_GE(before - after, 10.0);
        } else {
            EXPECT_NEAR(before - after, 0.0, 0.5);
        }
    }
}

TEST_F(CaptureSpeechTest, PlaybackGainControlLiftsQuietSpeechAndLeavesItsShape)
{
    // The sentence three times at a fifth of its level (about -14 dB), as a decoder hands it on: 10 ms
    // chunks of 16 kHz mono.
    const audio::Samples sentence = audio::read_wave(audio::make_speech(dir.path(), 16000, 1)).samples;
    audio::Samples quiet;
    for (int i = 0; i < 3; ++i)
        for (const int16_t sample : sentence) quiet.push_back(static_cast<int16_t>(sample / 5));
    audio::Samples out = quiet;
    com::velmora::audio::playback::Agc agc;
    for (size_t at = 0; at + 160 <= out.size(); at += 160) agc.process_samples(160, out.data() + at, 1, 16000);
    // The last repetition, once the gain has settled.
    const std::pair<size_t, size_t> last{2 * sentence.size(), 3 * sentence.size()};
    const auto before = audio::levels_db(quiet, {last});
    const auto after = audio::levels_db(out, {last});
    std::printf("playback gain control: %+.1f dB\n", after[0] - before[0]);
    EXPECT_GE(after[0] - before[0], 6.0);
    const audio::Samples reference(quiet.begin() + static_cast<std::ptrdiff_t>(last.first), quiet.end());
    const audio::Samples lifted(out.begin() + static_cast<std::ptrdiff_t>(last.first), out.end());
    EXPECT_GE(audio::correlation(reference, lifted, 16000, 0, 0).value, 0.9);
}

TEST_F(CaptureSpeechTest, CaptureLevelFromTheDecimatedCopyReadsAsTheFullRateMeter)
{
    // The preprocessor meters an 8 kHz copy of the module's 48 kHz output. Beside it a meter measures the
    // same output frames at the full rate: speech, at its level and at a fiftieth of it, must read the same
    // but for a few frames at sharp changes (the copy lags by the filter's millisecond) and near the meter's
    // resolution (its spectrum comes in whole numbers).
    constexpr float kZeroDecibelLevel = 0.0095f;  // the level the preprocessor reports as 0 dB
    const audio::Samples sentence = speech(48000, 1, 0.5);
    for (const int divisor : {1, 50}) {
        Recording_Connection connection;
        Recording_Encoder encoder(1);
        PreProcessSpeex pre(&encoder, &connection, {}, 48000, 1);
        com::velmora::audio::Speex_Band_Meter full_rate;
        audio::Samples chunk(480);
        double sum_difference = 0.0;
        size_t chunks = 0, apart = 0;
        for (size_t at = 0; at + 480 <= sentence.size(); at += 480) {
            for (size_t i = 0; i < 480; ++i) chunk[i] = static_cast<int16_t>(sentence[at + i] / divisor);
            auto frame = com::velmora::audio::create_audio_buffer(false);
            frame->set_from_int16(480, chunk.data(), 1, true, com::velmora::audio::LAYOUT_MONO);
            pre.process(frame.get(), 48000, true, false, false, 0);
            float decibels = 0.0f;
            ASSERT_EQ(pre.get_info_value("decibel_last_period", decibels), 0u);
            const float reference = full_rate.measure(*frame, 48000);  // the frame now holds the output
            if (!(reference > 0.0f)) continue;
            const double reference_db = 10.0 * std::log10(reference / kZeroDecibelLevel);
            if (reference_db < -50.0 - 20.0 * std::log10(divisor)) continue;  // the pauses
            const double difference = std::abs(decibels - reference_db);
            ++chunks;
            if (difference > 3.0) {
                ++apart;
                continue;
            }
            sum_difference += difference;
        }
        ASSERT_GT(chunks, 100u);
        const double mean = sum_difference / static_cast<double>(chunks - apart);
        std::printf("1/%d of the level: %zu chunks, level differs by %.2f dB on average, %zu more than 3 dB apart\n",
                    divisor, chunks, mean, apart);
        EXPECT_LE(mean, 0.75) << divisor;
        EXPECT_LE(static_cast<double>(apart), 0.05 * static_cast<double>(chunks)) << divisor;
    }
}

TEST_F(CaptureSpeechTest, PlaybackGainFromTheDecimatedCopyFollowsTheFullRateAnalysis)
{
    // The gain control analyses an 8 kHz copy of 48 kHz chunks. Beside it runs the same analysis on the
    // full-rate chunks: the detector and the preprocessor at 48 kHz. Quiet speech (a fifth, and a fiftieth
    // of the sentence's level) and its pauses must get about the same gain from both, chunk by chunk.
    const audio::Samples sentence = speech(48000, 1, 0.5);
    for (const int divisor : {5, 50}) {
        audio::Samples quiet;
        for (int i = 0; i < 3; ++i)
            for (const int16_t sample : sentence) quiet.push_back(static_cast<int16_t>(sample / divisor));
        com::velmora::audio::playback::Agc agc;
        com::velmora::audio::Speex_Preprocess_State full_rate;
        com::velmora::audio::Voice_Activity_Detector detector(48000);
        std::vector<float> floats(480);
        audio::Samples chunk(480), scratch(480);
        double sum_difference = 0.0, worst = 0.0;
        size_t chunks = 0;
        for (size_t at = 0; at + 480 <= quiet.size(); at += 480) {
            std::copy_n(quiet.begin() + static_cast<std::ptrdiff_t>(at), 480, chunk.begin());
            scratch = chunk;
            agc.process_samples(480, chunk.data(), 1, 48000);

            full_rate.reconfigure(480, 48000, com::velmora::audio::kPlaybackAgcValues);
            std::copy(scratch.begin(), scratch.end(), floats.begin());
            spx_int32_t increment = com::velmora::audio::playback::Agc::increment_for(
                detector.analyze(com::velmora::audio::Deinterleaved_View<const float>(floats.data(), 480, 1)));
            full_rate.ctl(SPEEX_PREPROCESS_SET_AGC_INCREMENT, "SPEEX_PREPROCESS_SET_AGC_INCREMENT", &increment);
            speex_preprocess_run(full_rate.get(), scratch.data());
            spx_int32_t gain = 0;
            full_rate.ctl(SPEEX_PREPROCESS_GET_AGC_GAIN, "SPEEX_PREPROCESS_GET_AGC_GAIN", &gain);

            if (at < sentence.size()) continue;  // the gain is still climbing from 0 dB in the first round
            const double difference = std::abs(agc.last_gain_db() - gain);
            sum_difference += difference;
            worst = std::max(worst, difference);
            ++chunks;
        }
        const double mean = sum_difference / static_cast<double>(chunks);
        std::printf("1/%d of the level: gain differs by %.2f dB on average, %.0f dB at most\n", divisor, mean, worst);
        EXPECT_LE(mean, 1.0) << divisor;
        EXPECT_LE(worst, 3.0) << divisor;
    }
}

}  // namespace
