// Memory that dies on a real-time mixing thread must not be freed there. Blocks that lose their last
// reference are parked in a Release_Pool instead and deleted later, in one go, by a housekeeping thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

#include <boost/intrusive_ptr.hpp>

namespace com::velmora {

class Release_Pool {
public:
    // Everything a pool holds; destroyed through the virtual destructor by drain().
    struct LinkedListBase {
        virtual ~LinkedListBase() = default;
        LinkedListBase* next = nullptr;
    };

    // A reference-counted value that returns to its pool, not to the allocator, when the last
    // intrusive pointer to it goes.
    template <typename T>
    struct intrusive_ptr_block final : LinkedListBase {
        template <typename... Args>
        explicit intrusive_ptr_block(Release_Pool& owner, Args&&... args)
            : pool(&owner), value(std::forward<Args>(args)...)
        {
        }
        std::atomic<int32_t> count{0};
        Release_Pool* pool;
        T value;
    };

    template <typename T>
    using Ptr = boost::intrusive_ptr<intrusive_ptr_block<T>>;

    Release_Pool() = default;
    // Drains what is left.
    ~Release_Pool();
    Release_Pool(const Release_Pool&) = delete;
    Release_Pool& operator=(const Release_Pool&) = delete;

    // The process-wide pool: made on first use; at process exit it drains and logs "pool dtor" at debug
    // level.
    static Release_Pool& instance();

    // A new block of this pool holding T(args...), with one reference.
    template <typename T, typename... Args>
    Ptr<T> make(Args&&... args)
    {
        return Ptr<T>(new intrusive_ptr_block<T>(*this, std::forward<Args>(args)...));
    }

    // Parks a block whose last reference dropped; frees nothing. Any thread.
    void release(LinkedListBase* block);

    // Deletes every parked block, outside the pool's lock; returns how many. Called by the playback thread.
    size_t drain();

    // Blocks parked now.
    size_t pending() const;

private:
    mutable std::mutex m_mutex;
    LinkedListBase* m_head = nullptr;
    size_t m_count = 0;
};

template <typename T>
void intrusive_ptr_add_ref(Release_Pool::intrusive_ptr_block<T>* block)
{
    block->count.fetch_add(1, std::memory_order_relaxed);
}

template <typename T>
void intrusive_ptr_release(Release_Pool::intrusive_ptr_block<T>* block)
{
    if (block->count.fetch_sub(1, std::memory_order_acq_rel) == 1) block->pool->release(block);
}

}  // namespace com::velmora
