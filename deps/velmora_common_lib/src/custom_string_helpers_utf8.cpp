// Cutting, cleaning and trimming of UTF-8 text, and the ellipsis cut that keeps sequences whole (declared in
// custom_string_helpers.h).
#include "velmora_common_lib/src/custom_string_helpers.h"

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/error_codes.h"

#include <algorithm>

namespace com::velmora {

namespace {

constexpr unsigned int kParameterInvalid = ERROR_parameter_invalid;
const char* const kChannel = "StringHelp";

inline bool is_continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Length of the sequence a lead byte starts (1 to 4), or 0 for a byte that cannot lead.
inline size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Decodes the code point at `pos`. Returns its byte length, or 0 when the bytes there are not a well-formed
// sequence (cut off by the end, bad continuation, overlong, above U+10FFFF, or - when asked - a surrogate).
size_t decode_at(const std::string& text, size_t pos, bool refuse_surrogates, uint32_t& code_point)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    const size_t avail = text.size() - pos;
    const unsigned char lead = p[0];
    const size_t len = sequence_length(lead);
    if (len == 0 || len > avail)
        return 0;
    if (len == 1) {
        code_point = lead;
        return 1;
    }
    for (size_t i = 1; i < len; ++i)
        if (!is_continuation(p[i]))
            return 0;
    if (lead == 0xE0 && p[1] < 0xA0)
        return 0;
    if (lead == 0xF0 && p[1] < 0x90)
        return 0;
    if (lead == 0xF4 && p[1] >= 0x90)
        return 0;
    if (refuse_surrogates && lead == 0xED && p[1] >= 0xA0)
        return 0;
    uint32_t cp = lead & (0x7F >> len);
    for (size_t i = 1; i < len; ++i)
        cp = (cp << 6) | (p[i] & 0x3F);
    code_point = cp;
    return len;
}

// Moves a cut at byte `cut` back to the start of a multi-byte sequence that it would otherwise split.
size_t back_off_to_sequence_start(const std::string& text, size_t cut)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t back = 1; back <= 3 && back <= cut; ++back) {
        const unsigned char b = p[cut - back];
        if (is_continuation(b))
            continue;
        const size_t len = sequence_length(b);
        return (len > back) ? cut - back : cut;
    }
    return cut;
}

bool is_unwanted(uint32_t cp)
{
    if (cp >= 0x80 && cp <= 0x9F)
        return true;
    if (cp == 0x200E || cp == 0x200F)
        return true;
    if (cp >= 0x2028 && cp <= 0x202E)
        return true;
    if (cp < 0xFFF9)
        return false;
    // Picture and emoji blocks that users put in names on purpose.
    const bool emoji = (cp >= 0x1F300 && cp <= 0x1F64F) || (cp >= 0x1F680 && cp <= 0x1F6FF) ||
                       (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x1F1E6 && cp <= 0x1F1FF);
    return !emoji;
}

bool is_unicode_blank(uint32_t cp)
{
    switch (cp) {
    case 0x20: case 0x09: case 0xA0: case 0x115F: case 0x1160: case 0x1680: case 0x180E:
    case 0x202F: case 0x205F: case 0x2060: case 0x2063: case 0x2800: case 0x3000: case 0x3164:
    case 0xFEFF: case 0xFFA0:
        return true;
    default:
        return (cp >= 0x2000 && cp <= 0x200D) || (cp >= 0x206A && cp <= 0x206F);
    }
}

}  // namespace

std::string utf8_truncate(const std::string& text, size_t max_code_points)
{
    if (text.size() <= max_code_points)
        return text;
    if (max_code_points == 0)
        return {};
    size_t pos = 0;
    size_t taken = 0;
    while (pos < text.size() && taken < max_code_points) {
        uint32_t cp = 0;
        const size_t len = decode_at(text, pos, false, cp);
        if (len == 0) {
            logging::logMessage("Invalid UTF-8 string passed to function, using std::string::substr",
                                logging::LogLevel_WARNING, kChannel, 0);
            // A plain byte prefix, but never one that ends inside a well-formed sequence.
            return text.substr(0, back_off_to_sequence_start(text, max_code_points));
        }
        pos += len;
        ++taken;
    }
    return text.substr(0, pos);
}

std::string truncate_with_ellipsis(const std::string& text, uint32_t max_length)
{
    if (text.size() <= max_length)
        return text;
    if (max_length <= 2)
        return "...";
    // Cut on a code point boundary so the result stays valid UTF-8 when the text was.
    return text.substr(0, back_off_to_sequence_start(text, max_length - 3)) + "...";
}

unsigned int strip_unwanted_characters(std::string& text, bool remove_newlines, bool remove_tabs)
{
    // Compacts in place: bytes to keep are moved down over removed ones.
    size_t read = 0;
    size_t write = 0;
    unsigned int result = 0;
    while (read < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[read]);
        size_t len = 1;
        bool remove = false;
        if (b < 0x80) {
            if (b == 0x09)
                remove = remove_tabs;
            else if (b == 0x0A || b == 0x0D)
                remove = remove_newlines;
            else
                remove = b < 0x20 || b == 0x7F;
        } else {
            uint32_t cp = 0;
            len = decode_at(text, read, true, cp);
            if (len == 0) {
                result = kParameterInvalid;
                break;
            }
            remove = is_unwanted(cp);
        }
        if (!remove) {
            if (write != read)
                std::copy(text.begin() + read, text.begin() + read + len, text.begin() + write);
            write += len;
        }
        read += len;
    }
    // On failure the unexamined rest stays as it was, right after what was kept.
    const size_t rest = text.size() - read;
    if (rest > 0 && write != read)
        std::copy(text.begin() + read, text.end(), text.begin() + write);
    text.resize(write + rest);
    return result;
}

unsigned int trim_unicode_whitespace(std::string& text)
{
    if (text.empty())
        return 0;
    size_t pos = 0;
    size_t leading_end = 0;        // end of the leading blanks
    size_t content_end = 0;        // end of the last non-blank code point
    bool seen_content = false;
    while (pos < text.size()) {
        uint32_t cp = 0;
        const size_t len = decode_at(text, pos, false, cp);
        if (len == 0) {
            if (!seen_content)
                leading_end = pos;
            text.erase(0, leading_end);
            return kParameterInvalid;
        }
        pos += len;
        if (is_unicode_blank(cp)) {
            if (!seen_content)
                leading_end = pos;
        } else {
            seen_content = true;
            content_end = pos;
        }
    }
    if (!seen_content) {
        text.clear();
        return 0;
    }
    text.resize(content_end);
    text.erase(0, leading_end);
    return 0;
}

}  // namespace com::velmora
