/*
 * Average rates come from counter differences between two entries of a fixed-length deque with the
 * newest sample at the front. addSample rotates the deque, and each rate getter picks an older
 * entry or the start sample and hands its counters to computeRate, which takes the end time from
 * the front entry. No lock is taken here, so threads that share an object must serialize their
 * calls.
 */
#include "velmora_common_lib/src/bandwidthcalculator.h"

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/error_codes.h"

namespace com::velmora {

// Spanning `seconds` intervals takes one sample more than that. Because the history is prefilled,
// a span reaching past the recorded samples lands on a copy of the start sample: with 3 samples
// recorded, getReceivedRate(10) averages since the start.
BandwidthCalculator::BandwidthCalculator(uint32_t seconds, uint64_t time, uint64_t received, uint64_t sent)
    : m_maxHistoryLog(seconds + 1), m_history(seconds + 1, Sample{time, received, sent}), m_start{time, received, sent}
{
}

void BandwidthCalculator::addSample(uint64_t now, uint64_t received, uint64_t sent, bool force)
{
    // With the newest sample at 5000, an unforced call at 5999 is ignored and one at 6000 is
    // recorded. Forced samples may lie closer together, so a timeSpan counts samples, not exact
    // seconds.
    if (!force && now < m_history.front().time + 1000) return;
    m_history.pop_back();
    m_history.push_front(Sample{now, received, sent});
}

bool BandwidthCalculator::isSampleDue(uint64_t now) const { return now >= m_history.front().time + 1000; }

float BandwidthCalculator::getReceivedRate(uint32_t timeSpan) const
{
    VL_ASSERT(timeSpan >= 1 && timeSpan < m_maxHistoryLog, "BWCalc");
    const Sample& from = m_history[timeSpan];
    return computeRate(from.received, m_history.front().received, from.time);
}

float BandwidthCalculator::getSentRate(uint32_t timeSpan) const
{
    VL_ASSERT(timeSpan >= 1 && timeSpan < m_maxHistoryLog, "BWCalc");
    const Sample& from = m_history[timeSpan];
    return computeRate(from.sent, m_history.front().sent, from.time);
}

float BandwidthCalculator::computeRate(uint64_t fromBytes, uint64_t toBytes, uint64_t fromTime) const
{
    const uint64_t newest = m_history.front().time;
    // Returning here keeps the unsigned subtraction below from wrapping and the divisor from being
    // zero.
    if (newest <= fromTime) return 0.0f;
    VL_ASSERT(toBytes >= fromBytes, "BWCalc");
    // 3000 bytes over 1500 ms give 3000 * 1000 / 1500 = 2000 bytes per second.
    return static_cast<float>(toBytes - fromBytes) * 1000.0f / static_cast<float>(newest - fromTime);
}

float BandwidthCalculator::getReceivedRateSinceStart() const
{
    return computeRate(m_start.received, m_history.front().received, m_start.time);
}

float BandwidthCalculator::getSentRateSinceStart() const
{
    return computeRate(m_start.sent, m_history.front().sent, m_start.time);
}

uint64_t BandwidthCalculator::getTimeSinceStart() const
{
    const uint64_t newest = m_history.front().time;
    return newest > m_start.time ? newest - m_start.time : 0;
}

unsigned int BandwidthCalculator::rebaseStartCounters(uint64_t received, uint64_t sent)
{
    // All or nothing: a history that already holds later counters would give negative rates if only part
    // of it moved.
    for (const Sample& sample : m_history)
        if (sample.received != m_start.received || sample.sent != m_start.sent) return ERROR_parameter_invalid;
    // Only the counters move; sample times stay, so getTimeSinceStart is unaffected.
    for (Sample& sample : m_history) {
        sample.received = received;
        sample.sent = sent;
    }
    m_start.received = received;
    m_start.sent = sent;
    return ERROR_ok;
}

}  // namespace com::velmora
