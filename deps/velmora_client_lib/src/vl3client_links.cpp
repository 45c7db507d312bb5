// BB-code entries of the plain interface and the library's link filter. The filter accepts the schemes the
// converter itself renders, so that what it lets through always becomes a live image or link and nothing else
// (a local file, a script, a mail or download handler) ever does.
#include "velmora_client_lib/src/vl3client_links.h"

#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_common_lib/src/bbcode/conversion.h"
#include "velmora_common_lib/src/bbcode/value_checks.h"

namespace com::velmora::clientlib {

namespace {

// Matches the zero byte, tab through carriage return (9 to 13) and the space; other control bytes
// count as part of the address. Bytes from 0x80 up do not match, whether char is signed or not.
bool isLeadingJunk(char c) { return c == 0 || (c >= 9 && c <= 13) || c == ' '; }

std::string_view bytes(const char* data, int32_t length)
{
    // A negative length has to be caught before the cast, which would turn -1 into a huge size.
    if (data == nullptr || length <= 0) return {};
    return std::string_view(data, static_cast<size_t>(length));
}

}  // namespace

bool is_bare_host_url(std::string_view text) { return bbcode::is_bare_host_url(text); }

std::string prepare_link(std::string_view text)
{
    size_t start = 0;
    while (start < text.size() && isLeadingJunk(text[start])) ++start;
    std::string out(text.substr(start));
    // The path is lowered along with the host, so the result serves for comparing and not for
    // display. Only ASCII letters change; UTF-8 bytes stay as they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return bbcode::absolute_link(out);
}

bool img_tag_filter(std::string_view tag, std::string_view content)
{
    if (tag != "img") return true;
    return bbcode::check_image_url(StringRef(prepare_link(content)));
}

bool url_tag_filter(std::string_view tag, std::string_view attribute, std::string_view content)
{
    if (tag != "url") return true;
    // A non-empty attribute decides alone: an ftp attribute is refused even when the content is an
    // http address. The StringRef points into a temporary string that lasts only until this
    // expression ends.
    return bbcode::check_url(StringRef(prepare_link(attribute.empty() ? content : attribute)));
}

}  // namespace com::velmora::clientlib

using namespace com::velmora;
using namespace com::velmora::clientlib;

extern "C" {

int32_t vl3client_linkTagFilter(void* /*context*/, const char* tagName, const char* attribute,
                                int32_t attributeLength, const char* content, int32_t contentLength)
{
    // A string_view must not be built from a null pointer, so a null name becomes an empty one,
    // which is neither "img" nor "url" and passes both filters.
    const std::string_view tag = tagName != nullptr ? std::string_view(tagName) : std::string_view();
    const std::string_view value = bytes(attribute, attributeLength);
    const std::string_view inner = bytes(content, contentLength);
    // Each filter lets through the tags that are not its own, so at most one of the two examines
    // an address.
    return img_tag_filter(tag, inner) && url_tag_filter(tag, value, inner) ? 1 : 0;
}

uint32_t vl3client_bbcodeToHtml(const char* text, char** result)
{
    // On this error *result is not written, so the caller must not read or release it.
    if (text == nullptr) return ERROR_parameter_invalid;
    *result = hand_out_text(bbcode::to_html_basic(text));
    return ERROR_ok;
}

uint32_t vl3client_bbcodeToHtmlExtended(const char* text, char** result)
{
    if (text == nullptr) return ERROR_parameter_invalid;
    *result = hand_out_text(bbcode::to_html_all(text));
    return ERROR_ok;
}

uint32_t vl3client_bbcodeToHtmlFiltered(const char* text, int32_t tagMask, vl3client_tagFilter filter,
                                        void* filterContext, vl3client_escapeCallback escape, void* escapeContext,
                                        char** result)
{
    if (text == nullptr) return ERROR_parameter_invalid;
    *result = hand_out_text(bbcode::to_html(text, tagMask, filter, filterContext, escape, escapeContext));
    return ERROR_ok;
}

}  // extern "C"
