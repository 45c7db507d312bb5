/*
 * Splits URLs into normalised parts, joins parts back into a URL, decodes percent-escapes and maps
 * file extensions to MIME types. parse_url cuts the text step by step (scheme, fragment,
 * authority, port, host, query, path), encodes the pieces with the character set that fits each,
 * and builds href and origin last from the finished parts. is_standard_scheme decides whether a
 * URL has an authority at all, so a scheme must be declared before its URLs are parsed for a host.
 * create_url only joins text and passes it through parse_url, so both keep one set of rules.
 * Failure shows as false with empty parts, or as an empty string.
 */
#include "cef/url.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "cef/schemes.h"

namespace com::velmora::cef {
namespace {

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a byte that is_hex accepts; anything else would give a meaningless number, so callers
// test first.
int hex_value(unsigned char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lower(std::string s) {
    for (auto& c : s) c = to_lower(c);
    return s;
}

// ---- percent-encoding sets ----

bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// The sets below build on one another. Their common base takes in bytes above 0x7E, so UTF-8 text
// is encoded byte by byte: é becomes %C3%A9. "%" is in none of them, so escapes already in the
// input pass unchanged and are not encoded twice.
bool in_fragment_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
    return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
           c == '|';
}

template <class Pred>
void append_encoded(std::string& out, const std::string& in, Pred in_set) {
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : in) {
        if (in_set(c)) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}
template <class Pred>
std::string encoded(const std::string& in, Pred in_set) {
    std::string out;
    append_encoded(out, in, in_set);
    return out;
}

// Decodes every complete escape, whatever byte it gives, so the caller must check the result. A
// "%" without two hex digits after it stays as it is: "%41%4" becomes "A%4".
std::string percent_decode_bytes(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

// ---- UTF-8 ----

// Length of the valid UTF-8 sequence starting at s[i], 0 when none starts there.
size_t utf8_sequence(const std::string& s, size_t i, uint32_t* cp = nullptr) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    // The accepted lead bytes leave out C0 and C1, which could only start overlong two-byte forms,
    // and F5 upwards, which lie beyond U+10FFFF.
    size_t n;
    uint32_t v;
    if (c < 0x80) {
        if (cp) *cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        v = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        v = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    // The lead byte alone does not rule out overlong forms, surrogates or values that are too
    // large. E0 80 AF gives 0x2F, below 0x800, and is refused, so "/" has one encoding only.
    if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    if (cp) *cp = v;
    return n;
}

// Appends code points until the first invalid byte, so out may be partly filled when this returns
// false.
bool decode_utf8(const std::string& s, std::vector<uint32_t>& out) {
    for (size_t i = 0; i < s.size();) {
        uint32_t cp;
        size_t n = utf8_sequence(s, i, &cp);
        if (!n) return false;
        out.push_back(cp);
        i += n;
    }
    return true;
}

// ---- punycode (RFC 3492) ----

bool punycode_encode(const std::vector<uint32_t>& input, std::string& out) {
    // Appends to out. For "bücher" the ASCII letters go first, then "-", then the position and
    // value of ü as digits, which gives "bcher-kva". False means the 32-bit counter would
    // overflow.
    const uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    uint32_t n = 128, delta = 0, bias = 72;
    // Digits 0 to 25 are a to z, and 26 to 35 are 0 to 9.
    auto digit = [](uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
    // Sets the bias for the next number from the size of the last delta, so that numbers of a
    // similar size need few digits. The first delta is damped much more, since it also covers the
    // jump from 128 up to the script in use.
    auto adapt = [&](uint32_t d, uint32_t points, bool first) {
        d = first ? d / damp : d / 2;
        d += d / points;
        uint32_t k = 0;
        while (d > ((base - tmin) * tmax) / 2) {
            d /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * d / (d + skew);
    };
    size_t basic = 0;
    for (uint32_t c : input) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++basic;
        }
    }
    size_t h = basic;
    if (basic) out.push_back('-');
    while (h < input.size()) {
        // The smallest code point not yet written. One exists while h is below the input size, as
        // every code point below n has been handled.
        uint32_t m = UINT32_MAX;
        for (uint32_t c : input) {
            if (c >= n && c < m) m = c;
        }
        // Tests the product by division before it is computed, because the next line would wrap.
        // For "bücher" n is 128, m is 252 and h is 5, so delta grows by 124 * 6 = 744.
        if ((m - n) > (UINT32_MAX - delta) / (h + 1)) return false;
        delta += (m - n) * static_cast<uint32_t>(h + 1);
        n = m;
        for (uint32_t c : input) {
            // Each smaller code point passed on the way counts as one position. In "bücher" the b
            // raises delta from 744 to 745 before ü is reached.
            if (c < n && ++delta == 0) return false;
            if (c == n) {
                uint32_t q = delta;
                for (uint32_t k = base;; k += base) {
                    // The threshold is k - bias, held between 1 and 26. A digit below it ends the
                    // number, so no separator is needed. With bias 72, the value 745 is written as
                    // digits 10, 21 and 0, that is "kva".
                    uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
                    if (q < t) break;
                    out.push_back(digit(t + (q - t) % (base - t)));
                    q = (q - t) / (base - t);
                }
                out.push_back(digit(q));
                bias = adapt(delta, static_cast<uint32_t>(h + 1), h == basic);
                delta = 0;
                ++h;
            }
        }
        ++delta;
        ++n;
    }
    return true;
}

// ---- hosts ----

std::optional<uint64_t> parse_ipv4_number(std::string s, bool& valid) {
    // Reads one part in hexadecimal after 0x, in octal after a leading 0, otherwise in decimal:
    // "0x7f" is 127 and "0300" is 192. A digit outside the radix, as in "09", makes the part
    // invalid.
    valid = true;
    if (s.empty()) {
        valid = false;
        return std::nullopt;
    }
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s = s.substr(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s = s.substr(1);
        radix = 8;
    }
    // A bare "0x" has no digits left and counts as zero, not as an error.
    if (s.empty()) return 0;
    uint64_t v = 0;
    for (unsigned char c : s) {
        int d;
        if (radix == 16 && is_hex(c)) {
            d = hex_value(c);
        } else if (radix == 10 && is_digit(c)) {
            d = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            d = c - '0';
        } else {
            valid = false;
            return std::nullopt;
        }
        v = v * radix + d;
        if (v > (1ull << 40)) v = 1ull << 40;   // far beyond any valid part; stops overflow
    }
    return v;
}

// Returns at least one entry, even for an empty string, so callers may use back(). A trailing
// separator gives an empty last entry: "a." becomes "a" and "".
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) return out;
        start = p + 1;
    }
}

// Decides whether a host must be an IPv4 address. Once this is true there is no way back to a
// name, so "1.2.3.4.5" is refused and not taken as a domain. One trailing dot is ignored.
bool ends_in_number(const std::string& host) {
    auto parts = split(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string& last = parts.back();
    // Digits alone are enough here, even if they are no valid octal number; parse_ipv4 refuses
    // those later.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string::npos) return true;
    bool valid;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        parse_ipv4_number(last, valid);
        return valid;
    }
    return false;
}

bool parse_ipv4(const std::string& host, std::string& out) {
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return false;
    std::vector<uint64_t> nums;
    for (auto& p : parts) {
        bool valid;
        auto n = parse_ipv4_number(p, valid);
        if (!valid || !n) return false;
        nums.push_back(*n);
    }
    for (size_t i = 0; i + 1 < nums.size(); ++i) {
        if (nums[i] > 255) return false;
    }
    if (nums.back() >= (1ull << (8 * (5 - nums.size())))) return false;
    uint64_t addr = nums.back();
    for (size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
    out = std::to_string((addr >> 24) & 255) + "." + std::to_string((addr >> 16) & 255) + "." +
          std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
    return true;
}

// Takes the text between the brackets and writes the address back with them. Pieces are stored
// from the left as they are read; if "::" was seen, those after it are moved to the right end
// afterwards.
bool parse_ipv6(const std::string& in, std::string& out) {
    std::array<uint16_t, 8> a{};
    int piece = 0;
    // Index of the first piece after "::", or -1 while none was seen. The "::" itself uses up one
    // piece, so it stands for at least one zero.
    int compress = -1;
    size_t p = 0;
    auto at = [&](size_t k) -> int { return k < in.size() ? static_cast<unsigned char>(in[k]) : -1; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return false;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return false;
        if (at(p) == ':') {
            if (compress != -1) return false;
            ++p;
            compress = ++piece;
            continue;
        }
        int value = 0, length = 0;
        while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
            value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return false;
            // The digits just read as hexadecimal belong to a dotted IPv4 tail, so they are read
            // again as decimal. The tail fills two pieces, so it cannot start after piece 6.
            p -= length;
            if (piece > 6) return false;
            int seen = 0;
            while (at(p) != -1) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) {
                        ++p;
                    } else {
                        return false;
                    }
                }
                if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return false;
                while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
                    int d = at(p) - '0';
                    if (v4 == -1) {
                        v4 = d;
                    } else if (v4 == 0) {
                        // A leading zero is refused here, unlike in parse_ipv4, where it means
                        // octal.
                        return false;
                    } else {
                        v4 = v4 * 10 + d;
                    }
                    if (v4 > 255) return false;
                    ++p;
                }
                // Two decimal numbers share one piece: 192 and 168 give 192 * 256 + 168 = 0xc0a8.
                // piece therefore moves on after the second and the fourth.
                a[piece] = static_cast<uint16_t>(a[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return false;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single colon must be followed by another piece, so "1:" is refused.
            if (at(p) == -1) return false;
        } else if (at(p) != -1) {
            return false;
        }
        a[piece] = static_cast<uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        // For "::1", compress is 1 and piece is 2, so one swap moves the 1 from a[1] to a[7] and
        // leaves zeros before it.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[piece], a[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return false;
    }
    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        // The strict comparison keeps the first of two equally long runs, and starting best_len at
        // 1 leaves a lone zero written out. 1:0:0:2:0:0:0:3 becomes 1:0:0:2::3.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (best == i) {
            // After another piece one colon is enough, because that piece has already written its
            // own.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "%x", a[i]);
        out += buf;
        if (i != 7) out += ":";
    }
    out += "]";
    return true;
}

// Runs on the decoded host, so a delimiter cannot slip in as an escape: "ex%00ample.com" is
// refused for its NUL. "%" is listed too, so a leftover or decoded percent sign is refused.
bool is_forbidden_domain_char(unsigned char c) {
    return c <= 0x20 || c == 0x7F || std::strchr("#%/:<>?@[\\]^|", c) != nullptr;
}

// A host in brackets goes to parse_ipv6 alone. Others are percent-decoded, made ASCII label by
// label, checked for forbidden characters and only then tested for being an IPv4 address, so
// escaped digits count as digits. out is set only on success.
bool parse_host(const std::string& raw, std::string& out) {
    if (!raw.empty() && raw[0] == '[') {
        if (raw.back() != ']') return false;
        return parse_ipv6(raw.substr(1, raw.size() - 2), out);
    }
    std::string decoded = percent_decode_bytes(raw);
    std::vector<uint32_t> cps;
    if (!decode_utf8(decoded, cps)) return false;
    std::string ascii;
    for (const auto& label : split(decoded, '.')) {
        std::vector<uint32_t> lcps;
        // The result needs no check: the whole host was valid UTF-8, and cutting at an ASCII dot
        // cannot split a sequence.
        decode_utf8(label, lcps);
        bool non_ascii = false;
        for (uint32_t c : lcps) non_ascii |= c >= 0x80;
        std::string l;
        if (non_ascii) {
            std::vector<uint32_t> lowered;
            for (uint32_t c : lcps) lowered.push_back(c < 0x80 ? static_cast<uint32_t>(to_lower(static_cast<char>(c))) : c);
            std::string code;
            if (!punycode_encode(lowered, code)) return false;
            l = "xn--" + code;
        } else {
            l = lower(label);
        }
        ascii += l;
        ascii += '.';
    }
    // Takes off the one dot the loop added too many. A dot at the end of the host itself stays,
    // because it made an empty last label.
    ascii.pop_back();
    if (ascii.empty()) return false;
    for (unsigned char c : ascii) {
        if (is_forbidden_domain_char(c)) return false;
    }
    if (ends_in_number(ascii)) return parse_ipv4(ascii, out);
    out = ascii;
    return true;
}

// An empty result also tells parse_url that the scheme is not special, so adding a scheme here
// changes how its query is encoded as well.
std::string default_port(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws") return "80";
    if (scheme == "https" || scheme == "wss") return "443";
    if (scheme == "ftp") return "21";
    return "";
}

// Escaped dots count as dots; otherwise "%2e%2E" would pass canonical_path as an ordinary name and
// keep its meaning for whoever decodes it later.
bool is_single_dot(const std::string& s) { return s == "." || lower(s) == "%2e"; }
bool is_double_dot(const std::string& s) {
    std::string l = lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Resolves dot segments and returns a path that starts with "/": "/a/./b/../c" becomes "/a/c".
// Backslashes count as slashes. Segments are encoded after the dot tests, which look at the raw
// text.
std::string canonical_path(const std::string& raw) {
    std::string unified = raw;
    for (auto& c : unified) {
        if (c == '\\') c = '/';
    }
    // Without this, split would give an empty first segment and the result would start with two
    // slashes.
    if (!unified.empty() && unified[0] == '/') unified.erase(0, 1);
    std::vector<std::string> out;
    auto segments = split(unified, '/');
    for (size_t i = 0; i < segments.size(); ++i) {
        bool last = i + 1 == segments.size();
        const std::string& seg = segments[i];
        if (is_double_dot(seg)) {
            // At the root there is nothing to remove, so ".." cannot climb above it.
            if (!out.empty()) out.pop_back();
            // A dot segment at the end leaves a directory, so the path ends in a slash: "/a/b/.."
            // becomes "/a/".
            if (last) out.emplace_back();
        } else if (is_single_dot(seg)) {
            if (last) out.emplace_back();
        } else {
            out.push_back(encoded(seg, in_path_set));
        }
    }
    std::string path;
    for (auto& s : out) path += "/" + s;
    return path.empty() ? "/" : path;
}

void clear(URL_Parts& p) { p = URL_Parts(); }

}  // namespace

// Works on a local copy and fills parts only on success; on failure parts is empty. parts is
// cleared before url is read, so url must not refer to a string inside parts.
bool parse_url(const std::string& url, URL_Parts& parts) {
    clear(parts);
    // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
    size_t b = 0, e = url.size();
    while (b < e && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(url[e - 1]) <= 0x20) --e;
    std::string in;
    for (size_t i = b; i < e; ++i) {
        if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') in.push_back(url[i]);
    }

    size_t colon = in.find(':');
    if (colon == std::string::npos || colon == 0 || !is_alpha(in[0])) return false;
    for (size_t i = 1; i < colon; ++i) {
        unsigned char c = in[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    URL_Parts p;
    p.scheme = lower(in.substr(0, colon));
    std::string rest = in.substr(colon + 1);

    std::string before_fragment = rest;
    bool has_fragment = false;
    // The fragment is cut off first, so a "?" or "/" after "#" is never taken for a query or a
    // path. The flag keeps a bare "#" in href, although the fragment is then empty.
    if (size_t h = rest.find('#'); h != std::string::npos) {
        has_fragment = true;
        p.fragment = encoded(rest.substr(h + 1), in_fragment_set);
        before_fragment = rest.substr(0, h);
    }

    // Depends on the schemes declared at the time of the call: the same text can give an opaque
    // path now and a host and path later.
    if (!is_standard_scheme(p.scheme)) {
        // No authority: the rest is an opaque path with its query.
        std::string body = before_fragment;
        bool has_query = false;
        if (size_t q = body.find('?'); q != std::string::npos) {
            has_query = true;
            p.query = encoded(body.substr(q + 1), in_query_set);
            body = body.substr(0, q);
        }
        p.path = encoded(body, in_c0_control_set);
        p.origin = "null";
        p.href = p.scheme + ":" + p.path + (has_query ? "?" + p.query : "") + (has_fragment ? "#" + p.fragment : "");
        parts = p;
        return true;
    }

    const bool file = p.scheme == "file";
    const bool special = !default_port(p.scheme).empty() || file;
    auto is_slash = [](char c) { return c == '/' || c == '\\'; };
    size_t pos = 0;
    if (file) {
        // file: has an authority only after exactly two slashes ("file:///p" has an empty one).
        if (before_fragment.size() >= 2 && is_slash(before_fragment[0]) && is_slash(before_fragment[1])) pos = 2;
    } else {
        while (pos < before_fragment.size() && is_slash(before_fragment[pos])) ++pos;
    }
    std::string after = before_fragment.substr(pos);
    // A file URL without two leading slashes has no authority, so the whole rest is the tail.
    // Otherwise the authority ends at the first slash, backslash or "?", or at the end of the
    // text.
    size_t auth_end = file && pos == 0 ? 0 : after.find_first_of("/\\?");
    std::string authority = after.substr(0, auth_end);
    std::string tail = auth_end == std::string::npos ? std::string() : after.substr(auth_end);
    const bool has_userinfo = authority.rfind('@') != std::string::npos;
    // The last "@" ends the user part, and earlier ones are encoded: "a@b@h" gives user "a%40b"
    // and host "h".
    if (size_t at = authority.rfind('@'); has_userinfo) {
        std::string userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        size_t c = userinfo.find(':');
        p.username = encoded(userinfo.substr(0, c), in_userinfo_set);
        if (c != std::string::npos) p.password = encoded(userinfo.substr(c + 1), in_userinfo_set);
        if (authority.empty()) return false;
    }
    std::string host = authority;
    std::string port;
    bool has_port = false;
    {
        size_t search_from = 0;
        if (!host.empty() && host[0] == '[') {
            size_t close = host.find(']');
            if (close == std::string::npos) return false;
            // The colons inside the brackets belong to the IPv6 address, so the port is looked for
            // only after "]". "[::1]:8080" gives host "[::1]" and port "8080".
            search_from = close;
        }
        if (size_t c = host.find(':', search_from); c != std::string::npos) {
            port = host.substr(c + 1);
            host = host.substr(0, c);
            has_port = true;
        }
    }
    if (file && (has_userinfo || has_port)) return false;   // file hosts carry neither user nor port
    if (has_port && !port.empty()) {
        if (port.find_first_not_of("0123456789") != std::string::npos) return false;
        uint32_t v = 0;
        for (char c : port) {
            v = v * 10 + static_cast<uint32_t>(c - '0');
            // Checked after each digit, so v cannot overflow however long the port is.
            if (v > 65535) return false;
        }
        port = std::to_string(v);
        if (port == default_port(p.scheme)) port.clear();
    }
    if (host.empty()) {
        if (p.scheme != "file") return false;
        if (!port.empty() || !p.username.empty() || !p.password.empty()) return false;
    } else if (!parse_host(host, p.host)) {
        return false;
    }
    if (p.scheme == "file" && p.host == "localhost") p.host.clear();
    p.port = port;

    std::string path_part = tail;
    bool has_query = false;
    if (size_t q = tail.find('?'); q != std::string::npos) {
        has_query = true;
        p.query = encoded(tail.substr(q + 1), special ? in_special_query_set : in_query_set);
        path_part = tail.substr(0, q);
    }
    p.path = canonical_path(path_part);
    // Built from normalised host and port, so two URLs that differ only in case or in an explicit
    // default port have equal origins. User and password are left out.
    p.origin = p.scheme == "file" ? "null" : p.scheme + "://" + p.host + (p.port.empty() ? "" : ":" + p.port);

    std::string userinfo;
    if (!p.username.empty() || !p.password.empty()) {
        userinfo = p.username + (p.password.empty() ? "" : ":" + p.password) + "@";
    }
    p.href = p.scheme + "://" + userinfo + p.host + (p.port.empty() ? "" : ":" + p.port) + p.path +
             (has_query ? "?" + p.query : "") + (has_fragment ? "#" + p.fragment : "");
    parts = p;
    return true;
}

// A non-empty href wins and the other fields are ignored, so a caller who changes a part must
// clear href. The joined text is parsed again, which normalises it and refuses bad parts with an
// empty string.
std::string create_url(const URL_Parts& parts) {
    std::string text;
    if (!parts.href.empty()) {
        text = parts.href;
    } else {
        if (parts.scheme.empty()) return {};
        if (is_standard_scheme(lower(parts.scheme))) {
            if (parts.host.empty() && lower(parts.scheme) != "file") return {};
            text = parts.scheme + "://";
            if (!parts.username.empty() || !parts.password.empty()) {
                text += parts.username + (parts.password.empty() ? "" : ":" + parts.password) + "@";
            }
            text += parts.host + (parts.port.empty() ? "" : ":" + parts.port);
            if (!parts.path.empty() && parts.path[0] != '/') text += "/";
            text += parts.path;
        } else {
            text = parts.scheme + ":" + parts.path;
        }
        // An empty field cannot show that a bare "?" or "#" was there, so neither is written.
        if (!parts.query.empty()) text += "?" + parts.query;
        if (!parts.fragment.empty()) text += "#" + parts.fragment;
    }
    URL_Parts out;
    return parse_url(text, out) ? out.href : std::string();
}

std::string uri_decode(const std::string& text, uint32_t rules) {
    auto decodable = [rules](unsigned char c) {
        // Comes before the rules are looked at, so no combination of them lets a control byte, a
        // slash or a backslash out of decoding.
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
        if (c == ' ') return (rules & Unescape_Spaces) != 0;
        if (std::strchr("%#?&=+;,:@$", c)) return (rules & Unescape_Url_Special_Chars_Except_Path_Separators) != 0;
        return (rules & (Unescape_Normal | Unescape_Spaces | Unescape_Url_Special_Chars_Except_Path_Separators)) != 0;
    };
    auto escape_at = [&](size_t i) {
        return i + 2 < text.size() && text[i] == '%' && is_hex(text[i + 1]) && is_hex(text[i + 2]);
    };
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (!escape_at(i)) {
            out.push_back(text[i++]);
            continue;
        }
        // The result is not scanned again, so "%2541" gives at most "%41" and not "A".
        unsigned char c = static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
        if (c < 0x80) {
            if (decodable(c)) {
                out.push_back(static_cast<char>(c));
            } else {
                out.append(text, i, 3);
            }
            i += 3;
            continue;
        }
        // A non-ASCII byte: decode the escapes that follow as one UTF-8 sequence, or keep this one encoded.
        std::string seq(1, static_cast<char>(c));
        size_t j = i + 3;
        // The lead byte says how many bytes the character needs. The loop below takes only escapes
        // that follow directly, so a plain character ends the sequence early.
        size_t need = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : 2;
        while (seq.size() < need && escape_at(j)) {
            seq.push_back(static_cast<char>(hex_value(text[j + 1]) * 16 + hex_value(text[j + 2])));
            j += 3;
        }
        // The sequence must be complete and valid as a whole. If not, only the first escape is
        // kept and the next one is judged by itself: "%C3%28" becomes "%C3(".
        if ((rules != 0) && utf8_sequence(seq, 0) == seq.size() && seq.size() == need) {
            out += seq;
            i = j;
        } else {
            out.append(text, i, 3);
            i += 3;
        }
    }
    return out;
}

std::string get_mime_type(const std::string& extension) {
    // Common web types, as the system's media-type list names them.
    static const std::pair<const char*, const char*> kTypes[] = {
        {"html", "text/html"},          {"htm", "text/html"},          {"shtml", "text/html"},
        {"xhtml", "application/xhtml+xml"}, {"css", "text/css"},       {"js", "text/javascript"},
        {"mjs", "text/javascript"},     {"json", "application/json"},  {"xml", "application/xml"},
        {"txt", "text/plain"},          {"md", "text/markdown"},       {"csv", "text/csv"},
        {"png", "image/png"},           {"apng", "image/apng"},        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},         {"jpe", "image/jpeg"},         {"gif", "image/gif"},
        {"webp", "image/webp"},         {"avif", "image/avif"},        {"svg", "image/svg+xml"},
        {"svgz", "image/svg+xml"},      {"ico", "image/vnd.microsoft.icon"}, {"bmp", "image/bmp"},
        {"tif", "image/tiff"},          {"tiff", "image/tiff"},        {"woff", "font/woff"},
        {"woff2", "font/woff2"},        {"ttf", "font/ttf"},           {"otf", "font/otf"},
        {"mp3", "audio/mpeg"},          {"ogg", "audio/ogg"},          {"oga", "audio/ogg"},
        {"opus", "audio/ogg"},          {"wav", "audio/x-wav"},        {"flac", "audio/flac"},
        {"m4a", "audio/mp4"},           {"webm", "video/webm"},        {"mp4", "video/mp4"},
        {"pdf", "application/pdf"},     {"wasm", "application/wasm"},  {"zip", "application/zip"},
        {"gz", "application/gzip"},
    };
    // The table is in lower case, so "PNG" finds image/png. Its entries have no dot, so the
    // extension must come without one.
    std::string ext = lower(extension);
    for (auto& [e, type] : kTypes) {
        if (ext == e) return type;
    }
    return {};
}

}  // namespace com::velmora::cef
