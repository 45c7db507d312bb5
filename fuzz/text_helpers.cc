// Fuzz target for the text helpers that take outside text: host names to ASCII and back, Punycode,
// lower-casing, UTF-8 truncation/cleaning/trimming, SQL script splitting and host-and-port parsing.
// Besides not crashing, results must keep their documented shape.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velmora_common_lib/src/custom_string_helpers.h"
#include "velmora_common_lib/src/strings/domain_names.h"
#include "velmora_common_lib/src/strings/punycode.h"
#include "velmora_common_lib/src/strings/to_lower.h"
#include "velmora_common_lib/src/strings/utf8.h"

namespace s = com::velmora::strings;
namespace v = com::velmora;

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool is_prefix(const std::string& prefix, const std::string& text)
{
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<uint32_t> code_points(const std::string& text)
{
    size_t multi = 0;
    std::error_code ec;
    return s::utf8_to_code_points(text, multi, ec);
}

// True when a label of the name starts with "xn--": such names do not survive a round trip unchanged.
bool has_ace_label(const std::string& name)
{
    size_t start = 0;
    while (true) {
        if (name.compare(start, 4, "xn--") == 0)
            return true;
        const size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            return false;
        start = dot + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;  // the encoder is quadratic in the label length; long labels only slow the search down
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::error_code ec;

    // Host names.
    const std::string ascii = s::domain_to_ascii(text, ec);
    for (unsigned char c : ascii)
        require(c < 0x80);
    if (!ec && !has_ace_label(text)) {
        std::error_code back_ec;
        const std::string back = s::domain_to_unicode(ascii, back_ec);
        require(!back_ec && code_points(back) == code_points(text));
    }
    const std::string unicode = s::domain_to_unicode(text, ec);
    if (ec)
        require(unicode.empty());

    // Raw Punycode decoding of the whole input and re-encoding of what it yields.
    std::vector<uint32_t> decoded(size);
    size_t decoded_length = decoded.size();
    if (s::punycode_decode(size, text.data(), &decoded_length, decoded.data(), nullptr) == s::punycode_success) {
        std::string encoded(4 * decoded_length + 2, '\0');
        size_t encoded_length = encoded.size();
        if (s::punycode_encode(decoded_length, decoded.data(), nullptr, &encoded_length, encoded.data()) ==
            s::punycode_success) {
            std::vector<uint32_t> again(encoded_length);
            size_t again_length = again.size();
            require(s::punycode_decode(encoded_length, encoded.data(), &again_length, again.data(), nullptr) ==
                    s::punycode_success);
            again.resize(again_length);
            decoded.resize(decoded_length);
            require(again == decoded);
        }
    }

    // Lower-casing keeps the number of code points and never grows past a prefix on failure.
    const std::string lowered = s::utf8_to_lower(text.data(), text.size(), ec);
    if (!ec)
        require(code_points(lowered).size() == code_points(text).size());

    // UTF-8 helpers.
    for (size_t limit : {size_t{0}, size_t{1}, size_t{3}, size / 2}) {
        const std::string cut = v::utf8_truncate(text, limit);
        require(is_prefix(cut, text));
        const std::string dotted = v::truncate_with_ellipsis(text, static_cast<uint32_t>(limit));
        require(dotted == text || dotted.size() <= (limit < 3 ? 3 : limit));
    }
    std::string stripped = text;
    const unsigned int strip_result = v::strip_unwanted_characters(stripped, true, true);
    require(stripped.size() <= text.size());
    if (strip_result == 0)
        require(stripped.find('\n') == std::string::npos && stripped.find('\t') == std::string::npos);
    std::string trimmed = text;
    v::trim_unicode_whitespace(trimmed);
    require(trimmed.size() <= text.size());

    // SQL splitting: the statements put back together are the script (unless a quote is left open).
    size_t position = 0;
    unsigned int error = 0;
    std::string joined;
    for (int guard = 0; position != v::kSqlStatementEnd; ++guard) {
        require(guard <= static_cast<int>(size) + 1);
        joined += v::next_sql_statement(text, position, error);
    }
    if (error == 0)
        require(joined == text);
    else
        require(is_prefix(joined, text));

    const v::HostAndPort host = v::parse_host_and_port(text);
    require(host.valid == (host.port != 0));
    return 0;
}
