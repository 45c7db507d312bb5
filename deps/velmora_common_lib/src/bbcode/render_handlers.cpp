/*
 * These functions produce the HTML pieces for single nodes, and the two factories at the end bind
 * fixed arguments to them as handlers. Node text passes through the optional escape callback
 * first, where one applies, and through html_escape last, so the callback's answer cannot add
 * markup. An empty optional means that the node's address was refused.
 */
#include "velmora_common_lib/src/bbcode/render_handlers.h"

#include "velmora_common_lib/src/bbcode/value_checks.h"
#include "velmora_common_lib/src/strings/split_join.h"

namespace com::velmora::bbcode {

namespace {

// Nodes without a tag give the callback an empty name instead of a null pointer.
const char* tag_name(const Node& node) { return node.tag ? node.tag->name.c_str() : ""; }

// Passes `text` through the caller's escape callback when there is one.
std::string apply_escape(const Node& node, EscapeCallback escape, void* context, const std::string& text) {
    if (escape == nullptr) return text;
    // The answer is copied before returning, so the callback need not keep its buffer beyond that.
    // A null answer counts as empty text.
    const char* answer = escape(context, tag_name(node), text.c_str());
    return answer ? std::string(answer) : std::string();
}

bool is_plain_token(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

}  // namespace

// Works in one pass over the input, so the "&" of an entity just written is not escaped again.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Passed on unescaped: `text` has to be finished markup.
std::optional<std::string> render_fixed(const std::string& text) { return text; }

std::optional<std::string> render_wrapped(const Node& node, EscapeCallback escape, void* context,
                                          const std::string& prefix, replacetype what, const std::string& suffix,
                                          const ValueCheck& target_check, bool bare_host_is_http) {
    StringRef chosen;
    switch (what) {
    case replace_value: chosen = node.value; break;
    case replace_content: chosen = node.content; break;
    // "[url=a]b[/url]" yields "a", "[url]b[/url]" yields "b"; the form decides, even when the
    // value is empty.
    case replace_value_or_content: chosen = node.has_value ? node.value : node.content; break;
    }
    std::string text = strings::trim(chosen.str(), strings::TRIM_BOTH, std::string(" \t\f\v\n\r"));
    if (bare_host_is_http) text = absolute_link(text);
    text = apply_escape(node, escape, context, text);
    // Checked after the callback, so an address the callback rewrote must pass too, and before
    // html_escape, so the check sees "&" and not "&amp;".
    if (target_check && !target_check(StringRef(text))) return std::nullopt;
    return prefix + html_escape(text) + suffix;
}

std::optional<std::string> render_size_open(const Node& node, EscapeCallback escape, void* context) {
    std::string size = node.value.str();
    // A size of "12" becomes "12pt", while a listed name stays as written. The callback then sees
    // the size with its unit.
    if (named_font_sizes().count(size) == 0) size += "pt";
    size = apply_escape(node, escape, context, size);
    return "<span style=\"font-size:" + html_escape(size) + ";\">";
}

std::optional<std::string> render_list_open(const Node& node, EscapeCallback escape, void* context) {
    if (!node.has_value) return std::string("<ul>");
    // Escaping comes before the quotes are added, so a quote inside the value is already an entity
    // and cannot end the attribute. "1" gives <ol type=1>, "a b" gives <ol type="a b">.
    std::string type = html_escape(apply_escape(node, escape, context, node.value.str()));
    // An unquoted attribute ends at the first blank; anything but a plain token gets quotes.
    if (!type.empty() && !is_plain_token(type)) type = "\"" + type + "\"";
    return "<ol type=" + type + ">";
}

std::optional<std::string> render_list_close(const Node& node, EscapeCallback, void*) {
    // Tests the same flag as render_list_open, which keeps the opening and closing elements
    // matched.
    return std::string(node.has_value ? "</ol>" : "</ul>");
}

std::optional<std::string> render_text(const Node& node, EscapeCallback, void*) {
    // Escaping must precede the line feed replacement, or the inserted "<br/>" would itself be
    // escaped.
    const std::string escaped = html_escape(node.content.view());
    std::string out;
    out.reserve(escaped.size());
    for (char c : escaped) {
        if (c == '\n')
            out += "<br/>";
        else
            out += c;
    }
    return out;
}

RenderHandler fixed_handler(std::string text) {
    return [text = std::move(text)](const Node&, EscapeCallback, void*) { return render_fixed(text); };
}

RenderHandler wrapped_handler(std::string prefix, replacetype what, std::string suffix, ValueCheck target_check,
                              bool bare_host_is_http) {
    // The closure owns its strings and check, so the handler stays usable after the factory's
    // arguments are gone.
    return [prefix = std::move(prefix), what, suffix = std::move(suffix), check = std::move(target_check),
            bare_host_is_http](const Node& node, EscapeCallback escape, void* context) {
        return render_wrapped(node, escape, context, prefix, what, suffix, check, bare_host_is_http);
    };
}

}  // namespace com::velmora::bbcode
