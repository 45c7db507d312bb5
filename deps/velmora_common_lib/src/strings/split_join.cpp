#include "velmora_common_lib/src/strings/split_join.h"

namespace com::velmora::strings {

std::vector<std::string_view> split(std::string_view text, char separator, bool skip_empty)
{
    std::vector<std::string_view> pieces;
    if (text.empty() || text.data() == nullptr)
        return pieces;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        size_t stop = end == std::string_view::npos ? text.size() : end;
        if (!skip_empty || stop > start)
            pieces.push_back(text.substr(start, stop - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return pieces;
}

std::string join(const std::vector<std::string_view>& pieces, std::string_view separator)
{
    std::string out;
    if (pieces.empty())
        return out;
    size_t total = separator.size() * (pieces.size() - 1);
    for (auto piece : pieces)
        total += piece.size();
    out.reserve(total);
    out.append(pieces.front());
    for (size_t i = 1; i < pieces.size(); ++i) {
        out.append(separator);
        out.append(pieces[i]);
    }
    return out;
}

std::string join(const std::vector<std::string_view>& pieces, char separator)
{
    return join(pieces, std::string_view(&separator, 1));
}

std::vector<std::string> to_strings(const std::vector<std::string_view>& views)
{
    std::vector<std::string> out;
    out.reserve(views.size());
    for (auto view : views)
        out.emplace_back(view);
    return out;
}

std::vector<std::string_view> to_string_views(const std::vector<std::string>& strings)
{
    std::vector<std::string_view> out;
    out.reserve(strings.size());
    for (const auto& s : strings)
        out.emplace_back(s);
    return out;
}

std::string trim(const std::string& text, int mode, const std::string& trim_set)
{
    if (text.empty())
        return {};
    size_t first = text.find_first_not_of(trim_set);
    if (first == std::string::npos)
        return {};
    switch (mode) {
    case TRIM_START:
        return text.substr(first);
    case TRIM_END:
        return text.substr(0, text.find_last_not_of(trim_set) + 1);
    case TRIM_BOTH:
        return text.substr(first, text.find_last_not_of(trim_set) + 1 - first);
    default:
        return text;
    }
}

}  // namespace com::velmora::strings
