// Fuzz target of the browser layer's URL parsing and percent-decoding, which see what pages write.
// Input: 1 byte of decoding rules, then the text. Checks: a parsed URL parses again to the same canonical
// form and is rebuilt from its parts to the same parts; its host holds no character a host may not hold; decoding
// never produces a NUL, another control byte, "/" or "\" that was not in the text already, and valid
// UTF-8 stays valid.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cef/url.h"

using namespace com::velmora::cef;

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "url fuzz: %s: \"%s\"\n", what, text.c_str());
    std::abort();
}

size_t count_dangerous(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c < 0x20 || c == 0x7F || c == '/' || c == '\\');
    return n;
}

bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        if (!n || i + n > s.size()) return false;
        uint32_t v = n == 1 ? c : (c & (0x7F >> n));
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            v = (v << 6) | (d & 0x3F);
        }
        if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF)) {
            return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint32_t rules = data[0] & 7;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string decoded = uri_decode(text, rules);
    if (count_dangerous(decoded) > count_dangerous(text)) fail("decoding produced a control byte or separator", text);
    if (valid_utf8(text) && !valid_utf8(decoded)) fail("decoding broke UTF-8", text);

    URL_Parts parts;
    if (!parse_url(text, parts)) return 0;
    URL_Parts again;
    if (!parse_url(parts.href, again) || again.href != parts.href) fail("canonical form is not stable", text);
    // Parts cannot tell an empty query or fragment from none, so the rebuilt URL is compared part by part.
    URL_Parts rebuilt = parts;
    rebuilt.href.clear();
    URL_Parts back;
    if (!parts.host.empty() &&
        (!parse_url(create_url(rebuilt), back) || back.scheme != parts.scheme || back.username != parts.username ||
         back.password != parts.password || back.host != parts.host || back.port != parts.port ||
         back.path != parts.path || back.query != parts.query || back.fragment != parts.fragment)) {
        fail("parts do not rebuild the URL", text);
    }
    for (unsigned char c : parts.host) {
        if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@' || c == '%') {
            fail("host holds a forbidden character", text);
        }
    }
    return 0;
}
