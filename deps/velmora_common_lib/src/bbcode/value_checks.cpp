/*
 * Decides by plain ASCII comparison, independent of the locale, whether a tag's value or address
 * is acceptable. Link and image checks rest on a scheme list, so an address is refused unless its
 * scheme is named there. The variants for bare hosts first bring the address into its absolute
 * form and then apply the same strict check.
 */
#include "velmora_common_lib/src/bbcode/value_checks.h"

#include <initializer_list>
#include <string_view>

namespace com::velmora::bbcode {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `value` begins with one of `schemes` (lower case) followed by ":", ignoring ASCII case.
bool has_scheme(std::string_view value, std::initializer_list<std::string_view> schemes) {
    // Only the text before the first colon counts as the scheme: "example.com:80/x" gives
    // "example.com", which matches no entry.
    const size_t colon = value.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view scheme = value.substr(0, colon);
    for (std::string_view allowed : schemes) {
        if (allowed.size() != scheme.size()) continue;
        bool same = true;
        for (size_t i = 0; i < scheme.size() && same; ++i) same = lower(scheme[i]) == allowed[i];
        if (same) return true;
    }
    return false;
}

}  // namespace

const std::set<std::string>& named_font_sizes() {
    static const std::set<std::string> sizes{"xx-small", "x-small", "small", "medium", "large", "x-large", "xx-large"};
    return sizes;
}

bool check_size(StringRef value) {
    std::string_view v = value.view();
    if (v.empty()) return false;
    if (named_font_sizes().count(std::string(v)) != 0) return true;
    // At most one sign is dropped before counting: "+12" leaves "12" and passes, "+" leaves
    // nothing and "100" is too long, so both are refused.
    if (v[0] == '+' || v[0] == '-') v.remove_prefix(1);
    if (v.empty() || v.size() > 2) return false;
    for (char c : v)
        if (!is_digit(c)) return false;
    return true;
}

bool check_color(StringRef value) {
    std::string_view v = value.view();
    if (v.empty()) return false;
    if (v[0] == '#') {
        // The lengths include the "#": 4 for "#fff", 7 for "#ffffff".
        if (v.size() != 4 && v.size() != 7) return false;
        for (char c : v.substr(1))
            if (!is_hex(c)) return false;
        return true;
    }
    for (char c : v)
        if (!is_letter(c)) return false;
    return true;
}

bool check_url(StringRef value) {
    const std::string_view v = value.view();
    if (v.find_first_of(std::string_view("\b\t\n\r \"'", 7)) != std::string_view::npos) return false;
    return has_scheme(v, {"http", "https", "velmora", "vl3server"});
}

bool check_image_url(StringRef value) { return has_scheme(value.view(), {"http", "https", "vl3image"}); }

bool is_bare_host_url(std::string_view text) {
    if (text.find("://") != std::string_view::npos) return false;
    // Without a delimiter the whole text is the host. "example.com/a?b" gives "example.com", while
    // "/a" gives an empty host and is refused below.
    const std::string_view host = text.substr(0, text.find_first_of("#/?"));
    if (host.empty()) return false;
    if (host.find_first_of("%\\") != std::string_view::npos) return false;
    if (host.find(':') == std::string_view::npos) return true;
    // Only a bracketed IPv6 address may hold colons; a port after the host makes it no bare host.
    if (host.front() != '[' || host.find(']') != host.size() - 1) return false;
    // For "[::1]" this tests "::1". "[::1]:80" has already failed, because its bracket is not the
    // last character.
    return host.substr(1, host.size() - 2).find_first_not_of("abcdefABCDEF0123456789:") == std::string_view::npos;
}

std::string absolute_link(std::string_view text) {
    return is_bare_host_url(text) ? "http://" + std::string(text) : std::string(text);
}

// The temporary string lives until the full expression ends, so the reference stays valid while
// check_url reads it.
bool check_url_or_bare_host(StringRef value) { return check_url(StringRef(absolute_link(value.view()))); }

bool check_image_url_or_bare_host(StringRef value) {
    return check_image_url(StringRef(absolute_link(value.view())));
}

bool check_list_type(StringRef value) {
    const std::string_view v = value.view();
    if (v.empty()) return true;
    // The length test is needed because only the first character is looked up; "1x" would pass
    // without it.
    return v.size() == 1 && std::string_view("1aAiI").find(v[0]) != std::string_view::npos;
}

}  // namespace com::velmora::bbcode
