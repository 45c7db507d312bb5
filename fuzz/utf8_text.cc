// Fuzz target for the UTF-8 and UTF-16 coding: the checks agree with each other and valid text survives every
// round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "velmora_common_lib/src/strings/utf8.h"

namespace s = com::velmora::strings;

namespace {
void require(bool ok) {
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::error_code ec;

    const bool valid = s::is_valid_utf8(text);
    const size_t length = s::utf8_length(text, ec);
    // utf8_length must set ec for exactly the texts that is_valid_utf8 refuses.
    require(valid == !ec);
    require(valid == s::is_valid_utf8(text.c_str(), text.size()));

    size_t multi = 0;
    const auto cps = s::utf8_to_code_points(text, multi, ec);
    require(multi <= cps.size());
    // Runs before the return for invalid text, so even broken input may yield only valid code
    // points.
    for (uint32_t cp : cps) require(s::is_valid_code_point(cp));
    if (!valid) return 0;

    require(!ec && cps.size() == length);
    require(s::code_points_to_utf8(cps.data(), cps.size(), ec) == text && !ec);

    uint16_t* units = s::utf8_to_utf16(text, ec, true);
    require(units != nullptr && !ec);
    char* back = s::utf16_to_utf8(units, ec, 0, true);
    // The comparison reads back only up to its first zero byte, so it can hold only if text that
    // counts as valid has no zero byte inside.
    require(back != nullptr && !ec && text == back);
    // Both buffers come from the conversions and belong to the caller, to be released with free.
    std::free(back);
    std::free(units);

    const std::string html = s::utf8_to_html_entities(text, ec);
    require(!ec && html.size() >= text.size());
    for (unsigned char c : html) require(c >= 1 && c < 0x80);
    return 0;
}
