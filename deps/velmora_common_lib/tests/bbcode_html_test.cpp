// BB-code to HTML: the conversion functions with their tag sets, masks, filters and escape callback, and the
// guarantee that text written by other users cannot become markup, scripts or foreign links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_tools.h"
#include "velmora_common_lib/src/bbcode/conversion.h"

namespace bb = com::velmora::bbcode;

namespace {

// Selects the conversion function a table row goes through: one of the two fixed tag sets, or a
// mask given in the row.
enum class Set { basic, all, mask };

// One input with its exact expected output. The mask comes last with a default, so rows for the
// fixed sets can leave it out; convert reads it only for Set::mask.
struct Html_Case {
    Set set;
    std::string bbcode;
    std::string html;
    int32_t mask = 0;
};

std::string convert(const Html_Case& c) {
    switch (c.set) {
    case Set::basic: return bb::to_html_basic(c.bbcode);
    case Set::all: return bb::to_html_all(c.bbcode);
    // Leaves the switch for the call below, which also serves as the return after it.
    case Set::mask: break;
    }
    // The four null arguments are the filter with its context and the escape callback with its
    // context, so table rows run without either.
    return bb::to_html(c.bbcode, c.mask, nullptr, nullptr, nullptr, nullptr);
}

// Builds the deeply nested inputs and their expected output from the same count, which keeps the
// depth rows readable.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Three tests read this table, so a new row is also converted with other masks and checked by the
// HTML parser, whatever set it names. The depth rows show the limit: of 21 nested b, 20 become
// elements, and the last keeps its opening tag, text and closing tag as escaped source. The mask
// rows show that a container's bit does not bring its parts along: with bit 20 alone the list is
// rendered while [*] stays text.
const std::vector<Html_Case>& html_cases() {
    static const std::vector<Html_Case> cases = {
        // Tag sets.
        {Set::basic, "[b]x[/b]", "<b>x</b>"},
        {Set::all, "[B]x[/B]", "<b>x</b>"},
        {Set::basic, "[size=12]x[/size]", "[size=12]x[/size]"},
        {Set::all, "[size=12]x[/size]", "<span style=\"font-size:12pt;\">x</span>"},
        {Set::all, "[size=x-large]x[/size]", "<span style=\"font-size:x-large;\">x</span>"},
        {Set::all, "[i]a[/i][u]b[/u][s]c[/s][sup]d[/sup][sub]e[/sub]",
         "<i>a</i><u>b</u><s>c</s><sup>d</sup><sub>e</sub>"},
        {Set::all, "[color=#A0b1C2]x[/color][color=red]y[/color]",
         "<font color=\"#A0b1C2\">x</font><font color=\"red\">y</font>"},
        {Set::all, "[left]l[/left][right]r[/right][center]c[/center]",
         "<div align=\"left\">l</div><div align=\"right\">r</div><div align=\"center\">c</div>"},
        {Set::all, "[hr]", "<hr/>"},
        {Set::all, "[/hr]", "[/hr]"},
        // Links and images.
        {Set::all, "[url]http://a.example/[/url]", "<a href=\"http://a.example/\">http://a.example/</a>"},
        {Set::all, "[url=https://a.example/]label[/url]", "<a href=\"https://a.example/\">label</a>"},
        {Set::all, "[url=http://a.example/][b]bold[/b] label[/url]", "<a href=\"http://a.example/\"><b>bold</b> label</a>"},
        {Set::all, "[url]vl3server://h.example:9987[/url]",
         "<a href=\"vl3server://h.example:9987\">vl3server://h.example:9987</a>"},
        {Set::all, "[img] http://a.example/i.png [/img]", "<img src=\"http://a.example/i.png\">"},
        {Set::all, "[img]VL3IMAGE://logo.png?server=1[/img]", "<img src=\"VL3IMAGE://logo.png?server=1\">"},
        {Set::all, "[img]http://a.example/i.png[/img]tail", "<img src=\"http://a.example/i.png\">tail"},
        // Nesting, lists and tables.
        {Set::all, "[list][*]a[*]b[/list]", "<ul><li>a</li><li>b</li></ul>"},
        {Set::all, "[list=1]\n[*]a\n[*]b\n[/list]", "<ol type=1><li>a</li><li>b</li></ol>"},
        {Set::all, "[list][*]a[list=i][*]b[/list][*]c[/list]", "<ul><li>a<ol type=i><li>b</li></ol></li><li>c</li></ul>"},
        {Set::all, "[list][*]a[/*][/list]", "<ul><li>a[/*]</li></ul>"},
        {Set::all, "[*]x", "[*]x"},
        {Set::all, "[table][tr][td]x[/td][/tr][/table]", "<table><tr><td>x</td></tr></table>"},
        {Set::all, "[table]\n[tr]\n[th]\nh\n[/th]\n[/tr]\n[/table]", "<table><tr><th>h</th></tr></table>"},
        {Set::all, "[table][tr][td]x\ny\n\n[/td][/tr][/table]", "<table><tr><td>x<br/>y<br/></td></tr></table>"},
        {Set::all, "a\nb\r\n[b]\nc[/b]", "a<br/>b\r<br/><b><br/>c</b>"},
        {Set::all, "[b][i]x[/b]y[/i]", "<b><i>x</i></b>y[/i]"},
        {Set::all, "[b]x", "<b>x</b>"},
        {Set::all, "[b][left]x[/left][/b]", "<b>[left]x[/left]</b>"},
        // Depth limit: 20 levels become elements, deeper nodes stay source.
        {Set::all, repeat("[b]", 20) + "w" + repeat("[/b]", 20), repeat("<b>", 20) + "w" + repeat("</b>", 20)},
        {Set::all, repeat("[b]", 21) + "w" + repeat("[/b]", 21),
         repeat("<b>", 20) + "[b]w[/b]" + repeat("</b>", 20)},
        {Set::all, repeat("[b]", 21) + "<w>" + repeat("[/b]", 21),
         repeat("<b>", 20) + "[b]&lt;w&gt;[/b]" + repeat("</b>", 20)},
        {Set::all, repeat("[b]", 20) + "a<b",  repeat("<b>", 20) + "a&lt;b" + repeat("</b>", 20)},
        // Masks.
        {Set::mask, "[b]x[/b][i]y[/i]", "<b>x</b>[i]y[/i]", 0x1},
        {Set::mask, "[b]x[/b][i]y[/i]", "<b>x</b>[i]y[/i]", static_cast<int32_t>(0x80000001u)},  // stray bits
        {Set::mask, "[b]x[/b]", "[b]x[/b]", 0},
        {Set::mask, "[img]http://h/a.png[/img][url]http://h/[/url]",
         "[img]http://h/a.png[/img]<a href=\"http://h/\">http://h/</a>", 0x1007F},
        {Set::mask, "[img]http://h/a.png[/img]", "<img src=\"http://h/a.png\">", 0x3007F},
        {Set::mask, "[list][*]a[/list]", "<ul>[*]a</ul>", 1 << 20},
        {Set::mask, "[table][tr][td]x[/td][/tr][/table]", "<table>[tr][td]x[/td][/tr]</table>", 1 << 22},
        {Set::mask, "[size=2]x[/size][hr]", "<span style=\"font-size:2pt;\">x</span><hr/>", (1 << 7) | (1 << 18)},
        // Text from other users never becomes markup; links and images need an allowed scheme.
        {Set::all, "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {Set::basic, "[b]<img src=x onerror=alert(1)>[/b]", "<b>&lt;img src=x onerror=alert(1)&gt;</b>"},
        {Set::all, "Tom & \"Jerry\" 'x'", "Tom &amp; &quot;Jerry&quot; &#39;x&#39;"},
        // Callers pass plain text: text escaped beforehand comes out escaped twice.
        {Set::all, "a &lt;b&gt;", "a &amp;lt;b&amp;gt;"},
        {Set::all, "[url]javascript:alert(1)[/url]", "[url]javascript:alert(1)[/url]"},
        {Set::all, "[url=JAVASCRIPT:alert(1)]x[/url]", "[url=JAVASCRIPT:alert(1)]x[/url]"},
        {Set::all, "[url=ms-settings:]x[/url][url=MS-settings:]y[/url]", "[url=ms-settings:]x[/url][url=MS-settings:]y[/url]"},
        {Set::all, "[url]example.com[/url]", "[url]example.com[/url]"},
        {Set::all, "[url][/url]", "[url][/url]"},
        {Set::all, "[url=]x[/url]", "[url=]x[/url]"},
        {Set::all, "[url=http://a.example/?q=<x>&r]l[/url]", "<a href=\"http://a.example/?q=&lt;x&gt;&amp;r\">l</a>"},
        {Set::all, "[url]http://a.example/<b>[/url]", "<a href=\"http://a.example/&lt;b&gt;\">http://a.example/&lt;b&gt;</a>"},
        {Set::all, "[img]javascript:alert(1)[/img]", "[img]javascript:alert(1)[/img]"},
        {Set::all, "[img]x\" onerror=\"alert(1)[/img]", "[img]x&quot; onerror=&quot;alert(1)[/img]"},
        {Set::all, "[img]http://h/a.png\" onerror=\"alert(1)[/img]", "<img src=\"http://h/a.png&quot; onerror=&quot;alert(1)\">"},
        {Set::all, "[img]data:image/svg+xml,<svg onload=alert(1)>[/img]", "[img]data:image/svg+xml,&lt;svg onload=alert(1)&gt;[/img]"},
        {Set::all, "[img]ftp://h/a.png[/img]", "[img]ftp://h/a.png[/img]"},
        {Set::all, "[img][/img]", "[img][/img]"},
        {Set::all, "[url=http://h/][img]javascript:x[/img][/url]", "<a href=\"http://h/\">[img]javascript:x[/img]</a>"},
    };
    return cases;
}

TEST(Bbcode_To_Html, Table) {
    // The input is printed on failure because rows carry no name.
    for (const auto& c : html_cases()) EXPECT_EQ(convert(c), c.html) << "input: " << c.bbcode;
}

TEST(Bbcode_To_Html, MasksGiveTheSameAsTheCachedSets) {
    // Only the text of each row is used here; its own set, mask and expected output are ignored,
    // so every input runs against all the masks below.
    for (const auto& c : html_cases()) {
        // The explicit mask must give the same output as the function with the fixed set, or
        // callers would see different results depending on which way they ask.
        EXPECT_EQ(bb::to_html(c.bbcode, 0x3F770FF, nullptr, nullptr, nullptr, nullptr), bb::to_html_all(c.bbcode));
        EXPECT_EQ(bb::to_html(c.bbcode, 0x3007F, nullptr, nullptr, nullptr, nullptr), bb::to_html_basic(c.bbcode));
        // b..sub, color, url, img, size: not a cached mask, so built for the call.
        const std::string expected = bb::to_html(c.bbcode, 0x300FF, nullptr, nullptr, nullptr, nullptr);
        // Bit 30 must not change the output; a stray bit in a caller's mask is ignored, as in the
        // 0x80000001 row of the table.
        EXPECT_EQ(bb::to_html(c.bbcode, 0x300FF | (1 << 30), nullptr, nullptr, nullptr, nullptr), expected);
    }
}

// Filter that refuses the tags named in its context ("" refuses text nodes, "*all*" refuses everything).
struct Refusing_Filter {
    // Holds tag names to refuse. Text nodes are offered under the empty name, so "" matches them
    // and nothing else.
    std::vector<std::string> refused;
    std::vector<std::string> seen;  // "name|value|content" of every call
    // A plain function with a context pointer, so the state lives in the struct that the test
    // passes in and can inspect afterwards.
    static int32_t call(void* context, const char* tag, const char* value, int32_t value_length, const char* content,
                        int32_t content_length) {
        auto* self = static_cast<Refusing_Filter*>(context);
        // Recorded before the decision, so refused nodes show up too. A null value or content is
        // replaced by "", because building a std::string from a null pointer is not allowed.
        self->seen.push_back(std::string(tag) + "|" + std::string(value ? value : "", value_length) + "|" +
                             std::string(content ? content : "", content_length));
        for (const auto& r : self->refused)
            if (r == "*all*" || r == tag) return 0;
        // Any name not refused is kept; zero refuses and one accepts.
        return 1;
    }
};

std::string filtered(const std::string& text, std::vector<std::string> refused) {
    // Each call gets a fresh filter with an empty record. It is local, and the finished string is
    // returned before it goes away.
    Refusing_Filter f{std::move(refused), {}};
    return bb::to_html(text, 0x3F770FF, &Refusing_Filter::call, &f, nullptr, nullptr);
}

// Refusing a tag does not refuse its children: with b refused, "[b][i]x[/i][/b]" still renders the
// i. Refusing text removes it without trace, so with "*all*" the input "[b]x[/b]" leaves just
// "[b][/b]". A tag that was never closed gets no closing text, so "[b]x" comes back unchanged. The
// source of a refused tag is still escaped, as the & in the url row shows.
TEST(Bbcode_Filter, RefusedTagsKeepTheirSourceAndRefusedTextVanishes) {
    struct {
        const char* text;
        std::vector<std::string> refused;
        const char* html;
    } cases[] = {
        {"[b]x[/b]", {"b"}, "[b]x[/b]"},
        {"[b]x[/b]", {"*all*"}, "[b][/b]"},
        {"[b][i]x[/i][/b]", {"b"}, "[b]<i>x</i>[/b]"},
        {"a[b]x[/b]", {""}, "<b></b>"},
        {"[url=http://a&b]x<y[/url]", {"url"}, "[url=http://a&amp;b]x&lt;y[/url]"},
        {"[list][*]a[/list]", {"*"}, "<ul>[*]a</ul>"},
        {"[b]x", {"b"}, "[b]x"},
    };
    for (const auto& c : cases) EXPECT_EQ(filtered(c.text, c.refused), c.html) << c.text;
}

TEST(Bbcode_Filter, SeesNameValueAndContentOfEveryNode) {
    // Without refused names this filter accepts everything and serves only as a recorder.
    Refusing_Filter f;
    bb::to_html("t[url=http://v/]label[/url][img]http://i/[/img]", 0x3F770FF, &Refusing_Filter::call, &f, nullptr,
                nullptr);
    // img renders no children, so its text child is not offered.
    EXPECT_EQ(f.seen, (std::vector<std::string>{"||t", "url|http://v/|label", "||label", "img||http://i/"}));
}

TEST(Bbcode_Filter, IsNotConsultedBeyondTheDepthLimit) {
    // Refusing everything makes the test sharp: a text node that was offered would vanish from the
    // output, so the surviving "w" shows it was never offered.
    Refusing_Filter f{{"*all*"}, {}};
    // 22 opening tags exceed the limit of 20 by two. The filter is asked for the first 20, and the
    // last two and "w" are copied as source.
    const std::string text = repeat("[b]", 22) + "w";
    const std::string html = bb::to_html(text, 0x3F770FF, &Refusing_Filter::call, &f, nullptr, nullptr);
    EXPECT_EQ(f.seen.size(), 20u);
    EXPECT_EQ(html, text);  // 20 refused b keep their source, the rest is source anyway
}

const char* upper_escape(void*, const char* tag, const char* text) {
    // The answer must outlive the return, since the caller gets only a pointer. The next call on
    // the same thread overwrites it, so a caller has to use or copy it before asking again.
    static thread_local std::string answer;
    // Prefixing the tag name lets the expected output show which name the callback was given.
    answer = std::string(tag) + ":" + text;
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // cast to unsigned char first.
    for (char& c : answer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return answer.c_str();
}

TEST(Bbcode_Escape, CallbackRewritesAttributeValuesButNotText) {
    // The text " a&b" keeps its lower case and is only escaped, which shows that the callback is
    // asked for the attribute value and not for text nodes.
    EXPECT_EQ(bb::to_html("[color=red]x[/color] a&b", 0x3F770FF, nullptr, nullptr, &upper_escape, nullptr),
              "<font color=\"COLOR:RED\">x</font> a&amp;b");
    // "URL:HTTP://H/" has the scheme "URL", which is not allowed: the link stays text.
    EXPECT_EQ(bb::to_html("[url]http://h/[/url]", 0x3F770FF, nullptr, nullptr, &upper_escape, nullptr),
              "[url]http://h/[/url]");
}

// Python's HTML parser reads every output: only our elements and attributes may appear, and every link and
// image points to an allowed scheme.
TEST(Bbcode_To_Html, BrowsersSeeOnlyTheAllowedMarkup) {
    // Stops the test with a clear message when the interpreter or its modules are absent, instead
    // of failing later with an unclear script error.
    ASSERT_TRUE(velmora_test::python_has_modules({"html.parser", "json"})) << "python3 without html.parser";
    std::vector<std::string> inputs;
    // Rows meant for the basic set or a mask are reused as well, since any text may be converted
    // with all tags enabled.
    for (const auto& c : html_cases()) inputs.push_back(c.bbcode);
    // These inputs try to end an attribute early, add an event handler, or hide a scheme behind
    // blanks, control characters or entities. No exact output is expected for them; they only have
    // to meet the rules in the script.
    for (const char* hostile :
         {"[url=http://x/\"onmouseover=alert(1)]y[/url]", "[url]http://x/'onmouseover='alert(1)[/url]",
          "[color=red\" onclick=\"x]y[/color]", "[list=a onclick=x][*]y[/list]", "[size=1;x:expression(1)]y[/size]",
          "[img]http://x/\"><script>alert(1)</script>[/img]", "[url=\tjavascript:alert(1)]x[/url]",
          "[url= javascript:alert(1)]x[/url]", "[img] \x0bjavascript:alert(1)[/img]", "[img]jav&#x09;ascript:x[/img]",
          "[url=http://x/][url=javascript:x]y[/url][/url]", "</b></a><a href=javascript:x>", "&lt;already&gt;"})
        inputs.emplace_back(hostile);
    // One JSON array carries all outputs to a single Python process, and its string escaping
    // preserves quotes and line breaks inside them.
    nlohmann::json outputs = nlohmann::json::array();
    for (const auto& in : inputs) outputs.push_back(bb::to_html_all(in));

    // The script gathers all problems rather than stopping at the first. HTMLParser hands over
    // attribute values with entities already decoded, so the scheme test sees the address as a
    // browser would. Lowercasing it first lets "HTTPS:" pass as "https:". An attribute without a
    // value counts as empty and therefore fails the scheme test for links and images.
    const char* script = R"PY(
import json, sys
from html.parser import HTMLParser
allowed = {"b": set(), "i": set(), "u": set(), "s": set(), "sup": set(), "sub": set(), "span": {"style"},
           "font": {"color"}, "a": {"href"}, "img": {"src"}, "div": {"align"}, "ul": set(), "ol": {"type"},
           "li": set(), "table": set(), "tr": set(), "th": set(), "td": set(), "hr": set(), "br": set()}
schemes = {"a": ("http:", "https:", "velmora:", "vl3server:"), "img": ("http:", "https:", "vl3image:")}
problems = []
class Check(HTMLParser):
    def handle_starttag(self, tag, attrs):
        if tag not in allowed:
            problems.append("element " + tag); return
        for name, value in attrs:
            if name not in allowed[tag]:
                problems.append(tag + " attribute " + name)
            elif tag in schemes and not (value or "").lower().startswith(schemes[tag]):
                problems.append(tag + " target " + repr(value))
    def handle_endtag(self, tag):
        if tag not in allowed: problems.append("end " + tag)
for html in json.load(sys.stdin):
    c = Check(convert_charrefs=True); c.feed(html); c.close()
print("\n".join(problems))
)PY";
    auto result = velmora_test::run_python(script, {}, outputs.dump());
    // Checked before the output, so a crashed script is reported with its error text and not as a
    // mismatch.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Printing an empty list of problems yields a single line feed; a reported problem would put
    // text before it.
    EXPECT_EQ(result.out, "\n");
}

}  // namespace
