#include "velmora_common_lib/src/strings/quoting.h"

#include <stdexcept>

#include "velmora_common_lib/src/strings/split_join.h"

namespace com::velmora::strings {

std::string escape_single_quotes(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

namespace {

// Writes the unescaped text to `out` and returns its length.
size_t unescape_to(std::string_view text, char* out)
{
    size_t length = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        out[length++] = text[i];
        if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'')
            ++i;
    }
    return length;
}

}  // namespace

std::string unescape_single_quotes(const std::string& text)
{
    std::string out(text.size(), '\0');
    out.resize(unescape_to(text, out.data()));
    return out;
}

std::string_view unescape_single_quotes_into(std::string_view text, char* buffer, size_t buffer_size)
{
    if (text.find("''") == std::string_view::npos)
        return text;
    if (buffer == nullptr || buffer_size < text.size())
        throw std::length_error("unescape_single_quotes_into: buffer too small");
    return std::string_view(buffer, unescape_to(text, buffer));
}

std::string quote_single(const std::string& text)
{
    return "'" + text + "'";
}

std::string quote_double(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string pad_left(std::string_view text, char fill, size_t width)
{
    if (text.size() >= width)
        return std::string(text);
    return std::string(width - text.size(), fill) + std::string(text);
}

std::string pad_right(std::string_view text, char fill, size_t width)
{
    if (text.size() >= width)
        return std::string(text);
    return std::string(text) + std::string(width - text.size(), fill);
}

std::string trim_left(const std::string& text, const std::string& set)
{
    return set.empty() ? text : trim(text, TRIM_START, set);
}

std::string trim_right(const std::string& text, const std::string& set)
{
    return set.empty() ? text : trim(text, TRIM_END, set);
}

std::string trim_both(const std::string& text, const std::string& set)
{
    return set.empty() ? text : trim(text, TRIM_BOTH, set);
}

std::string_view trim_view(std::string_view text, std::string_view set)
{
    const size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(set) + 1 - first);
}

}  // namespace com::velmora::strings
