/*
 * Pins how a variant value compares, names its kind, and converts from and to JSON. Two levels
 * matter throughout: the index tells the exact alternative, such as one integer width, while the
 * kind groups all widths as "integer" and all vectors as "list". Equality goes by the index, and
 * JSON keeps the kind but not always the index. The index numbers in the tables are positions in
 * the variant, so reordering its alternatives breaks these tests.
 */
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/variant_type.h"

using namespace com::velmora::client::ui;
using nlohmann::json;

namespace {

// Starts from a default value, which has index 0. An index of 0 in the table below therefore means
// that the value is empty after the conversion.
VariantType FromJson(const json& j) {
  VariantType v;
  from_json(j, v);
  return v;
}

json ToJson(const VariantType& v) {
  json j;
  to_json(j, v);
  return j;
}

}  // namespace

TEST(VariantEquality, FollowsIndexAndContent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PropertyMap ab;
  ab["a"] = int32_t{1};
  ab["b"] = "x";
  PropertyMap ba;
  ba["b"] = "x";
  ba["a"] = int32_t{1};
  PropertyMap abc = ab;
  abc["c"] = true;
  // Equality needs the same alternative first and equal content second, so 5 as uint16 differs
  // from 5 as int32. NaN is unequal to itself, and that carries over to vectors holding it. The
  // texts with a zero inside need the explicit length 3; without it both would end at "a" and be
  // equal.
  struct Case {
    const char* what;
    VariantType left, right;
    bool equal;
  } cases[] = {
      {"two defaults", VariantType(), VariantType(), true},
      {"bool true vs uint16 1", VariantType(true), VariantType(uint16_t{1}), false},
      {"uint16 5 vs int32 5", VariantType(uint16_t{5}), VariantType(int32_t{5}), false},
      {"same text", VariantType("abc"), VariantType(std::string("abc")), true},
      {"text with embedded zero", VariantType(std::string("a\0b", 3)), VariantType(std::string("a\0c", 3)), false},
      {"maps in other insertion order", VariantType(ab), VariantType(ba), true},
      {"map with an extra key", VariantType(ab), VariantType(abc), false},
      {"NaN vs itself", VariantType(nan), VariantType(nan), false},
      {"vectors holding NaN", VariantType(std::vector<double>{1.0, nan}), VariantType(std::vector<double>{1.0, nan}), false},
      {"equal vectors of text", VariantType(std::vector<std::string>{"a"}), VariantType(std::vector<std::string>{"a"}), true},
      {"vectors of other lengths", VariantType(std::vector<int32_t>{1}), VariantType(std::vector<int32_t>{1, 2}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.left == c.right, c.equal) << c.what;
}

TEST(VariantKinds, NamesAndFormatting) {
  EXPECT_EQ(fmt::format("{}", kindOf(VariantType(uint16_t{3}))), "integer");
  EXPECT_EQ(fmt::format("{}", kindOf(VariantType(std::vector<std::string>{}))), "list");
  EXPECT_EQ(fmt::format("{}", kindOf(VariantType(PropertyMap{}))), "dictionary");
  EXPECT_EQ(fmt::format("{}", kindOf(VariantType())), "monostate");
  EXPECT_EQ(fmt::format("{}", VariantKind::Binary), "binary");
  // Values outside the enum, above or below, format as a fixed word instead of failing.
  EXPECT_EQ(fmt::format("{}", static_cast<VariantKind>(8)), "INVALID");
  EXPECT_EQ(fmt::format("{}", static_cast<VariantKind>(-1)), "INVALID");
  // A string format such as "{:>8}" applies to the text form.
  EXPECT_EQ(fmt::format("[{:>9}]", VariantKind::List), "[     list]");
  // The precision cuts "boolean" to "boo", then the width of 8 fills up with five stars.
  EXPECT_EQ(fmt::format("[{:*<8.3}]", VariantKind::Boolean), "[boo*****]");
  // Every integer width is the one kind "integer", every vector the kind "list".
  for (const VariantType& v : {VariantType(uint16_t{}), VariantType(int32_t{}), VariantType(uint32_t{}),
                               VariantType(int64_t{}), VariantType(uint64_t{})})
    EXPECT_EQ(kindOf(v), VariantKind::Integer);
  for (const VariantType& v : {VariantType(std::vector<bool>{}), VariantType(std::vector<uint64_t>{}),
                               VariantType(std::vector<PropertyMap>{})})
    EXPECT_EQ(kindOf(v), VariantKind::List);
}

TEST(VariantFromJson, TakesTheAlternativeOfTheTable) {
  // For arrays the first element proposes the type and later numbers can change it to doubles.
  // 1e19 still fits an unsigned 64-bit number, so index 14 stays; 1e20 doesn't, which gives 15. A
  // fraction alone changes nothing and is cut: -2147483648.5 becomes -2147483648. For the single
  // number -5000000000, the low 32 bits are -705032704. An array that starts with null or holds an
  // array becomes the empty value.
  struct Case {
    const char* text;
    size_t index;
    json back;  // the JSON that the value converts back to
  } cases[] = {
      {"null", 0, nullptr},
      {"true", 1, true},
      {"-7", 3, -7},
      {"4294967296", 6, 4294967296ull},
      {"-5000000000", 3, static_cast<int32_t>(-5000000000ll)},  // the low 32 bits
      {"2.5", 7, 2.5},
      {"\"x\"", 8, "x"},
      {"{\"k\":[1]}", 9, json::parse("{\"k\":[1]}")},
      {"[]", 11, json::array()},
      // JSON text writes non-negative integers as unsigned numbers: the first element decides.
      {"[-1, 2.5]", 11, json::parse("[-1, 2]")},
      {"[1, 2.5]", 14, json::parse("[1, 2]")},
      {"[3000000000]", 14, json::parse("[3000000000]")},
      {"[2.5, 1]", 15, json::parse("[2.5, 1.0]")},
      // A number the integer array's type cannot hold makes it an array of doubles.
      {"[1, 1e62]", 15, json::parse("[1.0, 1e62]")},
      {"[-1, 1e10]", 15, json::parse("[-1.0, 1e10]")},
      {"[-1, -2147483648.5]", 11, json::parse("[-1, -2147483648]")},
      {"[-1, 2147483648.0]", 15, json::parse("[-1.0, 2147483648.0]")},
      {"[5, -1.5]", 15, json::parse("[5.0, -1.5]")},
      {"[1, 1e19]", 14, json::parse("[1, 10000000000000000000]")},
      {"[0, 1e20]", 15, json::parse("[0.0, 1e20]")},
      {"[true, false]", 10, json::parse("[true, false]")},
      {"[\"a\", \"b\"]", 16, json::parse("[\"a\", \"b\"]")},
      {"[{\"a\":1}, {}]", 17, json::parse("[{\"a\":1}, {}]")},
      {"[null, 1]", 0, nullptr},
      {"[[1]]", 0, nullptr},
  };
  for (const auto& c : cases) {
    const VariantType v = FromJson(json::parse(c.text));
    EXPECT_EQ(v.index(), c.index) << c.text;
    // The library compares numbers by value across its number types, so 2 equals 2.0 here. The
    // index check before it is what pins the type.
    EXPECT_EQ(ToJson(v), c.back) << c.text;
  }
}

TEST(VariantFromJson, MixedArraysRaiseTheLibrarysTypeError) {
  // The first element fixes the element type, and a later one of another sort isn't converted or
  // skipped: the whole call throws.
  for (const char* text : {"[1, \"a\"]", "[\"a\", 1]", "[{}, 1]", "[true, {}]"})
    EXPECT_THROW(FromJson(json::parse(text)), json::type_error) << text;
}

TEST(VariantToJson, WritesEachWidthAsItsNumberKind) {
  EXPECT_TRUE(ToJson(VariantType(uint16_t{65535})).is_number_unsigned());
  EXPECT_EQ(ToJson(VariantType(uint32_t{4294967295u})).get<uint64_t>(), 4294967295u);
  EXPECT_TRUE(ToJson(VariantType(int32_t{-1})).is_number_integer());
  // This value, -1099511627776, needs more than 32 bits, so it shows that writing doesn't narrow.
  // Reading does, as the table above shows.
  EXPECT_EQ(ToJson(VariantType(int64_t{-1} << 40)).get<int64_t>(), int64_t{-1} << 40);
  EXPECT_EQ(ToJson(VariantType(std::vector<uint32_t>{1, 2})), json::parse("[1, 2]"));
  // An empty map is an object, not null.
  EXPECT_EQ(ToJson(VariantType(PropertyMap{})).dump(), "{}");
  // The kinds survive a round trip even where the widths do not.
  for (const VariantType& v : {VariantType(uint16_t{9}), VariantType(int64_t{9}), VariantType(std::vector<int64_t>{1})}) {
    const VariantType back = FromJson(ToJson(v));
    EXPECT_EQ(kindOf(back), kindOf(v));
    // The widths are lost because JSON has no 16-bit or 64-bit mark: int64 9 is written as a plain
    // integer and comes back as another alternative. Code that needs a certain width must not rely
    // on the index after a round trip.
    EXPECT_NE(back.index(), v.index());
  }
}
