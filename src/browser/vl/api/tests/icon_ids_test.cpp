// The icon ids a page may send, read into the one form that names a built-in image or a cache file.
#include <gtest/gtest.h>

#include "api/icon_ids.h"

namespace {

using com::velmora::client::ui::normaliseIconId;

TEST(IconIds, OnlyDigitsNameAnIconAndSmallOnesAreBuiltIn) {
  struct Case {
    const char* text;
    uint32_t error;
    bool builtIn;
    const char* id;
  };
  const Case cases[] = {
      {"0", 0, true, "0"},
      {"100", 0, true, "100"},
      {"300", 0, true, "300"},
      {"999", 0, true, "999"},
      {"012", 0, true, "012"},  // the page's text, zero kept
      {"1000", 0, false, "1000"},
      {"18446744073709551615", 0, false, "18446744073709551615"},
      {"icon_100", 0, false, "100"},  // never a built-in image
      {"icon_0012", 0, false, "0012"},
      {"-1", 0, false, "4294967295"},
      {"-4294967297", 0, false, "4294967295"},
      {"-9223372036854775808", 0, false, "0"},
      // Nothing else may become a file or remote name.
      {"", 1538, false, ""},
      {"abc", 1538, false, ""},
      {"-abc", 1538, false, ""},
      {"-", 1538, false, ""},
      {"-1x", 1538, false, ""},
      {"-9223372036854775809", 1538, false, ""},
      {"icon_", 1538, false, ""},
      {"icon_../../x", 1538, false, ""},
      {"icon_12/..", 1538, false, ""},
      {"1000abc", 1538, false, ""},
      {"1000/../../x", 1538, false, ""},
      {" 1000", 1538, false, ""},
      {"+1000", 1538, false, ""},
      {"18446744073709551616", 1538, false, ""},
      {"icon_123456789012345678901", 1538, false, ""},
  };
  for (const auto& c : cases) {
    const auto icon = normaliseIconId(c.text);
    EXPECT_EQ(icon.error, c.error) << c.text;
    EXPECT_EQ(icon.builtIn, c.builtIn) << c.text;
    EXPECT_EQ(icon.id, c.id) << c.text;
  }
}

}  // namespace
