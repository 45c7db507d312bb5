/*
 * Copies figures from the voice library into maps keyed for the page, and passes values from the
 * page back to the library's setters. When reading, a table of exposed properties gives each id,
 * value kind and key, and the kind picks both the getter and the type stored. A getter that
 * answers non-zero costs only its own key, so a map can come back partial or empty with no error
 * reported. When writing, the type held by the value picks the setter, not the table's kind. No
 * state is kept here between calls.
 */
#include "voice_bridge/server_info.h"

#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/library_memory.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/number_text.h"
#include "voice_bridge/property_applier.h"
#include "voice_bridge/property_names.h"

namespace com::velmora::client::ui::clientlib {
namespace {

constexpr uint64_t kServerPassword = 6;
constexpr uint64_t kServerId = 39;
constexpr uint64_t kServerIconId = 67;

// Totals whose 64-bit values do not fit a page number.
bool isDecimalTotal(uint64_t id) { return id == 29 || id == 30 || id == 53 || id == 54; }

// A connection figure read as unsigned 64-bit, typed by its value kind; nothing when it does not fit.
std::optional<VariantType> typedFigure(ValueKind kind, uint64_t value) {
  // The limit is checked before the cast, since a narrowing cast would silently give another
  // number: an Integer of 2147483647 is kept, while 2147483648 gives nothing and the caller leaves
  // the key out.
  switch (kind) {
    case ValueKind::Integer:
      if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
      return VariantType(static_cast<int32_t>(value));
    case ValueKind::SmallInteger:
      if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
      return VariantType(static_cast<uint32_t>(value));
    case ValueKind::Flag:
      return VariantType(value != 0);
    default:
      return VariantType(value);
  }
}

}  // namespace

PropertyMap buildServerProperties(uint64_t connectionId) {
  PropertyMap map;
  for (const auto& [id, kind, key] : exposedProperties(PropertyKind::VirtualServer)) {
    switch (kind) {
      case ValueKind::SmallInteger:
      case ValueKind::Wide: {
        uint64_t value = 0;
        // This break leaves the switch, not the loop, so a failed read moves on to the next
        // property.
        if (vl3client_getServerVariableAsUInt64(connectionId, id, &value) != 0) break;
        // Text keeps every digit. A double is exact for whole numbers only up to 2^53, so
        // 9007199254740993 would turn into 9007199254740992.
        if (isDecimalTotal(id)) {
          map.emplace(key, std::to_string(value));
        } else if (id == kServerIconId) {
          // The low 32 bits are reread as signed, so ids from 2147483648 up show as negative:
          // 4000000000 becomes -294967296.
          map.emplace(key, static_cast<int32_t>(static_cast<uint32_t>(value)));
        } else {
          // SmallInteger and Wide both stay 64-bit here, unlike in typedFigure, which narrows
          // SmallInteger to 32 bits.
          map.emplace(key, value);
        }
        break;
      }
      case ValueKind::Text: {
        auto text = queryServerText(connectionId, id);
        if (text.first == 0) map.emplace(key, std::move(text.second));
        break;
      }
      case ValueKind::Floating: {
        const auto text = queryServerText(connectionId, id);
        if (text.first != 0) break;
        // The figure arrives as text, and its key is added only when wholeDecimal gives a value
        // for it.
        if (const auto value = wholeDecimal(text.second)) map.emplace(key, *value);
        break;
      }
      case ValueKind::Integer:
      case ValueKind::Flag: {
        int32_t value = 0;
        if (vl3client_getServerVariableAsInt(connectionId, id, &value) != 0) break;
        if (kind == ValueKind::Flag) {
          map.emplace(key, value != 0);
        } else {
          map.emplace(key, value);
        }
        break;
      }
    }
  }
  return map;
}

PropertyMap applyServerProperties(uint64_t connectionId, const PropertyMap& properties) {
  // The edit belongs to the connected virtual server.
  uint64_t serverId = 0;
  // Read once for the whole map. On failure serverId stays 0, but the set lambda tests the code
  // first, so no setter is called with that 0.
  const uint32_t serverIdError = vl3client_getServerVariableAsUInt64(connectionId, kServerId, &serverId);
  // An empty result lets the property through; a code refuses it.
  const auto refuse = [](uint64_t id, const VariantType&) -> std::optional<uint32_t> {
    // The password (6) is settable though never shown.
    if (id == kServerPassword || isPropertyExposed(PropertyKind::VirtualServer, id)) return std::nullopt;
    return kErrorInvalidParameter;
  };
  const auto set = [&](uint64_t id, const VariantType& value) {
    // The lambda's return type is spelled out because its branches return both plain codes and
    // nullopt, and std::visit needs one type for every alternative.
    return std::visit(
        [&](const auto& v) -> std::optional<uint32_t> {
          using T = std::decay_t<decltype(v)>;
          if (serverIdError != 0) return serverIdError;
          // bool must be tested before the is_integral_v branch, which it would also satisfy, and
          // so be sent through the 64-bit setter.
          if constexpr (std::is_same_v<T, bool>) {
            return vl3client_setServerVariableAsInt(connectionId, serverId, id, v ? 1 : 0);
          } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
            // Sign-extended, then the 64 bits as they are.
            return vl3client_setServerVariableAsUInt64(connectionId, serverId, id,
                                                       static_cast<uint64_t>(static_cast<int64_t>(v)));
          } else if constexpr (std::is_integral_v<T>) {
            // Unsigned values end up here, as the signed types were taken above; they widen
            // without sign extension.
            return vl3client_setServerVariableAsUInt64(connectionId, serverId, id, static_cast<uint64_t>(v));
          } else if constexpr (std::is_same_v<T, double>) {
            return vl3client_setServerVariableAsDouble(connectionId, serverId, id, v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return vl3client_setServerVariableAsString(connectionId, serverId, id, v.c_str());
          } else {
            return std::nullopt;
          }
        },
        value.base());
  };
  return applyPropertyMap(properties, PropertyKind::VirtualServer, refuse, set);
}

PropertyMap buildConnectionInfo(uint64_t connectionId, uint16_t clientId) {
  PropertyMap map;
  if (clientId == 0) {
    // The fifteen figures of the server connection, in ascending id order.
    for (const auto& [id, kind, key] : exposedProperties(PropertyKind::ServerConnection)) {
      if (kind == ValueKind::Text) continue;
      if (kind == ValueKind::Floating) {
        // This getter fills a float, whereas the client one below fills a double; the result is
        // widened so both maps hold double.
        float value = 0;
        if (vl3client_getServerConnectionVariableAsDouble(connectionId, id, &value) == 0) {
          map.emplace(key, static_cast<double>(value));
        }
        continue;
      }
      uint64_t value = 0;
      if (vl3client_getServerConnectionVariableAsUInt64(connectionId, id, &value) != 0) continue;
      // A figure outside its kind's range is left out, just like a failed read.
      if (auto typed = typedFigure(kind, value)) map.emplace(key, std::move(*typed));
    }
    return map;
  }
  for (const auto& [id, kind, key] : exposedProperties(PropertyKind::ClientConnection)) {
    if (kind == ValueKind::Text) {
      char* text = nullptr;
      if (vl3client_getConnectionVariableAsString(connectionId, clientId, id, &text) == 0) {
        map.emplace(key, takeLibraryText(text));
      }
    } else if (kind == ValueKind::Floating) {
      double value = 0;
      if (vl3client_getConnectionVariableAsDouble(connectionId, clientId, id, &value) == 0) {
        map.emplace(key, value);
      }
    } else {
      uint64_t value = 0;
      if (vl3client_getConnectionVariableAsUInt64(connectionId, clientId, id, &value) != 0) continue;
      if (auto typed = typedFigure(kind, value)) map.emplace(key, std::move(*typed));
    }
  }
  return map;
}

}  // namespace com::velmora::client::ui::clientlib
