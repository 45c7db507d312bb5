// BB-code value checks and render handlers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velmora_common_lib/src/bbcode/render_handlers.h"
#include "velmora_common_lib/src/bbcode/tag_set.h"
#include "velmora_common_lib/src/bbcode/value_checks.h"

namespace bb = com::velmora::bbcode;
using com::velmora::StringRef;

namespace {

// Pairs one check with texts it must accept and texts it must refuse. The std::function member
// lets the different check functions sit in one table; the name only serves the failure message.
struct Check_Case {
    const char* name;
    std::function<bool(StringRef)> check;
    std::vector<std::string> accepted;
    std::vector<std::string> refused;
};

// The refused texts sit close to accepted ones to pin the limits. For a size, "12" and "+2" pass
// while "123", "+" and "+-1" fail. Colour names ignore case ("Red" passes), size keywords do not
// ("Large" fails). The two address checks allow different schemes: vl3image is accepted for an
// image and refused for a link, velmora the other way round.
TEST(Value_Checks, AcceptAndRefuse) {
    const Check_Case cases[] = {
        {"size", bb::check_size, {"12", "+2", "-1", "0", "99", "large", "xx-small"},
         {"123", "+", "-", "1a", "", "Large", "+-1", " 1", "1 "}},
        {"color", bb::check_color, {"#fff", "#A0b1C2", "red", "Red"},
         {"", "#", "#ffff", "#ggg", "dark-red", "red1", "re d", "#fffffff"}},
        {"url", bb::check_url,
         {"http://a.example/x?y=1&z", "https://h", "HTTPS://H", "hTtP://h", "velmora://h", "vl3server://h:9987"},
         {"", "ms-settings:x", "MS-settings:x", "javascript:alert(1)", "JavaScript:x", "data:text/html,x",
          "vbscript:x", "file:///etc/passwd", "example.com", "/relative", "http://a b", "http://a\"b",
          "http://a'b", "http://a\tb", "http://a\nb", "http://a\rb", "http://a\bb", " http://a", "jav\tascript:x",
          "vl3image://h"}},
        {"image", bb::check_image_url, {"http://h/a.png", "HTTPS://h/a.png", "vl3image://logo.png?server=1"},
         {"", "javascript:x", "data:image/png;base64,AAAA", "file:///x.png", "ftp://h/a.png", "a.png",
          "velmora://h"}},
        {"list type", bb::check_list_type, {"", "1", "a", "A", "i", "I"}, {"2", "ii", "b", " a"}},
    };
    for (const auto& c : cases) {
        // The quotes in the message make leading and trailing blanks visible, as in ' 1' or '1 '.
        for (const auto& v : c.accepted) EXPECT_TRUE(c.check(StringRef(v))) << c.name << " should accept '" << v << "'";
        for (const auto& v : c.refused) EXPECT_FALSE(c.check(StringRef(v))) << c.name << " should refuse '" << v << "'";
    }
    EXPECT_FALSE(bb::check_size(StringRef()));  // null pointer, length 0
    // An empty list type is valid, so a null view must give the same result as "" in the table.
    EXPECT_TRUE(bb::check_list_type(StringRef()));
}

TEST(Value_Checks, NamedFontSizesAreTheSevenCssKeywords) {
    // Comparing whole sets makes an additional name fail as well as a missing one.
    EXPECT_EQ(bb::named_font_sizes(),
              (std::set<std::string>{"xx-small", "x-small", "small", "medium", "large", "x-large", "xx-large"}));
}

// A node built by hand, with views into `source`.
struct Fixture_Node {
    // node.value and node.content point into this string, so a copied or moved fixture would still
    // refer to the first object's buffer. The tests build each fixture in place and pass on only
    // its node.
    std::string source;
    bb::Node node;
    Fixture_Node(const char* tag, std::string value, std::string content, bool has_value) {
        source = value + content;
        // A null tag pointer marks a text node, which is what render_text is tested with.
        node.tag = tag ? bb::standard_tags().find(tag) : nullptr;
        // Passed separately because a tag with an empty value differs from a tag without one.
        node.has_value = has_value;
        node.value = StringRef(source.data(), value.size());
        node.content = StringRef(source.data() + value.size(), content.size());
    }
};

// A handler declines by returning an empty optional. The marker keeps that apart from a handler
// that succeeds with an empty string, as render_text does for empty content.
std::string out(const std::optional<std::string>& r) { return r ? *r : std::string("<declined>"); }

TEST(Render_Handlers, SizeOpen) {
    struct {
        const char* value;
        const char* html;
    } cases[] = {
        {"12", "<span style=\"font-size:12pt;\">"},
        {"large", "<span style=\"font-size:large;\">"},
        {"+2", "<span style=\"font-size:+2pt;\">"},
    };
    // A number gets the unit "pt" and keeps its sign, while a keyword is inserted as it stands.
    // The content "x" must not show up, since this handler writes only the opening element.
    for (const auto& c : cases) {
        Fixture_Node f("size", c.value, "x", true);
        EXPECT_EQ(out(bb::render_size_open(f.node, nullptr, nullptr)), c.html);
    }
}

TEST(Render_Handlers, ListOpenAndCloseMatch) {
    // Opening and closing are rendered by separate calls on the same node, so both must make the
    // same choice between ul and ol or the elements would not match.
    Fixture_Node plain("list", "", "", false), typed("list", "a", "", true);
    EXPECT_EQ(out(bb::render_list_open(plain.node, nullptr, nullptr)), "<ul>");
    EXPECT_EQ(out(bb::render_list_close(plain.node, nullptr, nullptr)), "</ul>");
    EXPECT_EQ(out(bb::render_list_open(typed.node, nullptr, nullptr)), "<ol type=a>");
    EXPECT_EQ(out(bb::render_list_close(typed.node, nullptr, nullptr)), "</ol>");
}

TEST(Render_Handlers, WrappedTrimsTheAddress) {
    Fixture_Node f("url", "", " \t http://a.example/ \r\n\f\v", false);
    auto handler = bb::wrapped_handler("<a href=\"", bb::replace_value_or_content, "\">", bb::check_url);
    EXPECT_EQ(out(handler(f.node, nullptr, nullptr)), "<a href=\"http://a.example/\">");
}

TEST(Render_Handlers, WrappedChoosesValueOrContent) {
    Fixture_Node with_value("url", "http://v", "http://c", true), without("url", "", "http://c", false);
    // The empty check accepts anything, so only the choice between value and content is tested
    // here.
    auto pick = [](bb::replacetype what, const bb::Node& n) {
        return out(bb::render_wrapped(n, nullptr, nullptr, "[", what, "]", {}));
    };
    EXPECT_EQ(pick(bb::replace_value, with_value.node), "[http://v]");
    EXPECT_EQ(pick(bb::replace_content, with_value.node), "[http://c]");
    EXPECT_EQ(pick(bb::replace_value_or_content, with_value.node), "[http://v]");
    // Without a value the combined mode falls back to the content.
    EXPECT_EQ(pick(bb::replace_value_or_content, without.node), "[http://c]");
}

TEST(Render_Handlers, WrappedDeclinesAnAddressOutsideTheAllowedSchemes) {
    auto img = bb::wrapped_handler("<img src=\"", bb::replace_content, "\">", bb::check_image_url);
    for (const char* address : {"javascript:alert(1)", "data:image/png;base64,AA", "a.png", ""}) {
        Fixture_Node f("img", "", address, false);
        EXPECT_FALSE(img(f.node, nullptr, nullptr).has_value()) << address;
    }
    // The scheme is compared without regard to case but written out as the user typed it; only the
    // surrounding blanks go.
    Fixture_Node ok("img", "", " HTTP://h/a.png ", false);
    EXPECT_EQ(out(img(ok.node, nullptr, nullptr)), "<img src=\"HTTP://h/a.png\">");
}

TEST(Render_Handlers, WrappedEscapesTheAttributeValue) {
    // check_image_url lets quotes and angle brackets through, so escaping alone keeps this text
    // inside the src attribute.
    Fixture_Node f("img", "", "http://h/a.png?x=\"><script>&'", false);
    auto img = bb::wrapped_handler("<img src=\"", bb::replace_content, "\">", bb::check_image_url);
    EXPECT_EQ(out(img(f.node, nullptr, nullptr)), "<img src=\"http://h/a.png?x=&quot;&gt;&lt;script&gt;&amp;&#39;\">");
}

// Escape callback that records its arguments and answers with a text chosen by the test.
struct Escape_Recorder {
    std::string tag, text, answer;
    bool answer_null = false;
    static const char* call(void* context, const char* tag_name, const char* text) {
        auto* self = static_cast<Escape_Recorder*>(context);
        self->tag = tag_name;
        self->text = text;
        // The returned pointer refers to the recorder's own string, so it stays valid until answer
        // is changed or the recorder is destroyed.
        return self->answer_null ? nullptr : self->answer.c_str();
    }
};

// Fixes the order of steps: trim, ask the callback, check its answer, then escape. "example.com"
// would fail check_url by itself, yet the link is rendered because the check sees the rewritten
// address.
TEST(Render_Handlers, EscapeCallbackSeesTheTrimmedValueAndItsAnswerIsChecked) {
    Fixture_Node f("url", "", " example.com ", false);
    auto url = bb::wrapped_handler("<a href=\"", bb::replace_value_or_content, "\">", bb::check_url);
    Escape_Recorder rec;
    rec.answer = "http://example.com/?a=1&b=2";
    EXPECT_EQ(out(url(f.node, &Escape_Recorder::call, &rec)), "<a href=\"http://example.com/?a=1&amp;b=2\">");
    EXPECT_EQ(rec.tag, "url");
    EXPECT_EQ(rec.text, "example.com");
    rec.answer = "javascript:alert(1)";  // a rewritten address is checked like any other
    EXPECT_FALSE(url(f.node, &Escape_Recorder::call, &rec).has_value());
    rec.answer_null = true;
    // A null answer declines the tag, even though the recorder still holds a text.
    EXPECT_FALSE(url(f.node, &Escape_Recorder::call, &rec).has_value());
}

TEST(Render_Handlers, EscapeCallbackAnswersAreEscapedInEveryAttribute) {
    Escape_Recorder rec;
    rec.answer = "a b\"<";
    Fixture_Node size("size", "12", "x", true), list("list", "a", "", true), color("color", "red", "x", true);
    EXPECT_EQ(out(bb::render_size_open(size.node, &Escape_Recorder::call, &rec)),
              "<span style=\"font-size:a b&quot;&lt;;\">");
    // The unit is added before the callback is asked, so it receives "12pt" rather than "12".
    EXPECT_EQ(rec.text, "12pt");
    // With a callback the type is written in quotes, unlike the plain type=a, because the answer
    // may contain blanks that would otherwise end the attribute.
    EXPECT_EQ(out(bb::render_list_open(list.node, &Escape_Recorder::call, &rec)), "<ol type=\"a b&quot;&lt;\">");
    auto font = bb::wrapped_handler("<font color=\"", bb::replace_value, "\">");
    EXPECT_EQ(out(font(color.node, &Escape_Recorder::call, &rec)), "<font color=\"a b&quot;&lt;\">");
    EXPECT_EQ(rec.tag, "color");
}

TEST(Render_Handlers, TextEscapesAndBreaksLines) {
    struct {
        const char* content;
        const char* html;
    } cases[] = {
        {"a\nb", "a<br/>b"},
        {"a\r\nb", "a\r<br/>b"},
        {"x < y & z > \"q\" 'r'", "x &lt; y &amp; z &gt; &quot;q&quot; &#39;r&#39;"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"", ""},
    };
    // Only the line feed becomes a break; a carriage return before it stays in the output, so
    // "a\r\nb" gives "a\r<br/>b".
    for (const auto& c : cases) {
        Fixture_Node f(nullptr, "", c.content, false);
        EXPECT_EQ(out(bb::render_text(f.node, nullptr, nullptr)), c.html) << c.content;
    }
}

}  // namespace
