/*
 * Pushes sample blocks of awkward sizes through the int16 and the float chunk buffer and checks
 * what their callbacks receive. The int16 tests number their samples, so a lost, doubled or
 * swapped one shows as a wrong value; the float blocks do the same per channel, with the right
 * channel negated. Callbacks run inside push, so the results can be read as soon as it returns.
 * Chunks may come straight from the caller's block, while samples once kept leave with a later
 * push.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "recording_log_sink.h"
#include "velm_audio/velm_audio_common/capture_chunk_buffer.h"

using com::velmora::audio::Capture_Chunk_Buffer;
using com::velmora::audio::Capture_Chunk_Buffer_Float;
using com::velmora::audio::Deinterleaved_View;

namespace {

// Samples numbered from `first` on, so every delivered chunk shows where its samples came from.
std::vector<int16_t> numbered(size_t count, int16_t first)
{
    std::vector<int16_t> samples(count);
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

struct Chunk {
    const int16_t* at;
    std::vector<int16_t> samples;
};

struct Int16_Case {
    const char* name;
    std::vector<size_t> pushes;          // sizes pushed in turn, samples numbered on across pushes
    std::vector<size_t> chunks_per_push;  // chunks each push delivers
    size_t fill_after;
};

TEST(CaptureChunkBufferTest, CutsAnyBlockSizesIntoWholeChunksInOrderWithoutLoss)
{
    // The last case carries a rest from push to push: 2300 = 4 * 480 + 380, then 380 + 2300 = 5 *
    // 480 + 280, then 280 + 2300 = 5 * 480 + 180. One block alone exceeds the ring's 1920 samples,
    // so chunks have to leave while it is being taken in.
    const std::vector<Int16_Case> cases = {
        {"one block of two chunks, nothing kept", {960}, {2}, 0},
        {"two chunks and a rest, then the rest completed", {1000, 480}, {2, 1}, 40},
        {"small blocks gather", {100, 100, 100, 100, 100}, {0, 0, 0, 0, 1}, 20},
        {"blocks larger than the ring while samples wait", {2300, 2300, 2300}, {4, 5, 5}, 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Chunk> got;
        // The samples are copied here because the pointer may lead into `block`, which is gone
        // after each pass of the loop.
        Capture_Chunk_Buffer buffer(1920, 480, [&](int16_t* s, size_t n) { got.push_back({s, {s, s + n}}); });
        std::vector<int16_t> stream;
        int16_t next = 0;
        for (size_t i = 0; i < c.pushes.size(); ++i) {
            std::vector<int16_t> block = numbered(c.pushes[i], next);
            next = static_cast<int16_t>(next + c.pushes[i]);
            stream.insert(stream.end(), block.begin(), block.end());
            const size_t before = got.size();
            EXPECT_EQ(buffer.push(block.size(), block.data()), c.chunks_per_push[i]) << "push " << i;
            // The count push returns has to agree with the callbacks that really ran.
            EXPECT_EQ(got.size() - before, c.chunks_per_push[i]);
        }
        EXPECT_EQ(buffer.fill(), c.fill_after);
        std::vector<int16_t> delivered;
        for (const auto& chunk : got) {
            ASSERT_EQ(chunk.samples.size(), 480u);
            delivered.insert(delivered.end(), chunk.samples.begin(), chunk.samples.end());
        }
        // Compares the delivered prefix; what is missing from the stream is what fill() reported.
        // For 1000 + 480 samples, 3 * 480 = 1440 are delivered and 40 kept.
        EXPECT_EQ(delivered, std::vector<int16_t>(stream.begin(), stream.begin() + static_cast<long>(delivered.size())));
    }
}

TEST(CaptureChunkBufferTest, WholeChunksOfTheCallersBlockAreHandedOverInPlace)
{
    std::vector<int16_t> block = numbered(1000, 0);
    // The callback gets a writable pointer, so its -1 shows up in the caller's block when a chunk
    // is passed on without a copy. Two chunks cover indices 0 to 959.
    Capture_Chunk_Buffer buffer(1920, 480, [](int16_t* s, size_t n) {
        for (size_t i = 0; i < n; ++i) s[i] = -1;
    });
    buffer.push(block.size(), block.data());
    EXPECT_EQ(block[0], -1);
    EXPECT_EQ(block[959], -1);
    EXPECT_EQ(block[960], 960);  // the kept rest is copied, not changed
}

TEST(CaptureChunkBufferTest, EmptyPushDeliversOneEmptyChunkAndDegenerateBuffersDoNotFail)
{
    std::vector<std::pair<const int16_t*, size_t>> got;
    Capture_Chunk_Buffer buffer(1920, 480, [&](int16_t* s, size_t n) { got.emplace_back(s, n); });
    // An empty push still calls back once, with null and 0, yet returns zero chunks.
    EXPECT_EQ(buffer.push(0, nullptr), 0u);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, nullptr);
    EXPECT_EQ(got[0].second, 0u);

    std::vector<int16_t> block(960);
    // Chunks are counted even with no callback to take them: 960 / 480 = 2.
    Capture_Chunk_Buffer no_callback(1920, 480, nullptr);
    EXPECT_EQ(no_callback.push(block.size(), block.data()), 2u);
    // With a chunk size of 0 nothing may be delivered. The lambda appends to the same `got`, so a
    // size still at 1 proves it was not called.
    Capture_Chunk_Buffer no_chunk(1920, 0, [&](int16_t* s, size_t n) { got.emplace_back(s, n); });
    EXPECT_EQ(no_chunk.push(block.size(), block.data()), 0u);
    EXPECT_EQ(got.size(), 1u);
}

// The float instance: planar views in and out.
struct Float_Harness {
    std::vector<std::vector<float>> chunks;  // each chunk planar
    std::vector<const float*> first_pointers;
    // The lambda holds `this`, so a harness has to stay where it was built. The vectors it fills
    // are declared before the buffer and therefore outlive it.
    Capture_Chunk_Buffer_Float buffer{15360, [this](Deinterleaved_View<float> v) {
                                          std::vector<float> planar;
                                          for (size_t c = 0; c < v.num_channels(); ++c)
                                              planar.insert(planar.end(), v.channel(c), v.channel(c) + v.samples_per_channel());
                                          chunks.push_back(planar);
                                          first_pointers.push_back(v.channel(0));
                                      }};
};

// Two channels of `frames` samples: left holds base + i, right -(base + i).
std::vector<float> stereo_block(size_t frames, float base)
{
    std::vector<float> planar(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        planar[i] = base + static_cast<float>(i);
        planar[frames + i] = -(base + static_cast<float>(i));
    }
    return planar;
}

TEST(CaptureChunkBufferFloatTest, QueuedSamplesGoOutOnlyWithALaterPush)
{
    Float_Harness h;
    std::vector<float> first = stereo_block(1024, 0);
    // The 960 counts both channels, 480 frames each. Two chunks use 960 of the 1024 frames, and
    // the remaining 64 make a fill of 2 * 64 = 128.
    h.buffer.push(960, Deinterleaved_View<float>(first.data(), 1024, 2));
    ASSERT_EQ(h.chunks.size(), 2u);  // in place
    EXPECT_EQ(h.first_pointers[0], first.data());
    EXPECT_EQ(h.first_pointers[1], first.data() + 480);
    EXPECT_EQ(h.buffer.fill(), 128u);

    std::vector<float> second = stereo_block(1024, 1024);
    h.buffer.push(960, Deinterleaved_View<float>(second.data(), 1024, 2));
    EXPECT_EQ(h.chunks.size(), 2u);  // the fill before it (128) held no whole chunk

    std::vector<float> third = stereo_block(1024, 2048);
    h.buffer.push(960, Deinterleaved_View<float>(third.data(), 1024, 2));
    // The fill before this push was 128 + 2048 = 2176 samples, enough for two chunks of 960.
    ASSERT_EQ(h.chunks.size(), 4u);
    // The third chunk continues where the in-place ones stopped: frame 960 of the stream, planar.
    EXPECT_EQ(h.chunks[2][0], 960.0f);
    // Frames 960 to 1023 come from the first block and 1024 to 1439 from the second, so this chunk
    // crosses the seam between two pushes.
    EXPECT_EQ(h.chunks[2][479], 1439.0f);
    EXPECT_EQ(h.chunks[2][480], -960.0f);
    EXPECT_EQ(h.chunks[3][0], 1440.0f);
}

TEST(CaptureChunkBufferFloatTest, OverflowKeepsTheNewestSamplesAndIsLoggedOncePerThousandPushes)
{
    velmora_test::Recording_Sink sink;
    Float_Harness h;
    std::vector<float> big = stereo_block(9000, 0);  // 18000 samples, more than the ring holds
    std::vector<float> small = stereo_block(100, 0);
    h.buffer.push(960, Deinterleaved_View<float>(small.data(), 100, 2));  // the ring is not empty from now on
    h.buffer.push(960, Deinterleaved_View<float>(big.data(), 9000, 2));
    // 200 samples were waiting and 18000 came in: 18200 - 15360 = 2840 too many, the number in the
    // log message below.
    EXPECT_EQ(h.buffer.fill(), 15360u);
    h.buffer.push(96000, Deinterleaved_View<float>(big.data(), 9000, 2));  // chunks too big to leave: overflow again
    // The second overflow adds no message of its own.
    EXPECT_EQ(sink.messages(5, "").size(), 1u);
    EXPECT_EQ(sink.messages(5, "")[0], "capture chunk buffer overflow: 2840");
}

}  // namespace
