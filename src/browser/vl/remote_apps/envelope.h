// Reading the JSON messages of remote apps and building their replies.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace com::velmora::client::ui::remote_apps {

// The member, or `fallback` when absent; a value that is no object, or a member of another type, throws
// nlohmann's type error.
template <class T>
T MemberOr(const nlohmann::json& object, const char* key, T fallback) {
  if (!object.is_object()) throw nlohmann::json::type_error::create(302, "type must be object", nullptr);
  const auto it = object.find(key);
  return it == object.end() ? fallback : it->get<T>();
}

// An integer member of type T, or `fallback` when absent; nothing for a number that is not a whole number
// within T's range (-1, 65537 or 1.5 for a 16-bit unsigned member), which the caller answers as a missing
// parameter. A value that is no object, or a member that is no number, throws nlohmann's type error.
template <class T>
std::optional<T> IntegerMemberOr(const nlohmann::json& object, const char* key, T fallback) {
  static_assert(std::is_integral_v<T>);
  if (!object.is_object()) throw nlohmann::json::type_error::create(302, "type must be object", nullptr);
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (it->is_number_unsigned()) {
    const uint64_t value = it->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(value);
  }
  if (it->is_number_integer()) {
    const int64_t value = it->get<int64_t>();
    if (value < 0 && !std::is_signed_v<T>) return std::nullopt;
    if (value < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (value > 0 && static_cast<uint64_t>(value) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
      return std::nullopt;
    }
    return static_cast<T>(value);
  }
  if (it->is_number_float()) {
    // 2.0 is the integer 2; 1.5, 1e300 and 2^64 are no value of T. The bounds are compared as doubles that
    // hold them exactly (T's maximum plus one is a power of two).
    const double value = it->get<double>();
    const double low = static_cast<double>(std::numeric_limits<T>::min());
    const double high = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (!(value >= low && value < high) || std::trunc(value) != value) return std::nullopt;
    return static_cast<T>(value);
  }
  throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a number", nullptr);
}

// A request's "extra" goes back with its reply unless it is null, an empty object or an empty array.
inline void EchoExtra(const nlohmann::json& request, nlohmann::json& reply) {
  const auto extra = request.find("extra");
  if (extra == request.end() || extra->is_null() || ((extra->is_object() || extra->is_array()) && extra->empty())) return;
  reply["extra"] = *extra;
}

}  // namespace com::velmora::client::ui::remote_apps
