// The library's reports about the connect status, the channel tree, clients and their moves, the virtual
// server, server errors, text messages and talk status.
#include <string>

#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/bridge_log.h"
#include "voice_bridge/channel_info.h"
#include "voice_bridge/channel_token_code.h"
#include "voice_bridge/client_info.h"
#include "voice_bridge/events_core.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/server_info.h"
#include "voice_bridge/token_cache.h"

namespace com::velmora::client::ui::clientlib {
namespace {

constexpr size_t kChannelOrder = 8;

// Move kinds of onClientMoveCommon.
constexpr int8_t kMoveSubscription = 0;
constexpr int8_t kMoveSelf = 1;
constexpr int8_t kMoveByOther = 2;
constexpr int8_t kMoveTimeout = 3;
constexpr int8_t kMoveKickedFromChannel = 4;
constexpr int8_t kMoveKickedFromServer = 5;

// Server errors that end a connection attempt (the connection is then reported as lost).
constexpr uint32_t kErrorIdentityInvalid = 519;
constexpr uint32_t kErrorTooManyClones = 521;
constexpr uint32_t kErrorChannelMaxClients = 777;
constexpr uint32_t kErrorChannelMaxFamily = 778;
constexpr uint32_t kErrorServerMaxClients = 1027;
constexpr uint32_t kErrorServerPassword = 1028;
constexpr uint32_t kErrorPrivilegeKey = 3840;

PropertyMap basePayload(uint64_t connectionId) {
  PropertyMap payload;
  payload.emplace("connectionId", connectionId);
  return payload;
}

void addInvoker(PropertyMap& payload, uint16_t id, std::string_view nickname, std::string_view uniqueId) {
  if (auto invoker = makeInvoker(id, nickname, uniqueId)) payload.emplace("invoker", std::move(*invoker));
}

}  // namespace

void Events_Core::onConnectStatusEvent(uint64_t connectionId, int32_t newStatus, uint32_t error) {
  if (gateClosed()) return;
  onConnectStatusChanged(connectionId, newStatus, error);
}

void Events_Core::onProtocolVersionEvent(uint64_t, uint32_t) {}

void Events_Core::onChannelCreatedEvent(uint64_t connectionId, uint64_t channelId, uint64_t parentChannelId,
                                        uint16_t invokerId, std::string_view invokerName,
                                        std::string_view invokerUniqueIdentifier) {
  if (gateClosed()) return;
  // A channel the own client created: the page's create-channel request takes its id from the queue. Invoker 0 is
  // the server, never the own client, even before the own id is known.
  uint16_t ownId = 0;
  if (invokerId != 0 && vl3client_getOwnClientID(connectionId, &ownId) == 0 && ownId == invokerId) {
    withConnection("", connectionId, [&](Connection& connection) { connection.addCreatedChannelId(channelId); });
  }
  PropertyMap payload = basePayload(connectionId);
  payload.emplace("channelId", std::to_string(channelId));
  payload.emplace("parentId", std::to_string(parentChannelId));
  payload.emplace("properties", buildChannelInfo(connectionId, channelId));
  addInvoker(payload, invokerId, invokerName, invokerUniqueIdentifier);
  dispatchEvent("channelCreated", payload);

  const uint64_t channels[] = {channelId, 0};
  if (vl3client_channelSubscribe(connectionId, channels, nullptr) != 0) {
    bridgeLogger()->error("Couldn't subscribe to channel.");
  }
}

void Events_Core::onChannelDeletedEvent(uint64_t connectionId, uint64_t channelId, uint16_t invokerId,
                                        std::string_view invokerName, std::string_view invokerUniqueIdentifier) {
  if (gateClosed()) return;
  PropertyMap payload = basePayload(connectionId);
  payload.emplace("channelId", std::to_string(channelId));
  addInvoker(payload, invokerId, invokerName, invokerUniqueIdentifier);
  dispatchEvent("channelDeleted", payload);
}

void Events_Core::onChannelMoveEvent(uint64_t connectionId, uint64_t channelId, uint64_t newParentChannelId,
                                     uint16_t invokerId, std::string_view invokerName,
                                     std::string_view invokerUniqueIdentifier) {
  if (gateClosed()) return;
  uint64_t order = 0;
  if (vl3client_getChannelVariableAsUInt64(connectionId, channelId, kChannelOrder, &order) != 0) {
    bridgeLogger()->error("onChannelMoveEvent: Couldn't get channel order.");
    order = 0;
  }
  PropertyMap payload = basePayload(connectionId);
  payload.emplace("channelId", std::to_string(channelId));
  payload.emplace("parentId", std::to_string(newParentChannelId));
  payload.emplace("order", std::to_string(order));
  addInvoker(payload, invokerId, invokerName, invokerUniqueIdentifier);
  dispatchEvent("channelMoved", payload);
}

void Events_Core::onChannelPropertiesEvent(uint64_t connectionId, uint64_t channelId) {
  if (gateClosed()) return;
  PropertyMap payload = basePayload(connectionId);
  payload.emplace("channelId", std::to_string(channelId));
  payload.emplace("properties", buildChannelInfo(connectionId, channelId));
  dispatchEvent("channelPropertiesUpdated", payload);
}

void Events_Core::onChannelEditedEvent(uint64_t connectionId, uint64_t channelId, uint16_t invokerId,
                                       std::string_view invokerName, std::string_view invokerUniqueIdentifier) {
  if (gateClosed()) return;
  PropertyMap payload = basePayload(connectionId);
  payload.emplace("channelId", std::to_string(channelId));
  payload.emplace("properties", buildChannelInfo(connectionId, channelId));
  addInvoker(payload, invokerId, invokerName, invokerUniqueIdentifier);
  dispatchEvent("channelEdited", payload);
}

void Events_Core::onClientPropertiesEvent(uint64_t connectionId, uint16_t clientId, uint16_t invokerId,
                                          std::string_view invokerName, std::string_view invokerUniqueIdentifier) {
  if (gateClosed()) return;
  PropertyMap payload = basePayload(connectionId);
  payload.emplace("clientId", clientId);
  payload.emplace("properties", buildClientInfo(connectionId, clientId));
  addInvoker(payload, invokerId, invokerName, invokerUniqueIdentifier);
  dispatchEvent("clientPropertiesUpdated", payload);
}

void Events_Core::onClientMoveEvent(uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId,
                                    uint64_t newChannelId, uint32_t visibility, std::string_view moveMessage) {
  forwardClientMove(connectionId, clientId, kMoveSelf, oldChannelId, newChannelId, visibility, moveMessage,
                    std::nullopt, 0);
}

void Events_Core::onClientMoveSubscriptionEvent(uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId,
                                                uint64_t newChannelId, uint32_t visibility) {
  if (gateClosed()) return;
  // While the connection is still being set up the channel list brings the clients in view; those are announced
  // once it is established.
  if (oldChannelId == 0 || visibility == 0) {
    int32_t status = 0;
    if (vl3client_getConnectionStatus(connectionId, &status) == 0 && status < 4) return;
  }
  forwardClientMove(connectionId, clientId, kMoveSubscription, oldChannelId, newChannelId, visibility, {},
                    std::nullopt, 0);
  withConnection("onClientMoveSubscriptionEvent", connectionId,
                 [&](Connection& connection) { connection.addSubscriptionMovedClient(clientId); });
}

void Events_Core::onClientMoveTimeoutEvent(uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId,
                                           uint64_t newChannelId, uint32_t visibility,
                                           std::string_view timeoutMessage) {
  forwardClientMove(connectionId, clientId, kMoveTimeout, oldChannelId, newChannelId, visibility, timeoutMessage,
                    std::nullopt, 0);
}

void Events_Core::onClientMovedByOtherEvent(uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId,
                                            uint64_t newChannelId, uint32_t visibility, uint16_t moverId,
                                            std::string_view moverName, std::string_view moverUniqueIdentifier,
                                            std::string_view moveMessage) {
  forwardClientMove(connectionId, clientId, kMoveByOther, oldChannelId, newChannelId, visibility, moveMessage,
                    makeInvoker(moverId, moverName, moverUniqueIdentifier), 0);
}

void Events_Core::onClientKickedFromChannelEvent(uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId,
                                                 uint64_t newChannelId, uint32_t visibility, uint16_t kickerId,
                                                 std::string_view kickerName, std::string_view kickerUniqueIdentifier,
                                                 std::string_view kickMessage) {
  forwardClientMove(connectionId, clientId, kMoveKickedFromChannel, oldChannelId, newChannelId, visibility,
                    kickMessage, makeInvoker(kickerId, kickerName, kickerUniqueIdentifier), 0);
}

void Events_Core::onClientKickedFromServerEvent(uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId,
                                                uint64_t newChannelId, uint32_t visibility, uint16_t kickerId,
                                                std::string_view kickerName, std::string_view kickerUniqueIdentifier,
                                                std::string_view kickMessage) {
  forwardClientMove(connectionId, clientId, kMoveKickedFromServer, oldChannelId, newChannelId, visibility,
                    kickMessage, makeInvoker(kickerId, kickerName, kickerUniqueIdentifier), 0);
}

void Events_Core::onClientIdsEvent(uint64_t, std::string_view, uint16_t, std::string_view) {}

void Events_Core::onClientIdsFinishedEvent(uint64_t) {}

void Events_Core::onServerEditedEvent(uint64_t connectionId, uint16_t editorId, std::string_view editorName,
                                      std::string_view editorUniqueIdentifier) {
  if (gateClosed()) return;
  PropertyMap payload = basePayload(connectionId);
  payload.emplace("properties", buildServerProperties(connectionId));
  addInvoker(payload, editorId, editorName, editorUniqueIdentifier);
  dispatchEvent("serverEdited", payload);
}

void Events_Core::onServerPropertiesEvent(uint64_t connectionId) {
  if (gateClosed()) return;
  PropertyMap payload = basePayload(connectionId);
  payload.emplace("properties", buildServerProperties(connectionId));
  dispatchEvent("serverPropertiesUpdated", payload);
}

void Events_Core::onServerErrorEvent(uint64_t connectionId, std::string_view errorMessage, uint32_t error,
                                     std::string_view returnCode, std::string_view extraMessage) {
  if (gateClosed()) return;
  if (!returnCode.empty()) {
    if (error != 0) {
      if (const auto token = parseChannelTokenCode(returnCode)) {
        if (const auto cache = decentral::getTokenCache()) {
          cache->reportRequestError(connectionId, token->channelId, token->kind,
                                    static_cast<int32_t>(error));
        }
      }
    }
    ReturnCodeManager& manager = getReturnCodeManager();
    const std::string code(returnCode);
    if (error == 0 && !manager.contains(code)) return;
    PropertyMap result;
    result.emplace("extraMessage", std::string(extraMessage));
    completePendingRequest(manager, code, error, std::string(errorMessage), result);
    return;
  }

  const auto sendServerError = [&] {
    PropertyMap payload = basePayload(connectionId);
    payload.emplace("message", std::string(errorMessage));
    payload.emplace("error", error);
    payload.emplace("returnCode", std::string(returnCode));
    payload.emplace("extraMessage", std::string(extraMessage));
    dispatchEvent("serverError", payload);
  };
  const auto reportLost = [&] {
    if (!gateClosed()) onConnectStatusChanged(connectionId, 0, error);
  };
  const int32_t status = getConnectionStatus(connectionId);
  if (error == kErrorServerMaxClients || error == kErrorServerPassword || error == kErrorTooManyClones) {
    reportLost();
  } else if (error == kErrorIdentityInvalid) {
    sendServerError();
    reportLost();
  } else if (status == 1 &&
             (error == kErrorChannelMaxClients || error == kErrorChannelMaxFamily || error == kErrorPrivilegeKey)) {
    reportLost();
  } else {
    sendServerError();
  }
}

void Events_Core::onServerShutdownEvent(uint64_t connectionId, std::string_view shutdownMessage) {
  if (gateClosed()) return;
  PropertyMap payload = basePayload(connectionId);
  payload.emplace("message", std::string(shutdownMessage));
  dispatchEvent("serverShutdown", payload);
}

void Events_Core::onTextMessageEvent(uint64_t connectionId, uint16_t targetMode, uint16_t targetId,
                                     uint16_t senderId, std::string_view senderName,
                                     std::string_view senderUniqueIdentifier, std::string_view message) {
  if (gateClosed()) return;
  if (isTextMessageFiltered(connectionId, targetMode, targetId, senderId, senderName, senderUniqueIdentifier,
                            message)) {
    return;
  }
  PropertyMap payload = basePayload(connectionId);
  payload.emplace("targetMode", targetMode);
  payload.emplace("targetId", targetId);
  payload.emplace("message", std::string(message));
  addInvoker(payload, senderId, senderName, senderUniqueIdentifier);
  dispatchEvent("textMessage", payload);
}

void Events_Core::onTalkStatusEvent(uint64_t connectionId, int32_t status, int32_t isWhisper, uint16_t clientId) {
  if (gateClosed()) return;
  PropertyMap payload = basePayload(connectionId);
  payload.emplace("status", status);
  payload.emplace("isWhisper", isWhisper != 0);
  payload.emplace("clientId", clientId);
  dispatchEvent("talkStatusChanged", payload);
  notifyOwnTalkStatus(connectionId, status, isWhisper != 0, clientId);
}

}  // namespace com::velmora::client::ui::clientlib
