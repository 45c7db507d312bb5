#include "voice_bridge/client_info.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/json_property_map.h"
#include "voice_bridge/library_memory.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/number_text.h"
#include "voice_bridge/own_client_properties.h"
#include "voice_bridge/property_names.h"

namespace com::velmora::client::ui::clientlib {
namespace {

constexpr uint64_t kClientFlagTalking = 4;
constexpr uint64_t kClientInputDeactivated = 10;
constexpr uint64_t kClientIconId = 56;
constexpr uint64_t kClientAccountId = 61;
constexpr uint64_t kClientUserTag = 67;

// Another client's user tag: its text when it is a JSON object with "tag" and "myvl_token" texts that the
// verifier accepts for the client's account id, else the empty text.
std::string verifiedUserTag(uint64_t connectionId, uint16_t clientId, const std::string& text) {
  try {
    const auto verifier = UserTagVerifier::instance();
    if (!verifier->isEnabled()) return {};
    // The tag is another client's text: read it under the same size and nesting bounds as every peer JSON.
    nlohmann::json tag;
    if (parseBoundedJson(text, tag) != Json_Parse::Ok) return {};
    if (!tag.is_object() || !tag.contains("myvl_token") || !tag.contains("tag")) return {};
    const auto accountId = queryLibraryText(connectionId, clientId, kClientAccountId);
    if (accountId.first != 0 || accountId.second.empty()) return {};
    if (!tag["myvl_token"].is_string() || !tag["tag"].is_string()) return {};
    return verifier->verify(accountId.second, tag["tag"].get<std::string>(), tag["myvl_token"].get<std::string>())
               ? text
               : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

PropertyMap buildClientInfo(uint64_t connectionId, uint16_t clientId) {
  PropertyMap map;
  uint16_t ownId = 0;
  if (vl3client_getOwnClientID(connectionId, &ownId) != 0 || ownId == 0) return map;
  const bool own = clientId == ownId;
  for (const auto& [id, kind, key] : exposedProperties(PropertyKind::Client)) {
    switch (kind) {
      case ValueKind::Integer:
      case ValueKind::SmallInteger:
      case ValueKind::Flag: {
        int32_t value = 0;
        const bool self = own && (id == kClientFlagTalking || id == kClientInputDeactivated);
        const uint32_t error = self ? vl3client_getClientSelfVariableAsInt(connectionId, id, &value)
                                    : vl3client_getClientVariableAsInt(connectionId, clientId, id, &value);
        if (error != 0) break;
        if (isBooleanClientProperty(id)) {
          map.emplace(key, value != 0);
        } else {
          map.emplace(key, value);
        }
        break;
      }
      case ValueKind::Wide: {
        uint64_t value = 0;
        if (vl3client_getClientVariableAsUInt64(connectionId, clientId, id, &value) != 0) break;
        if (id == kClientIconId) value &= 0xFFFFFFFFu;
        map.emplace(key, value);
        break;
      }
      case ValueKind::Text: {
        auto text = queryLibraryText(connectionId, clientId, id);
        if (text.first != 0) break;
        if (id == kClientUserTag && !own) text.second = verifiedUserTag(connectionId, clientId, text.second);
        map.emplace(key, std::move(text.second));
        break;
      }
      case ValueKind::Floating: {
        const auto text = queryLibraryText(connectionId, clientId, id);
        if (text.first != 0) break;
        if (const auto value = wholeDecimal(text.second)) map.emplace(key, *value);
        break;
      }
    }
  }
  return map;
}

std::vector<PropertyMap> buildClientList(uint64_t connectionId, uint64_t channelId) {
  std::vector<PropertyMap> list;
  uint16_t ownId = 0;
  if (vl3client_getOwnClientID(connectionId, &ownId) != 0 || ownId == 0) return list;
  uint16_t* ids = nullptr;
  const uint32_t error = channelId != 0 ? vl3client_getChannelClientList(connectionId, channelId, &ids)
                                        : vl3client_getClientList(connectionId, &ids);
  if (error != 0) return list;
  const std::vector<uint16_t> clients = takeLibraryIds(ids);
  list.reserve(clients.size());
  bool ownFound = false;
  for (const uint16_t client : clients) {
    PropertyMap entry;
    entry.emplace("id", client);
    if (channelId == 0) {
      uint64_t channel = 0;
      if (vl3client_getChannelOfClient(connectionId, client, &channel) != 0) channel = 0;
      entry.emplace("channelId", std::to_string(channel));
    }
    entry.emplace("properties", buildClientInfo(connectionId, client));
    list.push_back(std::move(entry));
    if (client == ownId && !ownFound) {
      // Moved to the front, the others keeping their order.
      std::rotate(list.begin(), list.end() - 1, list.end());
      ownFound = true;
    }
  }
  return list;
}

std::shared_ptr<UserTagVerifier> UserTagVerifier::instance() {
  static const std::shared_ptr<UserTagVerifier> verifier(new UserTagVerifier());
  return verifier;
}

bool UserTagVerifier::enable(Verify verify) {
  m_verify = std::move(verify);
  return m_enabled.exchange(true);
}

bool UserTagVerifier::disable() { return m_enabled.exchange(false); }

bool UserTagVerifier::isEnabled() const { return m_enabled.load(); }

bool UserTagVerifier::verify(const std::string& accountId, const std::string& tag, const std::string& token) const {
  if (!m_enabled.load()) return false;
  return m_verify(accountId, tag, token);
}

}  // namespace com::velmora::client::ui::clientlib
