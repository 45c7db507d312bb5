// Device buffers through the scripted plug-in: playback pulled from the pipeline at 48 kHz 16 bits and
// delivered at the device's rate and depth, silence bridging, stale stream ids, and captured periods converted
// to 16-bit stereo with their echo frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sound_device_fixture.h"

using namespace com::velmora;
using namespace com::velmora::audio;
using namespace velmora_test;

namespace {

class SoundDeviceBuffersTest : public Sound_Device_Test {
protected:
    // A playback device of this format, opened for a connection.
    void open_playback_device(int32_t channels, int32_t bits, int32_t rate, int32_t mask)
    {
        plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", channels, bits, rate, mask);
        make();
        ASSERT_EQ(open_playback(connection, "spk"), 0u);
    }
    void open_capture_device(int32_t channels, int32_t bits, int32_t rate, int32_t mask)
    {
        plugin.add_device(DEVICETYPE_CAPTURE, "mic", "Microphone", channels, bits, rate, mask);
        plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", 2, 16, 48000, 3);
        make();
        ASSERT_EQ(open_capture(connection, "mic"), 0u);
    }
    int32_t request(std::vector<int16_t>& out, int32_t frames, int32_t stream_id = 0)
    {
        return plugin.playback("spk", frames, out.data(), stream_id);
    }

    Device_Test_Connection connection;
};

// Zero crossings per second of one channel of interleaved frames.
double crossings_per_second(const std::vector<int16_t>& samples, int channels, int channel, int rate)
{
    int crossings = 0;
    for (size_t i = channel + channels; i < samples.size(); i += channels)
        if ((samples[i - channels] < 0) != (samples[i] < 0)) ++crossings;
    return crossings * static_cast<double>(rate) / static_cast<double>(samples.size() / channels);
}

TEST_F(SoundDeviceBuffersTest, FullRateDeviceGetsPipelineFramesWithUnwrittenChannelsSilent)
{
    open_playback_device(2, 16, 48000, 3);
    playback.written_mask = 0x1;
    std::vector<int16_t> out(2 * 480, 77);
    EXPECT_EQ(request(out, 480), 480);
    EXPECT_EQ(playback.requests, std::vector<int32_t>{480});
    int16_t peak = 0;
    for (int f = 0; f < 480; ++f) {
        peak = std::max<int16_t>(peak, out[2 * f]);
        EXPECT_EQ(out[2 * f + 1], 0) << f;
    }
    EXPECT_GT(peak, 9000);
}

// 44.1 kHz asks for 441 frames per 10 ms: every call is answered in full, and what the resampler did not take
// of the 48 kHz input waits for the next call, so over a second the pipeline is asked for one second.
TEST_F(SoundDeviceBuffersTest, ResampledDeviceGetsExactlyWhatItAsksFor)
{
    open_playback_device(2, 16, 44100, 3);
    std::vector<int16_t> out(2 * 441), all;
    EXPECT_EQ(request(out, 441), 441);  // the pipeline has data from the first call on
    all.clear();
    playback.requests.clear();
    for (int call = 0; call < 100; ++call) {
        ASSERT_EQ(request(out, 441), 441) << call;
        all.insert(all.end(), out.begin(), out.end());
    }
    int64_t fetched = 0;
    for (int32_t frames : playback.requests) fetched += frames;
    EXPECT_NEAR(static_cast<double>(fetched), 48000.0, 3.0);
    // The pipeline's 500 Hz and 1 kHz come out at the device rate unchanged.
    EXPECT_NEAR(crossings_per_second(all, 2, 0, 44100), 1000.0, 20.0);
    EXPECT_NEAR(crossings_per_second(all, 2, 1, 44100), 2000.0, 40.0);
}

// One sample of a device buffer as a value in -1..1.
double sample_at(const std::vector<uint8_t>& bytes, int32_t bits, size_t index)
{
    const uint8_t* at = bytes.data() + index * static_cast<size_t>(bits / 8);
    switch (bits) {
    case 8: return (at[0] - 128) / 128.0;
    case 16: return static_cast<int16_t>(at[0] | (at[1] << 8)) / 32768.0;
    case 24: return ((at[0] | (at[1] << 8) | (at[2] << 16)) << 8 >> 8) / 8388608.0;
    default: {
        float f;
        std::memcpy(&f, at, 4);
        return f;
    }
    }
}

// Every depth and rate path: a second of 10 ms requests is answered in full, the pipeline's 500 Hz tone on
// channel 0 keeps its frequency and level, and a channel the pipeline did not write is silence in the device's
// own format.
TEST_F(SoundDeviceBuffersTest, EveryFormatGetsTheToneAtItsRateAndDepth)
{
    struct Case {
        int32_t channels, bits, rate, mask, silent_channel;
    };
    const Case cases[] = {
        {6, 24, 44100, 0x3F, 3},       // 5.1, the low-frequency channel unwritten
        {2, 32, 48000, 0x3, 1},        // float stereo
        {1, 8, 22050, 0x40000000, -1}, // 8-bit mono
        {2, 16, 44100, 0x3, 1},
    };
    for (const Case& c : cases) {
        manager.reset();
        plugin.reset();
        playback.attached.clear();
        playback.position = 0;
        playback.written_mask = c.silent_channel < 0 ? 0xFFFFFFFFu : ~(1u << c.silent_channel);
        open_playback_device(c.channels, c.bits, c.rate, c.mask);
        const int32_t period = c.rate / 100;
        std::vector<uint8_t> out(static_cast<size_t>(period) * c.channels * c.bits / 8);
        std::vector<double> channel0;
        double silent_peak = 0;
        for (int call = 0; call < 100; ++call) {
            std::fill(out.begin(), out.end(), 0x5A);
            ASSERT_EQ(plugin.playback("spk", period, out.data(), 0), period) << c.bits << " " << call;
            for (int32_t f = 0; f < period; ++f) {
                channel0.push_back(sample_at(out, c.bits, static_cast<size_t>(f) * c.channels));
                if (c.silent_channel >= 0)
                    silent_peak = std::max(silent_peak, std::abs(sample_at(out, c.bits, static_cast<size_t>(f) * c.channels +
                                                                                       c.silent_channel)));
            }
        }
        int crossings = 0;
        double peak = 0;
        for (size_t i = 1000; i < channel0.size(); ++i) {  // past the resampler's start
            if ((channel0[i - 1] < 0) != (channel0[i] < 0)) ++crossings;
            peak = std::max(peak, std::abs(channel0[i]));
        }
        const double seconds = static_cast<double>(channel0.size() - 1000) / c.rate;
        EXPECT_NEAR(crossings / seconds, 1000.0, 20.0) << c.bits << " bits at " << c.rate;
        EXPECT_NEAR(20 * std::log10(peak / (10000.0 / 32768.0)), 0.0, 2.0) << c.bits << " bits at " << c.rate;
        EXPECT_EQ(silent_peak, 0.0) << c.bits << " bits at " << c.rate;
    }
}

// A fresh resampled stream answers "no data" while the pipeline is silent; once data has flowed, empty
// fetches are bridged with silence until they add up to 10 ms.
TEST_F(SoundDeviceBuffersTest, SilenceIsBridgedForTenMillisecondsOnly)
{
    open_playback_device(2, 16, 24000, 3);
    std::vector<int16_t> out(2 * 100);
    playback.no_data = true;
    EXPECT_EQ(request(out, 100), 0);
    playback.no_data = false;
    EXPECT_EQ(request(out, 100), 100);
    playback.no_data = true;
    std::vector<int32_t> answers;
    for (int call = 0; call < 5; ++call) {
        std::fill(out.begin(), out.end(), 5);
        answers.push_back(request(out, 100));
        if (answers.back() == 100) {
            EXPECT_EQ(std::count(out.begin(), out.end(), 0), 200) << call;
        }
    }
    // Each call needs 200 input frames: 0, 200 and 400 bridged frames are under 480, the fourth is over.
    EXPECT_EQ(answers, (std::vector<int32_t>{100, 100, 100, 0, 0}));
    playback.no_data = false;
    EXPECT_EQ(request(out, 100), 100);
}

// A 48 kHz 24-bit device is served in steps of 2048 frames; a silent step is silence, a request of at most
// one step with nothing to play is "no data".
TEST_F(SoundDeviceBuffersTest, DepthConversionWorksInSteps)
{
    open_playback_device(2, 24, 48000, 3);
    std::vector<int16_t> out(4096 * 3);  // 4096 frames x 2 channels x 3 bytes
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    playback.silent_calls = {1};
    std::memset(bytes, 0x11, 4096 * 6);
    EXPECT_EQ(request(out, 4096), 4096);
    EXPECT_EQ(playback.requests, (std::vector<int32_t>{2048, 2048}));
    // First step: the sine, in 24 bits (the 16-bit sample in the upper two bytes).
    int32_t first = bytes[6 * 10 + 0] | (bytes[6 * 10 + 1] << 8) | (static_cast<int8_t>(bytes[6 * 10 + 2]) << 16);
    EXPECT_NE(first, 0);
    EXPECT_EQ(std::count(bytes + 2048 * 6, bytes + 4096 * 6, 0), 2048 * 6);

    playback.no_data = true;
    EXPECT_EQ(request(out, 2048), 0);
}

TEST_F(SoundDeviceBuffersTest, StreamsWithoutBuffersOrStaleIdsGetNothing)
{
    open_playback_device(2, 16, 44100, 3);
    std::vector<int16_t> out(2 * 441);
    const int32_t open_id = plugin.open_id(DEVICETYPE_PLAYBACK, "spk");
    EXPECT_EQ(request(out, 441, open_id + 5), 0);
    EXPECT_TRUE(playback.requests.empty());
    manager.reset();
    plugin.reset();
    playback.attached.clear();

    // A rate the resampler refuses: the stream opens, is marked unusable, and answers nothing.
    open_playback_device(2, 16, 0, 3);
    EXPECT_EQ(lines(1, ""), std::vector<std::string>{"speex_resampler_init in SoundDeviceManagerInfo::"
                                                     "initPlaybackBuffers failed with 3"});
    EXPECT_EQ(request(out, 441), 0);
    Manager::Device_Snapshot spk;
    ASSERT_TRUE(manager->deviceSnapshot("Scripted", "spk", spk));
    EXPECT_TRUE(spk.open[0] && !spk.supported[0]);
}

// Six 32-bit float channels arrive as two 16-bit channels; a stale id is dropped.
TEST_F(SoundDeviceBuffersTest, SurroundFloatCaptureBecomesStereoChunks)
{
    open_capture_device(6, 32, 48000, 0x3F);
    std::vector<float> frames(480 * 6);
    for (int f = 0; f < 480; ++f) {
        frames[f * 6 + 0] = 0.5f;   // front left
        frames[f * 6 + 1] = -0.5f;  // front right
    }
    ASSERT_EQ(plugin.capture("mic", frames.data(), 480, nullptr, 0, 0, 0), 0);
    ASSERT_EQ(plugin.capture("mic", frames.data(), 480, nullptr, 0, 999, 0), 0);
    ASSERT_EQ(capture.blocks.size(), 1u);
    const Captured_Block& block = capture.blocks[0];
    EXPECT_EQ(block.frames, 480);
    ASSERT_EQ(block.samples.size(), 960u);
    EXPECT_GT(block.samples[100], 5000);  // the downmix keeps the surround sum within range
    EXPECT_LT(block.samples[101], -5000);
    EXPECT_FALSE(block.has_loopback);
    EXPECT_EQ(capture.attached[&connection].channels, 2);
}

// Echo frames of the current association travel with the capture; a stale echo id, or a stream reopened
// since, carries none.
TEST_F(SoundDeviceBuffersTest, EchoFramesArePairedWithTheCapture)
{
    open_capture_device(1, 16, 16000, 0x40000000);
    plugin.set_echo_format(1, 32, 48000);
    ASSERT_EQ(manager->setEchoPlaybackDevice("Scripted", "mic", "spk"), 0u);
    const std::vector<int16_t> mic(160, 1000);
    const std::vector<float> echo(480, 0.25f);
    ASSERT_EQ(plugin.capture("mic", mic.data(), 160, echo.data(), 480, 0, 0), 0);
    ASSERT_EQ(plugin.capture("mic", mic.data(), 160, echo.data(), 480, 0, 12345), 0);
    ASSERT_EQ(capture.blocks.size(), 2u);
    const Captured_Block& paired = capture.blocks[0];
    EXPECT_EQ(paired.samples, mic);
    ASSERT_TRUE(paired.has_loopback);
    EXPECT_EQ(paired.loopback_frames, 480);
    EXPECT_EQ(paired.loopback_rate, 48000);
    EXPECT_EQ(paired.loopback_channels, 1);
    ASSERT_EQ(paired.loopback_samples.size(), 480u);
    EXPECT_NEAR(paired.loopback_samples[7], 8192, 1);
    EXPECT_FALSE(capture.blocks[1].has_loopback);

    // The capture stream is reopened (its format changed): the association went with the old stream.
    plugin.notify(NOTIFY_DEVICESTATECHANGED, "mic", DEVICESTATE_NEED_REOPEN);
    Manager::Device_Snapshot state;
    ASSERT_TRUE(manager->deviceSnapshot("Scripted", "mic", state));
    EXPECT_TRUE(state.open[1]);
    EXPECT_FALSE(state.has_echo);
    ASSERT_EQ(plugin.capture("mic", mic.data(), 160, echo.data(), 480, 0, 0), 0);
    ASSERT_EQ(capture.blocks.size(), 3u);
    EXPECT_FALSE(capture.blocks[2].has_loopback);
}

}  // namespace
