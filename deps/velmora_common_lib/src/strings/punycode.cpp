#include "velmora_common_lib/src/strings/punycode.h"

#include <cstring>
#include <limits>

namespace com::velmora::strings {

namespace {

constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 0x80;
constexpr char kDelimiter = '-';
constexpr uint32_t kMaxInt = std::numeric_limits<uint32_t>::max();

inline bool is_basic(uint32_t cp)
{
    return cp < 0x80;
}

// 0-25 -> a-z, 26-35 -> 0-9.
inline char encode_digit(uint32_t d)
{
    return static_cast<char>(d + 22 + 75 * (d < 26));
}

// The digit value of a character, or kBase when it is no digit.
inline uint32_t decode_digit(uint32_t cp)
{
    if (cp - 48 < 10)
        return cp - 22;
    if (cp - 65 < 26)
        return cp - 65;
    if (cp - 97 < 26)
        return cp - 97;
    return kBase;
}

inline uint32_t threshold(uint32_t k, uint32_t bias)
{
    return k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
}

uint32_t adapt(uint32_t delta, uint32_t numpoints, bool firsttime)
{
    delta = firsttime ? delta / kDamp : delta >> 1;
    delta += delta / numpoints;
    uint32_t k = 0;
    for (; delta > ((kBase - kTMin) * kTMax) / 2; k += kBase)
        delta /= kBase - kTMin;
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

}  // namespace

punycode_status punycode_encode(size_t input_length, const uint32_t* input, const unsigned char* /*case_flags*/,
                                size_t* output_length, char* output)
{
    // The counters are 32-bit like the reference implementation's; longer inputs cannot be represented.
    if (input_length > kMaxInt || *output_length > kMaxInt)
        return punycode_overflow;
    const uint32_t max_out = static_cast<uint32_t>(*output_length);
    const uint32_t length = static_cast<uint32_t>(input_length);
    uint32_t n = kInitialN;
    uint32_t delta = 0;
    uint32_t out = 0;
    uint32_t bias = kInitialBias;

    for (uint32_t j = 0; j < length; ++j) {
        if (is_basic(input[j])) {
            if (max_out - out < 2)
                return punycode_big_output;
            output[out++] = static_cast<char>(input[j]);
        }
    }
    uint32_t h = out;
    const uint32_t b = out;
    if (b > 0)
        output[out++] = kDelimiter;

    while (h < length) {
        uint32_t m = kMaxInt;
        for (uint32_t j = 0; j < length; ++j)
            if (input[j] >= n && input[j] < m)
                m = input[j];
        if (m - n > (kMaxInt - delta) / (h + 1))
            return punycode_overflow;
        delta += (m - n) * (h + 1);
        n = m;
        for (uint32_t j = 0; j < length; ++j) {
            if (input[j] < n) {
                if (++delta == 0)
                    return punycode_overflow;
            }
            if (input[j] == n) {
                uint32_t q = delta;
                for (uint32_t k = kBase;; k += kBase) {
                    if (out >= max_out)
                        return punycode_big_output;
                    const uint32_t t = threshold(k, bias);
                    if (q < t)
                        break;
                    output[out++] = encode_digit(t + (q - t) % (kBase - t));
                    q = (q - t) / (kBase - t);
                }
                output[out++] = encode_digit(q);
                bias = adapt(delta, h + 1, h == b);
                delta = 0;
                ++h;
            }
        }
        ++delta;
        ++n;
    }
    *output_length = out;
    return punycode_success;
}

punycode_status punycode_decode(size_t input_length, const char* input, size_t* output_length, uint32_t* output,
                                unsigned char* /*case_flags*/)
{
    if (input_length > kMaxInt || *output_length > kMaxInt)
        return punycode_overflow;
    const uint32_t length = static_cast<uint32_t>(input_length);
    const uint32_t max_out = static_cast<uint32_t>(*output_length);
    const auto* in_chars = reinterpret_cast<const unsigned char*>(input);
    uint32_t n = kInitialN;
    uint32_t out = 0;
    uint32_t i = 0;
    uint32_t bias = kInitialBias;

    // The basic code points are those before the last delimiter.
    uint32_t b = 0;
    for (uint32_t j = 0; j < length; ++j)
        if (in_chars[j] == kDelimiter)
            b = j;
    if (b > max_out)
        return punycode_big_output;
    for (uint32_t j = 0; j < b; ++j) {
        if (!is_basic(in_chars[j]))
            return punycode_bad_input;
        output[out++] = in_chars[j];
    }

    for (uint32_t in = b > 0 ? b + 1 : 0; in < length; ++out) {
        const uint32_t oldi = i;
        uint32_t w = 1;
        for (uint32_t k = kBase;; k += kBase) {
            if (in >= length)
                return punycode_bad_input;
            const uint32_t digit = decode_digit(in_chars[in++]);
            if (digit >= kBase)
                return punycode_bad_input;
            if (digit > (kMaxInt - i) / w)
                return punycode_overflow;
            i += digit * w;
            const uint32_t t = threshold(k, bias);
            if (digit < t)
                break;
            if (w > kMaxInt / (kBase - t))
                return punycode_overflow;
            w *= (kBase - t);
        }
        bias = adapt(i - oldi, out + 1, oldi == 0);
        if (i / (out + 1) > kMaxInt - n)
            return punycode_overflow;
        n += i / (out + 1);
        i %= (out + 1);
        if (out >= max_out)
            return punycode_big_output;
        std::memmove(output + i + 1, output + i, (out - i) * sizeof *output);
        output[i++] = n;
    }
    *output_length = out;
    return punycode_success;
}

}  // namespace com::velmora::strings
