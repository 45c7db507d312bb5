// Byte-size, percent and raw-value texts (declared in custom_string_helpers.h).
#include "velmora_common_lib/src/custom_string_helpers.h"

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/strings/number.h"

#include <charconv>
#include <cstring>

namespace com::velmora {

namespace {

const char* const kChannel = "StringHelp";

// Fixed two decimals with '.', independent of the process locale.
std::string two_decimals(double value)
{
    // The largest double has 309 digits before the point; with sign, point and two decimals that
    // is 313 characters, so 400 always suffice.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string byte_size_text(uint64_t bytes, bool binary)
{
    static const char* const kUnits[] = {" K", " M", " G", " T", " P", " E"};
    const uint64_t step = binary ? 1024 : 1000;
    const uint64_t threshold = step * step;
    uint64_t value = bytes;
    size_t steps = 0;
    // Stops one step early so that the final division can still produce decimals. For 1572864
    // bytes in binary, one pass leaves 1536 and steps 1, then 1536 / 1024 gives "1.50 MiB". Even
    // the largest uint64_t takes only 5 passes, the last index of kUnits.
    while (value > threshold) {
        value /= step;
        ++steps;
    }
    // True only when the loop never ran, because each pass leaves value at step or above.
    if (value < step)
        return strings::to_string(value, 10) + (binary ? " Bytes" : "");
    std::string text = two_decimals(static_cast<double>(value) / static_cast<double>(step));
    if (steps == 0 && !binary)
        text += " k";
    else
        text += kUnits[steps];
    if (binary)
        text += "iB";
    return text;
}

std::string percent_text(double fraction)
{
    return two_decimals(fraction * 100.0) + " %";
}

std::string binary_digits_text(uint64_t value)
{
    std::string text;
    bool started = false;
    // Goes from the highest bit down and writes nothing until the first 1, so 5 gives "101".
    for (int bit = 63; bit >= 0; --bit) {
        const uint64_t digit = (value >> bit) & 1;
        if (digit)
            started = true;
        if (started)
            text += strings::to_string(digit, 10);
    }
    return text;
}

std::string hex_bytes_text(const void* data, int32_t size)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    if (size <= 0)
        return text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    text.reserve(static_cast<size_t>(size) * 3);
    for (int32_t i = 0; i < size; ++i) {
        // High half first: byte 0x0F becomes "0f ".
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
        text.push_back(' ');
    }
    return text;
}

std::string int16_values_text(const void* data, int32_t size)
{
    VL_ASSERT(size % 2 == 0, kChannel);
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int32_t i = 0; i + 1 < size; i += 2) {
        int16_t value = 0;
        // memcpy reads the value without requiring data to be aligned for int16_t.
        std::memcpy(&value, bytes + i, sizeof value);
        text += strings::to_string(value, 10);
        text.push_back(' ');
    }
    return text;
}

}  // namespace com::velmora
