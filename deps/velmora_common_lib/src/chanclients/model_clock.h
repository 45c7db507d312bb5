// The monotonic clock of the channel model (empty-since times, activity times, the hold-back of deleted
// client ids). Tests hand in their own clock so that minutes pass in no time.
#pragma once

#include <cstdint>

namespace com::velmora {

class Model_Clock {
public:
    virtual ~Model_Clock() = default;
    // Monotonic time in nanoseconds.
    virtual uint64_t nowNs() const;
    // nowNs() divided by 1,000,000 (truncated).
    uint64_t nowMs() const { return nowNs() / 1000000u; }

    // The process's steady clock; lives until exit.
    static const Model_Clock& steady();
};

}  // namespace com::velmora
