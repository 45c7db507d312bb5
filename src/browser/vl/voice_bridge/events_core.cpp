// What every handler shares (the gate, the invoker map, connection lookups), the library's JSON event messages,
// and the installation of the sink.
#include "voice_bridge/events_core.h"

#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "voice_bridge/bridge_log.h"
#include "voice_bridge/events.h"
#include "voice_bridge/json_property_map.h"

namespace com::velmora::client::ui::clientlib {

std::optional<PropertyMap> makeInvoker(uint16_t invokerId, std::string_view nickname, std::string_view uniqueId) {
  if (invokerId == 0) return std::nullopt;
  PropertyMap invoker;
  invoker.emplace("id", invokerId);
  if (!nickname.empty()) invoker.emplace("nickname", std::string(nickname));
  if (!uniqueId.empty()) invoker.emplace("uid", std::string(uniqueId));
  return invoker;
}

void Events_Core::logLookupFailure(std::string_view handler, uint64_t connectionId, bool emptyEntry) {
  if (emptyEntry) {
    bridgeLogger()->error("{}: Target object for connection id {} is invalid", handler, connectionId);
  } else {
    bridgeLogger()->error("{}: Didn't find connection for id {}", handler, connectionId);
  }
}

bool Events_Core::isTextMessageFiltered(uint64_t, uint16_t, uint16_t, uint16_t, std::string_view, std::string_view,
                                        std::string_view) {
  return false;
}

void Events_Core::onEventMessage(std::string_view message) {
  if (gateClosed()) return;
  if (message.empty()) {
    bridgeLogger()->error("Empty event message received.");
    return;
  }
  nlohmann::json parsed;
  const Json_Parse read = parseBoundedJson(message, parsed);
  if (read == Json_Parse::Invalid) {
    bridgeLogger()->error("Invalid event message received. Length: {}", message.size());
    return;
  }
  if (read == Json_Parse::TooLarge) {
    bridgeLogger()->error("Event message longer than {} bytes dropped unread. Length: {}", kMaxJsonBytes,
                          message.size());
    return;
  }
  if (read == Json_Parse::TooDeep) {
    // Nothing of it goes on; a request waiting for it hears 1540 rather than waiting for ever.
    bridgeLogger()->error("Event message nested deeper than {} levels dropped. Length: {}", kMaxJsonDepth,
                          message.size());
    const auto returnCode = parsed.is_object() ? parsed.find("returnCode") : parsed.end();
    if (returnCode != parsed.end() && returnCode->is_string()) {
      const std::string code = returnCode->get<std::string>();
      ReturnCodeManager& manager = getReturnCodeManager();
      if (!code.empty() && manager.contains(code)) completePendingRequest(manager, code, kErrorJsonTooDeep, {}, {});
    }
    return;
  }
  if (parsed.is_object()) {
    const auto returnCode = parsed.find("returnCode");
    if (returnCode != parsed.end() && returnCode->is_string() && !returnCode->get_ref<const std::string&>().empty()) {
      const std::string& code = returnCode->get_ref<const std::string&>();
      // The error as a signed 32-bit number; one that is no such number must not read as success.
      uint32_t error = 0;
      const auto member = parsed.find("error");
      if (member != parsed.end()) {
        const bool int32 = member->is_number_integer() &&
                           (member->is_number_unsigned()
                                ? member->get<uint64_t>() <= uint64_t{std::numeric_limits<int32_t>::max()}
                                : member->get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                                      member->get<int64_t>() <= std::numeric_limits<int32_t>::max());
        error = int32 ? static_cast<uint32_t>(static_cast<int32_t>(member->get<int64_t>())) : 1540;
      }
      ReturnCodeManager& manager = getReturnCodeManager();
      if (manager.contains(code)) completePendingRequest(manager, code, error, {}, jsonObjectToPropertyMap(parsed));
    }
  }
  dispatchMessage(parsed);
}

void Events_Core::forwardClientMove(uint64_t connectionId, uint16_t clientId, int8_t moveKind, uint64_t oldChannelId,
                                    uint64_t newChannelId, uint32_t visibility, std::string_view message,
                                    const std::optional<PropertyMap>& invoker, uint64_t time) {
  if (gateClosed()) return;
  onClientMoveCommon(connectionId, clientId, moveKind, oldChannelId, newChannelId, static_cast<int32_t>(visibility),
                     message, invoker, time);
}

CallbackRecord Events::install(std::function<bool()> withoutWindows, std::function<ConnectionStore&()> connectionStore,
                               std::function<ReturnCodeManager&()> returnCodeManager,
                               std::function<VideoSessionSubscriberManager&()> videoSessionSubscriberManager) {
  isWithoutWindows = std::move(withoutWindows);
  getConnectionStore = std::move(connectionStore);
  getReturnCodeManager = std::move(returnCodeManager);
  getVideoSessionSubscriberManager = std::move(videoSessionSubscriberManager);
  CallbackRecord record;
  installCallbacks(record, *this, *this);
  return record;
}

}  // namespace com::velmora::client::ui::clientlib
