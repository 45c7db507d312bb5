#include "velmora_common_lib/src/commandescaping.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace com::velmora {

namespace {

// Second byte of the escape sequence for each byte, 0 when the byte passes unchanged.
constexpr std::array<char, 256> makeEscapeTable() {
    std::array<char, 256> t{};
    t['\\'] = '\\';
    t['/'] = '/';
    t[' '] = 's';
    t['|'] = 'p';
    t[7] = 'a';
    t[8] = 'b';
    t[9] = 't';
    t[10] = 'n';
    t[11] = 'v';
    t[12] = 'f';
    t[13] = 'r';
    return t;
}
constexpr std::array<char, 256> kEscape = makeEscapeTable();

// The byte that a backslash followed by the index stands for.
constexpr std::array<char, 128> makeUnescapeTable() {
    std::array<char, 128> t{};
    for (int i = 0; i < 128; ++i) t[i] = static_cast<char>(i);
    t['a'] = 7;
    t['b'] = 8;
    t['f'] = 12;
    t['n'] = 10;
    t['p'] = '|';
    t['r'] = 13;
    t['s'] = ' ';
    t['t'] = 9;
    t['v'] = 11;
    return t;
}
constexpr std::array<char, 128> kUnescape = makeUnescapeTable();

constexpr std::array<bool, 256> makeKeyTable() {
    std::array<bool, 256> t{};
    for (char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"))
        t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr std::array<bool, 256> kKeyChar = makeKeyTable();

char escapeOf(char c) { return kEscape[static_cast<unsigned char>(c)]; }

// Writes one byte, escaped when it must be, into the two bytes of room at `out`; returns where the next goes.
// Without a branch: escapes come at unforeseeable places (every blank is one), and a mispredicted branch per
// escape would cost more than the byte. A byte that passes unchanged also writes its second byte of room,
// which the next byte overwrites.
inline char* escapeByte(char c, char* out) {
    const char e = escapeOf(c);
    const unsigned escaped = e != 0 ? 1u : 0u;
    const auto select = static_cast<unsigned char>(0u - escaped);  // 0xFF for an escaped byte, else 0
    out[0] = static_cast<char>(static_cast<unsigned char>(c) ^ ((static_cast<unsigned char>(c) ^ '\\') & select));
    out[1] = e;
    return out + 1 + escaped;
}

#if defined(__SSE2__)
// A bit for each of the block's sixteen bytes that must be escaped.
inline uint32_t escapeMask(__m128i block) {
    const __m128i named = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(block, _mm_set1_epi8('/'))),
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(block, _mm_set1_epi8('|'))));
    // BEL to CR (7 to 13): the byte minus 7 is at most 6 as an unsigned byte.
    const __m128i shifted = _mm_sub_epi8(block, _mm_set1_epi8(7));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(6)), shifted);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(named, control)));
}
#endif

}  // namespace

char* escapeCommandValueInto(std::string_view value, char* out) {
    const char* p = value.data();
    const char* const end = p + value.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time: the block is copied as it is, which is all for a block without escapes; from
    // its first escape on, the bytes are written again one by one. The copy stays inside the room: with 16
    // bytes of the value left after i read ones, at most 2i are written and 2i + 16 <= 2 * size.
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const uint32_t escapes = escapeMask(block);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
        if (escapes == 0) {
            out += 16;
            continue;
        }
        const int first = std::countr_zero(escapes);
        out += first;
        for (int i = first; i < 16; ++i) out = escapeByte(p[i], out);
    }
#endif
    for (; p != end; ++p) out = escapeByte(*p, out);
    return out;
}

namespace {

// The index of the first byte of `value` that must be escaped; its size when there is none.
size_t firstEscape(std::string_view value) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; value.size() - i >= 16; i += 16) {
        const uint32_t mask = escapeMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(value.data() + i)));
        if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask));
    }
#endif
    while (i < value.size() && escapeOf(value[i]) == 0) ++i;
    return i;
}

}  // namespace

std::string_view escapeCommandValue(std::string_view value, std::string& scratch) {
    const size_t first = firstEscape(value);
    if (first == value.size()) return value;

    scratch.resize(first + 2 * (value.size() - first));
    std::copy(value.data(), value.data() + first, scratch.data());
    char* end = escapeCommandValueInto(value.substr(first), scratch.data() + first);
    scratch.resize(static_cast<size_t>(end - scratch.data()));
    return scratch;
}

const std::string& escapeCommandValue(const std::string& value, std::string& scratch) {
    std::string_view v = escapeCommandValue(std::string_view(value), scratch);
    return v.data() == value.data() && v.size() == value.size() ? value : scratch;
}

std::string escapeCommandValue(const std::string& value) {
    std::string scratch;
    return std::string(escapeCommandValue(std::string_view(value), scratch));
}

std::string unescapeCommandValue(std::string_view text) {
    std::string out;
    unescapeCommandValue(text, out);
    return out;
}

namespace {

// Writes the byte that a backslash followed by `b` stands for; a `b` of 128 or more stands for nothing.
inline void putUnescaped(unsigned char b, char*& o) {
    *o = kUnescape[b & 0x7F];
    o += b < 128;
}

// The bytes from p on, one at a time.
void unescapeBytes(const char* p, const char* end, char*& o) {
    while (p < end) {
        const char c = *p++;
        if (c != '\\') {
            *o++ = c;
            continue;
        }
        if (p == end) break;  // a trailing lone backslash is dropped
        putUnescaped(static_cast<unsigned char>(*p++), o);
    }
}

#if defined(__SSE2__)
// Unescapes the text from p on in blocks of 16 bytes, while there are 32 bytes left to read from p (kPadded:
// while p is inside the text, the text being followed by 32 readable bytes and the output having 16 bytes
// of room past the text's length). Between two backslashes of a block the bytes are moved by one unaligned
// copy each; the escapes are found from the block's mask, and where the output goes next never waits for an
// escaped byte to be read (a block that escapes a byte of 128 or more, which stands for nothing, is done
// again byte by byte). Leaves p where it stopped.
template <bool kPadded>
void unescapeBlocks(const char*& p, const char* end, char*& o) {
    const __m128i backslash = _mm_set1_epi8('\\');
    auto copy16 = [](char* to, const char* from) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    };
    while (kPadded ? p < end : end - p >= 32) {
        const size_t available = kPadded ? std::min<size_t>(static_cast<size_t>(end - p), 16) : 16;
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto escapes = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, backslash)));
        if (kPadded && available < 16) escapes &= (uint32_t{1} << available) - 1;
        char* const blockOutput = o;
        unsigned escaped = 0;  // the escaped bytes or-ed together
        size_t next = 0;       // the block's first byte not yet read
        while (escapes != 0) {
            const auto at = static_cast<size_t>(std::countr_zero(escapes));
            copy16(o, p + next);
            o += at - next;
            if (kPadded && p + at + 1 >= end) {  // a trailing lone backslash is dropped
                next = available;
                break;
            }
            const auto b = static_cast<unsigned char>(p[at + 1]);
            escaped |= b;
            *o++ = kUnescape[b & 0x7F];
            next = at + 2;
            escapes &= ~(uint32_t{3} << at);  // the escaped byte is no escape, even a backslash
        }
        if (next < available) {
            copy16(o, p + next);
            o += available - next;
        }
        const size_t used = std::max(next, available);  // past 16 when the block's last byte began an escape
        if (escaped & 0x80) [[unlikely]] {
            o = blockOutput;
            unescapeBytes(p, p + used, o);
        }
        p += used;
    }
}
#endif

}  // namespace

void unescapeCommandValue(std::string_view text, std::string& out) {
    // The result is never longer than the text: write it in place and cut it to length at the end.
    out.resize(text.size());
    char* o = out.data();
    const char* p = text.data();
    const char* const end = p + text.size();
#if defined(__SSE2__)
    unescapeBlocks<false>(p, end, o);
#endif
    unescapeBytes(p, end, o);
    out.resize(static_cast<size_t>(o - out.data()));
}

void unescapePaddedCommandValue(std::string_view text, std::string& out) {
#if defined(__SSE2__)
    out.resize(text.size() + 16);
    char* o = out.data();
    const char* p = text.data();
    unescapeBlocks<true>(p, p + text.size(), o);
    out.resize(static_cast<size_t>(o - out.data()));
#else
    unescapeCommandValue(text, out);
#endif
}

bool isValidCommandKey(std::string_view key) {
    for (char c : key)
        if (!kKeyChar[static_cast<unsigned char>(c)]) return false;
    return true;
}

std::string popPathComponent(std::string& path) {
    size_t i = 0;
    while (i < path.size() && path[i] != '/') {
        if (path[i] == '\\' && i + 1 < path.size() &&
            (path[i + 1] == '"' || path[i + 1] == '/' || path[i + 1] == '\\'))
            i += 2;
        else
            ++i;
    }
    std::string component = unescapeCommandValue(std::string_view(path).substr(0, i));
    path.erase(0, i < path.size() ? i + 1 : i);
    return component;
}

}  // namespace com::velmora
