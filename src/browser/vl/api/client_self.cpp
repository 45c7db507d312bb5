// The own client's variables: one map set key by key, the user tag stamped with the account's identifier token
// first, the description also sent as an edit of the own client, and the recorded changes flushed on request.
#include <chrono>

#include <nlohmann/json.hpp>

#include "api/client_domain.h"
#include "api/return_code_request.h"
#include "binding/vl_binding_browser.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/capabilities.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/own_client_properties.h"
#include "voice_bridge/property_names.h"

namespace com::velmora::client::ui {
namespace {

constexpr uint64_t kClientMetaData = 15;
constexpr uint64_t kClientDescription = 45;
constexpr uint64_t kClientUserTag = 67;
// From this protocol version on the server keeps the user tag apart from the meta data.
constexpr int32_t kSeparateUserTagVersion = 8;

std::string clientKey(uint64_t id) { return clientlib::getPropertyPageName(clientlib::PropertyKind::Client, id); }

// The page's user tag with the account's token and the time of the stamp (milliseconds since 1970); a text that
// is no JSON object (or null) stays as it is, for the set to refuse.
std::string stampUserTag(const std::string& tag, const std::string& token) {
  auto value = nlohmann::json::parse(tag, nullptr, false);
  if (value.is_discarded() || !(value.is_object() || value.is_null())) return tag;
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  value["myvl_token"] = token;
  value["updated"] = static_cast<int64_t>(now / 1000);
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void VLBindingBrowserClient::setClientSelfVariables(uint64_t connectionId, PropertyMap variables, bool flush,
                                                    Callback<PropertyMap> done) {
  if (variables.empty()) {
    done(PropertyMap());
    return;
  }
  const std::string tagKey = clientKey(kClientUserTag);
  std::string tag;
  const auto side = m_core->accountSide();
  if (tagKey.empty() || !variables.getString(tagKey, tag)) {
    setSelfVariables(connectionId, std::move(variables), flush, std::move(done));
    return;
  }
  if (!side) {
    // No token service: the tag is stamped with an empty token, which the set refuses.
    variables.insert_or_assign(tagKey, stampUserTag(tag, std::string()));
    setSelfVariables(connectionId, std::move(variables), flush, std::move(done));
    return;
  }
  // The rest runs on the thread that delivers the token.
  side->requestIdentifierToken([this, connectionId, variables, flush, done, tag, tagKey](const std::string& token) mutable {
    const std::string stamped = stampUserTag(tag, token);
    variables.insert_or_assign(tagKey, stamped);
    const std::string metaKey = clientKey(kClientMetaData);
    std::string meta;
    if (!metaKey.empty() && variables.getString(metaKey, meta) && meta == tag) {
      if (clientlib::getServerProtocolVersion(connectionId) >= kSeparateUserTagVersion) {
        variables.erase(metaKey);
      } else {
        variables.insert_or_assign(metaKey, stamped);
      }
    }
    setSelfVariables(connectionId, std::move(variables), flush, std::move(done));
  });
}

void VLBindingBrowserClient::setSelfVariables(uint64_t connectionId, PropertyMap variables, bool flush,
                                              Callback<PropertyMap> done) {
  PropertyMap results = clientlib::applyOwnClientProperties(connectionId, variables);
  std::string description;
  const std::string descriptionKey = clientKey(kClientDescription);
  if (!descriptionKey.empty() && variables.getString(descriptionKey, description)) {
    editDescription(connectionId, std::move(description), std::move(results), flush, std::move(done));
    return;
  }
  flushSelf(connectionId, std::move(results), flush, std::move(done));
}

void VLBindingBrowserClient::editDescription(uint64_t connectionId, std::string description, PropertyMap results,
                                             bool flush, Callback<PropertyMap> done) {
  const std::string key = clientKey(kClientDescription);
  const auto own = clientlib::getOwnClientId(connectionId);
  if (own.first != 0) {
    results.insert_or_assign(key, own.first);
    flushSelf(connectionId, std::move(results), flush, std::move(done));
    return;
  }
  const uint16_t ownId = own.second;
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId,
      [this, connectionId, key, results, flush, done](uint32_t error, const std::string&, const PropertyMap&) mutable {
        results.insert_or_assign(key, error);
        flushSelf(connectionId, std::move(results), flush, std::move(done));
      },
      [&](const char* code) {
        return vl3client_clientEditDescription(connectionId, ownId, description.c_str(), code);
      });
}

void VLBindingBrowserClient::flushSelf(uint64_t connectionId, PropertyMap results, bool flush,
                                       Callback<PropertyMap> done) {
  if (!flush) {
    done(results);
    return;
  }
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId,
      [results, done](uint32_t error, const std::string&, const PropertyMap&) mutable {
        results.insert_or_assign("flush", error);
        done(results);
      },
      [&](const char* code) { return vl3client_flushClientSelfUpdates(connectionId, code); });
}

void VLBindingBrowserClient::flushClientSelfUpdates(uint64_t connectionId, Callback<uint32_t> done) {
  sendForCode(connectionId, std::move(done),
              [&](const char* code) { return vl3client_flushClientSelfUpdates(connectionId, code); });
}

}  // namespace com::velmora::client::ui
