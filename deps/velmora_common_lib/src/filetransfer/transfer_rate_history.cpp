#include "velmora_common_lib/src/filetransfer/transfer_rate_history.h"

#include <algorithm>
#include <limits>

namespace com::velmora::commonlib {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

Rate_Pair rate_between(const bandwidth::Bandwidth_Pair& newer, const bandwidth::Bandwidth_Pair& older,
                           double seconds) {
    return {static_cast<double>(newer.sent - older.sent) / seconds,
            static_cast<double>(newer.received - older.received) / seconds};
}

}  // namespace

Transfer_Rate_History::Transfer_Rate_History(int64_t now, Transfer_Rate_History* parent)
    : m_start(now), m_parent(parent) {}

void Transfer_Rate_History::advance(int64_t now) {
    if (now < m_start) return;
    const uint64_t second = static_cast<uint64_t>(now - m_start) / kSecond;
    if (second <= m_current) return;
    const uint64_t count = std::min<uint64_t>(second - m_current, kSlots - 1);
    const bandwidth::Bandwidth_Pair total = slot(m_current);
    for (uint64_t s = second - count + 1; s <= second; ++s) slot(s) = total;
    m_current = second;
}

void Transfer_Rate_History::add_bytes(int64_t now, bandwidth::Bandwidth_Pair bytes) {
    advance(now);
    if (m_parent != nullptr) m_parent->add_bytes(now, bytes);
    bandwidth::Bandwidth_Pair& current = slot(m_current);
    current.sent += bytes.sent;
    current.received += bytes.received;
}

Transfer_Rate_Statistics Transfer_Rate_History::snapshot(int64_t now) {
    const int64_t elapsed = now - m_start;
    advance(now);
    Transfer_Rate_Statistics statistics;
    statistics.totals = slot(m_current);
    if (elapsed < 1'000'000) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        statistics.recent_rate = statistics.minute_rate = statistics.overall_rate = {nan, nan};
        return statistics;
    }
    statistics.elapsed_seconds = static_cast<uint64_t>(elapsed) / kSecond;
    statistics.overall_rate =
        rate_between(statistics.totals, {}, static_cast<double>(elapsed / 1'000'000) / 1000.0);
    if (elapsed < 5 * kSecond) {
        statistics.recent_rate = statistics.minute_rate = statistics.overall_rate;
        return statistics;
    }
    const uint64_t seconds = statistics.elapsed_seconds + 1;
    const uint64_t last_complete = m_current - 1;
    const uint64_t k5 = std::min<uint64_t>(seconds, 5);
    const uint64_t k60 = std::min<uint64_t>(seconds, 60);
    statistics.recent_rate = rate_between(slot(last_complete), slot(last_complete - k5), static_cast<double>(k5));
    statistics.minute_rate = rate_between(slot(last_complete), slot(last_complete - k60), static_cast<double>(k60));
    return statistics;
}

}  // namespace com::velmora::commonlib
