// Reading the JSON messages of remote apps and building their replies.
#pragma once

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

// A request's "extra" goes back with its reply unless it is null, an empty object or an empty array.
inline void EchoExtra(const nlohmann::json& request, nlohmann::json& reply) {
  const auto extra = request.find("extra");
  if (extra == request.end() || extra->is_null() || ((extra->is_object() || extra->is_array()) && extra->empty())) return;
  reply["extra"] = *extra;
}

}  // namespace com::velmora::client::ui::remote_apps
