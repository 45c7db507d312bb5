// Waits (bounded) for a condition that another thread makes true: polls every millisecond for up to `ms`.
#pragma once

#include <chrono>
#include <thread>

namespace velmora_test {

template <typename Predicate>
bool eventually(Predicate predicate, int ms = 3000)
{
    for (int i = 0; i < ms; ++i) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return predicate();
}

}  // namespace velmora_test
