/*
 * Checks the frames laid over the manager's blocks: the I420 view of a buffer, the plane layout,
 * and the front/back pair that a reader follows through its headers. The pair is used in a cycle:
 * GetBackBuffer() lends the block the selector names, Publish() fills in that block's header and
 * turns the selector to the other one. Lifetimes are tested by dropping references in a chosen
 * order and looking at the pool's counts or the allocator's live blocks between the steps.
 */
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <libyuv.h>

#include "recording_log_sink.h"
#include "shared_memory_fixture.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/memory/buffer_manager.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"
#include "velmora_client_lib/velm_video/memory/vl_av_i420_buffer.h"

namespace com::velmora::video {
namespace {

using test::Manual_Queue;
using test::Memfd_Allocator;

// The manager is declared last and so destroyed first, while the allocator its functions point
// into still exists. No clock is passed, as nothing here depends on ageing.
struct Fixture {
    Memfd_Allocator memory;
    std::shared_ptr<Manual_Queue> queue = std::make_shared<Manual_Queue>();
    std::shared_ptr<BufferManager> manager =
        BufferManager::Create(queue, memory.allocate_function(), memory.free_function());
};

// Writes a pattern that differs by column, row and plane, so swapped planes or shifted rows show
// up. Values wrap at 256: with seed 5, x 40 and y 0 in plane 0 give 285, stored as 29. Chroma rows
// round up for odd heights.
void fill(const webrtc::scoped_refptr<VLAVBuffer>& buffer, unsigned seed)
{
    AVFrame* f = buffer->GetFrame();
    for (int plane = 0; plane < 4 && f->data[plane]; ++plane) {
        const int rows = plane == 0 ? f->height : (f->height + 1) / 2;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < f->linesize[plane]; ++x)
                f->data[plane][y * f->linesize[plane] + x] = static_cast<uint8_t>(seed + 7 * x + 13 * y + 31 * plane);
    }
}

TEST(FrameBufferI420View, AnI420BufferSharesItsPixelsAndItsBlockReturnsAfterBothGo)
{
    Fixture f;
    auto buffer = f.manager->CreateBuffer(0, 64, 48);
    ASSERT_TRUE(buffer);
    // -1 is none of WebRTC's named buffer types, so a check for kI420 does not match; the planes
    // are reached through ToI420().
    EXPECT_EQ(buffer->type(), static_cast<webrtc::VideoFrameBuffer::Type>(-1));
    auto view = buffer->ToI420();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->DataY(), buffer->GetFrame()->data[0]);
    EXPECT_EQ(view->DataV(), buffer->GetFrame()->data[2]);
    EXPECT_EQ(view->StrideU(), 32);
    // The view points into the same block and keeps it in use after the buffer's own reference is
    // gone.
    buffer = nullptr;
    EXPECT_EQ(f.manager->GetStats().free_shared_blocks, 0u);
    view = nullptr;
    EXPECT_EQ(f.manager->GetStats().free_shared_blocks, 1u);
}

TEST(FrameBufferI420View, ABgraBufferGivesAConvertedCopyOfTheSameSize)
{
    Fixture f;
    auto buffer = f.manager->CreateBuffer(3, 40, 30);
    ASSERT_TRUE(buffer);
    fill(buffer, 5);
    auto view = buffer->ToVLAVI420();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->width(), 40);
    EXPECT_EQ(view->height(), 30);
    EXPECT_NE(view->DataY(), buffer->GetFrame()->data[0]);

    std::vector<uint8_t> y(40 * 30), u(20 * 15), v(20 * 15);
    const AVFrame* s = buffer->GetFrame();
    // The expected planes come from libyuv directly. Its ARGB is B, G, R, A in memory, the byte
    // order of this BGRA frame.
    ASSERT_EQ(libyuv::ARGBToI420(s->data[0], s->linesize[0], y.data(), 40, u.data(), 20, v.data(), 20, 40, 30), 0);
    // Compared row by row, because the view's stride may be larger than the 40 visible bytes.
    for (int row = 0; row < 30; ++row)
        ASSERT_EQ(std::memcmp(view->DataY() + row * view->StrideY(), y.data() + row * 40, 40), 0) << row;
    for (int row = 0; row < 15; ++row) {
        ASSERT_EQ(std::memcmp(view->DataU() + row * view->StrideU(), u.data() + row * 20, 20), 0) << row;
        ASSERT_EQ(std::memcmp(view->DataV() + row * view->StrideV(), v.data() + row * 20, 20), 0) << row;
    }
}

TEST(FrameBufferLayout, ATinyNv12FrameHasUnpaddedRows)
{
    std::vector<uint8_t> memory(64);
    // Create() takes FFmpeg's format number, here 23 for NV12, not the index 1 the manager takes.
    // One luma byte is followed directly by one U/V pair, 3 bytes in all.
    auto buffer = VLAVBuffer::Create(memory.data(), memory.data(), memory.size(), 23, 1, 1, {});
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->GetFrame()->linesize[0], 1);
    EXPECT_EQ(buffer->GetFrame()->linesize[1], 2);
    EXPECT_EQ(buffer->GetFrame()->data[1], memory.data() + 1);
    // A picture larger than the memory it would be laid over is refused, and its release never runs.
    bool released = false;
    // 16x16 I420 needs at least 256 + 64 + 64 = 384 bytes, and there are 64.
    EXPECT_FALSE(VLAVBuffer::Create(memory.data(), memory.data(), memory.size(), 0, 16, 16, [&] { released = true; }));
    EXPECT_FALSE(released);
}

// Returns a copy of the header as it is now; after a Publish() it must be read again.
vl_session_subscriber_front_block_t front_header(const uint8_t* view)
{
    vl_session_subscriber_front_block_t h;
    std::memcpy(&h, view, sizeof h);
    return h;
}

TEST(FrontBackBuffer, FramesAlternateBetweenTheBlocksAndTheSelectorNamesTheNextOne)
{
    Fixture f;
    auto pair = f.manager->CreateFrontBackBuffer(0, 64, 48);
    ASSERT_TRUE(pair);
    const uint8_t* view1 = f.memory.second_view(pair->Block1());
    const uint8_t* view2 = f.memory.second_view(pair->Block2());
    auto h = front_header(view1);
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.selector, 1u);
    // Equal start and end mean that the block holds no frame yet.
    EXPECT_EQ(h.frame.data_end, h.frame.data_start);
    EXPECT_GE(h.frame.data_start, 32u);
    EXPECT_EQ(h.pixel_format, 0u);
    EXPECT_EQ(pair->GetPixelFormat(), 0);

    // The first value says whether the named block is free, the second is the frame to fill. They
    // differ when the block is free but the picture does not fit.
    auto [free1, back1] = pair->GetBackBuffer(64, 48);
    ASSERT_TRUE(free1 && back1);
    EXPECT_EQ(back1->GetFrame()->opaque, pair->Block1());
    EXPECT_EQ(back1->GetFrame()->data[0], static_cast<uint8_t*>(pair->Block1()) + h.frame.data_start);
    // Publish() returns the new selector: 0 after a frame in block 1, 1 after one in block 2.
    EXPECT_EQ(pair->Publish(7, back1), 0u);
    h = front_header(view1);
    EXPECT_EQ(h.selector, 0u);
    EXPECT_EQ(h.frame.frame_number, 7u);
    EXPECT_EQ(h.frame.width, 64u);
    EXPECT_EQ(h.frame.height, 48u);
    EXPECT_EQ(h.frame.data_end, h.frame.data_start + back1->GetSize());

    auto [free2, back2] = pair->GetBackBuffer(32, 24);
    ASSERT_TRUE(free2 && back2);
    EXPECT_EQ(back2->GetFrame()->opaque, pair->Block2());
    EXPECT_EQ(pair->Publish(8, back2), 1u);
    vl_session_subscriber_back_block_t h2;
    std::memcpy(&h2, view2, sizeof h2);
    EXPECT_EQ(h2.frame.frame_number, 8u);
    EXPECT_EQ(h2.frame.width, 32u);
    EXPECT_GE(h2.frame.data_start, 20u);

    // Block 1 is named again but its frame is still referenced: the producer skips.
    auto busy = pair->GetBackBuffer(64, 48);
    EXPECT_FALSE(busy.first);
    EXPECT_FALSE(busy.second);
    back1 = nullptr;
    auto again = pair->GetBackBuffer(64, 48);
    EXPECT_TRUE(again.first && again.second);
    // This frame must go first, or the next call would report a busy block instead of testing the
    // size.
    again.second = nullptr;
    // Too large for the blocks.
    auto large = pair->GetBackBuffer(128, 96);
    EXPECT_TRUE(large.first);
    EXPECT_FALSE(large.second);
}

TEST(FrontBackBuffer, BothBlocksGoBackWhenThePairAndItsLastLentFrameAreGone)
{
    velmora_test::Recording_Sink log;
    Fixture f;
    auto pair = f.manager->CreateFrontBackBuffer(1, 16, 16);
    ASSERT_TRUE(pair);
    const uint64_t size = av_image_get_buffer_size(AV_PIX_FMT_NV12, 16, 16, 64);
    // Room for each header plus up to 63 bytes of alignment: 32 + 63 = 95 and 20 + 63 = 83. With a
    // size of 1536 the requests are 1631 and 1619.
    EXPECT_EQ(f.memory.requests, (std::vector<uint64_t>{size + 95, size + 83}));
    auto lent = pair->GetBackBuffer(16, 16).second;
    pair = nullptr;
    // The lent frame lies in one block but keeps both alive.
    EXPECT_EQ(f.memory.live(), 2u);
    lent = nullptr;
    EXPECT_EQ(f.memory.live(), 0u);
    const auto lines = log.messages(logging::LogLevel_DEBUG, "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Freed Front/Back Buffer: 0x", 0), 0u);
}

TEST(FrontBackBuffer, PairsWithoutRoomForTheirHeadersOrPicturesAreRefused)
{
    alignas(64) uint8_t b1[512], b2[512];
    auto make = [&](size_t offset1, size_t offset2, uint64_t capacity, int index) {
        return VLFrontBackBuffer::Create(b1, b1 + offset1, capacity, b2, b2 + offset2, capacity, index, 8, 8, [] {});
    };
    // The smallest pair accepted: pixels directly behind the 32-byte and 20-byte headers. These
    // offsets are not multiples of 64, so Create() does not ask for aligned pixels.
    EXPECT_TRUE(make(32, 20, 96, 0));
    EXPECT_FALSE(make(31, 20, 96, 0));
    EXPECT_FALSE(make(32, 19, 96, 0));
    EXPECT_FALSE(make(32, 20, 95, 0));  // 8x8 I420 needs 96 bytes
    // 400 bytes are plenty, so the format index alone causes the refusal.
    EXPECT_FALSE(make(32, 20, 400, 4));
    // Offsets and capacity are fine here; the missing release function is what is refused.
    EXPECT_FALSE(VLFrontBackBuffer::Create(b1, b1 + 64, 256, b2, b2 + 64, 256, 0, 8, 8, nullptr));
}

TEST(FrontBackBuffer, ARefusedPairGivesItsBlocksBackAndSaysSo)
{
    velmora_test::Recording_Sink log;
    Fixture f;
    EXPECT_FALSE(f.manager->CreateFrontBackBuffer(7, 16, 16));
    EXPECT_FALSE(f.manager->CreateFrontBackBuffer(0, 0, 16));
    // Looks at live blocks, not requests: blocks may be taken before the refusal as long as they
    // come back.
    EXPECT_EQ(f.memory.live(), 0u);
    const auto lines = log.messages(logging::LogLevel_ERROR, "");
    EXPECT_EQ(lines, (std::vector<std::string>(2, "Failed to create Front/Back Buffer")));
}

}  // namespace
}  // namespace com::velmora::video
