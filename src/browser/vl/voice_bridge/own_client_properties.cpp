/*
 * Carries client properties both ways between the library's texts and the page's typed values, and
 * keeps no state of its own. A text from the library is read by the number reader that fits the
 * property's value kind and put into the page's map. In the other direction
 * applyOwnClientProperties hands applyPropertyMap two callbacks: one that refuses ids and bad user
 * tags, and one that narrows a value to the library's int or string setter.
 */
#include "voice_bridge/own_client_properties.h"

#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/velm_video/records/random_identifiers.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/number_text.h"
#include "voice_bridge/property_applier.h"
#include "voice_bridge/property_names.h"

namespace com::velmora::client::ui::clientlib {
namespace {

constexpr uint64_t kClientUserTag = 67;

// The range is checked on the 64-bit value before the cast, so "3000000000" gives nothing instead
// of wrapping to a negative number, while "12abc" gives 12.
std::optional<int32_t> leadingInt32(const std::string& text) {
  const auto value = leadingInteger(text);
  if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*value);
}

// A user tag the page may set: a JSON object with a non-empty "myvl_token" text.
uint32_t checkUserTag(const std::string& text) {
  if (text.empty()) return kErrorInvalidParameterSize;
  // The third argument turns exceptions off, so malformed text comes back as a discarded value.
  // The text {"a" ends as kErrorConvert, [] as kErrorInvalidParameter, and {"myvl_token":5} as
  // kErrorConvert again.
  const auto tag = nlohmann::json::parse(text, nullptr, false, false);
  if (tag.is_discarded()) return kErrorConvert;
  if (!tag.is_object()) return kErrorInvalidParameter;
  const auto token = tag.find("myvl_token");
  if (token == tag.end()) return kErrorInvalidParameter;
  if (!token->is_string()) return kErrorConvert;
  return token->get_ref<const std::string&>().empty() ? kErrorInvalidParameter : 0;
}

int32_t clampToInt32(int64_t value) {
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// The library's answer to setting one value; nothing for a value of no settable kind.
std::optional<uint32_t> setOwnValue(uint64_t connectionId, uint64_t id, const VariantType& value) {
  return std::visit(
      [&](const auto& v) -> std::optional<uint32_t> {
        using T = std::decay_t<decltype(v)>;
        // The order of the branches matters: bool and uint64_t are integral too. In the general
        // integral branch 2^63 would turn negative in the cast to int64_t and clamp to the minimum
        // instead of the maximum.
        if constexpr (std::is_same_v<T, bool>) {
          return vl3client_setClientSelfVariableAsInt(connectionId, id, v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          // Beyond the signed 64-bit range it is certainly above the 32-bit one.
          return vl3client_setClientSelfVariableAsInt(
              connectionId, id,
              v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                              : clampToInt32(static_cast<int64_t>(v)));
        } else if constexpr (std::is_integral_v<T>) {
          return vl3client_setClientSelfVariableAsInt(connectionId, id, clampToInt32(static_cast<int64_t>(v)));
        } else if constexpr (std::is_same_v<T, double>) {
          // Truncated toward zero; NaN and values beyond 64 bits clamp by their sign.
          int64_t whole = 0;
          // The bound is 2^63 as a double. Both limits are tested first because casting a double
          // outside the int64_t range is undefined. NaN fails all three comparisons and leaves 0;
          // -2.9 becomes -2, and 1e10 passes here but is clamped to 2147483647 below.
          if (v >= 9.2233720368547758e18) {
            whole = std::numeric_limits<int64_t>::max();
          } else if (v <= -9.2233720368547758e18) {
            whole = std::numeric_limits<int64_t>::min();
          } else if (v == v) {
            whole = static_cast<int64_t>(v);
          }
          return vl3client_setClientSelfVariableAsInt(connectionId, id, clampToInt32(whole));
        } else if constexpr (std::is_same_v<T, std::string>) {
          return vl3client_setClientSelfVariableAsString(connectionId, id, v.c_str());
        } else {
          return std::nullopt;
        }
      },
      value.base());
}

}  // namespace

bool isBooleanClientProperty(uint64_t id) {
  switch (id) {
    case 4: case 5: case 6: case 7: case 8: case 9: case 10:
    case 16: case 17: case 22: case 38: case 46: case 51: case 57:
      return true;
    default:
      return false;
  }
}

bool putClientPropertyValue(PropertyMap& map, std::string_view value, uint64_t id, const std::string& key) {
  const auto kind = valueKindOf(PropertyKind::Client, id);
  // Comes before the flag test, so an id on the boolean list still needs a value kind in the table
  // to be put.
  if (!kind) return false;
  const std::string text(value);
  if (isBooleanClientProperty(id) || *kind == ValueKind::Flag) {
    const auto number = leadingInt32(text);
    if (!number) return false;
    map.insert_or_assign(key, *number != 0);
    return true;
  }
  switch (*kind) {
    case ValueKind::Integer: {
      const auto number = leadingInt32(text);
      if (!number) return false;
      map.insert_or_assign(key, *number);
      return true;
    }
    case ValueKind::SmallInteger: {
      const auto number = leadingUnsigned(text);
      if (!number) return false;
      // The cast keeps the low 32 bits: "-1" is read as 2^64 - 1 and stored as 4294967295, and
      // "4294967297" is stored as 1.
      map.insert_or_assign(key, static_cast<uint32_t>(*number));
      return true;
    }
    case ValueKind::Wide: {
      const auto [number, whole] = video::parse_unsigned(text);
      if (!whole) return false;
      map.insert_or_assign(key, number);
      return true;
    }
    case ValueKind::Text:
      map.insert_or_assign(key, text);
      return true;
    case ValueKind::Floating: {
      // The whole text has to be the number here, unlike the integer kinds: "1.5" is put, "1.5x"
      // returns false.
      const auto number = wholeDecimal(text);
      if (!number) return false;
      map.insert_or_assign(key, *number);
      return true;
    }
    default:
      return false;
  }
}

PropertyMap applyOwnClientProperties(uint64_t connectionId, const PropertyMap& properties) {
  const auto refuse = [](uint64_t id, const VariantType& value) -> std::optional<uint32_t> {
    // These ids are refused even where the table gives them a value kind. The bounds are
    // inclusive: 22 passes between the two ranges, 23 does not, and 67, the user tag, is the
    // highest id accepted.
    if (id > 67 || (id >= 19 && id <= 21) || (id >= 23 && id <= 31) || id == 63 ||
        !valueKindOf(PropertyKind::Client, id)) {
      return kErrorInvalidParameter;
    }
    if (id == kClientUserTag) {
      // A value of another kind counts as the empty text.
      const auto* text = std::get_if<std::string>(&value.base());
      if (const uint32_t check = checkUserTag(text ? *text : std::string())) return check;
    }
    // Nothing means no objection. The user tag reaches this point only when its check answered 0.
    return std::nullopt;
  };
  const auto set = [&](uint64_t id, const VariantType& value) { return setOwnValue(connectionId, id, value); };
  return applyPropertyMap(properties, PropertyKind::Client, refuse, set);
}

}  // namespace com::velmora::client::ui::clientlib
