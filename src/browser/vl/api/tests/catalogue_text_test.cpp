// The stored catalogue text: names and descriptions holding ":" or "\" come back whole, and a text that ends
// inside an escape does not read.
#include <gtest/gtest.h>

#include "voice_bridge/permission_catalogue_text.h"

namespace com::velmora::client::ui::clientlib {
namespace {

TEST(Catalogue_Text, EntriesWithSeparatorsAndBackslashesSplitBackIntoWholeTriples) {
  std::string text;
  appendCatalogueEntry(text, 1, "b_name", "Help: view");
  appendCatalogueEntry(text, 2, "a\\b", "");
  appendCatalogueEntry(text, 4294967295u, "plain", "x");
  EXPECT_EQ(text, "1:b_name:Help\\: view:2:a\\\\b::4294967295:plain:x:");
  text.pop_back();  // the writer stores it without its last separator
  const auto pieces = splitCatalogueText(text);
  ASSERT_TRUE(pieces);
  EXPECT_EQ(*pieces, (std::vector<std::string>{"1", "b_name", "Help: view", "2", "a\\b", "", "4294967295", "plain", "x"}));
}

TEST(Catalogue_Text, OlderTextsWithoutEscapesReadAsBeforeAndABrokenEscapeDoesNotRead) {
  EXPECT_EQ(*splitCatalogueText("1:a:c:2:b:d"), (std::vector<std::string>{"1", "a", "c", "2", "b", "d"}));
  EXPECT_EQ(*splitCatalogueText(""), std::vector<std::string>{""});
  EXPECT_FALSE(splitCatalogueText("1:a:c\\"));
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
