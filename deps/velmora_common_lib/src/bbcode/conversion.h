// BB-code to HTML conversion with the standard tag sets; what the client library interface offers its hosts.
//
// Contract for every caller: pass the BB-code text as it was written, not escaped for HTML. The converter
// escapes all text and every attribute value itself (& < > " ' become entities), so text escaped beforehand
// would come out escaped twice ("&amp;lt;" for "<"). The same holds for an escape callback's answer: it
// returns plain text, which is escaped after it. The result is HTML ready to insert as it stands.
#pragma once

#include <cstdint>
#include <string>

#include "velmora_common_lib/src/bbcode/renderer.h"

namespace com::velmora::bbcode {

// The HTML of `text` with the basic tag set (b i u s sup sub url img color). Text is escaped for HTML;
// links and images with an address outside the allowed schemes stay text. Safe on any thread.
std::string to_html_basic(const std::string& text);

// The same with all twenty tags.
std::string to_html_all(const std::string& text);

// The same with the tags whose bits are set in `mask` (other bits ignored), offering each node to `filter`
// and each attribute value to `escape`; both may be null and are called on this thread during the call. With a
// filter, a link or image address without a scheme (a bare host, is_bare_host_url) is offered to it too, and
// one it accepts is written as "http://" + the address.
std::string to_html(const std::string& text, int32_t mask, TagFilter filter, void* filter_context,
                    EscapeCallback escape, void* escape_context);

}  // namespace com::velmora::bbcode
