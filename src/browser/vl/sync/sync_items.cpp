#include "sync/sync_items.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <limits>
#include <type_traits>

namespace com::velmora::client::ui::sync {
namespace {

// Any integer alternative, or a double truncated toward zero when it lies within 64 bits; converted to T as
// the language converts integers (wrapping to the requested width).
template <class T>
bool read_integer(const PropertyMap& map, const std::string& key, T& out) {
  const auto found = map.find(key);
  if (found == map.end() || found->second.valueless_by_exception()) return false;
  return std::visit(
      [&out](const auto& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, double>) {
          if (!std::isfinite(value)) return false;
          const double whole = std::trunc(value);
          if (whole >= 0) {
            if (whole >= 18446744073709551616.0) return false;
            out = static_cast<T>(static_cast<uint64_t>(whole));
          } else {
            if (whole < -9223372036854775808.0) return false;
            out = static_cast<T>(static_cast<int64_t>(whole));
          }
          return true;
        } else if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>) {
          out = static_cast<T>(value);
          return true;
        } else {
          return false;
        }
      },
      found->second.base());
}

// An identity text is its counter, a "V" and its key: a raise changes the counter only.
std::string_view key_of(std::string_view text) {
  const size_t v = text.find('V');
  return v == std::string_view::npos ? text : text.substr(v + 1);
}

}  // namespace

bool same_identity_key(const std::string& a, const std::string& b) { return !a.empty() && key_of(a) == key_of(b); }

uint64_t identity_counter(const std::string& text) {
  const size_t v = text.find('V');
  uint64_t counter = 0;
  if (v == std::string::npos || std::from_chars(text.data(), text.data() + v, counter).ptr != text.data() + v) return 0;
  return counter;
}

bool read_uint(const PropertyMap& map, const std::string& key, uint32_t& out) { return read_integer(map, key, out); }

bool read_int(const PropertyMap& map, const std::string& key, int32_t& out) { return read_integer(map, key, out); }

bool read_map(const PropertyMap& map, const std::string& key, PropertyMap& out) { return map.getMap(key, out); }

}  // namespace com::velmora::client::ui::sync
