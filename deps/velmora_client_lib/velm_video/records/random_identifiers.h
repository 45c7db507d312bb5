// Short random labels for asynchronous requests (the return codes a voice server echoes) and the decimal
// parsers that tell whether a whole text is a number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace com::velmora::video {

// The 62 characters labels are drawn from: lower-case letters, upper-case letters, then 1 to 9 and 0.
inline constexpr std::string_view random_id_alphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";

// `length` characters (none for 0 or less), each drawn uniformly from random_id_alphabet by one process-wide
// generator; safe from any thread.
std::string make_random_string(int32_t length);

// The value and true when the whole text is an unsigned decimal number that fits 64 bits (leading white space
// and one '+' allowed, no '-' anywhere); else 0 and false.
std::pair<uint64_t, bool> parse_unsigned(std::string_view text);
// The same for a signed 64-bit number (a leading '-' gives a negative value).
std::pair<int64_t, bool> parse_signed(std::string_view text);

}  // namespace com::velmora::video
