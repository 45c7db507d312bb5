// Render handlers of the standard BB-code tags: each turns a parsed node into an HTML fragment.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "velmora_common_lib/src/bbcode/bbcode_model.h"

namespace com::velmora::bbcode {

// Caller hook for the values that go into attributes: gets the caller's context, the tag's name and the text
// to be inserted, and returns the text to insert instead (owned by the caller; copied at once; null counts
// as empty). Its answer is plain text: it is still escaped for HTML (so an answer escaped already would be
// escaped twice) and, for links and images, checked again.
using EscapeCallback = const char* (*)(void* context, const char* tag_name, const char* text);

// The HTML fragment for a node, or no value when the node must not become markup (a link or image whose
// address is not allowed); the renderer then writes the node's own source as escaped text.
using RenderHandler = std::function<std::optional<std::string>(const Node& node, EscapeCallback escape, void* context)>;

// Which text of a node a wrapping handler inserts.
enum replacetype : int {
    replace_value = 0,             // the node's value
    replace_content = 1,           // the raw content between the tags
    replace_value_or_content = 2,  // the value when the tag had one, else the content
};

// `text` with "&", "<", ">", '"' and "'" replaced by their HTML character references.
std::string html_escape(std::string_view text);

// Returns `text` unchanged.
std::optional<std::string> render_fixed(const std::string& text);

// prefix + chosen text + suffix. The text is trimmed of blanks, tabs, form feeds, vertical tabs, line feeds
// and carriage returns, given "http://" in front when `bare_host_is_http` and it is a bare host, passed through
// `escape` when given, checked by `target_check` when given (a refusal returns no value) and escaped for HTML.
std::optional<std::string> render_wrapped(const Node& node, EscapeCallback escape, void* context,
                                          const std::string& prefix, replacetype what, const std::string& suffix,
                                          const ValueCheck& target_check, bool bare_host_is_http = false);

// "<span style=\"font-size:" + value (+ "pt" unless a named size) + ";\">"; the value is not trimmed.
std::optional<std::string> render_size_open(const Node& node, EscapeCallback escape, void* context);

// "<ul>" without a value; "<ol type=" + value + ">" with one. The value is quoted only when it is not a
// plain run of letters and digits (which only an escape callback can bring about).
std::optional<std::string> render_list_open(const Node& node, EscapeCallback escape, void* context);

// "</ol>" when the node has a value, else "</ul>": always closes what render_list_open opened.
std::optional<std::string> render_list_close(const Node& node, EscapeCallback escape, void* context);

// The node's content escaped for HTML, every line feed replaced by "<br/>". The escape callback is not used.
std::optional<std::string> render_text(const Node& node, EscapeCallback escape, void* context);

// Binders that make RenderHandler values of the functions above.
RenderHandler fixed_handler(std::string text);
RenderHandler wrapped_handler(std::string prefix, replacetype what, std::string suffix, ValueCheck target_check = {},
                              bool bare_host_is_http = false);

}  // namespace com::velmora::bbcode
