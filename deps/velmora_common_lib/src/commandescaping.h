// Escaping of command text values, so that a value never contains a blank, "|" or other separator, and the
// helpers that go with it: the key character check and walking an escaped "/"-separated path.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace com::velmora {

// Escapes `value` (backslash, "/", blank, "|", BEL, BS, TAB, LF, VT, FF, CR become two-byte sequences).
// Returns `value` itself, without copying, when nothing needs escaping; otherwise writes the escaped form into
// `scratch` (replacing its content) and returns a view of it. The result lives as long as `value`/`scratch`.
std::string_view escapeCommandValue(std::string_view value, std::string& scratch);
// As above for a string: a reference to `value` or to `scratch`.
const std::string& escapeCommandValue(const std::string& value, std::string& scratch);
// As above, always as a new string.
std::string escapeCommandValue(const std::string& value);
// Writes the escaped form of `value` to `out`, which has room for twice its length, and returns the end of
// the escaped form. Bytes of that room past the returned end may be overwritten.
char* escapeCommandValueInto(std::string_view value, char* out);

// Undoes the escaping. A backslash before a byte below 128 gives the byte's unescaped meaning (any byte
// without a special meaning stands for itself); a backslash before a byte of 128 or more drops both bytes;
// a trailing lone backslash is dropped.
std::string unescapeCommandValue(std::string_view text);
// As above, into `out` (replacing its content, keeping its capacity), so that a caller reading many values
// reuses one buffer. `text` must not lie inside `out`.
void unescapeCommandValue(std::string_view text, std::string& out);
// As above, for a text followed by at least 32 more readable bytes (a value of a parsed command is: the
// parser's copy is padded), which lets even a short value be read in blocks.
void unescapePaddedCommandValue(std::string_view text, std::string& out);

namespace escaping_detail {
// Unescapes [p, end) to `o` and returns the end of the output. The output has room for the text's length and,
// for a padded kernel, 16 bytes more; a padded kernel may read 32 bytes past `end`.
using Kernel_Function = char* (*)(const char* p, const char* end, char* o);
// The padded kernel this CPU runs best (found at the first call).
extern std::atomic<Kernel_Function> g_paddedKernel;
}  // namespace escaping_detail

// As unescapePaddedCommandValue, written to `out`, which has room for the text's length and 16 bytes more;
// returns the end of what was written (no NUL is added). For a reader that keeps many values side by side in
// one buffer: at most one call, straight to the kernel.
inline char* unescapePaddedCommandValueInto(std::string_view text, char* out) {
#if defined(__SSE2__)
    // Most values of a list are short names without an escape: up to 32 bytes are tested and copied here,
    // without a call. The text's padding makes the 32 bytes readable, and the output's room takes the stores.
    // (An empty value's view may carry no pointer at all: it goes to the kernel, which reads nothing.)
    if (text.size() - 1 < 32) {
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + 16));
        const auto found = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, backslash))) |
                           static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, backslash))) << 16;
        const uint32_t within = text.size() == 32 ? ~uint32_t{0} : (uint32_t{1} << text.size()) - 1;
        if ((found & within) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
            if (text.size() > 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
            return out + text.size();
        }
    }
#endif
    return escaping_detail::g_paddedKernel.load(std::memory_order_relaxed)(text.data(), text.data() + text.size(),
                                                                           out);
}

// True when every byte of `key` is an ASCII letter, digit, "_" or "-". The empty key is valid.
bool isValidCommandKey(std::string_view key);

// Removes the first component of the escaped path `path` (and the "/" that ends it) and returns it
// unescaped. An escaped "/" does not end a component. An empty path gives an empty component.
std::string popPathComponent(std::string& path);

}  // namespace com::velmora
