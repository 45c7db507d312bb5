// Points and spans of time in microseconds, the unit of the layer's delayed tasks and frame stamps.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>

namespace webrtc {

// A signed span held as whole microseconds. The constructor is private, so a raw integer has to
// pass through a factory that names its unit.
class TimeDelta {
public:
    constexpr TimeDelta() = default;
    static constexpr TimeDelta Micros(int64_t us) { return TimeDelta(us); }
    // The product must fit in 64 bits, as nothing here saturates.
    static constexpr TimeDelta Millis(int64_t ms) { return TimeDelta(ms * 1000); }
    static constexpr TimeDelta Seconds(int64_t s) { return TimeDelta(s * 1000000); }
    static constexpr TimeDelta Zero() { return TimeDelta(0); }
    // Infinity is just the largest int64 value, with no special treatment in + and -. Test
    // IsPlusInfinity before adding to a span that may hold it.
    static constexpr TimeDelta PlusInfinity() { return TimeDelta(std::numeric_limits<int64_t>::max()); }
    constexpr int64_t us() const { return us_; }
    // Integer division cuts toward zero: 1999 us gives 1 ms and -1999 us gives -1 ms.
    constexpr int64_t ms() const { return us_ / 1000; }
    constexpr double seconds() const { return static_cast<double>(us_) / 1e6; }
    constexpr bool IsPlusInfinity() const { return us_ == std::numeric_limits<int64_t>::max(); }
    constexpr auto operator<=>(const TimeDelta&) const = default;
    constexpr TimeDelta operator+(TimeDelta o) const { return TimeDelta(us_ + o.us_); }
    constexpr TimeDelta operator-(TimeDelta o) const { return TimeDelta(us_ - o.us_); }

private:
    constexpr explicit TimeDelta(int64_t us) : us_(us) {}
    int64_t us_ = 0;
};

// A point in time that carries no record of its clock, so subtract or compare only stamps taken
// from the same one. Stamp minus stamp gives a TimeDelta, stamp plus TimeDelta gives a stamp, and
// two stamps cannot be added.
class Timestamp {
public:
    constexpr Timestamp() = default;
    static constexpr Timestamp Micros(int64_t us) { return Timestamp(us); }
    static constexpr Timestamp Millis(int64_t ms) { return Timestamp(ms * 1000); }
    static constexpr Timestamp Seconds(int64_t s) { return Timestamp(s * 1000000); }
    constexpr int64_t us() const { return us_; }
    constexpr int64_t ms() const { return us_ / 1000; }
    constexpr auto operator<=>(const Timestamp&) const = default;
    constexpr Timestamp operator+(TimeDelta d) const { return Timestamp(us_ + d.us()); }
    constexpr TimeDelta operator-(Timestamp o) const { return TimeDelta::Micros(us_ - o.us_); }

private:
    constexpr explicit Timestamp(int64_t us) : us_(us) {}
    int64_t us_ = 0;
};

// Microseconds on the monotonic clock (the time base of frame stamps).
int64_t TimeMicros();
inline int64_t TimeMillis() { return TimeMicros() / 1000; }

}  // namespace webrtc
