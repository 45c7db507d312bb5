#include "binding/property_map_values.h"

#include <type_traits>
#include <variant>

namespace com::velmora::client::ui {
namespace {


cef::Ref_Ptr<cef::List_Value> list_of(const VariantType& value) {
  auto list = cef::List_Value::create();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::vector<bool>>) {
          for (size_t i = 0; i < v.size(); ++i) list->set_bool(i, v[i]);
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>> || std::is_same_v<T, std::vector<uint32_t>>) {
          for (size_t i = 0; i < v.size(); ++i) list->set_int(i, static_cast<int32_t>(v[i]));
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>> || std::is_same_v<T, std::vector<uint64_t>> ||
                             std::is_same_v<T, std::vector<double>>) {
          for (size_t i = 0; i < v.size(); ++i) list->set_double(i, static_cast<double>(v[i]));
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          for (size_t i = 0; i < v.size(); ++i) list->set_string(i, v[i]);
        } else if constexpr (std::is_same_v<T, std::vector<PropertyMap>>) {
          for (size_t i = 0; i < v.size(); ++i) list->set_dictionary(i, propertyMapToDictionary(v[i]));
        }
      },
      value.base());
  return list;
}

}  // namespace

cef::Ref_Ptr<cef::Value> variantToCefValue(const VariantType& value) {
  auto out = cef::Value::create();
  if (value.valueless_by_exception()) return out;
  switch (value.index()) {
    case 0: break;
    case 1: out->set_bool(std::get<bool>(value)); break;
    case 2: out->set_int(std::get<uint16_t>(value)); break;
    case 3: out->set_int(std::get<int32_t>(value)); break;
    case 4: out->set_int(static_cast<int32_t>(std::get<uint32_t>(value))); break;
    case 5: out->set_double(static_cast<double>(std::get<int64_t>(value))); break;
    case 6: out->set_double(static_cast<double>(std::get<uint64_t>(value))); break;
    case 7: out->set_double(std::get<double>(value)); break;
    case 8: out->set_string(std::get<std::string>(value)); break;
    case 9: out->set_dictionary(propertyMapToDictionary(std::get<PropertyMap>(value))); break;
    default: out->set_list(list_of(value)); break;
  }
  return out;
}

cef::Ref_Ptr<cef::Dictionary_Value> propertyMapToDictionary(const PropertyMap& map) {
  auto dictionary = cef::Dictionary_Value::create();
  for (const auto& [key, value] : map) dictionarySetVariant(dictionary, key, value);
  return dictionary;
}

void listSetPropertyMap(const cef::Ref_Ptr<cef::List_Value>& list, int index, PropertyMap map) {
  if (!list || index < 0) return;
  list->set_dictionary(static_cast<size_t>(index), propertyMapToDictionary(map));
}

void dictionarySetVariant(const cef::Ref_Ptr<cef::Dictionary_Value>& dictionary, const std::string& key,
                          const VariantType& value) {
  if (!dictionary || value.valueless_by_exception()) return;
  dictionary->set_value(key, variantToCefValue(value));
}

void dictionarySetPropertyMap(const cef::Ref_Ptr<cef::Dictionary_Value>& dictionary, const std::string& key,
                              PropertyMap map) {
  if (dictionary) dictionary->set_dictionary(key, propertyMapToDictionary(map));
}

void listSetString(const cef::Ref_Ptr<cef::List_Value>& list, int index, const std::string& text) {
  if (list && index >= 0) list->set_string(static_cast<size_t>(index), text);
}

}  // namespace com::velmora::client::ui
