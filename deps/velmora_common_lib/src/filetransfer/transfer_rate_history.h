// Counts the bytes a file transfer sends and receives, second by second, and turns the counts into speeds:
// the average of the last 5 seconds, of the last 60 seconds and since the start, with the totals. A history
// may have a parent (a transfer's history counts into its server's). Times are monotonic nanoseconds. No
// locking of its own: the owner serialises every call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "velmora_common_lib/src/filetransfer/bandwidth_limit.h"
#include "velmora_common_lib/src/filetransfer/transfer_rate_statistics.h"

namespace com::velmora::commonlib {

class Transfer_Rate_History {
public:
    static constexpr std::size_t kSlots = 64;

    // Second 0 begins at `now`.
    explicit Transfer_Rate_History(int64_t now, Transfer_Rate_History* parent = nullptr);

    // Not owned; null detaches.
    void set_history_parent(Transfer_Rate_History* parent) { m_parent = parent; }
    // Counts (sent, received) at `now`, here and in every ancestor.
    void add_bytes(int64_t now, bandwidth::Bandwidth_Pair bytes);
    // The statistics at `now`. Within the first millisecond (or before the start) the rates are NaN; during
    // the first 5 seconds all three rates are the overall rate; later the recent and minute rates cover
    // complete seconds only.
    Transfer_Rate_Statistics snapshot(int64_t now);

private:
    // Carries the running total into the seconds reached since the last call (at most the last 63).
    void advance(int64_t now);
    bandwidth::Bandwidth_Pair& slot(uint64_t second) { return m_slots[second % kSlots]; }

    int64_t m_start;
    uint64_t m_current = 0;
    // Running totals: the slot of second s holds everything counted up to and including second s.
    std::array<bandwidth::Bandwidth_Pair, kSlots> m_slots{};
    Transfer_Rate_History* m_parent;
};

}  // namespace com::velmora::commonlib
