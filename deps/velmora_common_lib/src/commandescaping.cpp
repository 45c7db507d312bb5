#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/commandescaping_kernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace com::velmora {

using escaping_detail::Unescape_Kernel;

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

// The bytes from p on, one at a time, until p reaches `stop` (an escape that begins before `stop` is read
// whole); the text ends at `end`. Leaves p where it stopped.
void unescapeBytes(const char*& p, const char* stop, const char* end, char*& o) {
    while (p < stop) {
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
// For each mask of the bytes of an 8-byte half that are dropped: the byte shuffle that moves the kept ones
// to the front, in order, and how many are kept.
struct Compaction_Table {
    std::array<std::array<uint8_t, 8>, 256> shuffle{};
    std::array<uint8_t, 256> kept{};
};
constexpr Compaction_Table makeCompactionTable() {
    Compaction_Table t;
    for (int drop = 0; drop < 256; ++drop) {
        uint8_t n = 0;
        for (uint8_t i = 0; i < 8; ++i)
            if (!(drop >> i & 1)) t.shuffle[drop][n++] = i;
        t.kept[drop] = n;
        for (uint8_t i = n; i < 8; ++i) t.shuffle[drop][i] = 0x80;  // the rest is cleared
    }
    return t;
}
constexpr Compaction_Table kCompaction = makeCompactionTable();

// Unescapes one block of up to 16 bytes at p (`available` of them belong to the text, which goes on after
// them when `textGoesOn`) without a branch per escape: the byte after each backslash is translated in the
// vector and put in the backslash's place, and the escaped bytes are squeezed out by two table-driven
// shuffles. 17 bytes at p are readable and the output has room for 16. A block with two backslashes side by
// side (an escaped backslash, which may start a run) or with an escaped byte of 128 or more (which stands for
// nothing) is read byte by byte. An escape is never split between blocks: a block whose last byte begins one
// ends before it, and the escape is read with the next block.
__attribute__((target("ssse3"), always_inline)) inline void unescapeBlock(const char*& p, char*& o, const char* end,
                                                                          unsigned available, bool textGoesOn) {
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i isBackslash = _mm_cmpeq_epi8(block, backslash);
    auto escapes = static_cast<uint32_t>(_mm_movemask_epi8(isBackslash));
    if (available < 16) escapes &= (uint32_t{1} << available) - 1;
    if (escapes == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), block);
        o += available;
        p += available;
        return;
    }
    const __m128i following = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    // An escaped backslash or byte of 128 or more (its top bit) after a backslash.
    const auto odd = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(isBackslash, _mm_or_si128(_mm_cmpeq_epi8(following, backslash), following))));
    if ((escapes & odd) != 0) [[unlikely]] {
        unescapeBytes(p, p + available, end, o);
        return;
    }
    // A backslash as the block's last byte: its escape goes to the next block, or, at the text's end, it is
    // a trailing lone backslash, which is dropped. Either way it is not written here.
    const uint32_t lastBit = escapes >> (available - 1);
    escapes &= ~(lastBit << (available - 1));
    const unsigned taken = available - (textGoesOn ? lastBit : 0);
    const uint32_t drop = (escapes << 1) | (lastBit << (available - 1)) | (0xFFFFu & ~((uint32_t{1} << available) - 1));

    // For an escaped byte of 0x60-0x6F or 0x70-0x7F, by its low nibble: the byte it stands for XOR the byte
    // itself (0: it stands for itself). An index is brought to 0x70-0x7F when it is below 16, else to 0x80
    // or more, which the shuffle reads as 0.
    constexpr auto delta = [](char x, char plain) { return static_cast<char>(x ^ plain); };
    const __m128i row6 = _mm_setr_epi8(0, delta('a', 7), delta('b', 8), 0, 0, 0, delta('f', 12), 0, 0, 0, 0, 0, 0, 0,
                                       delta('n', 10), 0);
    const __m128i row7 = _mm_setr_epi8(delta('p', '|'), 0, delta('r', 13), delta('s', ' '), delta('t', 9), 0,
                                       delta('v', 11), 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i toIndex = _mm_set1_epi8(0x70);
    const __m128i change = _mm_or_si128(
        _mm_shuffle_epi8(row6, _mm_adds_epu8(_mm_xor_si128(following, _mm_set1_epi8(0x60)), toIndex)),
        _mm_shuffle_epi8(row7, _mm_adds_epu8(_mm_xor_si128(following, _mm_set1_epi8(0x70)), toIndex)));
    const __m128i plain = _mm_xor_si128(following, change);
    const __m128i merged = _mm_xor_si128(block, _mm_and_si128(isBackslash, _mm_xor_si128(block, plain)));

    const uint32_t dropLow = drop & 0xFF;
    const uint32_t dropHigh = (drop >> 8) & 0xFF;
    const __m128i order = _mm_add_epi8(
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompaction.shuffle[dropLow].data())),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompaction.shuffle[dropHigh].data()))),
        _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8));
    const __m128i packed = _mm_shuffle_epi8(merged, order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
    o += kCompaction.kept[dropLow];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_unpackhi_epi64(packed, packed));
    o += kCompaction.kept[dropHigh];
    p += taken;
}

// Unescapes the text from p on, block by block. kPadded: to its end, the text being followed by 32 readable
// bytes and the output having 16 bytes of room past the text's length; else while 32 bytes of the text are
// left from p. Leaves p where it stopped.
template <bool kPadded>
__attribute__((target("ssse3"))) void unescapeBlocks(const char*& from, const char* end, char*& to) {
    // Locals, not the references: a byte store could alias those, and they would be reloaded each step.
    const char* p = from;
    char* o = to;
    // Whole blocks with text after them first, so that those steps need no bound.
    while (kPadded ? end - p > 16 : end - p >= 32) unescapeBlock(p, o, end, 16, true);
    // The last block: it takes the text to its end.
    if (kPadded && p < end) unescapeBlock(p, o, end, static_cast<unsigned>(end - p), false);
    from = p;
    to = o;
}

#endif

#if defined(__x86_64__)
// Unescapes the whole text, 64 bytes at a time, without a branch per escape and, through masked loads and
// stores, without writing past the output or reading past the text (but see kPadded): each block's
// backslashes are told apart into those that escape and those that are escaped (runs of backslashes
// alternate, and a run may go on from the block before), every escaped byte is translated through the
// 128-byte table in two registers, and the escaping backslashes, with the escaped bytes of 128 or more (which
// stand for nothing), are squeezed out by one compress. The output has room for the text's length.
// kPadded: 32 bytes past the text are readable, so a block with at least 32 bytes of the text left is loaded
// whole, without waiting for its mask.
template <bool kPadded>
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"))) char* unescapeWide(
    const char* p, const char* end, char* o) {
    const __m512i backslash = _mm512_set1_epi8('\\');
    const __m512i tableLow = _mm512_loadu_si512(kUnescape.data());
    const __m512i tableHigh = _mm512_loadu_si512(kUnescape.data() + 64);
    constexpr uint64_t kEven = 0x5555555555555555u;
    uint64_t carried = 0;  // 1 when the block's first byte is escaped by the last byte of the block before
    while (p < end) {
        const auto left = static_cast<uint64_t>(end - p);
        const uint64_t taken = left < 64 ? left : 64;
        const __mmask64 in = _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(taken));
        const __m512i block = kPadded && left >= 32 ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi8(in, p);
        uint64_t backslashes = _mm512_mask_cmpeq_epi8_mask(in, block, backslash);
        if ((backslashes | carried) == 0) {
            _mm512_mask_storeu_epi8(o, in, block);
            o += taken;
            p += taken;
            continue;
        }
        // An escaped first byte escapes nothing, even when it is a backslash.
        backslashes &= ~carried;
        uint64_t escaped;
        uint64_t escaping;
        if ((backslashes & (backslashes << 1)) == 0) [[likely]] {
            // No two backslashes side by side: each escapes the byte after it (the common case, and the short
            // one: the time of a block is the length of this chain).
            escaping = backslashes;
            escaped = (backslashes << 1) | carried;
        } else {
            const uint64_t followsBackslash = (backslashes << 1) | carried;
            // A run of backslashes escapes its second, fourth, ... byte and the byte after it when its length
            // is odd. Adding each run's start to the run carries past its end; where the run starts on an odd
            // position the start is taken out first, so that the carry flips the pattern of even positions.
            const uint64_t oddStarts = backslashes & ~kEven & ~followsBackslash;
            const uint64_t runsFromEven = (oddStarts + backslashes) << 1;
            escaped = (kEven ^ runsFromEven) & followsBackslash;
            escaping = backslashes & ~escaped;
        }
        const uint64_t high = _mm512_movepi8_mask(block);
        const uint64_t keep = in & ~(escaping | (escaped & high));

        const __m512i plain = _mm512_permutex2var_epi8(tableLow, block, tableHigh);
        const __m512i merged = _mm512_mask_blend_epi8(escaped, block, plain);
        const __m512i packed = _mm512_maskz_compress_epi8(keep, merged);
        const auto kept = static_cast<unsigned>(_mm_popcnt_u64(keep));
        _mm512_mask_storeu_epi8(o, _bzhi_u64(~uint64_t{0}, kept), packed);
        o += kept;
        p += taken;
        // A backslash that escapes as the block's last byte escapes the next block's first; at the text's end
        // it is a trailing lone backslash, already dropped.
        carried = escaping >> 63;
    }
    return o;
}
#endif

// How values are unescaped on this CPU, chosen once.
Unescape_Kernel bestKernel() {
#if defined(__x86_64__) || defined(__SSE2__)
    __builtin_cpu_init();
#endif
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
        __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt"))
        return Unescape_Kernel::wide;
#endif
#if defined(__SSE2__)
    if (__builtin_cpu_supports("ssse3")) return Unescape_Kernel::blocks16;
#endif
    return Unescape_Kernel::bytes;
}
const Unescape_Kernel kBestKernel = bestKernel();

using escaping_detail::Kernel_Function;

char* unescapeBytesInto(const char* p, const char* end, char* o) {
    unescapeBytes(p, end, end, o);
    return o;
}
#if defined(__SSE2__)
template <bool kPadded>
char* unescapeBlocksInto(const char* p, const char* end, char* o) {
    unescapeBlocks<kPadded>(p, end, o);
    unescapeBytes(p, end, end, o);
    return o;
}
#endif

Kernel_Function kernelFunction(Unescape_Kernel kernel, bool padded) {
    switch (kernel) {
#if defined(__x86_64__)
        case Unescape_Kernel::wide:
            return padded ? unescapeWide<true> : unescapeWide<false>;
#endif
#if defined(__SSE2__)
        case Unescape_Kernel::blocks16:
            return padded ? unescapeBlocksInto<true> : unescapeBlocksInto<false>;
#endif
        default:
            return unescapeBytesInto;
    }
}
const Kernel_Function kPlain = kernelFunction(kBestKernel, false);

// The first call through the shared pointer (which may come before this file's constants are made) finds the
// kernel, stores it and passes the text on; later calls go to the kernel at once.
char* resolvePadded(const char* p, const char* end, char* o) {
    const Kernel_Function kernel = kernelFunction(bestKernel(), true);
    escaping_detail::g_paddedKernel.store(kernel, std::memory_order_relaxed);
    return kernel(p, end, o);
}

// Unescapes into `out` (replacing its content): written in place, never longer than the text plus the
// kernel's room, and cut to length at the end.
inline void unescapeIntoString(Kernel_Function kernel, std::string_view text, std::string& out, size_t room) {
    out.resize(text.size() + room);
    char* o = kernel(text.data(), text.data() + text.size(), out.data());
    out.resize(static_cast<size_t>(o - out.data()));
}

}  // namespace

namespace escaping_detail {

std::atomic<Kernel_Function> g_paddedKernel{resolvePadded};

std::vector<Unescape_Kernel> availableUnescapeKernels() {
    std::vector<Unescape_Kernel> kernels{Unescape_Kernel::bytes};
    if (kBestKernel >= Unescape_Kernel::blocks16) kernels.push_back(Unescape_Kernel::blocks16);
    if (kBestKernel >= Unescape_Kernel::wide) kernels.push_back(Unescape_Kernel::wide);
    return kernels;
}

void unescapeWith(Unescape_Kernel kernel, std::string_view text, std::string& out, bool padded) {
    unescapeIntoString(kernelFunction(kernel, padded), text, out, padded ? 16 : 0);
}

}  // namespace escaping_detail

void unescapeCommandValue(std::string_view text, std::string& out) { unescapeIntoString(kPlain, text, out, 0); }

void unescapePaddedCommandValue(std::string_view text, std::string& out) {
    unescapeIntoString(escaping_detail::g_paddedKernel.load(std::memory_order_relaxed), text, out, 16);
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
