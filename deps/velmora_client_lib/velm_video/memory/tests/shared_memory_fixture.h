// Test stand-ins for what owns the frame memory in the program: an allocator of memfd-backed shared memory
// (each block can be mapped a second time, as a renderer maps it), a hand-moved clock and a task queue whose
// delayed tasks run when the test says so.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "webrtc/api/task_queue.h"

namespace com::velmora::video::test {

class Memfd_Allocator {
public:
    ~Memfd_Allocator()
    {
        for (auto& [view, size] : views_) munmap(view, size);
        for (auto& [block, b] : blocks_) {
            munmap(block, b.size);
            close(b.fd);
        }
    }

    void* allocate(uint64_t bytes)
    {
        std::lock_guard lock(mutex_);
        requests.push_back(bytes);
        const int fd = memfd_create("velmora-frame-test", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) return nullptr;
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (block == MAP_FAILED) return nullptr;
        blocks_[block] = {fd, bytes};
        return block;
    }

    void free(void* block)
    {
        std::lock_guard lock(mutex_);
        auto it = blocks_.find(block);
        if (it == blocks_.end()) return;
        munmap(block, it->second.size);
        close(it->second.fd);
        blocks_.erase(it);
        ++frees;
    }

    // A second mapping of a live block, read-only, like the renderer's.
    const uint8_t* second_view(void* block)
    {
        std::lock_guard lock(mutex_);
        const auto& b = blocks_.at(block);
        void* view = mmap(nullptr, b.size, PROT_READ, MAP_SHARED, b.fd, 0);
        if (view == MAP_FAILED) return nullptr;
        views_.emplace_back(view, b.size);
        return static_cast<const uint8_t*>(view);
    }

    size_t live() const
    {
        std::lock_guard lock(mutex_);
        return blocks_.size();
    }

    std::function<void*(uint64_t)> allocate_function() { return [this](uint64_t n) { return allocate(n); }; }
    std::function<void(void*)> free_function() { return [this](void* b) { free(b); }; }

    std::vector<uint64_t> requests;
    int frees = 0;

private:
    struct Block {
        int fd;
        uint64_t size;
    };
    mutable std::mutex mutex_;
    std::map<void*, Block> blocks_;
    std::vector<std::pair<void*, size_t>> views_;
};

// Delayed tasks wait until run_posted(); the test owns the queue.
class Manual_Queue : public webrtc::TaskQueueBase {
public:
    ~Manual_Queue() override = default;
    void Delete() override {}
    void PostTask(std::function<void()> task) override { PostDelayedTask(std::move(task), webrtc::TimeDelta::Zero()); }
    void PostDelayedTask(std::function<void()> task, webrtc::TimeDelta delay) override
    {
        tasks.push_back(std::move(task));
        delays.push_back(delay.us());
    }
    // Runs the tasks posted so far (not those they post).
    void run_posted()
    {
        auto now = std::move(tasks);
        tasks.clear();
        for (auto& t : now) t();
    }

    std::vector<std::function<void()>> tasks;
    std::vector<int64_t> delays;
};

}  // namespace com::velmora::video::test
