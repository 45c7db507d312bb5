/*
 * Drives BufferManager's shared and heap pools with memfd blocks, a clock the test moves and a
 * task queue that runs on request, so ageing needs no real waiting. Most tests take buffers
 * through the manager and drop the last reference, which puts the block on a free list. They then
 * read the effect from GetStats(), from the allocator's requests and frees, or through a second
 * mapping of the block. Ageing takes two steps in a fixed order: the clock moves first, then the
 * posted cleanup runs and sees the new time.
 */
#include "velmora_client_lib/velm_video/memory/buffer_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "shared_memory_fixture.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"

namespace com::velmora::video {

// A buffer gives its block back once; these reach the pool's own steps to give one back twice.
struct BufferManager_Test_Access {
    // Holds the pool's mutex across the call, as release() does. These two go past the buffer
    // objects, so a block got here is not released when the pointer goes out of scope.
    static AllocatedBufferInfo* allocate(BufferManager& manager, uint64_t capacity)
    {
        std::lock_guard lock(manager.shared_.mutex);
        return manager.Allocate(0, capacity, BufferManager::kShared);
    }
    static void release(BufferManager& manager, AllocatedBufferInfo* block)
    {
        std::lock_guard lock(manager.shared_.mutex);
        manager.Release(block);
    }
};

namespace {

using test::Manual_Queue;
using test::Memfd_Allocator;

// The allocator's functions and the clock capture addresses inside the fixture, so it must stay
// where it was built. With `shared` false the manager gets null functions and its buffers come
// from the heap.
struct Pool_Fixture {
    explicit Pool_Fixture(bool shared = true)
        : queue(std::make_shared<Manual_Queue>()),
          manager(BufferManager::Create(queue, shared ? memory.allocate_function() : nullptr,
                                        shared ? memory.free_function() : nullptr, [this] { return now; }))
    {
    }
    // Moves the clock and runs the cleanup that was due.
    void pass_and_clean(int64_t us)
    {
        now += us;
        // A cleanup that posts itself again waits for the next call, so each call runs one round.
        queue->run_posted();
    }

    Memfd_Allocator memory;  // outlives the manager, which gives its blocks back at destruction
    int64_t now = 1'000'000;
    std::shared_ptr<Manual_Queue> queue;
    // Declared last: it is built from the queue, and it is destroyed first, while the queue, the
    // clock and the allocator it uses still exist.
    std::shared_ptr<BufferManager> manager;
};

void* block_of(const webrtc::scoped_refptr<VLAVBuffer>& buffer)
{
    // The frame's opaque pointer is the start of the block, where the header lies; data[0] is the
    // later, aligned start of the pixels.
    return buffer->GetFrame()->opaque;
}

TEST(BufferPoolReuse, AReleasedBlockIsReusedWithinFiveSecondsAndGivenBackAfter)
{
    Pool_Fixture f;
    // The buffer is a temporary, so its block is already free after this line; the address is kept
    // for comparison and not read through.
    void* first = block_of(f.manager->CreateBuffer(0, 320, 240));
    ASSERT_EQ(f.queue->delays, (std::vector<int64_t>{5'000'000}));

    f.pass_and_clean(5'000'000);  // exactly 5 s unused: kept
    auto again = f.manager->CreateBuffer(0, 320, 240);
    EXPECT_EQ(block_of(again), first);
    EXPECT_EQ(f.memory.requests.size(), 1u);
    // Releasing again restarts the unused time at 6,000,000. The next cleanup runs at 11,000,001,
    // an age of 5,000,001 us, one past the limit.
    again = nullptr;

    f.pass_and_clean(5'000'001);  // the cleanup keeps running every 5 s
    EXPECT_EQ(f.memory.frees, 1);
    EXPECT_EQ(f.manager->GetStats().shared_blocks, 0u);
    auto fresh = f.manager->CreateBuffer(0, 320, 240);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(f.memory.requests.size(), 2u);
}

TEST(BufferPoolReuse, TheSmallestFreeBlockThatFitsIsTaken)
{
    Pool_Fixture f;
    // The three are held together so that none reuses another's block, and all become free at the
    // closing brace. For 100 bytes the 80 block is too small, and 120 is a closer fit than 200.
    void* data120 = nullptr;
    {
        auto a = f.manager->CreateSharedMemory(80);
        auto b = f.manager->CreateSharedMemory(120);
        auto c = f.manager->CreateSharedMemory(200);
        data120 = b->data();
    }
    auto fit = f.manager->CreateSharedMemory(100);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->data(), data120);
    // The size is the one asked for, not the 120 bytes the reused block can hold.
    EXPECT_EQ(fit->size(), 100u);
    EXPECT_EQ(fit->handle(), webrtc::SharedMemory::kInvalidHandle);
    EXPECT_EQ(f.manager->GetStats().free_heap_blocks, 2u);
}

TEST(BufferPoolReuse, ASecondReleaseOfAFreeBlockChangesNothing)
{
    using Access = BufferManager_Test_Access;
    Pool_Fixture f;
    // Times in this part: released at 1,000,000 and again at 4,000,000, cleaned at 6,000,001.
    // Counted from the first release the block is 5,000,001 us old and goes; counted from the
    // second it would be 2,000,001 and stay.
    AllocatedBufferInfo* aging = Access::allocate(*f.manager, 1000);
    ASSERT_TRUE(aging);
    Access::release(*f.manager, aging);
    f.now += 3'000'000;
    Access::release(*f.manager, aging);  // its unused time still counts from the first release
    EXPECT_EQ(f.manager->GetStats().free_shared_blocks, 1u);
    f.pass_and_clean(2'000'001);
    EXPECT_EQ(f.memory.frees, 1);
    EXPECT_EQ(f.manager->GetStats().shared_blocks, 0u);

    // Released twice, a block is on the free list once: two allocations get it and a new one.
    AllocatedBufferInfo* twice = Access::allocate(*f.manager, 1000);
    ASSERT_TRUE(twice);
    Access::release(*f.manager, twice);
    Access::release(*f.manager, twice);
    EXPECT_EQ(f.manager->GetStats().free_shared_blocks, 1u);
    AllocatedBufferInfo* first = Access::allocate(*f.manager, 1000);
    AllocatedBufferInfo* second = Access::allocate(*f.manager, 1000);
    EXPECT_EQ(first, twice);
    ASSERT_TRUE(second);
    EXPECT_NE(second->block, first->block);
    // One request for the aged block, one for `twice` and one for `second`; `first` was served
    // from the free list.
    EXPECT_EQ(f.memory.requests.size(), 3u);
    const auto stats = f.manager->GetStats();
    EXPECT_EQ(stats.shared_blocks, 2u);
    EXPECT_EQ(stats.free_shared_blocks, 0u);
}

TEST(BufferPoolCreate, InvalidFormatsAndSizesGiveNothing)
{
    Pool_Fixture f;
    // Indexes 4 and -1 lie just outside the formats 0 to 3; the other rows have a zero or negative
    // side.
    const struct {
        int index, width, height;
    } rows[] = {{4, 16, 16}, {-1, 16, 16}, {0, 0, 16}, {0, 16, 0}, {3, -2, 16}};
    for (const auto& r : rows) EXPECT_FALSE(f.manager->CreateBuffer(r.index, r.width, r.height)) << r.index;
    // The refusal comes before the allocator is asked, so there is no block to give back.
    EXPECT_TRUE(f.memory.requests.empty());
    EXPECT_FALSE(f.manager->CreateSharedMemory(0));
}

TEST(BufferPoolCreate, WithoutAnAllocateFunctionBlocksComeFromAndReturnToTheHeapPool)
{
    Pool_Fixture f(false);
    auto buffer = f.manager->CreateBuffer(1, 64, 64);
    ASSERT_TRUE(buffer);
    auto stats = f.manager->GetStats();
    EXPECT_EQ(stats.heap_blocks, 1u);
    EXPECT_EQ(stats.free_heap_blocks, 0u);
    EXPECT_EQ(stats.shared_blocks, 0u);
    buffer = nullptr;
    EXPECT_EQ(f.manager->GetStats().free_heap_blocks, 1u);
}

// The header a renderer reads through its own mapping, and where the pixels start.
TEST(BufferPoolLayout, BlocksCarryTheirHeaderAndAlignedPixelsSeenThroughASecondMapping)
{
    Pool_Fixture f;
    const struct {
        int index, width, height;
    } rows[] = {{0, 1280, 720}, {1, 33, 17}, {2, 5, 3}, {3, 1921, 1081}};
    std::vector<webrtc::scoped_refptr<VLAVBuffer>> held;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.index);
        const int av = std::vector<int>{0, 23, 27, 28}[r.index];
        // The capacity counts rows rounded up to 64 bytes, though the frame's rows are packed. For
        // NV12 at 33x17 that is 64*17 + 64*9 = 1664 bytes, while the packed planes fill 33*17 +
        // 34*9 = 867.
        const int capacity = av_image_get_buffer_size(static_cast<AVPixelFormat>(av), r.width, r.height, 64);
        auto buffer = f.manager->CreateBuffer(r.index, r.width, r.height);
        ASSERT_TRUE(buffer);
        // 91 is the 28-byte header plus at most 63 bytes of padding to reach a 64-byte boundary.
        EXPECT_EQ(f.memory.requests.back(), static_cast<uint64_t>(capacity) + 91);
        EXPECT_EQ(buffer->GetSize(), static_cast<uint64_t>(capacity));
        const auto* block = static_cast<uint8_t*>(block_of(buffer));
        const uint8_t* data = buffer->GetFrame()->data[0];
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 64, 0u);
        EXPECT_GE(data - block, 28);
        EXPECT_LE(data - block, 91);
        EXPECT_EQ(buffer->GetFrame()->format, av);
        EXPECT_EQ(buffer->GetFrame()->linesize[0], r.index >= 2 ? 4 * r.width : r.width);

        vl_session_subscriber_pooled_block_t header;
        // Reading through another mapping shows that the header is in the shared pages themselves,
        // as another process would see it.
        std::memcpy(&header, f.memory.second_view(const_cast<uint8_t*>(block)), sizeof header);
        EXPECT_EQ(header.version, 1u);
        EXPECT_EQ(header.frame.data_start, static_cast<uint32_t>(data - block));
        EXPECT_EQ(header.frame.data_end, header.frame.data_start + static_cast<uint32_t>(capacity));
        EXPECT_EQ(header.frame.frame_number, 0u);
        EXPECT_EQ(header.frame.width, 0u);
        EXPECT_EQ(header.pixel_format, static_cast<uint32_t>(r.index));
        // Keeps the block in use. Otherwise a later, smaller picture could take the free 1280x720
        // block, and requests.back() would not be its own request.
        held.push_back(buffer);
    }
}

TEST(BufferPoolStats, CountBlocksFreeBlocksAndBytesOfEachPool)
{
    Pool_Fixture f;
    // Bytes from the block start to the end of the pixel capacity; padding left over behind it is
    // not counted.
    auto used = [](const webrtc::scoped_refptr<VLAVBuffer>& b) {
        return static_cast<uint64_t>(b->GetFrame()->data[0] - static_cast<uint8_t*>(block_of(b))) + b->GetSize();
    };
    auto in_use = f.manager->CreateBuffer(2, 250, 1);  // 1000 pixel bytes
    auto released = f.manager->CreateBuffer(2, 250, 1);
    // Measured before the release, because the frame is needed to find the data offset. The
    // released block still counts in shared_blocks and shared_bytes.
    const uint64_t bytes = used(in_use) + used(released);
    released = nullptr;
    auto heap = f.manager->CreateSharedMemory(10);
    const auto stats = f.manager->GetStats();
    EXPECT_EQ(stats.shared_blocks, 2u);
    EXPECT_EQ(stats.free_shared_blocks, 1u);
    EXPECT_EQ(stats.shared_bytes, bytes);
    EXPECT_EQ(stats.heap_blocks, 1u);
    EXPECT_EQ(stats.free_heap_blocks, 0u);
    EXPECT_GE(stats.heap_bytes, 28u + 10u);  // the data offset of a block lies between 28 and 91
    EXPECT_LE(stats.heap_bytes, 91u + 10u);
}

TEST(BufferPoolLifetime, OutstandingBuffersKeepTheManagerAndAPendingCleanupOutlivesIt)
{
    Pool_Fixture f;
    auto buffer = f.manager->CreateBuffer(0, 16, 16);
    // The factory is a temporary, so the memory must work without it. It lies in the heap pool,
    // which live() does not see: the 1 below is the buffer's block.
    auto memory = BufferBackedSharedMemoryFactory(f.manager).CreateSharedMemory(64);
    f.manager = nullptr;
    EXPECT_EQ(f.memory.live(), 1u);
    buffer = nullptr;
    memory = nullptr;
    EXPECT_EQ(f.memory.live(), 0u);  // the last reference gave every block back
    f.pass_and_clean(10'000'000);    // the cleanup posted earlier finds no manager
    // With the manager gone the cleanup does not post itself again.
    EXPECT_TRUE(f.queue->tasks.empty());
}

TEST(BufferPoolLifetime, BuffersMayBeReleasedOnOtherThreads)
{
    // Formats, widths and sizes vary with i, so the threads compete for blocks of different sizes.
    // Each pair is released at the end of its iteration.
    Pool_Fixture f;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto b = f.manager->CreateBuffer(i % 4, 32 + i % 3, 32);
                auto m = f.manager->CreateSharedMemory(256 + i % 5);
                ASSERT_TRUE(b && m);
            }
        });
    // All threads must have ended before the counts are read, or blocks still in use would break
    // the equalities.
    for (auto& t : threads) t.join();
    const auto stats = f.manager->GetStats();
    EXPECT_EQ(stats.free_shared_blocks, stats.shared_blocks);
    EXPECT_EQ(stats.free_heap_blocks, stats.heap_blocks);
}

}  // namespace
}  // namespace com::velmora::video
