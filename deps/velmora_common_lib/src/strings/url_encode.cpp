#include "velmora_common_lib/src/strings/url_encode.h"

#include <array>

namespace com::velmora::strings {

namespace {

// Built once on first use; the function-local static makes concurrent first calls safe.
const std::array<bool, 256>& unreserved_table()
{
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> t{};
        for (int c = 'a'; c <= 'z'; ++c)
            t[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c)
            t[c] = true;
        for (int c = '0'; c <= '9'; ++c)
            t[c] = true;
        for (unsigned char c : {'-', '.', '_', '~'})
            t[c] = true;
        return t;
    }();
    return table;
}

}  // namespace

std::string url_encode(const std::string& text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    if (text.empty())
        return out;
    const auto& unreserved = unreserved_table();
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (unreserved[c]) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace com::velmora::strings
