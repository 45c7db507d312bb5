// Fuzz target of the BB-code parser and HTML renderer.
// Input: 4 bytes of tag mask, 1 byte of options, then the BB-code text (shorter inputs: all tags, no options).
// Checks: no byte outside a recognised tag is lost by the parser; the HTML holds only our own elements, every
// element is closed, text carries no raw markup characters, and links and images use allowed schemes.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_common_lib/src/bbcode/bbcode_parser.h"
#include "velmora_common_lib/src/bbcode/conversion.h"
#include "velmora_common_lib/src/bbcode/tag_set.h"

namespace bb = com::velmora::bbcode;
using com::velmora::StringRef;

namespace {

// Checks the parser and the renderer separately. check_coverage walks the parsed tree with a
// cursor into the source text, while Html_Validator scans the rendered HTML from left to right and
// keeps a stack of open elements. The option bits decide whether the filter and escape callbacks
// take part in the rendering; without them the result is also compared with the fixed conversions
// for the full and basic masks. A failed check ends in fail, which prints at most 80 bytes of the
// place and aborts.
[[noreturn]] void fail(const char* what, std::string_view where) {
    std::fprintf(stderr, "bbcode fuzz: %s at \"%.*s\"\n", what, static_cast<int>(std::min<size_t>(where.size(), 80)),
                 where.data());
    std::abort();
}

// Walks the tree in document order with a stack of its own: the nesting depth comes from the input, and a
// recursive walk would overflow this harness's stack long before the library has any trouble.
void check_coverage(const bb::Node& top, const char*& cursor) {
    // Compares addresses, so the node views must point into the parsed string itself. With the
    // cursor at offset 3 and a view starting at 5, bytes 3 and 4 must both be line feeds; the
    // cursor then jumps to the end of the view.
    auto take = [&](StringRef v) {
        if (v.data() < cursor) fail("views out of order", std::string_view(v.data(), v.size()));
        for (const char* c = cursor; c < v.data(); ++c)
            if (*c != '\n') fail("lost a byte other than a line feed", std::string_view(c, 1));
        cursor = v.end();
    };
    auto open = [&](const bb::Node& n) {
        take(n.open_text);
        // For any other node the content is not taken, so its bytes must be accounted for by its
        // children and its opening and closing text.
        if (n.tag == nullptr && n.children.empty()) take(n.content);
    };
    // next is the index of the child to visit next; the node is finished once it reaches the
    // number of children.
    struct Frame {
        const bb::Node* node;
        size_t next;
    };
    std::vector<Frame> stack{{&top, 0}};
    open(top);
    while (!stack.empty()) {
        const bb::Node& node = *stack.back().node;
        if (stack.back().next < node.children.size()) {
            // The index is advanced before the push, since push_back may move the frames. node and
            // child refer to the tree, not to the stack, and stay valid.
            const bb::Node& child = *node.children[stack.back().next++];
            open(child);
            stack.push_back({&child, 0});
        } else {
            // Taken only after all children, which is source order: for [b]x[/b] the cursor passes
            // the opening tag, x, then the closing tag.
            take(node.close_text);
            stack.pop_back();
        }
    }
}

// Only s is folded, so prefix must be given in lower case. The cast is needed because tolower is
// undefined for negative char values.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

class Html_Validator {
public:
    explicit Html_Validator(std::string_view html) : m_s(html) {}

    // Each branch either consumes at least one byte or aborts, so the loop ends. A '>' or quote
    // that belongs to an element is consumed by element() and never reaches the text check.
    void run() {
        while (m_i < m_s.size()) {
            const char c = m_s[m_i];
            if (c == '<')
                element();
            else if (c == '>' || c == '"' || c == '\'')
                fail("raw markup character in text", rest());
            else if (c == '&')
                entity();
            else
                ++m_i;
        }
        if (!m_open.empty()) fail("element left open", m_open.back());
    }

private:
    std::string_view rest() const { return m_s.substr(m_i); }
    // Moves the position only on a match, so callers can try one token after another. Near the end
    // substr gives a shorter view, which simply compares unequal.
    bool eat(std::string_view token) {
        if (rest().substr(0, token.size()) != token) return false;
        m_i += token.size();
        return true;
    }

    void entity() {
        for (std::string_view e : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"})
            if (eat(e)) return;
        fail("bare ampersand", rest());
    }

    // A double-quoted attribute value up to and including the closing quote; returns the value.
    std::string_view quoted_value() {
        // The callers have already consumed the opening quote. The first '"' ends the value, so a
        // raw quote inside it is caught afterwards: for a"b the value is a, and the caller then
        // finds b where it expects '>'.
        const size_t end = m_s.find('"', m_i);
        if (end == std::string_view::npos) fail("unterminated attribute", rest());
        std::string_view v = m_s.substr(m_i, end - m_i);
        if (v.find_first_of("<>'") != std::string_view::npos) fail("raw markup character in attribute", v);
        // The search resumes one byte after each ampersand, so every one in the value is tested,
        // not just the first.
        for (size_t amp = v.find('&'); amp != std::string_view::npos; amp = v.find('&', amp + 1)) {
            std::string_view tail = v.substr(amp);
            if (!(tail.starts_with("&amp;") || tail.starts_with("&lt;") || tail.starts_with("&gt;") ||
                  tail.starts_with("&quot;") || tail.starts_with("&#39;")))
                fail("bare ampersand in attribute", tail);
        }
        m_i = end + 1;
        return v;
    }

    // Openings are matched literally, attribute name included, so an unexpected attribute or an
    // upper-case name falls through to the failure at the end.
    void element() {
        static const char* const simple[] = {"b", "i", "u", "s", "sup", "sub", "li", "table", "tr", "th", "td", "ul"};
        if (eat("<br/>") || eat("<hr/>")) return;
        for (const char* name : simple) {
            if (eat(std::string("<") + name + ">")) {
                m_open.push_back(name);
                return;
            }
        }
        if (eat("</")) {
            // The name must equal the innermost open element, so <b><i></b> fails because i is on
            // top of the stack.
            const size_t end = m_s.find('>', m_i);
            if (end == std::string_view::npos || m_open.empty() || m_s.substr(m_i, end - m_i) != m_open.back())
                fail("closing element does not match", rest());
            m_open.pop_back();
            m_i = end + 1;
            return;
        }
        // The type may be quoted or a bare run of letters and digits; the bare form may also be
        // empty.
        if (eat("<ol type=")) {
            if (eat("\"")) {
                quoted_value();
            } else {
                while (m_i < m_s.size() && std::isalnum(static_cast<unsigned char>(m_s[m_i]))) ++m_i;
            }
            if (!eat(">")) fail("bad list type", rest());
            m_open.push_back("ol");
            return;
        }
        if (eat("<span style=\"font-size:")) {
            // The token already took the start of the attribute, so v holds just the size and its
            // terminator, such as 12pt; with the semicolon last.
            std::string_view v = quoted_value();
            if (v.empty() || v.back() != ';' || !eat(">")) fail("bad size", v);
            m_open.push_back("span");
            return;
        }
        if (eat("<font color=\"")) {
            quoted_value();
            if (!eat(">")) fail("bad color", rest());
            m_open.push_back("font");
            return;
        }
        if (eat("<div align=\"")) {
            std::string_view v = quoted_value();
            if ((v != "left" && v != "right" && v != "center") || !eat(">")) fail("bad alignment", v);
            m_open.push_back("div");
            return;
        }
        if (eat("<a href=\"")) {
            std::string_view v = quoted_value();
            // The prefixes include the colon, so httpx: does not pass as http:. The value is
            // compared as it stands in the HTML, with its entities still encoded.
            if (!(starts_with_ci(v, "http:") || starts_with_ci(v, "https:") || starts_with_ci(v, "velmora:") ||
                  starts_with_ci(v, "vl3server:")) || !eat(">"))
                fail("link to a scheme that is not allowed", v);
            m_open.push_back("a");
            return;
        }
        if (eat("<img src=\"")) {
            std::string_view v = quoted_value();
            if (!(starts_with_ci(v, "http:") || starts_with_ci(v, "https:") || starts_with_ci(v, "vl3image:")) ||
                !eat(">"))
                fail("image from a scheme that is not allowed", v);
            // Not pushed on the stack: an image has no closing element.
            return;
        }
        fail("unknown markup", rest());
    }

    std::string_view m_s;
    size_t m_i = 0;
    // Names of the elements opened and not yet closed, innermost last.
    std::vector<std::string> m_open;
};

// Bit 0 installs the filter and bit 1 the escape callback; bits 2-3 choose the escape answer and
// bits 4-7 are the filter's refusal mask.
struct Options {
    uint8_t bits = 0;
};

int32_t filter(void* context, const char* tag, const char*, int32_t, const char* content, int32_t content_length) {
    const uint8_t bits = static_cast<Options*>(context)->bits;
    // Refuse by a cheap hash of name and content length, so that different inputs refuse different nodes.
    const uint8_t h = static_cast<uint8_t>(std::strlen(tag) * 31 + static_cast<uint32_t>(content_length));
    (void)content;
    // Just the low four bits of the hash count. Tag "b" with content length 3 gives 31 + 3 = 34,
    // or 0x22, so bits of 0x20 refuse it and bits of 0x10 let it through; a zero mask refuses
    // nothing.
    return (h & (bits >> 4)) != 0 ? 0 : 1;
}

const char* escape(void* context, const char*, const char* text) {
    // Static so that the returned pointer outlives the call; it holds until the next call on the
    // same thread that builds an answer.
    static thread_local std::string answer;
    // Answers with the text itself, with null, or with markup put before or after it. The
    // validator applies the same rules to the HTML in each case, so a hostile answer must not get
    // through as markup or as a link scheme.
    switch ((static_cast<Options*>(context)->bits >> 2) & 3) {
    case 0: return text;
    case 1: return nullptr;
    case 2: answer = std::string("javascript:\"><script>") + text; return answer.c_str();
    default: answer = std::string(text) + "\"' onerror=<x>&"; return answer.c_str();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t mask = bb::mask_all;
    Options options;
    if (size >= 5) {
        std::memcpy(&mask, data, 4);
        options.bits = data[4];
        data += 5;
        size -= 5;
    }
    // The tree's views point into this copy, and the cursor runs over it, so it must outlive root.
    const std::string text(reinterpret_cast<const char*>(data), size);

    const bb::TagDictionary dictionary = bb::make_dictionary(mask);
    bb::Node root;
    bb::parse(text, dictionary, bb::standard_tags().root, root);
    const char* cursor = text.data();
    // The children share one cursor, so gaps between top-level nodes are checked as well as those
    // within them.
    for (const auto& child : root.children) check_coverage(*child, cursor);
    for (const char* c = cursor; c < text.data() + text.size(); ++c)
        if (*c != '\n') fail("lost a trailing byte", std::string_view(c, 1));

    const bool use_filter = (options.bits & 1) != 0;
    const bool use_escape = (options.bits & 2) != 0;
    const std::string html = bb::to_html(text, static_cast<int32_t>(mask), use_filter ? filter : nullptr, &options,
                                         use_escape ? escape : nullptr, &options);
    Html_Validator(html).run();
    // The fixed conversions take no callbacks, so the results are comparable only when none was
    // used.
    if (!use_filter && !use_escape) {
        if (mask == bb::mask_all && html != bb::to_html_all(text)) fail("full conversion differs", html);
        if (mask == bb::mask_basic && html != bb::to_html_basic(text)) fail("basic conversion differs", html);
    }
    return 0;
}
