/*
 * Reads JSON text under a size and nesting bound, and separately converts a parsed object into a
 * property map. The conversion is a mutual recursion: objectToMap hands each member to toVariant,
 * which returns to objectToMap for an object and goes through arrayToList for an array. The depth
 * passed along is what stops it, so each step down must add one. An empty optional means "leave
 * this member out" and never fails the whole map.
 */
#include "voice_bridge/json_property_map.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "voice_bridge/bridge_log.h"

namespace com::velmora::client::ui::clientlib {
namespace {

using nlohmann::json;

// `depth` is the nesting level of the value converted (the outermost object is 1).
PropertyMap objectToMap(const json& object, int depth);
std::optional<VariantType> toVariant(const json& value, const std::string& key, int depth);

// The list kinds an array can take, from the kinds of its elements.
std::optional<VariantType> arrayToList(const json& array, const std::string& key, int depth) {
  // Without this test all four kind flags would still be true after the loop, and an empty array
  // would become a list of booleans.
  if (array.empty()) return VariantType(std::vector<PropertyMap>{});
  bool booleans = true, texts = true, objects = true, numbers = true, floats = false, negatives = false,
       aboveInt64 = false;
  for (const auto& element : array) {
    booleans = booleans && element.is_boolean();
    texts = texts && element.is_string();
    objects = objects && element.is_object();
    numbers = numbers && element.is_number();
    if (element.is_number_float()) floats = true;
    // is_number_integer is also true for unsigned values, so they are excluded before the read as
    // int64.
    if (element.is_number_integer() && !element.is_number_unsigned() && element.get<int64_t>() < 0) negatives = true;
    if (element.is_number_unsigned() &&
        element.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      aboveInt64 = true;
    }
  }
  if (booleans) return VariantType(array.get<std::vector<bool>>());
  if (texts) return VariantType(array.get<std::vector<std::string>>());
  if (objects) {
    // objectToMap does not check the depth itself, so it is checked here: an array at level 64 may
    // not hold objects, which would be level 65.
    if (depth + 1 > kMaxJsonDepth) {
      bridgeLogger()->debug("JSON member {} lies deeper than {} levels and is left out", key, kMaxJsonDepth);
      return std::nullopt;
    }
    std::vector<PropertyMap> maps;
    maps.reserve(array.size());
    for (const auto& element : array) maps.push_back(objectToMap(element, depth + 1));
    return VariantType(std::move(maps));
  }
  if (numbers) {
    // No integer type holds both ends of, say, [-1, 18446744073709551615], so such a list becomes
    // doubles and large values may lose precision.
    if (floats || (negatives && aboveInt64)) return VariantType(array.get<std::vector<double>>());
    if (aboveInt64) return VariantType(array.get<std::vector<uint64_t>>());
    return VariantType(array.get<std::vector<int64_t>>());
  }
  bridgeLogger()->debug("JSON member {} is an array of mixed or nested values and is left out", key);
  return std::nullopt;
}

std::optional<VariantType> toVariant(const json& value, const std::string& key, int depth) {
  // Only containers are bounded: a number or text inside an object at level 64 arrives with depth
  // 65 and is kept.
  if ((value.is_object() || value.is_array()) && depth > kMaxJsonDepth) {
    bridgeLogger()->debug("JSON member {} lies deeper than {} levels and is left out", key, kMaxJsonDepth);
    return std::nullopt;
  }
  switch (value.type()) {
    case json::value_t::null:
      // An engaged optional around an empty value: the member stays in the map as null, unlike the
      // nullopt of a dropped one.
      return VariantType();
    case json::value_t::boolean:
      return VariantType(value.get<bool>());
    case json::value_t::number_integer:
      return VariantType(value.get<int64_t>());
    case json::value_t::number_unsigned: {
      const uint64_t number = value.get<uint64_t>();
      // The parser stores non-negative integers as unsigned. Bringing them back to int64 gives 5
      // and -5 the same type; only from 9223372036854775808 on does the value stay uint64.
      if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return VariantType(number);
      return VariantType(static_cast<int64_t>(number));
    }
    case json::value_t::number_float:
      return VariantType(value.get<double>());
    case json::value_t::string:
      return VariantType(value.get<std::string>());
    case json::value_t::object:
      return VariantType(objectToMap(value, depth));
    case json::value_t::array:
      return arrayToList(value, key, depth);
    default:  // binary values and discarded documents do not come from a text
      return std::nullopt;
  }
}

PropertyMap objectToMap(const json& object, int depth) {
  // items() would also walk an array, with its indices as keys, so other types are refused first.
  if (!object.is_object()) {
    throw std::invalid_argument(std::string("type must be object, but is ") + object.type_name());
  }
  PropertyMap map;
  for (const auto& [key, value] : object.items()) {
    if (auto converted = toVariant(value, key, depth + 1)) map.emplace(key, std::move(*converted));
  }
  return map;
}

}  // namespace

Json_Parse parseBoundedJson(std::string_view text, json& document) {
  if (text.size() > kMaxJsonBytes) {
    document = json(json::value_t::discarded);
    return Json_Parse::TooLarge;
  }
  // The parser itself keeps its nesting on the heap; only the values below the bound are built.
  bool tooDeep = false;
  // The parser reports depth 0 for the outermost value, so depth 64 is level 65, the first one
  // refused. Returning false drops that value while parsing goes on.
  const json::parser_callback_t bound = [&tooDeep](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  document = json::parse(text, bound, false, false);
  // Tested before tooDeep, so a text that is both malformed and too deep counts as Invalid.
  if (document.is_discarded()) return Json_Parse::Invalid;
  return tooDeep ? Json_Parse::TooDeep : Json_Parse::Ok;
}

PropertyMap jsonObjectToPropertyMap(const json& object) { return objectToMap(object, 1); }

}  // namespace com::velmora::client::ui::clientlib
