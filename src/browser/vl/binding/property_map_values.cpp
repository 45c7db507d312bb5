#include "binding/property_map_values.h"

#include <cmath>
#include <variant>

namespace com::velmora::client::ui {
namespace {

// One entry of a list or a dictionary, with the setters both containers have.
struct List_Slot {
  cef::List_Value& list;
  size_t index;
  void null() { list.set_null(index); }
  void value(const PropertyMap& v) { listSetValue(list, index, v); }
  template <class T>
  void value(const T& v) {
    listSetValue(list, index, v);
  }
};

struct Dictionary_Slot {
  cef::Dictionary_Value& dict;
  const std::string& key;
  void null() { dict.set_null(key); }
  void value(const PropertyMap& v) {
    auto entry = cef::Dictionary_Value::create();
    dict.set_dictionary(key, entry);
    fillDictionary(*entry, v);
  }
  void value(bool v) { dict.set_bool(key, v); }
  void value(uint16_t v) { dict.set_int(key, static_cast<int32_t>(v)); }
  void value(int32_t v) { dict.set_int(key, v); }
  void value(uint32_t v) { dict.set_int(key, static_cast<int32_t>(v)); }
  void value(int64_t v) { dict.set_double(key, static_cast<double>(v)); }
  void value(uint64_t v) { dict.set_double(key, static_cast<double>(v)); }
  void value(double v) { dict.set_double(key, v); }
  void value(const std::string& v) { dict.set_string(key, v); }
  template <class T>
  void value(const std::vector<T>& v) {
    auto entry = cef::List_Value::create();
    dict.set_list(key, entry);
    fillList(*entry, v);
  }
};

// Sets the slot from the alternative the value holds.
template <class Slot>
void setVariant(const VariantType& value, Slot slot) {
  if (value.valueless_by_exception()) {
    slot.null();
    return;
  }
  std::visit(
      [&slot](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          slot.null();
        } else {
          slot.value(v);
        }
      },
      value.base());
}

VariantType fromNumber(double d) {
  // A whole number takes the narrowest integer alternative that holds it exactly; the range tests come
  // before any conversion, so no out-of-range cast happens.
  if (std::isfinite(d) && d == std::trunc(d)) {
    if (d >= -2147483648.0 && d <= 2147483647.0) return static_cast<int32_t>(d);
    if (d >= 0 && d <= 4294967295.0) return static_cast<uint32_t>(d);
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<int64_t>(d);
    if (d >= 0 && d < 18446744073709551616.0) return static_cast<uint64_t>(d);
  }
  return d;
}

VariantType fromList(const cef::List_Value& list);

VariantType fromEntry(const cef::Value& value) {
  switch (value.kind()) {
  case cef::Value_Kind::Bool: return value.get_bool();
  case cef::Value_Kind::Int: return value.get_int();
  case cef::Value_Kind::Double: return fromNumber(value.get_double());
  case cef::Value_Kind::String: return value.get_string();
  case cef::Value_Kind::Dictionary: return dictionaryToPropertyMap(*value.get_dictionary());
  case cef::Value_Kind::List: return fromList(*value.get_list());
  default: return VariantType();
  }
}

template <class T, class Read>
std::vector<T> readAll(const cef::List_Value& list, Read&& read) {
  std::vector<T> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) out.push_back(read(i));
  return out;
}

// True when every element is a number that a signed 32-bit integer holds exactly (ints, and doubles that
// are whole and in range): such a list reads as int32, any other list of numbers as doubles, so that
// [1, 2.5] keeps its 2.5.
bool allInt32(const cef::List_Value& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    switch (list.kind(i)) {
    case cef::Value_Kind::Int: break;
    case cef::Value_Kind::Double: {
      const double d = list.get_double(i);
      if (!(std::isfinite(d) && d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0)) return false;
      break;
    }
    default: return false;
    }
  }
  return true;
}

double numberAt(const cef::List_Value& list, size_t i) {
  switch (list.kind(i)) {
  case cef::Value_Kind::Int: return list.get_int(i);
  case cef::Value_Kind::Double: return list.get_double(i);
  default: return 0.0;
  }
}

VariantType fromList(const cef::List_Value& list) {
  // An empty list says nothing of its element type: it stays the empty alternative, as null does.
  if (list.empty()) return VariantType();
  switch (list.kind(0)) {
  case cef::Value_Kind::Bool:
    return std::vector<bool>(readAll<bool>(list, [&](size_t i) { return list.get_bool(i); }));
  case cef::Value_Kind::Int:
  case cef::Value_Kind::Double:
    if (list.kind(0) == cef::Value_Kind::Int && allInt32(list)) {
      return readAll<int32_t>(list, [&](size_t i) { return static_cast<int32_t>(numberAt(list, i)); });
    }
    return readAll<double>(list, [&](size_t i) { return numberAt(list, i); });
  case cef::Value_Kind::String:
    return readAll<std::string>(list, [&](size_t i) { return list.get_string(i); });
  case cef::Value_Kind::Dictionary:
    return readAll<PropertyMap>(list, [&](size_t i) {
      auto d = list.get_dictionary(i);
      return d ? dictionaryToPropertyMap(*d) : PropertyMap();
    });
  default: return VariantType();
  }
}

}  // namespace

cef::Ref_Ptr<cef::Dictionary_Value> propertyMapToDictionary(const PropertyMap& map) {
  auto dictionary = cef::Dictionary_Value::create();
  fillDictionary(*dictionary, map);
  return dictionary;
}

void fillDictionary(cef::Dictionary_Value& dictionary, const PropertyMap& map) {
  for (const auto& [key, value] : map) dictionarySetVariant(dictionary, key, value);
}

cef::Ref_Ptr<cef::List_Value> propertyMapsToList(const std::vector<PropertyMap>& maps) { return vectorToList(maps); }

void dictionarySetVariant(cef::Dictionary_Value& dictionary, const std::string& key, const VariantType& value) {
  setVariant(value, Dictionary_Slot{dictionary, key});
}

void listSetVariant(cef::List_Value& list, size_t index, const VariantType& value) {
  setVariant(value, List_Slot{list, index});
}

void listSetPropertyMap(const cef::Ref_Ptr<cef::List_Value>& list, int index, PropertyMap map) {
  if (list && index >= 0) listSetValue(*list, static_cast<size_t>(index), map);
}

void dictionarySetPropertyMap(const cef::Ref_Ptr<cef::Dictionary_Value>& dictionary, const std::string& key,
                              PropertyMap map) {
  if (dictionary) Dictionary_Slot{*dictionary, key}.value(map);
}

void listSetString(const cef::Ref_Ptr<cef::List_Value>& list, int index, const std::string& text) {
  if (list && index >= 0) list->set_string(static_cast<size_t>(index), text);
}

cef::Ref_Ptr<cef::Value> variantToCefValue(const VariantType& value) {
  auto scratch = cef::List_Value::create();
  listSetVariant(*scratch, 0, value);
  return scratch->get_value(0);
}

void fillList(cef::List_Value& list, const std::vector<bool>& v) {
  list.set_size(v.size());
  for (size_t k = 0; k < v.size(); ++k) list.set_bool(k, v[k]);
}

PropertyMap dictionaryToPropertyMap(const cef::Dictionary_Value& dictionary) {
  PropertyMap map;
  map.reserve(dictionary.size());
  for (const auto& [key, value] : dictionary.entries()) map.emplace(key, value ? fromEntry(*value) : VariantType());
  return map;
}

}  // namespace com::velmora::client::ui
