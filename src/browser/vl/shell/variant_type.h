// The one value type of the browser application: entries of the API's property maps, the voice-library
// bridge's builders, the events for the page and the preferences are all VariantType values.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <boost/unordered_map.hpp>
#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

namespace com::velmora::client::ui {

struct VariantType;

// Unordered map from property name to value. Iteration order is unspecified; nothing may depend on it.
// A class (not an alias) so that typed readers can be added to it.
class PropertyMap : public boost::unordered_map<std::string, VariantType> {
 public:
  using Base = boost::unordered_map<std::string, VariantType>;
  using Base::Base;
  PropertyMap();
  PropertyMap(const PropertyMap&);
  PropertyMap(PropertyMap&&) noexcept;
  PropertyMap& operator=(const PropertyMap&);
  PropertyMap& operator=(PropertyMap&&) noexcept;
  ~PropertyMap();

  // Typed readers: copy the value under `key` into `out` and answer true when it holds that kind (a text; a list
  // of property maps). An absent key or any other kind answers false and leaves `out` untouched; nothing is
  // converted. The key is matched exactly.
  bool getString(const std::string& key, std::string& out) const;
  bool getMapList(const std::string& key, std::vector<PropertyMap>& out) const;
  bool getMap(const std::string& key, PropertyMap& out) const;
  // A number as a 16-bit value: uint16, int32, uint32, int64, uint64 or double (a double truncated toward
  // zero, and only when it lies within 64 bits) give the low 16 bits and true; an absent key or any other
  // kind answers false and leaves `out` untouched.
  bool getUInt16(const std::string& key, uint16_t& out) const;
  // The same for a signed 64-bit and a signed 32-bit target: the value cut to the target's width as a static
  // cast does (sign- or zero-extended, or its low bits).
  bool getNumber(const std::string& key, int64_t& out) const;
  bool getNumber(const std::string& key, int32_t& out) const;
};

// The alternatives in their fixed index order: other code switches on the index.
using VariantBase = std::variant<std::monostate,              // 0
                                 bool,                        // 1
                                 uint16_t,                    // 2
                                 int32_t,                     // 3
                                 uint32_t,                    // 4
                                 int64_t,                     // 5
                                 uint64_t,                    // 6
                                 double,                      // 7
                                 std::string,                 // 8
                                 PropertyMap,                 // 9
                                 std::vector<bool>,           // 10
                                 std::vector<int32_t>,        // 11
                                 std::vector<uint32_t>,       // 12
                                 std::vector<int64_t>,        // 13
                                 std::vector<uint64_t>,       // 14
                                 std::vector<double>,         // 15
                                 std::vector<std::string>,    // 16
                                 std::vector<PropertyMap>>;   // 17

struct VariantType : VariantBase {
  using VariantBase::VariantBase;
  using VariantBase::operator=;
  VariantType() = default;
  // A string literal is text, never a bool.
  VariantType(const char* text) : VariantBase(std::string(text)) {}

  const VariantBase& base() const { return *this; }
  VariantBase& base() { return *this; }
};

// Coarse kinds, with fixed numeric values and text forms (see kindName).
enum class VariantKind : int {
  Monostate = 0,
  Boolean = 1,
  Integer = 2,
  Double = 3,
  String = 4,
  Binary = 5,  // a name only: no alternative has this kind
  Dictionary = 6,
  List = 7,
};

// The kind of a value; a valueless value counts as Monostate.
VariantKind kindOf(const VariantType& value);
// "monostate", "boolean", ..., "list"; "INVALID" for a value outside 0..7.
const char* kindName(VariantKind kind);

// Index-exact equality: different alternatives are never equal (uint16 5 != int32 5); doubles compare as
// IEEE numbers (NaN equals nothing); maps by entries, whatever their order.
bool operator==(const VariantType& a, const VariantType& b);
inline bool operator!=(const VariantType& a, const VariantType& b) { return !(a == b); }
bool operator==(const PropertyMap& a, const PropertyMap& b);
inline bool operator!=(const PropertyMap& a, const PropertyMap& b) { return !(a == b); }

// JSON in both directions. Reading: a signed integer becomes int32 (narrowed), an unsigned one uint64, an
// array takes its element type from its first element (empty: vector of int32; first element null or an
// array: no value), fractions cut off in an integer array; an integer array holding a number its type cannot
// hold is read as doubles. Mixed arrays the JSON library cannot convert throw its type error to the caller.
void to_json(nlohmann::json& out, const VariantType& value);
void from_json(const nlohmann::json& in, VariantType& value);
void to_json(nlohmann::json& out, const PropertyMap& map);
void from_json(const nlohmann::json& in, PropertyMap& map);

}  // namespace com::velmora::client::ui

// A kind in a format string writes its text form as a string argument, so fill, alignment, width and
// precision apply as they do to text: fmt::format("{:>9}", VariantKind::List) is "     list".
template <>
struct fmt::formatter<com::velmora::client::ui::VariantKind> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(com::velmora::client::ui::VariantKind kind, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(com::velmora::client::ui::kindName(kind), ctx);
  }
};
