// A shared mutex for data read on many threads at once and changed rarely. A plain shared mutex keeps its
// reader count in one cache line, which every reader writes: threads that only read still queue behind each
// other's cache-line transfers. Here each thread reads through one of several shards, each on its own cache
// line; a writer takes every shard, always in the same order.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <shared_mutex>

namespace com::velmora::clientlib {

class Read_Mostly_Mutex {
public:
    Read_Mostly_Mutex() = default;
    Read_Mostly_Mutex(const Read_Mostly_Mutex&) = delete;
    Read_Mostly_Mutex& operator=(const Read_Mostly_Mutex&) = delete;

    void lock() {
        for (Shard& shard : m_shards) shard.mutex.lock();
    }
    bool try_lock() {
        for (size_t i = 0; i < kShards; ++i) {
            if (m_shards[i].mutex.try_lock()) continue;
            while (i > 0) m_shards[--i].mutex.unlock();
            return false;
        }
        return true;
    }
    void unlock() {
        for (size_t i = kShards; i > 0; --i) m_shards[i - 1].mutex.unlock();
    }

    // A thread always uses the same shard, so it releases the one it took.
    void lock_shared() { m_shards[threadShard()].mutex.lock_shared(); }
    bool try_lock_shared() { return m_shards[threadShard()].mutex.try_lock_shared(); }
    void unlock_shared() { m_shards[threadShard()].mutex.unlock_shared(); }

private:
    static constexpr size_t kShards = 16;
    struct alignas(64) Shard {
        std::shared_mutex mutex;
    };

    // Threads are dealt shards in turn, so up to kShards reading threads never share one.
    static size_t threadShard() {
        static std::atomic<size_t> next{0};
        thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
        return shard;
    }

    std::array<Shard, kShards> m_shards;
};

}  // namespace com::velmora::clientlib
