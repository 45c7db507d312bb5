#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_counting = false;
thread_local size_t t_counted = 0;

}  // namespace

namespace stream_test {

size_t BytesAllocatedDuring(const std::function<void()>& run)
{
    t_counted = 0;
    t_counting = true;
    run();
    t_counting = false;
    return t_counted;
}

}  // namespace stream_test

// The forms of new and delete the others are built on; the array, sized and nothrow ones call these.
void* operator new(size_t size)
{
    if (t_counting) t_counted += size;
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, size_t) noexcept
{
    std::free(block);
}
