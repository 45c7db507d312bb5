/*
 * Drives Capture directly with hand-made blocks, with no capture thread or device involved.
 * Capture cuts the blocks into 10 ms chunks and brings them to 48 kHz for the host callback. The
 * chunks then go through the preprocessor and encoder to a recording connection, where the tests
 * read back questions, frames and status changes. The fixture ties these parts together by
 * reference or pointer, so the order in which they are built and destroyed matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "capture_frames.h"
#include "mock/recording_connection.h"
#include "mock/recording_encoder.h"
#include "recording_log_sink.h"
#include "velm_audio/velm_audio/private/capture.h"
#include "velmora_client_lib/src/client_error_codes.h"

using com::velmora::audio::Capture;
using com::velmora::audio::Captured_Block;
using com::velmora::audio::Captured_Voice_Callback;
using com::velmora::audio::create_sample_rate_converter;
using com::velmora::audio::PreProcessSpeex;
using velmora_test::Recording_Connection;
using velmora_test::Recording_Encoder;
using velmora_test::tone_samples;

namespace {

// Takes interleaved samples; the frame count is read before the move, because the vector's size
// can't be relied on afterwards. `channels` must not be 0, since it divides.
Captured_Block block_of(std::vector<int16_t> samples, int32_t channels)
{
    Captured_Block block;
    block.frames = static_cast<int32_t>(samples.size()) / channels;
    block.samples = std::move(samples);
    return block;
}

// One capture path over a recording connection; every 10 ms chunk asks the connection once for its
// transmit state, so the questions count the chunks.
struct Capture_Fixture {
    // The preprocessor is set to 48 kHz whatever `rate` is, while Capture gets the block's own
    // rate and the resampler to bridge the two.
    Capture_Fixture(int32_t rate, int32_t channels, Captured_Voice_Callback callback = {})
        : encoder(1), pre(&encoder, &connection, {}, 48000, channels), resampler(create_sample_rate_converter()),
          capture(std::make_unique<Capture>(std::move(callback), resampler.get(), &pre, &connection, rate, channels,
                                            error))
    {
    }
    size_t chunks() { return connection.defer_flags.size(); }

    // Members are destroyed in reverse order, so the capture goes first, while the connection it
    // sends its final status to still exists.
    Recording_Connection connection;
    Recording_Encoder encoder;
    PreProcessSpeex pre;
    std::unique_ptr<com::velmora::audio::Sample_Rate_Converter<short>> resampler;
    // Declared before `capture`, because the Capture constructor writes its result here. Declared
    // after it, the -1 would be set later and overwrite that result.
    int32_t error = -1;
    std::unique_ptr<Capture> capture;
};

TEST(CaptureTest, BlocksOfAnySizeBecomeTenMillisecondChunks)
{
    struct Case {
        int32_t rate, channels;
        std::vector<size_t> blocks;  // frames per block
        std::vector<size_t> chunks;  // chunks counted after each block
    };
    // Counts are running totals. At 44100 Hz a chunk takes 441 frames: 441 gives 1; 700 gives a
    // second and leaves 259; 259 + 960 = 1219 gives two more, so 4, with 337 waiting.
    const Case cases[] = {
        {48000, 1, {960}, {2}},
        {48000, 1, {700, 260}, {1, 2}},      // 220 frames wait for the next block
        {48000, 1, {441, 441, 441}, {0, 1, 2}},
        {44100, 2, {441, 700, 960}, {1, 2, 4}},
        {44100, 2, {2000}, {4}},             // more than the ring holds: nothing is lost
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz x" << c.channels);
        Capture_Fixture f(c.rate, c.channels);
        ASSERT_EQ(f.error, 0);
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            auto block = block_of(tone_samples(3000, c.rate, c.blocks[i], c.channels), c.channels);
            f.capture->process_block(block);
            EXPECT_EQ(f.chunks(), c.chunks[i]) << "after block " << i;
        }
    }
}

TEST(CaptureTest, HostCallbackSeesEveryChunkAt48kHzAndCanHoldItBack)
{
    struct Seen {
        int32_t frames, channels, flags;
    };
    // The callback holds references to `seen` and `hold_back`, so both are declared before the
    // fixture and outlive it.
    std::vector<Seen> seen;
    bool hold_back = false;
    Capture_Fixture f(44100, 2, [&](uint64_t id, int16_t*, int32_t frames, int32_t channels, int32_t* flags) {
        EXPECT_EQ(id, 7u);
        seen.push_back({frames, channels, *flags});
        if (hold_back) *flags |= 1;
    });
    auto block = block_of(tone_samples(3000, 44100, 882, 2), 2);
    f.capture->process_block(block);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].frames, 480);
    EXPECT_EQ(seen[0].channels, 2);
    EXPECT_EQ(seen[0].flags, 0);
    // The two 10 ms chunks arrive at the connection as one frame, hence 1 here against 2 callback
    // calls.
    ASSERT_EQ(f.connection.frames.size(), 1u);
    EXPECT_FALSE(f.connection.frames[0].data.empty());

    // Bit 0 keeps the chunks from being sent although the connection lets voice out.
    hold_back = true;
    f.capture->process_block(block);
    ASSERT_EQ(f.connection.frames.size(), 2u);
    EXPECT_TRUE(f.connection.frames[1].data.empty());
}

TEST(CaptureTest, EmptyBlockHandsOneEmptyChunkOn)
{
    for (const bool with_callback : {false, true}) {
        int calls = 0;
        Capture_Fixture f(48000, 1,
                          with_callback ? Captured_Voice_Callback([&](uint64_t, int16_t*, int32_t, int32_t, int32_t*) { ++calls; })
                                        : Captured_Voice_Callback());
        Captured_Block empty;
        f.capture->process_block(empty);
        EXPECT_EQ(f.chunks(), 1u);
        EXPECT_EQ(calls, 0);  // the host is not shown an empty chunk
    }
}

// One fixture takes all three blocks, so the last one also shows that a refused loopback format
// doesn't block a later usable one.
TEST(CaptureTest, LoopbackBufferWaitsForRateAndChannels)
{
    Capture_Fixture f(48000, 1);
    Captured_Block block = block_of(tone_samples(3000), 1);
    block.has_loopback = true;
    block.loopback_samples = tone_samples(3000);
    block.loopback_frames = 480;
    block.loopback_rate = 48000;
    f.capture->process_block(block);
    EXPECT_FALSE(f.capture->has_loopback_buffer());
    block.loopback_channels = -1;  // not a channel count
    f.capture->process_block(block);
    EXPECT_FALSE(f.capture->has_loopback_buffer());
    block.loopback_channels = 1;
    f.capture->process_block(block);
    EXPECT_TRUE(f.capture->has_loopback_buffer());
    EXPECT_EQ(f.capture->loopback_rate(), 48000);
    EXPECT_EQ(f.capture->loopback_channels(), 1);
}

TEST(CaptureTest, OnlyMonoAndStereoMakeAUsableCapture)
{
    // Must exist before the fixtures, since the messages are logged while Capture is being
    // constructed.
    velmora_test::Recording_Sink sink;
    for (const int32_t channels : {0, 3}) {
        Capture_Fixture f(48000, channels);
        EXPECT_EQ(f.error, static_cast<int32_t>(com::velmora::ERROR_sound_internal_capture));
    }
    EXPECT_EQ(sink.messages(1, "GenericCap"),
              (std::vector<std::string>{"Invalid channel count for capture 0", "Invalid channel count for capture 3"}));
}

TEST(CaptureTest, DestroyingTheCaptureEndsATransmission)
{
    Capture_Fixture f(48000, 1);
    // 960 frames are two whole chunks, enough for the transmission to start and report status 1.
    auto block = block_of(tone_samples(3000, 48000, 960), 1);
    f.capture->process_block(block);
    EXPECT_EQ(f.connection.statuses, std::vector<uint32_t>{1});
    f.capture.reset();
    EXPECT_EQ(f.connection.statuses, (std::vector<uint32_t>{1, 0}));
}

}  // namespace
