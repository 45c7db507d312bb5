// The one value conversion: variants into message values (the page's kinds), and a page's dictionary into
// a PropertyMap.
#include <gtest/gtest.h>

#include <limits>
#include <variant>

#include <cmath>
#include <string>
#include <vector>

#include "binding/mock/value_text.h"
#include "binding/property_map_values.h"

namespace {

using namespace com::velmora::client::ui;
namespace cef = com::velmora::cef;

TEST(PropertyMapValues, VariantsBecomeThePagesKinds) {
  struct Case {
    const char* what;
    VariantType value;
    cef::Value_Kind kind;
    double number;   // for int and double entries
  };
  const Case cases[] = {
      {"empty", VariantType(), cef::Value_Kind::Null, 0},
      {"uint16 max", uint16_t(65535), cef::Value_Kind::Int, 65535},
      {"uint32 max", uint32_t(4294967295u), cef::Value_Kind::Int, -1},
      {"int32 min", int32_t(-2147483647 - 1), cef::Value_Kind::Int, -2147483648.0},
      {"int64 2^53+1", int64_t(9007199254740993), cef::Value_Kind::Double, 9007199254740992.0},
      {"uint64 2^53+1", uint64_t(9007199254740993ull), cef::Value_Kind::Double, 9007199254740992.0},
      {"uint64 max", uint64_t(18446744073709551615ull), cef::Value_Kind::Double, 18446744073709551616.0},
      {"double", 0.1, cef::Value_Kind::Double, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = variantToCefValue(c.value);
    EXPECT_EQ(v->kind(), c.kind);
    if (c.kind == cef::Value_Kind::Int) {
      EXPECT_EQ(v->get_int(), c.number);
    }
    if (c.kind == cef::Value_Kind::Double) {
      EXPECT_EQ(v->get_double(), c.number);
    }
  }
  EXPECT_EQ(variantToCefValue(VariantType(""))->kind(), cef::Value_Kind::String);
  EXPECT_TRUE(variantToCefValue(VariantType(PropertyMap()))->get_dictionary()->empty());
  // A list of doubles is a list of doubles, inside maps too.
  auto list = variantToCefValue(VariantType(std::vector<double>{0.5, 1.5}))->get_list();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->get_double(1), 1.5);
  const PropertyMap nested{{"a", std::vector<PropertyMap>{PropertyMap{{"b", std::vector<double>{0.5, 1.5}}},
                                                         PropertyMap{{"b", std::vector<double>{}}}}}};
  auto d = propertyMapToDictionary(nested);
  auto a = d->get_list("a");
  ASSERT_EQ(a->size(), 2u);
  EXPECT_EQ(a->get_dictionary(0)->get_list("b")->get_double(0), 0.5);
  EXPECT_TRUE(a->get_dictionary(1)->get_list("b")->empty());
  auto bools = variantToCefValue(VariantType(std::vector<bool>{true, false}))->get_list();
  EXPECT_TRUE(bools->get_bool(0));
  EXPECT_EQ(bools->kind(1), cef::Value_Kind::Bool);
}

TEST(PropertyMapValues, APagesDictionaryBecomesAPropertyMap) {
  auto d = cef::Dictionary_Value::create();
  d->set_double("whole", 3.0);
  d->set_double("big", 3e9);
  d->set_double("huge", 1e19);
  d->set_double("fraction", 2.5);
  d->set_double("nan", std::nan(""));
  d->set_null("none");
  auto mixed = cef::List_Value::create();
  mixed->set_string(0, "a");
  mixed->set_int(1, 2);
  d->set_list("texts", mixed);
  d->set_list("empty", cef::List_Value::create());
  auto inner = cef::Dictionary_Value::create();
  inner->set_bool("flag", true);
  d->set_dictionary("inner", inner);
  const PropertyMap map = dictionaryToPropertyMap(*d);
  EXPECT_EQ(map.at("whole"), VariantType(int32_t(3)));
  EXPECT_EQ(map.at("big"), VariantType(uint32_t(3000000000u)));
  EXPECT_EQ(map.at("huge"), VariantType(uint64_t(10000000000000000000ull)));
  EXPECT_EQ(map.at("fraction"), VariantType(2.5));
  EXPECT_EQ(map.at("nan").index(), 7u);
  EXPECT_EQ(map.at("none"), VariantType());
  EXPECT_EQ(map.at("texts"), VariantType(std::vector<std::string>{"a", ""}));
  EXPECT_EQ(map.at("empty"), VariantType());
  EXPECT_EQ(map.at("inner"), VariantType(PropertyMap{{"flag", true}}));
}

// Only finite numbers inside a range narrow; a narrowing that would cut a value is never taken.
TEST(PropertyMapValues, NumbersNarrowOnlyWhenTheRangeHoldsThemExactly) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    VariantType out;
  };
  const Case cases[] = {
      {608.0, int32_t(608)},
      {-1.0, int32_t(-1)},
      {2147483648.0, uint32_t(2147483648u)},
      {-2147483649.0, int64_t(-2147483649ll)},
      {9223372036854775808.0, uint64_t(9223372036854775808ull)},
      {1e30, 1e30},
      {-1e30, -1e30},
      {inf, inf},
      {-inf, -inf},
      {-0.5, -0.5},
  };
  for (const auto& c : cases) {
    auto d = cef::Dictionary_Value::create();
    d->set_double("n", c.in);
    EXPECT_EQ(dictionaryToPropertyMap(*d).at("n"), c.out) << c.in;
  }
}

// A list takes its first element's kind, but a list of numbers is int32 only when all of them are.
TEST(PropertyMapValues, ListsOfNumbersKeepEveryValue) {
  auto list = [](std::initializer_list<std::variant<int32_t, double>> items) {
    auto l = cef::List_Value::create();
    size_t i = 0;
    for (const auto& item : items) {
      if (item.index() == 0) l->set_int(i++, std::get<0>(item));
      else l->set_double(i++, std::get<1>(item));
    }
    return l;
  };
  struct Case {
    const char* name;
    cef::Ref_Ptr<cef::List_Value> in;
    VariantType out;
  };
  const Case cases[] = {
      {"ints", list({1, 2, -3}), std::vector<int32_t>{1, 2, -3}},
      {"int then whole double", list({1, 4.0}), std::vector<int32_t>{1, 4}},
      {"int then fraction", list({1, 2.5}), std::vector<double>{1.0, 2.5}},
      {"int then beyond int32", list({1, 3e9}), std::vector<double>{1.0, 3e9}},
      {"double first", list({2.0, 3}), std::vector<double>{2.0, 3.0}},
  };
  for (const auto& c : cases) {
    auto d = cef::Dictionary_Value::create();
    d->set_list("l", c.in);
    EXPECT_EQ(dictionaryToPropertyMap(*d).at("l"), c.out) << c.name;
  }
  auto d = cef::Dictionary_Value::create();
  auto nulls = cef::List_Value::create();
  nulls->set_null(0);
  nulls->set_int(1, 1);
  d->set_list("null first", nulls);
  EXPECT_EQ(dictionaryToPropertyMap(*d).at("null first"), VariantType());
}

// What the page gets back and sends again is what was written, for the kinds both sides share.
TEST(PropertyMapValues, MapsOfSharedKindsComeBackUnchanged) {
  const PropertyMap map{{"b", true},
                        {"s", std::string("text")},
                        {"i", int32_t(-7)},
                        {"texts", std::vector<std::string>{"x", "y"}},
                        {"inner", PropertyMap{{"n", int32_t(608)}, {"deeper", PropertyMap{{"f", false}}}}},
                        {"rows", std::vector<PropertyMap>{PropertyMap{{"k", int32_t(1)}}, PropertyMap{}}}};
  EXPECT_EQ(dictionaryToPropertyMap(*propertyMapToDictionary(map)), map);
  // Widened on the way out, narrowed on the way in.
  const PropertyMap wide{{"u64", uint64_t(5)}, {"i64", int64_t(-3000000000ll)}, {"u32", uint32_t(7)}};
  const PropertyMap back = dictionaryToPropertyMap(*propertyMapToDictionary(wide));
  EXPECT_EQ(back.at("u64"), VariantType(int32_t(5)));
  EXPECT_EQ(back.at("i64"), VariantType(int64_t(-3000000000ll)));
  EXPECT_EQ(back.at("u32"), VariantType(int32_t(7)));
}

// Every alternative as a reply writes it, in a dictionary and in a list slot alike: 32-bit values keep
// their bits (from 2^31 up negative), 64-bit values become the nearest double, the unsigned ones taken as
// unsigned, lists keep their order and nested maps and lists of maps recurse.
TEST(PropertyMapValues, ReplyEntriesByAlternative) {
  using velmora_binding_test::valueText;
  struct Case {
    const char* what;
    VariantType value;
    const char* written;
  };
  const Case cases[] = {
      {"empty", VariantType(), "null"},
      {"bool", false, "false"},
      {"uint16 max", uint16_t(65535), "i65535"},
      {"int32 -1", int32_t(-1), "i-1"},
      {"uint32 2^31", uint32_t(2147483648u), "i-2147483648"},
      {"uint32 max", uint32_t(4294967295u), "i-1"},
      {"int64 2^53+1", int64_t(9007199254740993ll), "d9007199254740992"},
      {"int64 -1", int64_t(-1), "d-1"},
      {"uint64 max", uint64_t(18446744073709551615ull), "d1.8446744073709552e+19"},
      {"empty text", std::string(), "\"\""},
      {"empty map", PropertyMap(), "{}"},
      {"empty list of maps", std::vector<PropertyMap>(), "[]"},
      {"bools", std::vector<bool>{true, false}, "[true,false]"},
      {"int32s", std::vector<int32_t>{-1, 2}, "[i-1,i2]"},
      {"uint32s", std::vector<uint32_t>{4294967295u, 2147483648u, 1}, "[i-1,i-2147483648,i1]"},
      {"int64s", std::vector<int64_t>{-2, 9007199254740993ll}, "[d-2,d9007199254740992]"},
      {"uint64s", std::vector<uint64_t>{18446744073709551615ull, 3}, "[d1.8446744073709552e+19,d3]"},
      {"texts", std::vector<std::string>{"b", "", "a"}, "[\"b\",\"\",\"a\"]"},
      {"nested", PropertyMap{{"m", PropertyMap{{"l", std::vector<PropertyMap>{PropertyMap{{"u", uint32_t(4294967295u)}}, {}}}}}},
       "{m:{l:[{u:i-1},{}]}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = cef::Dictionary_Value::create();
    dictionarySetVariant(*d, "k", c.value);
    ASSERT_EQ(d->size(), 1u);
    EXPECT_EQ(valueText(*d->get_value("k")), c.written);
    auto l = cef::List_Value::create();
    listSetVariant(*l, 1, c.value);   // the same in a list slot; the list grows with a null before it
    EXPECT_EQ(valueText(*l), std::string("[null,") + c.written + "]");
  }
  // The senders' forms: a text, a map and a list of maps at a list index, both empty values present.
  auto l = cef::List_Value::create();
  listSetString(l, 0, "");
  listSetPropertyMap(l, 1, PropertyMap());
  l->set_list(2, propertyMapsToList({}));
  listSetString(l, 3, "Grüße");
  EXPECT_EQ(velmora_binding_test::valueText(*l), "[\"\",{},[],\"Grüße\"]");
}

}  // namespace
