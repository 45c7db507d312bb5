// The common library's string helpers: UTF-8 cutting, cleaning and trimming, small text utilities (replace,
// case, SQL script splitting, split/join, host and port), and number-to-text formatting for display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace com::velmora {

// ---- UTF-8 text in byte strings ----

// The longest prefix of `text` holding at most `max_code_points` whole code points. A text whose byte length
// does not exceed the limit comes back unchanged without being examined. Invalid UTF-8 is logged at WARNING
// ("StringHelp") and answered with a prefix of at most `max_code_points` bytes that never ends inside a
// well-formed multi-byte sequence.
std::string utf8_truncate(const std::string& text, size_t max_code_points);

// Removes control, layout and other unwanted code points in place (C0 controls except tab/newlines unless
// asked, DEL, C1 controls, direction marks and overrides, line/paragraph separators, U+FFF9 and above except
// the emoji blocks). Returns 0, or 0x0602 (ERROR_parameter_invalid) at the first invalid sequence (encoded
// surrogates included); removals made before it stay and the rest of the text is left as it was.
unsigned int strip_unwanted_characters(std::string& text, bool remove_newlines, bool remove_tabs);

// Removes blank code points (space, tab, no-break and other Unicode spaces, fillers, BOM) from both ends in
// place; line breaks are not blank. Returns 0, or 0x0602 at the first invalid sequence, in which case the
// leading blanks already passed are erased and the end is left as it was.
unsigned int trim_unicode_whitespace(std::string& text);

// ---- Text utilities (byte based) ----

// Result of parse_host_and_port.
struct HostAndPort {
    bool valid = false;  // true when both host and port were read
    std::string host;    // empty when not valid
    uint16_t port = 0;   // 1-65535 when valid, 0 otherwise
};

// End marker of next_sql_statement's position.
inline constexpr size_t kSqlStatementEnd = std::numeric_limits<size_t>::max();

// Every occurrence of `search` in `subject` replaced by `replacement`, scanning on after each inserted
// replacement (no overlaps, no re-scanning). An empty `search` returns `subject` unchanged.
std::string replace_all(const std::string& search, const std::string& replacement, const std::string& subject);
std::wstring replace_all_wide(const std::wstring& search, const std::wstring& replacement,
                              const std::wstring& subject);

// `text` without any occurrence of `character`.
std::string remove_character(const std::string& text, char character);

// Each byte case-mapped by the current C locale's single-byte mapping (only ASCII letters in the default one).
std::string to_lower_bytes(const std::string& text);
std::string to_upper_bytes(const std::string& text);

// `text` when it is at most `max_length` bytes; "..." alone when `max_length` is 2 or less; otherwise a prefix
// followed by "..." of at most `max_length` bytes. The prefix never ends inside a UTF-8 sequence, so the
// result may be a few bytes shorter than `max_length`.
std::string truncate_with_ellipsis(const std::string& text, uint32_t max_length);

// The next statement of an SQL script, the ending ';' included (quoted stretches in single quotes may hold
// ';'). Start with `position` 0 and call until it is kSqlStatementEnd; statements are not trimmed. `error` is
// set to 0, or to 0x0602 (ERROR_parameter_invalid) when a quote is never closed: that call returns an empty
// text and ends the iteration.
std::string next_sql_statement(const std::string& script, size_t& position, unsigned int& error);

// The decimal number that ends a suffix like " 1234M)" or " 1234)": the digits between the last blank and the
// last "M)" (or, without one, the last ")"). 0 when there is no such suffix or it is not a plain number.
uint64_t number_before_closing_bracket(const std::string& text);

// `text` cut at every `delimiter` (empty pieces kept, n delimiters give n + 1 pieces; the empty text gives
// none), each piece trimmed of the bytes in `trim_chars` at both ends. `trim_chars` holding the delimiter is
// a caller error (assertion).
std::vector<std::string> split_trimmed(const std::string& text, char delimiter, const std::string& trim_chars);

// The texts with `separator` between each two; an empty list gives an empty text.
std::string join_with(const std::vector<std::string>& texts, const std::string& separator);

// "host:port" (host taken as is) or "[ipv6]:port" (host unwrapped, at least two colons); anything else, or a
// port that parse_port_number refuses, gives valid false. Never throws.
HostAndPort parse_host_and_port(const std::string& address);

// A leading decimal number (leading white space and a sign allowed, the rest ignored) in 0-65535; 0 when there
// is none, it does not fit a signed 32-bit integer, or it is out of that range. Never throws.
uint16_t parse_port_number(const std::string& text);

// ---- Numbers and raw values as text ----

// A byte count with binary ("1.50 MiB", "1023 Bytes") or decimal ("1.54 k", "999") unit prefixes; always '.'
// as the decimal point.
std::string byte_size_text(uint64_t bytes, bool binary);

// The fraction as a percentage with two decimals: 0.5 -> "50.00 %".
std::string percent_text(double fraction);

// Binary digits without leading zeros; 0 gives an empty text.
std::string binary_digits_text(uint64_t value);

// Each byte as two lower-case hex digits and a blank; `size` 0 or below gives an empty text.
std::string hex_bytes_text(const void* data, int32_t size);

// Each pair of bytes as a signed 16-bit value of the machine's byte order in decimal, followed by a blank.
// An odd `size` is a caller error (assertion).
std::string int16_values_text(const void* data, int32_t size);

}  // namespace com::velmora
