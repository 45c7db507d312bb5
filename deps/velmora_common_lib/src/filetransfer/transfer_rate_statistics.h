// The transfer speeds and totals that a transfer's (or a server connection's) rate history reports at one
// moment: sent and received bytes per second over the last 5 s, the last 60 s and since the start, the byte
// totals and the whole seconds since the start.
#pragma once

#include <cstdint>

namespace com::velmora::commonlib {

// Two byte counts, sent first and received second; the bandwidth limits use it for bytes per second too.
struct Bandwidth_Pair {
    uint64_t sent = 0;
    uint64_t received = 0;
    bool operator==(const Bandwidth_Pair&) const = default;
};

// Two rates in bytes per second: sent first, received second. NaN while the history is younger than 1 ms.
struct Rate_Pair {
    double sent = 0.0;
    double received = 0.0;
};

struct Transfer_Rate_Statistics {
    Rate_Pair recent_rate;   // the last 5 complete seconds
    Rate_Pair minute_rate;   // the last 60 complete seconds
    Rate_Pair overall_rate;  // since the start
    Bandwidth_Pair totals;
    uint64_t elapsed_seconds = 0;
};

}  // namespace com::velmora::commonlib
