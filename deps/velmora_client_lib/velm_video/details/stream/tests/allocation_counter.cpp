#include "allocation_counter.h"

#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "velmlog/src/lib/log.h"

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

void ExpectLineMadeOnlyWhenWritten(int32_t dropped, int32_t written, size_t text_bytes,
                                   const std::function<std::function<void()>()>& prepare)
{
    using namespace com::velmora::logging;
    for (const int32_t level : {dropped, written}) {
        SCOPED_TRACE(level);
        setLogLevel(level);
        const std::function<void()> deliver = prepare();
        const size_t bytes = BytesAllocatedDuring(deliver);
        if (level == written)
            EXPECT_GE(bytes, text_bytes);
        else
            EXPECT_LT(bytes, text_bytes / 4);
    }
    setLogLevel(LogLevel_DEVEL);
}

}  // namespace stream_test

// Every replaceable form of new and delete is defined here, not only the plain ones: the sanitizer runtime
// brings its own nothrow and array forms, so a block from its nothrow new (std::get_temporary_buffer's, under
// std::stable_sort) would otherwise reach this free() and be reported as a mismatch.
void* operator new(size_t size)
{
    if (t_counting) t_counted += size;
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

void* operator new[](size_t size)
{
    return ::operator new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    if (t_counting) t_counted += size;
    return std::malloc(size ? size : 1);
}

void* operator new[](size_t size, const std::nothrow_t& tag) noexcept
{
    return ::operator new(size, tag);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block, size_t) noexcept
{
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
