/*
 * Hands out blocks from two pools, each with its own mutex, and takes them back through a function
 * stored in the buffer that uses the block. Allocate reuses a free block or makes a new one,
 * Release puts it in the free set, and a delayed task trims blocks that stayed there too long. A
 * block in use is in the pool's list but not in its free set, so trimming cannot touch it.
 * Front/back pairs bypass the pools and are freed directly.
 */
#include "velmora_client_lib/velm_video/memory/buffer_manager.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/pixel_formats.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"
#include "velmora_client_lib/velm_video/memory/vl_shared_memory.h"

namespace com::velmora::video {
namespace {

// Rounds down, so the result can lie up to 63 bytes below block + extra; `extra` must cover the
// header plus those 63 bytes. With a block at 0x1010 and an extra of 0x80, 0x1090 becomes 0x1080.
// Rounding down also keeps the pixel bytes inside an allocation of capacity + extra.
uint8_t* aligned_data(void* block, uint32_t extra)
{
    const auto at = reinterpret_cast<uintptr_t>(block) + extra;
    return reinterpret_cast<uint8_t*>(at & ~uintptr_t{63});
}

// Special times for Trim: a `now` of kMaxTime frees every free block, a last use of kMinTime marks
// a block as always due, and the remaining checks keep the subtraction away from the extremes,
// where it would overflow.
constexpr int64_t kMinTime = std::numeric_limits<int64_t>::min();
constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();

}  // namespace

std::shared_ptr<BufferManager> BufferManager::Create(std::shared_ptr<webrtc::TaskQueueBase> task_queue,
                                                     Allocate_Function allocate, Free_Function free, Clock clock)
{
    return std::shared_ptr<BufferManager>(
        new BufferManager(std::move(task_queue), std::move(allocate), std::move(free), std::move(clock)));
}

BufferManager::BufferManager(std::shared_ptr<webrtc::TaskQueueBase> task_queue, Allocate_Function allocate,
                             Free_Function free, Clock clock)
    : task_queue_(std::move(task_queue)), allocate_(std::move(allocate)), free_(std::move(free)),
      clock_(std::move(clock))
{
}

BufferManager::~BufferManager()
{
    // The return functions of pooled buffers own a shared_ptr to the manager, so this does not run
    // while one of them is alive, and no lock is taken.
    for (auto& info : heap_.blocks) std::free(info.block);
    for (auto& info : shared_.blocks) GiveBackShared(info.block);
}

int64_t BufferManager::now() const
{
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void* BufferManager::ObtainShared(uint64_t bytes) const
{
    return allocate_ ? allocate_(bytes) : std::malloc(bytes);
}

void BufferManager::GiveBackShared(void* block) const
{
    if (free_)
        free_(block);
    else
        std::free(block);
}

AllocatedBufferInfo* BufferManager::Allocate(int pixel_format_index, uint64_t capacity, uint32_t kind)
{
    // The block header's offsets are 32-bit.
    if (capacity == 0 || capacity > UINT32_MAX - kPooledBlockExtra) return nullptr;
    Pool& p = pool(kind);
    const AllocatedBufferInfo probe{nullptr, capacity, nullptr};
    // Finds the smallest free block that is large enough: with 1000, 4000 and 8000 free, a request
    // for 3000 gets the 4000 block. It keeps its recorded capacity of 4000, which the ordering of
    // the free set depends on.
    if (auto fit = p.free_set.lower_bound(const_cast<AllocatedBufferInfo*>(&probe)); fit != p.free_set.end()) {
        AllocatedBufferInfo* info = *fit;
        p.free_set.erase(fit);
        info->free = false;
        return info;
    }
    void* block = kind == kHeap ? std::malloc(capacity + kPooledBlockExtra) : ObtainShared(capacity + kPooledBlockExtra);
    if (!block) return nullptr;
    uint8_t* data = aligned_data(block, kPooledBlockExtra);
    const auto offset = static_cast<uint32_t>(data - static_cast<uint8_t*>(block));
    const vl_session_subscriber_pooled_block_t header{
        1, {offset + static_cast<uint32_t>(capacity), offset, 0, 0, 0}, static_cast<uint32_t>(pixel_format_index)};
    std::memcpy(block, &header, sizeof header);
    // A std::list keeps its elements in place, so the pointers held by the free set and by the
    // return functions stay valid as blocks come and go.
    p.blocks.push_front({data, capacity, block, offset + capacity, kind, now(), false});
    ScheduleCleanup();
    return &p.blocks.front();
}

void BufferManager::Release(AllocatedBufferInfo* block)
{
    // A second release of the same block is ignored, so its last use is not renewed.
    if (!block || block->free) return;
    block->free = true;
    block->last_use = now();
    pool(block->memory_kind).free_set.insert(block);
}

void BufferManager::Trim(uint32_t kind, int64_t now)
{
    Pool& p = pool(kind);
    for (auto it = p.free_set.begin(); it != p.free_set.end();) {
        AllocatedBufferInfo* info = *it;
        // Age must exceed the delay: a block last used at 1,000,000 stays at 6,000,000 and goes at
        // 6,000,001.
        const bool goes = now == kMaxTime || info->last_use == kMinTime ||
                          (now != kMinTime && info->last_use != kMaxTime && now - info->last_use > kCleanupDelayUs);
        if (!goes) {
            ++it;
            continue;
        }
        // The set entry goes first and the list element last, because the set orders by the
        // element's fields and the freeing reads its block pointer.
        it = p.free_set.erase(it);
        if (kind == kHeap)
            std::free(info->block);
        else
            GiveBackShared(info->block);
        p.blocks.remove_if([info](const AllocatedBufferInfo& b) { return &b == info; });
    }
}

void BufferManager::ScheduleCleanup()
{
    std::lock_guard lock(cleanup_mutex_);
    if (cleanup_scheduled_ || !task_queue_) return;
    cleanup_scheduled_ = true;
    // The weak pointer keeps a waiting task from prolonging the manager's life. At most one task
    // is pending at a time; without a task queue, free blocks stay until destruction.
    task_queue_->PostDelayedTask(
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->RunCleanup();
        },
        webrtc::TimeDelta::Micros(kCleanupDelayUs));
}

void BufferManager::RunCleanup()
{
    const int64_t t = now();
    {
        std::lock_guard lock(heap_.mutex);
        Trim(kHeap, t);
    }
    {
        std::lock_guard lock(shared_.mutex);
        Trim(kShared, t);
    }
    {
        std::lock_guard lock(cleanup_mutex_);
        cleanup_scheduled_ = false;
    }
    // Runs after cleanup_mutex_ is released, since ScheduleCleanup locks it again. The task thus
    // repeats, and a block released 4 s before one run goes at the next, about 9 s old.
    ScheduleCleanup();
}

webrtc::scoped_refptr<VLAVBuffer> BufferManager::CreateBuffer(int pixel_format_index, int width, int height)
{
    if (width <= 0 || height <= 0) return nullptr;
    const uint32_t kind = allocate_ ? kShared : kHeap;
    const int av_format = codec::pixel_format_to_av(pixel_format_index);
    if (av_format < 0) return nullptr;
    const int capacity = codec::pixel_format_buffer_size(pixel_format_index, width, height, 64);
    if (capacity <= 0) return nullptr;
    AllocatedBufferInfo* block;
    {
        // The lock ends before the block is wrapped, because a failed wrap returns the block under
        // this same mutex.
        std::lock_guard lock(pool(kind).mutex);
        block = Allocate(pixel_format_index, static_cast<uint64_t>(capacity), kind);
    }
    return CreateVLVAVBuffer(av_format, width, height, block);
}

webrtc::scoped_refptr<VLAVBuffer> BufferManager::CreateVLVAVBuffer(int av_format, int width, int height,
                                                                   AllocatedBufferInfo* block)
{
    if (!block) return nullptr;
    auto give_back = [self = shared_from_this(), block] {
        std::lock_guard lock(self->pool(block->memory_kind).mutex);
        self->Release(block);
    };
    auto buffer = VLAVBuffer::Create(block->block, block->data, block->capacity, av_format, width, height, give_back);
    if (!buffer) give_back();
    return buffer;
}

std::unique_ptr<webrtc::SharedMemory> BufferManager::CreateSharedMemory(size_t size)
{
    AllocatedBufferInfo* block;
    {
        std::lock_guard lock(heap_.mutex);
        // The size is checked in Allocate: 0 or too large a size gives no block. A reused block
        // may be larger, but the caller is told only the size asked for.
        block = Allocate(0, size, kHeap);
    }
    if (!block) return nullptr;
    return std::make_unique<VLSharedMemory>(block->data, size, [self = shared_from_this(), block] {
        std::lock_guard lock(self->heap_.mutex);
        self->Release(block);
    });
}

std::shared_ptr<VLFrontBackBuffer> BufferManager::CreateFrontBackBuffer(int pixel_format_index, int width,
                                                                        int height)
{
    const int size = codec::pixel_format_buffer_size(pixel_format_index, width, height, 64);
    void* block1 = nullptr;
    void* block2 = nullptr;
    // Either allocation can fail alone, so both blocks are checked for null one by one wherever
    // they are used or freed.
    if (size > 0) {
        block1 = ObtainShared(static_cast<uint64_t>(size) + kFrontBlockExtra);
        block2 = ObtainShared(static_cast<uint64_t>(size) + kBackBlockExtra);
    }
    auto give_back = [this](void* b1, void* b2) {
        if (b1) GiveBackShared(b1);
        if (b2) GiveBackShared(b2);
    };
    const uint64_t capacity = size > 0 ? static_cast<uint64_t>(size) : 0;
    auto pair = VLFrontBackBuffer::Create(
        block1, block1 ? aligned_data(block1, kFrontBlockExtra) : nullptr, capacity, block2,
        block2 ? aligned_data(block2, kBackBlockExtra) : nullptr, capacity, pixel_format_index, width, height,
        [self = shared_from_this(), block1, block2] {
            if (block1) self->GiveBackShared(block1);
            if (block2) self->GiveBackShared(block2);
            std::ostringstream line;
            line << "Freed Front/Back Buffer: " << block1 << ' ' << block2;
            logging::logMessage(line.str(), logging::LogLevel_DEBUG, "", 0);
        });
    if (!pair) {
        give_back(block1, block2);
        logging::logMessage("Failed to create Front/Back Buffer", logging::LogLevel_ERROR, "", 0);
    }
    return pair;
}

BufferStats BufferManager::GetStats() const
{
    BufferStats stats;
    auto count = [](const Pool& p, uint64_t& blocks, uint64_t& free_blocks, uint64_t& bytes) {
        // Each pool is locked in turn, so the heap and shared figures may come from slightly
        // different moments.
        std::lock_guard lock(p.mutex);
        blocks = p.blocks.size();
        free_blocks = p.free_set.size();
        for (const auto& info : p.blocks) bytes += info.used_bytes;
    };
    count(heap_, stats.heap_blocks, stats.free_heap_blocks, stats.heap_bytes);
    count(shared_, stats.shared_blocks, stats.free_shared_blocks, stats.shared_bytes);
    return stats;
}

}  // namespace com::velmora::video
