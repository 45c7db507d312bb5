/*
 * Reads the number out of a cache-control value and adds it to the current time, clamping where
 * the 64-bit range ends.
 */
#include "velmcloud_sync_lib/src/lib/cache_control.h"

#include <cctype>
#include <limits>

namespace com::velmora::cloud {

std::optional<int64_t> cache_control_max_age(const std::string& value)
{
    const size_t equals = value.rfind('=');
    size_t at = equals == std::string::npos ? 0 : equals + 1;
    while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at])))
        ++at;
    bool negative = false;
    if (at < value.size() && (value[at] == '+' || value[at] == '-'))
        negative = value[at++] == '-';
    if (at >= value.size() || !std::isdigit(static_cast<unsigned char>(value[at])))
        return std::nullopt;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t number = 0;
    for (; at < value.size() && std::isdigit(static_cast<unsigned char>(value[at])); ++at) {
        const int digit = value[at] - '0';
        // Tests before multiplying, so the product cannot overflow. Once at kMax the number stays
        // there through any further digits.
        number = number > (kMax - digit) / 10 ? kMax : number * 10 + digit;
    }
    return negative ? -number : number;
}

uint64_t valid_until_after(int64_t now, int64_t max_age)
{
    int64_t sum = 0;
    // 1000 and 60 give 1060; 1000 and a saturated max_age overflow and give the largest int64_t. A
    // sum below zero becomes 0, which reads as long expired.
    if (__builtin_add_overflow(now, max_age, &sum))
        sum = max_age > 0 ? std::numeric_limits<int64_t>::max() : 0;
    return sum < 0 ? 0 : static_cast<uint64_t>(sum);
}

}  // namespace com::velmora::cloud
