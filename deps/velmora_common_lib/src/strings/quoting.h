// Quote escaping, quoting, padding and trimming by a character set.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace com::velmora::strings {

// Every "'" becomes "''".
std::string escape_single_quotes(const std::string& text);
// Every "''" becomes "'", scanning left to right ("''''" becomes "''").
std::string unescape_single_quotes(const std::string& text);
// The same into `buffer` of `buffer_size` bytes, which must hold at least text.size() (else std::length_error).
// A text without "''" is returned itself and nothing is copied; otherwise the view points into `buffer`.
std::string_view unescape_single_quotes_into(std::string_view text, char* buffer, size_t buffer_size);
// "'text'" and "\"text\"".
std::string quote_single(const std::string& text);
std::string quote_double(const std::string& text);
// The text with (width - length) fill characters before (left) or after (right) it; never cut.
std::string pad_left(std::string_view text, char fill, size_t width);
std::string pad_right(std::string_view text, char fill, size_t width);
// The text without the characters of `set` at its start, its end or both; empty when nothing else remains.
std::string trim_left(const std::string& text, const std::string& set);
std::string trim_right(const std::string& text, const std::string& set);
std::string trim_both(const std::string& text, const std::string& set);
// trim_both without copying: a view into `text`.
std::string_view trim_view(std::string_view text, std::string_view set);

}  // namespace com::velmora::strings
