// The typed readers of a property map: a value of the reader's kind is copied out, anything else leaves the
// target as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/variant_type.h"

namespace com::velmora::client::ui {
namespace {

// Fills one map with values of several kinds, then asks both typed readers for each key, so every
// key is also tried with a reader of the wrong kind. The return value and the target are checked
// together.
TEST(Property_Map_Readers_Test, OnlyTheReadersKindIsCopiedOut) {
  PropertyMap inner;
  inner.emplace("id", uint16_t{4});
  PropertyMap map;
  map.emplace("empty", std::string());
  map.emplace("name", "Lobby");
  map.emplace("number", int32_t{5});
  map.emplace("nothing", VariantType());
  map.emplace("maps", std::vector<PropertyMap>{inner, inner});
  // An empty list still counts as a list: the read succeeds and empties the target.
  map.emplace("noMaps", std::vector<PropertyMap>{});
  map.emplace("texts", std::vector<std::string>{"a"});
  map.emplace("map", inner);

  // "Name" differs from the stored "name" only in case and must miss, just like "absent".
  const struct {
    const char* key;
    bool isText;
    bool isMapList;
  } cases[] = {{"empty", true, false},    {"name", true, false},     {"number", false, false},
               {"nothing", false, false}, {"maps", false, true},     {"noMaps", false, true},
               {"texts", false, false},   {"map", false, false},     {"Name", false, false},
               {"absent", false, false}};
  for (const auto& c : cases) {
    std::string text = "before";
    EXPECT_EQ(map.getString(c.key, text), c.isText) << c.key;
    if (c.isText) {
      EXPECT_EQ(VariantType(text), map.at(c.key)) << c.key;
    } else {
      EXPECT_EQ(text, "before") << c.key;
    }
    // Three entries match no stored list (two and none), so an untouched target can be told from
    // an overwritten or cleared one.
    std::vector<PropertyMap> list(3);
    EXPECT_EQ(map.getMapList(c.key, list), c.isMapList) << c.key;
    if (c.isMapList) {
      EXPECT_EQ(VariantType(list), map.at(c.key)) << c.key;
    } else {
      EXPECT_EQ(list.size(), 3u) << c.key;
    }
  }
}

}  // namespace
}  // namespace com::velmora::client::ui
