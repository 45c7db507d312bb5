// The memory in which captured, decoded and shared frames live: two pools of 64-byte-aligned blocks, one on
// the heap and one whose memory comes from an allocate function of the owner (shared memory that renderers
// map). Blocks are reused best fit and given back after 5 s unused, so frames are written once, published in
// place and never reallocated at frame rate. Also the shared-memory factory of the desktop capturers.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>

#include "velmora_client_lib/velm_video/memory/vl_av_buffer.h"
#include "velmora_client_lib/velm_video/memory/vl_front_back_buffer.h"
#include "webrtc/api/task_queue.h"
#include "webrtc/desktop/desktop_frame.h"

namespace com::velmora::video {

class VLSharedMemory;

struct AllocatedBufferInfo {
    uint8_t* data = nullptr;  // first pixel byte, 64-byte aligned
    uint64_t capacity = 0;    // pixel bytes asked for when the block was made
    void* block = nullptr;    // the block's start: its header
    uint64_t used_bytes = 0;  // from the block start to the end of the pixel bytes
    uint32_t memory_kind = 0;  // kHeap or kShared
    int64_t last_use = 0;     // monotonic µs of creation or last release
    bool free = false;
};

// The six figures of GetStats; bytes count every block of the pool, free ones included.
struct BufferStats {
    uint64_t heap_blocks = 0;
    uint64_t free_heap_blocks = 0;
    uint64_t heap_bytes = 0;
    uint64_t shared_blocks = 0;
    uint64_t free_shared_blocks = 0;
    uint64_t shared_bytes = 0;
};

class BufferManager : public webrtc::SharedMemoryFactory, public std::enable_shared_from_this<BufferManager> {
public:
    static constexpr uint32_t kHeap = 0, kShared = 1;
    static constexpr int64_t kCleanupDelayUs = 5'000'000;

    using Allocate_Function = std::function<void*(uint64_t bytes)>;
    using Free_Function = std::function<void(void* block)>;
    using Clock = std::function<int64_t()>;  // monotonic µs

    // Without an allocate function the shared pool takes its memory from the heap; without a free function
    // shared memory goes back with free(). An empty clock is the monotonic clock.
    static std::shared_ptr<BufferManager> Create(std::shared_ptr<webrtc::TaskQueueBase> task_queue,
                                                 Allocate_Function allocate, Free_Function free, Clock clock = {});
    ~BufferManager() override;
    BufferManager(const BufferManager&) = delete;
    BufferManager& operator=(const BufferManager&) = delete;

    // A frame buffer of the pixel format index over a pooled block (the shared pool when an allocate function
    // was given, else the heap pool); nothing for an invalid index or size, or when memory runs out.
    webrtc::scoped_refptr<VLAVBuffer> CreateBuffer(int pixel_format_index, int width, int height);
    // Wraps a pooled block; the buffer's destruction returns it to its pool.
    webrtc::scoped_refptr<VLAVBuffer> CreateVLVAVBuffer(int av_format, int width, int height,
                                                        AllocatedBufferInfo* block);
    // Shared memory over a heap-pool block.
    std::unique_ptr<webrtc::SharedMemory> CreateSharedMemory(size_t size) override;
    // A front/back pair of two unpooled blocks, given back when the pair goes.
    std::shared_ptr<VLFrontBackBuffer> CreateFrontBackBuffer(int pixel_format_index, int width, int height);
    BufferStats GetStats() const;

private:
    // Tests reach Allocate and Release directly: no buffer releases its block twice on its own.
    friend struct BufferManager_Test_Access;

    struct Pool {
        struct By_Size {
            bool operator()(const AllocatedBufferInfo* a, const AllocatedBufferInfo* b) const
            {
                return a->capacity != b->capacity ? a->capacity < b->capacity : a->block < b->block;
            }
        };
        mutable std::mutex mutex;
        std::list<AllocatedBufferInfo> blocks;  // newest first
        std::set<AllocatedBufferInfo*, By_Size> free_set;
    };

    BufferManager(std::shared_ptr<webrtc::TaskQueueBase> task_queue, Allocate_Function allocate,
                  Free_Function free, Clock clock);
    Pool& pool(uint32_t kind) { return kind == kHeap ? heap_ : shared_; }
    int64_t now() const;
    // With the pool's lock held.
    AllocatedBufferInfo* Allocate(int pixel_format_index, uint64_t capacity, uint32_t kind);
    void Release(AllocatedBufferInfo* block);
    void Trim(uint32_t kind, int64_t now);
    void ScheduleCleanup();
    void RunCleanup();
    void* ObtainShared(uint64_t bytes) const;
    void GiveBackShared(void* block) const;

    std::shared_ptr<webrtc::TaskQueueBase> task_queue_;
    Allocate_Function allocate_;
    Free_Function free_;
    Clock clock_;
    std::mutex cleanup_mutex_;
    bool cleanup_scheduled_ = false;
    Pool heap_;
    Pool shared_;
};

// The shared-memory factory a desktop capturer owns; it keeps the manager alive.
class BufferBackedSharedMemoryFactory : public webrtc::SharedMemoryFactory {
public:
    explicit BufferBackedSharedMemoryFactory(std::shared_ptr<BufferManager> manager) : manager_(std::move(manager)) {}
    std::unique_ptr<webrtc::SharedMemory> CreateSharedMemory(size_t size) override
    {
        return manager_->CreateSharedMemory(size);
    }

private:
    std::shared_ptr<BufferManager> manager_;
};

}  // namespace com::velmora::video
