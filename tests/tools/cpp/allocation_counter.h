// Counts the heap allocations made by a piece of code, through the AddressSanitizer runtime's allocator hooks.
// Other builds cannot count: allocation_counting_available() is false there and tests that need it skip.
#pragma once

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_HAVE_MALLOC_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_HAVE_MALLOC_HOOKS 1
#endif
#endif
#if defined(VELMORA_HAVE_MALLOC_HOOKS)
// From the sanitizer runtime's allocator interface (gcc ships the runtime but not this header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace velmora_test {

namespace allocation_detail {
inline std::atomic<bool> counting{false};
inline std::atomic<int> allocations{0};
inline void on_malloc(const volatile void*, size_t) {
    if (counting.load()) allocations.fetch_add(1);
}
inline void on_free(const volatile void*) {}
}  // namespace allocation_detail

// The number of allocations (on any thread) while `work` runs.
template <class Work>
int count_allocations(Work&& work) {
    allocation_detail::allocations = 0;
    allocation_detail::counting = true;
    work();
    allocation_detail::counting = false;
    return allocation_detail::allocations.load();
}

// True when the hooks are installed and see an allocation, so that a count of zero proves something.
inline bool allocation_counting_available() {
#if defined(VELMORA_HAVE_MALLOC_HOOKS)
    static const bool works =
        __sanitizer_install_malloc_and_free_hooks(allocation_detail::on_malloc, allocation_detail::on_free) != 0 &&
        count_allocations([] { delete new volatile int(1); }) > 0;
    return works;
#else
    return false;
#endif
}

}  // namespace velmora_test
