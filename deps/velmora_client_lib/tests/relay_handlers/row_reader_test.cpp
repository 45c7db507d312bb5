// The row reader hands out texts that stay valid, side by side in its buffer, until it starts on another row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_client_lib/src/servercon_relay_internal.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/parameterparser.h"

namespace com::velmora {
namespace {

using relay_detail::Row_Reader;
using relay_detail::Row_Text;

TEST(Row_Reader, TextsOfARowStayValidTogetherAndEndWithANul) {
    const std::string longText(300, 'x');
    CommandBuilder builder("word");
    builder.addParam("a", "one two|three", true);
    builder.addParam("b", longText, true);
    builder.addParam("e", "", true);
    ParameterParser command;
    ASSERT_TRUE(command.parse(builder.toString()));

    Row_Reader read(command);
    // Read in order, then again out of order and twice: every text stays as it was read, and the texts that
    // no longer fit after the row's own ones go to buffers of their own.
    const Row_Text a = read.text("a");
    const Row_Text b = read.text("b");
    const Row_Text e = read.text("e");
    std::vector<Row_Text> again;
    for (int i = 0; i < 4; ++i) again.push_back(read.text("b"));
    const std::optional<Row_Text> absent = read.optionalText("missing");
    const std::optional<Row_Text> present = read.optionalText("a");
    EXPECT_EQ(read.error(), 0u);

    EXPECT_STREQ(a.c_str(), "one two|three");
    EXPECT_EQ(a.size(), 13u);
    EXPECT_EQ(b.view(), longText);
    EXPECT_EQ(b.c_str()[b.size()], '\0');
    EXPECT_TRUE(e.empty());
    EXPECT_STREQ(e.c_str(), "");
    for (const Row_Text& text : again) EXPECT_STREQ(text.c_str(), longText.c_str());
    EXPECT_FALSE(absent.has_value());
    ASSERT_TRUE(present.has_value());
    EXPECT_EQ(*present, "one two|three");
}

TEST(Row_Reader, AfterAFailureEveryTextIsEmpty) {
    ParameterParser command;
    ASSERT_TRUE(command.parse(std::string("word a=1 b=x\\sy")));
    Row_Reader read(command);
    EXPECT_STREQ(read.text("nothere").c_str(), "");
    EXPECT_EQ(read.error(), 1539u);
    EXPECT_STREQ(read.text("b").c_str(), "");
    EXPECT_FALSE(read.optionalText("b").has_value());

    read.start(command);
    EXPECT_STREQ(read.text("b").c_str(), "x y");
    EXPECT_EQ(read.error(), 0u);
}

}  // namespace
}  // namespace com::velmora
