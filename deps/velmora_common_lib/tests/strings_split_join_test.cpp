/*
 * Checks cutting text at a separator, joining pieces again, converting between views and owned
 * strings, and trimming by mode. Splitting yields views into the caller's text, so the tests
 * compare both contents and addresses and copy the pieces where they need owned strings. Split and
 * join are also run back to back, which restores the text only while empty pieces are kept.
 */
#include "velmora_common_lib/src/strings/split_join.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strings = com::velmora::strings;
using Pieces = std::vector<std::string>;

namespace {

// Copies the views into strings, so the result can be compared with Pieces and no longer depends
// on the text.
Pieces split_copy(const std::string& text, char sep, bool skip_empty)
{
    return strings::to_strings(strings::split(text, sep, skip_empty));
}

}  // namespace

TEST(StringsSplit, CutsAtSeparatorKeepingOrDroppingEmptyPieces)
{
    struct Case {
        std::string text;
        bool skip_empty;
        Pieces expected;
    };
    // When empty pieces are kept, n separators give n + 1 pieces: "a,,b," has three commas and
    // four pieces. Empty text is the exception and gives no piece at all, not one empty piece.
    const Case cases[] = {
        {"a,,b,", true, {"a", "b"}},
        {"a,,b,", false, {"a", "", "b", ""}},
        {",a", false, {"", "a"}},
        {",a", true, {"a"}},
        {"", false, {}},
        {"", true, {}},
        {"abc", false, {"abc"}},
        {"abc", true, {"abc"}},
        {",", false, {"", ""}},
        {",,,", true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_copy(c.text, ',', c.skip_empty), c.expected) << '"' << c.text << "\" skip=" << c.skip_empty;
}

TEST(StringsSplit, PiecesPointIntoTheGivenText)
{
    const std::string text = "ab.cd";
    auto pieces = strings::split(text, '.', false);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].data(), text.data());
    // The second piece starts at offset 3, after the two bytes of "ab" and the dot.
    EXPECT_EQ(pieces[1].data(), text.data() + 3);
}

TEST(StringsSplit, NullViewGivesNoPieces)
{
    // A default string_view has a null data pointer, unlike the view of an empty string, and must
    // be handled the same way.
    EXPECT_TRUE(strings::split(std::string_view(), ',', false).empty());
}

TEST(StringsJoin, PutsSeparatorBetweenPiecesOnly)
{
    struct Case {
        std::vector<std::string_view> pieces;
        std::string expected;
    };
    const Case cases[] = {
        {{"a", "b", "c"}, "a.b.c"},
        {{}, ""},
        {{"", ""}, "."},
        {{"only"}, "only"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strings::join(c.pieces, '.'), c.expected);
        // The separator may be a char or a view, and both overloads must give the same text.
        EXPECT_EQ(strings::join(c.pieces, std::string_view(".")), c.expected);
    }
    EXPECT_EQ(strings::join({"a", "b"}, std::string_view(", ")), "a, b");
}

TEST(StringsJoin, SplitThenJoinRestoresTheText)
{
    // Keeping empty pieces is what makes this reversible: "a..b." splits into "a", "", "b" and "".
    // Without the empty ones the join would give "a.b".
    for (std::string text : {"a..b.", ".x", "plain", "..."})
        EXPECT_EQ(strings::join(strings::split(text, '.', false), '.'), text);
}

TEST(StringsViews, ConvertBetweenViewsAndStrings)
{
    const std::vector<std::string> owned = {"x", "", "yz"};
    auto views = strings::to_string_views(owned);
    ASSERT_EQ(views.size(), 3u);
    // Equal addresses show that the views borrow the strings' memory, so the vector of strings
    // must outlive them.
    EXPECT_EQ(views[2].data(), owned[2].data());
    EXPECT_EQ(strings::to_strings(views), owned);
}

TEST(StringsTrim, TrimsByMode)
{
    struct Case {
        std::string text;
        int mode;
        std::string set;
        std::string expected;
    };
    // Mode 0 trims both ends, 1 the right end only and 2 the left end only; the other values
    // tried, 3 and -1, trim nothing. The set is a list of single bytes in no special order, as
    // "yx" trimming "xyxaxy" to "a" shows.
    const Case cases[] = {
        {"  ab ", 0, " ", "ab"},
        {"  ab ", 1, " ", "  ab"},
        {"  ab ", 2, " ", "ab "},
        {"  ab ", 3, " ", "  ab "},
        {"  ab ", -1, " ", "  ab "},
        // A text made only of trim bytes is empty in every mode, the no-trim ones included.
        {"   ", 0, " ", ""},
        {"   ", 1, " ", ""},
        {"   ", 2, " ", ""},
        {"   ", 3, " ", ""},
        {"", 0, " ", ""},
        {" a ", 0, "", " a "},
        {" a ", 1, "", " a "},
        {"\r\n x\n", 0, "\n\r ", "x"},
        {"xyxaxy", 0, "yx", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strings::trim(c.text, c.mode, c.set), c.expected) << '"' << c.text << "\" mode " << c.mode;
}
