// Strict readers of JSON object members for the stream records: a missing member raises the JSON library's
// out-of-range error 403, a value of another kind its type error 302, and a number is taken only when it fits
// the field (a float is truncated toward zero first), so 2^40 never becomes a wrapped 32-bit count.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace com::velmora::video {

enum class Bool_As_Number { refused, accepted };

// `value` as a T: any JSON number that fits T (floats truncated), a boolean as 0/1 only with `bools` accepted.
template <class T>
T json_number(const nlohmann::json& value, Bool_As_Number bools = Bool_As_Number::refused)
{
    static_assert(std::is_integral_v<T> || std::is_floating_point_v<T>);
    using nlohmann::json;
    if (value.is_boolean() && bools == Bool_As_Number::accepted) return static_cast<T>(value.get<bool>() ? 1 : 0);
    if (!value.is_number()) {
        throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
    }
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(value.get<double>());
    } else {
        bool fits = false;
        T out{};
        if (value.is_number_unsigned()) {
            const auto v = value.get<uint64_t>();
            fits = v <= static_cast<uint64_t>(std::numeric_limits<T>::max());
            out = static_cast<T>(v);
        } else if (value.is_number_integer()) {
            const auto v = value.get<int64_t>();
            if constexpr (std::is_signed_v<T>) {
                fits = v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
            } else {
                fits = v >= 0 && static_cast<uint64_t>(v) <= static_cast<uint64_t>(std::numeric_limits<T>::max());
            }
            out = static_cast<T>(v);
        } else {
            const double v = std::trunc(value.get<double>());
            // The upper bound is exclusive: max()+1 is exactly representable for 64-bit types, max() is not.
            const double high = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
            const double low = static_cast<double>(std::numeric_limits<T>::min());
            fits = std::isfinite(v) && v >= low && v < high;
            if (fits) out = static_cast<T>(v);
        }
        if (!fits) {
            throw json::type_error::create(302, "number out of range: " + value.dump(), &value);
        }
        return out;
    }
}

// The member `key` of `object` as a T (403 when missing, 304 when `object` is not an object).
template <class T>
T json_number(const nlohmann::json& object, const char* key, Bool_As_Number bools = Bool_As_Number::refused)
{
    return json_number<T>(object.at(key), bools);
}

// Strings and booleans as the JSON library reads them: 302 for another kind.
inline std::string json_text(const nlohmann::json& object, const char* key)
{
    return object.at(key).get<std::string>();
}
inline bool json_flag(const nlohmann::json& object, const char* key)
{
    const nlohmann::json& value = object.at(key);
    if (!value.is_boolean()) {
        throw nlohmann::json::type_error::create(302, std::string("type must be boolean, but is ") + value.type_name(),
                                                 &value);
    }
    return value.get<bool>();
}

// Optional members: read only when present (then well-formed or the read fails).
template <class T>
void json_optional_number(const nlohmann::json& object, const char* key, std::optional<T>& out,
                          Bool_As_Number bools = Bool_As_Number::refused)
{
    if (object.contains(key)) out = json_number<T>(object, key, bools);
}
inline void json_optional_text(const nlohmann::json& object, const char* key, std::optional<std::string>& out)
{
    if (object.contains(key)) out = json_text(object, key);
}
inline void json_optional_flag(const nlohmann::json& object, const char* key, std::optional<bool>& out)
{
    if (object.contains(key)) out = json_flag(object, key);
}

}  // namespace com::velmora::video
