// BB-code parser: the tree it builds with the standard dictionary, and what it does with text that is no tag.
#include <gtest/gtest.h>

#include <string>

#include "velmora_common_lib/src/bbcode/bbcode_parser.h"
#include "velmora_common_lib/src/bbcode/tag_set.h"

namespace bb = com::velmora::bbcode;

namespace {

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Compact form of a tree: text nodes quoted, tag nodes as name[=value](children), "~" after a node that was
// closed implicitly (empty close_text).
std::string dump(const bb::Node& n) {
    if (n.tag == nullptr) return quoted(n.content.view());
    std::string out = n.tag->name;
    if (n.has_value) out += "=" + n.value.str();
    out += "(";
    for (size_t i = 0; i < n.children.size(); ++i) out += (i ? " " : "") + dump(*n.children[i]);
    out += ")";
    if (n.close_text.empty()) out += "~";
    return out;
}

std::string parse_dump(const std::string& text, const bb::TagDictionary& dictionary = bb::full_dictionary()) {
    bb::Node root;
    bb::parse(text, dictionary, bb::standard_tags().root, root);
    std::string out;
    for (size_t i = 0; i < root.children.size(); ++i) out += (i ? " " : "") + dump(*root.children[i]);
    return out;
}

struct Tree_Case {
    const char* input;
    const char* tree;
};

class Parser_Tree : public testing::TestWithParam<Tree_Case> {};

TEST_P(Parser_Tree, BuildsExpectedTree) { EXPECT_EQ(parse_dump(GetParam().input), GetParam().tree); }

INSTANTIATE_TEST_SUITE_P(Cases, Parser_Tree, testing::Values(
    Tree_Case{"[B]x[/b]", "b('x')"},                         // names are case-insensitive
    Tree_Case{"[b]x", "b('x')~"},                            // closed by the end of the input
    Tree_Case{"x[/b]", "'x' '[/b]'"},                        // stray closing tag is a text of its own
    Tree_Case{"a[x]b", "'a[x]b'"},                           // unknown tag joins the surrounding text
    Tree_Case{"[b=1]x[/b]", "'[b=1]x' '[/b]'"},              // b takes no value
    Tree_Case{"[size]x[/size]", "'[size]x' '[/size]'"},      // size requires one
    Tree_Case{"[size=12]x[/size]", "size=12('x')"},
    Tree_Case{"[size=123]x[/size]", "'[size=123]x' '[/size]'"},  // refused by the value check
    Tree_Case{"[b ]", "'[b ]'"}, Tree_Case{"[ b]", "'[ b]'"}, Tree_Case{"[]", "'[]'"},
    Tree_Case{"[/]", "'[/]'"}, Tree_Case{"[/b=1]", "'[/b=1]'"},
    Tree_Case{"[list][*]one[*]two[/list]", "list(*('one')~ *('two')~)"},
    Tree_Case{"[list][*]a[/*][/list]", "list(*('a[/*]')~)"},  // [/*] is no tag
    Tree_Case{"[*]x", "'[*]' 'x'"},                          // list item outside a list
    Tree_Case{"[list][*]a[list][*]b[*]c[/list][*]d[/list]",   // a nested item does not close the outer one
              "list(*('a' list(*('b')~ *('c')~))~ *('d')~)"},
    Tree_Case{"[hr]", "hr()~"}, Tree_Case{"[/hr]", "'[/hr]'"},
    Tree_Case{"[b][i]x[/b]y[/i]", "b(i('x')~) 'y' '[/i]'"},
    Tree_Case{"[url]not an address[/url]", "'[url]not an address[/url]'"},
    Tree_Case{"[url]http://a.example/[/url]", "url('http://a.example/')"},
    Tree_Case{"[url=http://a.example/]l[b]x[/b][/url]", "url=http://a.example/('l' b('x'))"},
    Tree_Case{"[url=a b]x[/url]", "'[url=a b]x' '[/url]'"},     // a blank in the address
    Tree_Case{"[url]javascript:alert(1)[/url]", "'[url]javascript:alert(1)[/url]'"},
    Tree_Case{"[url=JavaScript:x]y[/url]", "'[url=JavaScript:x]y' '[/url]'"},
    Tree_Case{"[url]a[url]b[/url][/url]", "'[url]a[url]b[/url]' '[/url]'"},  // no link inside a link
    Tree_Case{"[", "'['"}, Tree_Case{"a[", "'a['"}, Tree_Case{"[b", "'[b'"}, Tree_Case{"[b=", "'[b='"},
    Tree_Case{"[b=x", "'[b=x'"}, Tree_Case{"[color=red\n]x", "'[color=red\n]x'"},
    Tree_Case{"[[b]x[/b]", "'[' b('x')"}, Tree_Case{"[b]]", "b(']')~"},
    Tree_Case{"[color=a=b]x[/color]", "'[color=a=b]x' '[/color]'"},  // "=" belongs to the value
    Tree_Case{"[list]\n[*]x[/list]", "list('' *('x')~)"},             // one line feed trimmed away
    Tree_Case{"[list][*]\n\nx\n\n[/list]", "list(*('\nx\n')~)"},
    Tree_Case{"[b]\nx\n[/b]", "b('\nx\n')"},                          // inline keeps its line feeds
    Tree_Case{"[table][tr][td]x[/td][/tr][/table]", "table(tr(td('x')))"},
    Tree_Case{"[td]x[/td]", "'[td]' 'x' '[/td]'"},                    // cell outside a row
    // No table inside a cell: the inner opening stays text, and its closing tag closes the outer table.
    Tree_Case{"[table][tr][td][table][/table][/td][/tr][/table]",
              "table(tr(td('[table]')~)~) '[/td]' '[/tr]' '[/table]'"},
    Tree_Case{"[b]x[hr]y[/b]", "b('x' hr()~ 'y')"},
    Tree_Case{"[left][b]x[/b][/left]", "left(b('x'))"},
    Tree_Case{"[b][left]x[/left][/b]", "b('[left]' 'x' '[/left]')"}   // alignment only at block level
));

TEST(Parser_Views, NodesReferToTheInput) {
    const std::string text = "[url=http://h/]label[/url] [b]x";
    bb::Node root;
    bb::parse(text, bb::full_dictionary(), bb::standard_tags().root, root);
    ASSERT_EQ(root.children.size(), 3u);
    const bb::Node& url = *root.children[0];
    EXPECT_EQ(url.open_text.view(), "[url=http://h/]");
    EXPECT_EQ(url.close_text.view(), "[/url]");
    EXPECT_EQ(url.content.view(), "label");
    EXPECT_TRUE(url.has_value);
    EXPECT_EQ(url.value.view(), "http://h/");
    EXPECT_EQ(url.open_text.data(), text.data());  // a view, not a copy
    const bb::Node& b = *root.children[2];
    EXPECT_EQ(b.close_text.data(), text.data() + text.size());  // implicit close at the end
    EXPECT_EQ(b.content.view(), "x");
    EXPECT_EQ(root.content.view(), text);
    EXPECT_EQ(root.tag, nullptr);
}

TEST(Parser_Views, RefusedLinkBecomesOneTextNodeOfItsWholeSource) {
    const std::string text = "a[url]no address[b]x[/b][/url]";
    bb::Node root;
    bb::parse(text, bb::full_dictionary(), bb::standard_tags().root, root);
    ASSERT_EQ(root.children.size(), 2u);
    const bb::Node& n = *root.children[1];
    EXPECT_EQ(n.tag, nullptr);
    EXPECT_TRUE(n.children.empty());
    EXPECT_EQ(n.content.view(), "[url]no address[b]x[/b][/url]");
    EXPECT_TRUE(n.open_text.empty());
    EXPECT_EQ(n.open_text.data(), text.data() + 1);
}

TEST(Parser_Dictionary, OnlyKnownTagsBecomeNodes) {
    EXPECT_EQ(parse_dump("[size=12]x[/size][b]y[/b]", bb::basic_dictionary()), "'[size=12]x[/size]' b('y')");
    EXPECT_EQ(parse_dump("[b]x[/b][i]y[/i]", bb::make_dictionary(0x1)), "b('x') '[i]y[/i]'");
}

TEST(Parser_Dictionary, ReparsingClearsTheRoot) {
    bb::Node root;
    bb::parse(std::string("[b]x[/b]"), bb::full_dictionary(), bb::standard_tags().root, root);
    const std::string second = "plain";
    bb::parse(second, bb::full_dictionary(), bb::standard_tags().root, root);
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0]->content.view(), "plain");
}

// Every byte outside a recognised tag reaches a text node; the only bytes left out are trimmed line feeds.
void expect_covers_input(const bb::Node& n, const char*& cursor) {
    auto take = [&](com::velmora::StringRef v) {
        ASSERT_GE(v.data(), cursor);
        for (const char* c = cursor; c < v.data(); ++c) ASSERT_EQ(*c, '\n');
        cursor = v.end();
    };
    take(n.open_text);
    if (n.tag == nullptr && n.children.empty()) take(n.content);
    for (const auto& child : n.children) expect_covers_input(*child, cursor);
    take(n.close_text);
}

TEST(Parser_Coverage, NoByteIsLostOutsideTags) {
    for (const std::string text :
         {"[list]\n[*]a\n[*]b\n[/list]\n", "[b][i]x[/b]y[/i]", "[url]no[/url][url]http://x[/url]",
          "[table]\n[tr]\n[td]\nx\n[/td]\n[/tr]\n[/table]", "[[[b]]]][/b", "[list=a][*][list][*]\n[/list]"}) {
        SCOPED_TRACE(text);
        bb::Node root;
        bb::parse(text, bb::full_dictionary(), bb::standard_tags().root, root);
        const char* cursor = text.data();
        for (const auto& child : root.children) expect_covers_input(*child, cursor);
        for (const char* c = cursor; c < text.data() + text.size(); ++c) EXPECT_EQ(*c, '\n');
    }
}

TEST(Parser_Limits, VeryDeepNestingParsesAndIsReleased) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "[b]";
    text += "x";
    bb::Node root;
    bb::parse(text, bb::full_dictionary(), bb::standard_tags().root, root);
    const bb::Node* n = &root;
    size_t depth = 0;
    while (!n->children.empty() && n->children[0]->tag) n = n->children[0].get(), ++depth;
    EXPECT_EQ(depth, 200000u);
    // Destroying the tree must not recurse 200000 frames deep.
}

TEST(Parser_Limits, EmptyAndNullInput) {
    bb::Node root;
    bb::parse(com::velmora::StringRef(), bb::full_dictionary(), bb::standard_tags().root, root);
    EXPECT_TRUE(root.children.empty());
    EXPECT_TRUE(root.content.empty());
}

}  // namespace
