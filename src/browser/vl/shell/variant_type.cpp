/*
 * Turns property maps and their values into typed reads, kind names, equality answers and JSON.
 * The typed readers end in two templates: one accepts just the exact alternative, the other
 * accepts a numeric alternative and cuts it to the caller's width. Equality and both JSON
 * directions are pairs of overloads, one for maps and one for values, that call each other down
 * through nested maps. JSON does not keep the exact alternative: a uint16 is written as an
 * unsigned number and read back as uint64, so the two are not equal.
 */
#include "shell/variant_type.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace com::velmora::client::ui {

PropertyMap::PropertyMap() { max_load_factor(1.0f); }
// These members are defined here because the header declares the class before VariantType, its
// mapped type, is complete.
PropertyMap::PropertyMap(const PropertyMap&) = default;
PropertyMap::PropertyMap(PropertyMap&&) noexcept = default;
PropertyMap& PropertyMap::operator=(const PropertyMap&) = default;
PropertyMap& PropertyMap::operator=(PropertyMap&&) noexcept = default;
PropertyMap::~PropertyMap() = default;

namespace {

// T comes from the caller's `out` argument and so picks the alternative: a std::string finds index
// 8 and nothing else.
template <class T>
bool readAs(const PropertyMap& map, const std::string& key, T& out) {
  const auto it = map.find(key);
  if (it == map.end()) return false;
  // get_if gives null for another alternative and for a valueless value, so no mismatch throws.
  const T* value = std::get_if<T>(&it->second.base());
  if (!value) return false;
  out = *value;
  return true;
}

}  // namespace

bool PropertyMap::getString(const std::string& key, std::string& out) const { return readAs(*this, key, out); }

bool PropertyMap::getMapList(const std::string& key, std::vector<PropertyMap>& out) const {
  return readAs(*this, key, out);
}

bool PropertyMap::getMap(const std::string& key, PropertyMap& out) const { return readAs(*this, key, out); }

namespace {

// A numeric value cut to the target's width as a static cast does (a double truncated toward zero first,
// and only when it lies within 64 bits: beyond that the conversion would be undefined).
template <class Target>
bool readNumber(const PropertyMap& map, const std::string& key, Target& out) {
  const auto it = map.find(key);
  // std::visit throws for a valueless value; the test turns that into a plain false.
  if (it == map.end() || it->second.valueless_by_exception()) return false;
  return std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          // The test is written negated so that NaN, which fails both comparisons, is refused too.
          if (!(v > -9223372036854775809.0 && v < 9223372036854775808.0)) return false;
          // Going through int64 first defines the result for narrow targets: 70000.9 becomes
          // 70000, which as uint16 is 4464; -1.5 becomes -1, then 65535.
          out = static_cast<Target>(static_cast<int64_t>(v));
          return true;
        } else if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> ||
                             std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          // An int32 -1 read as uint16 gives 65535; a uint32 4294967295 gives -1 as int32 but
          // keeps its value as int64.
          out = static_cast<Target>(v);
          return true;
        } else {
          // A boolean is no number here: true is not read as 1. Text holding digits is not parsed
          // either.
          return false;
        }
      },
      it->second.base());
}

}  // namespace

bool PropertyMap::getUInt16(const std::string& key, uint16_t& out) const { return readNumber(*this, key, out); }
bool PropertyMap::getNumber(const std::string& key, int64_t& out) const { return readNumber(*this, key, out); }
bool PropertyMap::getNumber(const std::string& key, int32_t& out) const { return readNumber(*this, key, out); }

VariantKind kindOf(const VariantType& value) {
  // The index of a valueless value is variant_npos, which would otherwise fall into the default
  // case and count as a list.
  if (value.valueless_by_exception()) return VariantKind::Monostate;
  switch (value.index()) {
    case 0: return VariantKind::Monostate;
    case 1: return VariantKind::Boolean;
    case 2: case 3: case 4: case 5: case 6: return VariantKind::Integer;
    case 7: return VariantKind::Double;
    case 8: return VariantKind::String;
    case 9: return VariantKind::Dictionary;
    // Indexes 10 to 17, the vectors. An alternative inserted earlier in VariantBase shifts these
    // numbers, so this switch must change with it.
    default: return VariantKind::List;
  }
}

const char* kindName(VariantKind kind) {
  switch (kind) {
    case VariantKind::Monostate: return "monostate";
    case VariantKind::Boolean: return "boolean";
    case VariantKind::Integer: return "integer";
    case VariantKind::Double: return "double";
    case VariantKind::String: return "string";
    case VariantKind::Binary: return "binary";
    case VariantKind::Dictionary: return "dictionary";
    case VariantKind::List: return "list";
  }
  // Reached by a number cast to the enum that matches no enumerator, such as 8.
  return "INVALID";
}

// Keys are unique, so equal sizes and every key of `a` found in `b` with an equal value are
// enough; no second pass over `b` is needed. A map holding a NaN is not equal even to itself.
bool operator==(const PropertyMap& a, const PropertyMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    auto it = b.find(key);
    if (it == b.end() || !(value == it->second)) return false;
  }
  return true;
}

bool operator==(const VariantType& a, const VariantType& b) {
  // Tested before the visit, which would throw; two valueless values are equal.
  if (a.valueless_by_exception() || b.valueless_by_exception())
    return a.valueless_by_exception() && b.valueless_by_exception();
  if (a.index() != b.index()) return false;
  // Same alternative: the standard comparisons give IEEE equality for doubles (also inside vectors) and
  // the entry-wise comparison above for maps.
  return std::visit(
      [&b](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return true;
        } else {
          // The indexes were found equal above, so std::get cannot throw here.
          return left == std::get<T>(b.base());
        }
      },
      a.base());
}

void to_json(nlohmann::json& out, const PropertyMap& map) {
  // Set first so that an empty map is written as {} and not as null. The library keeps object
  // members sorted by key, so the map's unspecified order does not show.
  out = nlohmann::json::object();
  for (const auto& [key, value] : map) to_json(out[key], value);
}

void to_json(nlohmann::json& out, const VariantType& value) {
  if (value.valueless_by_exception()) {
    out = nullptr;
    return;
  }
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out = nullptr;
        } else if constexpr (std::is_same_v<T, PropertyMap>) {
          to_json(out, v);
        } else if constexpr (std::is_same_v<T, std::vector<PropertyMap>>) {
          out = nlohmann::json::array();
          for (const auto& m : v) {
            nlohmann::json item;
            to_json(item, m);
            out.push_back(std::move(item));
          }
        } else if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t>) {
          // Widened but kept unsigned, because the JSON value records signedness and reading picks
          // its alternative by it.
          out = static_cast<uint64_t>(v);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          out = static_cast<int64_t>(v);
        } else {
          // Booleans, 64-bit integers, doubles, texts and the vectors of these and of 32-bit
          // integers use the library's own conversion.
          out = v;
        }
      },
      value.base());
}

// Old entries go first, even if reading then fails; entries read before an exception stay in
// `map`. Null gives an empty map, while a scalar or a non-empty array throws at key().
void from_json(const nlohmann::json& in, PropertyMap& map) {
  map.clear();
  for (auto it = in.begin(); it != in.end(); ++it) {
    VariantType v;
    from_json(it.value(), v);
    map.emplace(it.key(), std::move(v));
  }
}

namespace {

// Whether every floating-point element of `array` converts to T (its fraction cut off): one that does not would
// be undefined to convert.
template <class T>
bool floats_fit(const nlohmann::json& array) {
  for (const auto& item : array) {
    // Only floating-point elements are tested; the others are passed over.
    if (!item.is_number_float()) continue;
    // Cut before comparing, so 2147483647.5 still fits int32 and -0.5 fits uint64 as zero.
    const double v = std::trunc(item.get<double>());
    // The upper bound is exclusive: max()+1 is exact for both types, max() is not for 64 bits.
    if (!std::isfinite(v) || v < static_cast<double>(std::numeric_limits<T>::min()) ||
        v >= static_cast<double>(std::numeric_limits<T>::max()) + 1.0)
      return false;
  }
  return true;
}

}  // namespace

void from_json(const nlohmann::json& in, VariantType& value) {
  using json = nlohmann::json;
  switch (in.type()) {
    case json::value_t::object: {
      // Read into a local map, so `value` keeps its old content when a nested value throws.
      PropertyMap map;
      from_json(in, map);
      value = std::move(map);
      return;
    }
    case json::value_t::string: value = in.get<std::string>(); return;
    case json::value_t::boolean: value = in.get<bool>(); return;
    // In parsed text only negative numbers have this kind; 5 is unsigned and goes to the next
    // case. -4294967295 narrows to 1.
    case json::value_t::number_integer:
      value = static_cast<int32_t>(in.get<int64_t>());  // narrowed to its low 32 bits
      return;
    case json::value_t::number_unsigned: value = in.get<uint64_t>(); return;
    case json::value_t::number_float: value = in.get<double>(); return;
    case json::value_t::array: {
      // Must come before front(), which is undefined on an empty array. An empty list of texts
      // therefore comes back as a list of int32.
      if (in.empty()) {
        value = std::vector<int32_t>{};
        return;
      }
      const json& first = in.front();
      switch (first.type()) {
        case json::value_t::object: {
          std::vector<PropertyMap> maps;
          maps.reserve(in.size());
          for (const auto& item : in) {
            // Without this test a null among the objects would pass as an empty map.
            if (!item.is_object())
              throw json::type_error::create(302, "type must be object, but is " + std::string(item.type_name()), &item);
            PropertyMap m;
            from_json(item, m);
            maps.push_back(std::move(m));
          }
          value = std::move(maps);
          return;
        }
        case json::value_t::string: value = in.get<std::vector<std::string>>(); return;
        case json::value_t::boolean: value = in.get<std::vector<bool>>(); return;
        // A number the integer kind cannot hold makes the whole array one of doubles.
        case json::value_t::number_integer:
          // [-1, 2.5] gives the integers -1 and 2; [-1, 3e9] gives the doubles -1.0 and 3e9.
          if (floats_fit<int32_t>(in))
            value = in.get<std::vector<int32_t>>();
          else
            value = in.get<std::vector<double>>();
          return;
        case json::value_t::number_unsigned:
          // A negative fraction also forces doubles: [1, -2.5] stays 1.0 and -2.5, while [1, 2.5]
          // becomes 1 and 2.
          if (floats_fit<uint64_t>(in))
            value = in.get<std::vector<uint64_t>>();
          else
            value = in.get<std::vector<double>>();
          return;
        case json::value_t::number_float: value = in.get<std::vector<double>>(); return;
        default: value = std::monostate{}; return;
      }
    }
    default: value = std::monostate{}; return;
  }
}

}  // namespace com::velmora::client::ui
