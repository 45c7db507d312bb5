// Link detection of the plain interface: which texts are bare hosts, which [img] and [url] addresses the
// library's filter lets become images and links, and what a browser finds in the filtered conversion (read with
// Python's own HTML parser): never a link or image outside the allowed schemes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_tools.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/src/vl3client_links.h"

namespace com::velmora::client_test {
namespace {

using clientlib::is_bare_host_url;

// The rows fix the rule: a text with a scheme, a port, a percent sign, a backslash, a leading
// slash or nothing in it is refused, while a plain word with a query passes, so no dot is needed.
// Square brackets must hold an IPv6 literal in hexadecimal digits, and after the closing bracket a
// path may follow but neither ":80" nor "x".
TEST(Link_Detection, BareHosts) {
    const struct {
        const char* text;
        bool bare;
    } cases[] = {
        {"example.com", true},
        {"example.com/path/x.html", true},
        {"example.com?q=1", true},
        {"example.com#top", true},
        {"word?query", true},
        {"[2001:db8::1]", true},
        {"[2001:db8::1]/index", true},
        {"http://example.com", false},
        {"a://b", false},
        {"example.com:8080", false},
        {"[2001:db8::1]:80", false},
        {"[2001:db8::g]", false},
        {"[2001:db8::1]x", false},
        {"exa%6dple.com", false},
        {"exa\\mple.com", false},
        {"/path/only", false},
        {"", false},
        {"javascript:alert(1)", false},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // text names the row that failed.
    for (const auto& c : cases) EXPECT_EQ(is_bare_host_url(c.text), c.bare) << c.text;
}

// One call of the filter as the converter would make it, with the verdict expected for it.
struct Filter_Case {
    const char* tag;
    const char* attribute;  // null: no attribute
    int32_t attributeLength;
    const char* content;
    bool accepted;
};

// Calls the filter directly, without a conversion around it, so a failure here points at the
// scheme rules and not at the parsing of the tags. The allowed sets differ by tag: vl3image passes
// for img, velmora and vl3server for url.
TEST(Link_Detection, TheFilterAcceptsOnlyAllowedSchemes) {
    const Filter_Case cases[] = {
        // Images: http, https, vl3image, after trimming and lower-casing; a bare host is http.
        {"img", nullptr, 0, "  \tHTTP://A.example/i.png", true},
        {"img", nullptr, 0, "https://a.example/i.png", true},
        {"img", nullptr, 0, "Vl3Image://logo.png", true},
        {"img", nullptr, 0, "a.example/i.png", true},
        {"img", nullptr, 0, "data:image/png;base64,AAAA", false},
        {"img", nullptr, 0, "file:///etc/passwd", false},
        {"img", nullptr, 0, "ftp://a.example/i.png", false},
        {"img", nullptr, 0, "javascript://%0aalert(1)", false},
        {"img", nullptr, 0, "", false},
        // Links: http, https, velmora, vl3server; the attribute when it has a length, else the content.
        {"url", "http://a.example/", 17, "label", true},
        {"url", " HTTPS://a.example/", 19, "", true},
        {"url", nullptr, 0, "vl3server://h.example:9987", true},
        {"url", nullptr, 0, "velmora://join", true},
        {"url", nullptr, 0, "a.example/page", true},
        {"url", "file:///etc/passwd", 18, "label", false},
        {"url", "FILE://server/share", 19, "label", false},
        {"url", "mailto:a@b.example", 18, "label", false},
        {"url", "magnet:?xt=urn:btih:0", 21, "label", false},
        {"url", "ftp://a.example/", 16, "label", false},
        {"url", nullptr, 0, "javascript:alert(1)", false},
        {"url", nullptr, 0, "javascript://%0aalert(1)", false},
        {"url", nullptr, 0, "svn+ssh://a.example/repo", false},
        {"url", "", 0, "", false},
        // An attribute of length 0 leaves the content in charge, whatever the pointer holds.
        {"url", "file:///x", 0, "http://a.example/", true},
        {"url", "http://a.example/", 0, "file:///x", false},
        // Other tags always pass.
        {"b", "file:///x", 9, "javascript:x", true},
        {"", nullptr, 0, "file:///x", true},
    };
    for (const Filter_Case& c : cases) {
        // The null attribute is replaced by a printable word because appending a null char pointer
        // to a std::string is undefined behaviour.
        SCOPED_TRACE(std::string(c.tag) + " " + (c.attribute ? c.attribute : "<null>") + " " + c.content);
        // The content length is in bytes without the terminating null, as the attribute lengths in
        // the table are.
        const int32_t accepted = vl3client_linkTagFilter(nullptr, c.tag, c.attribute, c.attributeLength, c.content,
                                                         static_cast<int32_t>(std::string(c.content).size()));
        // The filter answers with an integer, so it is reduced to zero or non-zero before the
        // comparison; the table makes no claim about which non-zero value comes back.
        EXPECT_EQ(accepted != 0, c.accepted);
    }
}

// Runs one text through the filtered conversion with the library's own filter and returns the HTML
// as a string that the caller need not release.
std::string converted(const std::string& text) {
    char* html = nullptr;
    // EXPECT is needed here, since the ASSERT macros return without a value and do not compile in
    // a function that returns a string. After a failure the function carries on and returns what
    // it has.
    EXPECT_EQ(vl3client_bbcodeToHtmlFiltered(text.c_str(), 0x3F770FF, vl3client_linkTagFilter, nullptr, nullptr,
                                             nullptr, &html),
              0u);
    // The null test matters because building a std::string from a null pointer is undefined. The
    // copy has to be made before the next line gives the buffer back to the library.
    std::string out = html ? html : "";
    freeMemory(html);
    return out;
}

// For each text: the links and images a browser finds ("a <href>", "img <src>"), in order.
TEST(Link_Detection, BrowsersFindOnlyTheAllowedLinksAndImages) {
    // A missing Python fails the test instead of skipping it, so the browser check cannot drop out
    // unnoticed.
    ASSERT_TRUE(velmora_test::python_has_modules({"html.parser", "json"})) << "python3 without html.parser";
    const struct {
        const char* bbcode;
        std::vector<std::string> found;
    } cases[] = {
        {"[url]http://a.example/[/url]", {"a http://a.example/"}},
        {"[url=https://a.example/x]label[/url] [img]https://a.example/i.png[/img]",
         {"a https://a.example/x", "img https://a.example/i.png"}},
        {"[url=vl3server://h.example]join[/url]", {"a vl3server://h.example"}},
        {"[url=file:///etc/passwd]x[/url]", {}},
        {"[url=mailto:a@b.example]x[/url]", {}},
        {"[url=magnet:?xt=urn:btih:0]x[/url]", {}},
        {"[url=ftp://a.example/]x[/url]", {}},
        {"[url]javascript:alert(1)[/url]", {}},
        {"[url=javascript://%0aalert(1)]x[/url]", {}},
        {"[img]file:///etc/passwd[/img]", {}},
        {"[img]ftp://a.example/i.png[/img]", {}},
        {"[img]data:image/png;base64,AAAA[/img]", {}},
        {"[b][url=http://a.example/]x[/url][/b][url=file:///x]y[/url]", {"a http://a.example/"}},
        // A bare host, which the filter reads as http, becomes the absolute link it reads.
        {"[url]www.example.com/x?y=1[/url]", {"a http://www.example.com/x?y=1"}},
        {"[url=Example.COM]label[/url]", {"a http://Example.COM"}},
        {"[url][2001:db8::1]/p[/url]", {"a http://[2001:db8::1]/p"}},
        {"[img]img.example/i.png[/img]", {"img http://img.example/i.png"}},
        {"[url]example.com:8080/x[/url]", {}},
        {"[url]/etc/passwd[/url]", {}},
    };
    // All texts are converted first and handed over as one JSON array, so Python starts once;
    // outputs, cases and the parsed results share the same index.
    nlohmann::json outputs = nlohmann::json::array();
    for (const auto& c : cases) outputs.push_back(converted(c.bbcode));
    // Each HTML text gets its own parser, so an unclosed tag cannot affect the next one.
    // HTMLParser lower-cases tag and attribute names, decodes entities in attribute values and
    // reports self-closing tags through handle_starttag too, so the addresses are compared in the
    // form a page would use.
    const char* script = R"PY(
import json, sys
from html.parser import HTMLParser
class Links(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.found = []
    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if (tag, name) in (("a", "href"), ("img", "src")):
                self.found.append(tag + " " + (value or ""))
out = []
for html in json.load(sys.stdin):
    p = Links(); p.feed(html); p.close()
    out.append(p.found)
print(json.dumps(out))
)PY";
    const auto result = velmora_test::run_python(script, {}, outputs.dump());
    // Checked before parsing, so that a script error shows Python's own message rather than a JSON
    // exception.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto found = nlohmann::json::parse(result.out);
    // Guards the loop below, which indexes both lists by the same number.
    ASSERT_EQ(found.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(found[i].get<std::vector<std::string>>(), cases[i].found)
            << cases[i].bbcode << " -> " << outputs[i].get<std::string>();
    }
}

// The same size tag tells the two entries apart: the plain one leaves it standing as text, the
// extended one turns it into a span with the size in points.
TEST(Link_Detection, TheUnfilteredEntriesConvertWithTheirTagSets) {
    char* html = nullptr;
    ASSERT_EQ(vl3client_bbcodeToHtml("[b]x[/b][size=12]y[/size]", &html), 0u);
    EXPECT_STREQ(html, "<b>x</b>[size=12]y[/size]");
    freeMemory(html);
    // The pointer is reused once its first buffer has been released; each successful conversion
    // hands out a new one that the test must free.
    ASSERT_EQ(vl3client_bbcodeToHtmlExtended("[size=12]y[/size]", &html), 0u);
    EXPECT_STREQ(html, "<span style=\"font-size:12pt;\">y</span>");
    freeMemory(html);
    // A null text is refused with an error code, so there is no result to release afterwards.
    EXPECT_EQ(vl3client_bbcodeToHtml(nullptr, &html), 1538u);
}

}  // namespace
}  // namespace com::velmora::client_test
