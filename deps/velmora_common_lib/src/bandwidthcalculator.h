// A fixed-length history of two ever-growing byte counters (received, sent) of one traffic kind, sampled at
// most once a second, that answers average rates in bytes per second over the last few samples.
#pragma once

#include <cstdint>
#include <deque>

namespace com::velmora {

class BandwidthCalculator {
public:
    struct Sample {
        uint64_t time = 0;      // monotonic ms
        uint64_t received = 0;  // cumulative bytes received
        uint64_t sent = 0;      // cumulative bytes sent
    };

    // A history for `seconds` seconds: seconds + 1 copies of {time, received, sent}, which is also the start
    // sample.
    BandwidthCalculator(uint32_t seconds, uint64_t time, uint64_t received, uint64_t sent);

    // Records {now, received, sent} at the front and drops the oldest sample, unless `force` is false and
    // less than 1000 ms have passed since the newest sample (then nothing changes). The history length never
    // changes. The counters must not go backwards.
    void addSample(uint64_t now, uint64_t received, uint64_t sent, bool force);

    // True when `now` is 1000 ms or more past the newest sample.
    bool isSampleDue(uint64_t now) const;

    // Received / sent bytes per second between the sample `timeSpan` places behind the newest one and the
    // newest one. 1 <= timeSpan < maxHistoryLog() is the caller's duty (a broken one ends the process).
    float getReceivedRate(uint32_t timeSpan) const;
    float getSentRate(uint32_t timeSpan) const;

    // (toBytes - fromBytes) * 1000 / (newest time - fromTime) in single precision; 0 when the newest sample
    // is not later than fromTime. toBytes >= fromBytes is the caller's duty.
    float computeRate(uint64_t fromBytes, uint64_t toBytes, uint64_t fromTime) const;

    // Rates between the start sample and the newest sample.
    float getReceivedRateSinceStart() const;
    float getSentRateSinceStart() const;
    // Newest sample time minus the start time in ms; 0 when the newest sample is older than the start.
    uint64_t getTimeSinceStart() const;
    uint64_t getOldestSampleTime() const { return m_history.back().time; }

    // Replaces the start counters (and those of every sample) while nothing has been recorded since the
    // start: returns 0. Once a sample holds other counters, changes nothing and returns 1538 (invalid
    // parameter).
    unsigned int rebaseStartCounters(uint64_t received, uint64_t sent);

    uint32_t maxHistoryLog() const { return m_maxHistoryLog; }
    // Sample `index` places behind the newest (0 = newest); index < maxHistoryLog().
    const Sample& sampleAt(uint32_t index) const { return m_history[index]; }

private:
    uint32_t m_maxHistoryLog;
    std::deque<Sample> m_history;  // newest first, always m_maxHistoryLog long
    Sample m_start;
};

}  // namespace com::velmora
