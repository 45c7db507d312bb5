// Byte-wise splitting, joining and trimming of texts; the pieces of a split are views into the caller's text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace com::velmora::strings {

// Trim modes of `trim`.
enum Trim_Mode : int {
    TRIM_BOTH = 0,
    TRIM_END = 1,
    TRIM_START = 2,
};

// Cuts `text` at every `separator`. With `skip_empty` set, empty stretches are dropped; otherwise n separators
// give n + 1 pieces, empty ones included. The empty text gives no pieces in both modes. The views point into
// `text` and live only as long as it does.
std::vector<std::string_view> split(std::string_view text, char separator, bool skip_empty);

// The pieces in order with `separator` between each two; empty sequence -> empty string.
std::string join(const std::vector<std::string_view>& pieces, char separator);
std::string join(const std::vector<std::string_view>& pieces, std::string_view separator);

// Owning copies of the views, in order.
std::vector<std::string> to_strings(const std::vector<std::string_view>& views);
// Views onto the given strings; valid as long as `strings` is unchanged.
std::vector<std::string_view> to_string_views(const std::vector<std::string>& strings);

// Removes bytes of `trim_set` from the ends of `text`: mode 0 both ends, 1 the end, 2 the start, any other
// value nothing. A text made only of trim-set bytes becomes empty in every mode, the no-trim modes included.
std::string trim(const std::string& text, int mode, const std::string& trim_set);

}  // namespace com::velmora::strings
