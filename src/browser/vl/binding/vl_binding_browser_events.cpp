/*
 * Takes what the voice library reports and spreads it to the pages, the remote apps, waiting
 * requests, the settings database and the tray. Events and library messages meet in dispatchEvent,
 * which serves the pages before the apps; a few messages and all audio buffers bypass it. The
 * three tray callbacks share one mutex, which is held to swap or copy a callback and is released
 * before the callback runs. Much of the work is handed on to the owning binding, which must
 * therefore outlive this object.
 */
#include "binding/vl_binding_browser_events.h"

#include <nlohmann/json.hpp>

#include "binding/vl_binding_browser.h"
#include "remote_apps/websockets_server.h"
#include "shell/main_context.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/json_property_map.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui {
namespace {

constexpr char kScreenShareSources[] = "availableScreenShareSources";

// Drops the line when there is no main context or no logger, so callers need no check of their
// own.
void debugLine(const std::string& line) {
  MainContext* context = MainContext::Get();
  if (auto logger = context ? context->GetLogger() : nullptr) logger->debug(line);
}

// A text member, or nothing when the member is absent or holds no text.
std::optional<std::string> textMember(const nlohmann::json& message, const char* key) {
  // A member of another kind gives the same result as a missing one: {"type": 5} yields nothing,
  // just as {} does. A caller that must tell them apart has to ask contains().
  const auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Copies the callback under the lock and calls the copy after releasing it, so a callback may
// itself call one of the setters without a deadlock. A callback replaced just after the copy can
// still run once more.
template <class Callback, class... Args>
void callUnlocked(std::mutex& lock, const Callback& stored, Args&&... args) {
  Callback copy;
  {
    std::lock_guard<std::mutex> guard(lock);
    copy = stored;
  }
  if (copy) copy(std::forward<Args>(args)...);
}

}  // namespace

void VLBindingBrowser_Events::setOwnClientPropertyCallback(OwnClientPropertyCallback callback) {
  std::lock_guard<std::mutex> lock(m_callbacksLock);
  // After the swap the parameter holds the old callback. It is destroyed after the guard has
  // released the lock, so destructors of captured objects never run under it.
  m_ownClientPropertyCallback.swap(callback);
}

void VLBindingBrowser_Events::setConnectStatusCallback(ConnectStatusCallback callback) {
  std::lock_guard<std::mutex> lock(m_callbacksLock);
  m_connectStatusCallback.swap(callback);
}

void VLBindingBrowser_Events::setTalkStatusCallback(TalkStatusCallback callback) {
  std::lock_guard<std::mutex> lock(m_callbacksLock);
  m_talkStatusCallback.swap(callback);
}

void VLBindingBrowser_Events::notifyConnectStatus(uint64_t connectionId, int status, uint32_t error, bool hotReload) {
  callUnlocked(m_callbacksLock, m_connectStatusCallback, connectionId, status, error, hotReload);
}

std::string VLBindingBrowser_Events::remoteAppText(std::string_view eventName, const PropertyMap& payload) {
  nlohmann::json text = nlohmann::json::object();
  // An event "x" with an empty payload becomes {"payload":null,"type":"x"}.
  text["type"] = std::string(eventName);
  // The JSON form of an empty map is null.
  text["payload"] = payload.empty() ? nlohmann::json(nullptr) : nlohmann::json(payload);
  // A server's text that is no UTF-8 reaches the page repaired; the apps get the same repair, else any server
  // could hide an event from them with one bad byte.
  return text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void VLBindingBrowser_Events::dispatchEvent(std::string_view eventName, const PropertyMap& payload) {
  const std::string name(eventName);
  m_owner.sendEventToFrame(name, payload);
  MainContext* context = MainContext::Get();
  auto server = context ? context->GetRemoteAppsServer() : nullptr;
  if (!server) return;
  // By now the pages have the event. A failure to build or send the text costs only the apps' copy
  // and does not travel back into the library's callback.
  try {
    const std::string text = remoteAppText(name, payload);
    server->Broadcast(text.data(), text.size());
  } catch (const std::exception&) {
    debugLine("Error notifying remote apps for " + name);
  }
}

void VLBindingBrowser_Events::onClientMoveCommon(uint64_t connectionId, uint16_t clientId, int8_t moveKind,
                                                 uint64_t oldChannelId, uint64_t newChannelId, int32_t visibility,
                                                 std::string_view message, const std::optional<PropertyMap>& invoker,
                                                 uint64_t time) {
  std::optional<PropertyMap> properties;
  // The cast keeps the bits: a visibility of -1 arrives as 4294967295. The optional properties go
  // in empty, and nothing is read back from them here.
  m_owner.onClientMoveCommon(connectionId, clientId, moveKind, oldChannelId, newChannelId,
                             static_cast<uint32_t>(visibility), message, invoker, time, properties, false);
}

void VLBindingBrowser_Events::dispatchMessage(const nlohmann::json& message) {
  if (!message.is_object()) {
    debugLine("A library message that is no object is dropped");
    return;
  }
  // "cmd" takes precedence: a message with a numeric "cmd" and a valid "type" is dropped, not sent
  // under its type.
  const bool command = message.contains("cmd");
  const auto name = textMember(message, command ? "cmd" : "type");
  if (!name) {
    // No name at all is the library's way of saying nothing; a name of another kind is a message we cannot read.
    if (message.contains(command ? "cmd" : "type")) debugLine("A library message with a name that is no text is dropped");
    return;
  }
  const auto payload = message.find("payload");
  if (payload == message.end()) {
    // A command may come without a payload and is then passed over silently; for an event this is
    // worth a debug line.
    if (!command) debugLine("A library message without a payload is dropped: " + *name);
    return;
  }
  // A null payload also ends here, since null is not an object.
  if (!payload->is_object()) {
    debugLine("A library message whose payload is no object is dropped: " + *name);
    return;
  }
  PropertyMap map = clientlib::jsonObjectToPropertyMap(*payload);
  if (command) {
    const auto connection = message.find("connectionId");
    // The payload's own connectionId wins over the outer one, which is only filled in when the
    // payload has none.
    if (connection != message.end() && !payload->contains("connectionId")) {
      VariantType value;
      from_json(*connection, value);
      map.emplace("connectionId", std::move(value));
    }
    if (*name == kScreenShareSources) {
      // The callback runs with the subscription's mutex held, so it cannot be exchanged during the
      // call, and it must not lock that mutex itself. Without a callback the sources are dropped;
      // either way they reach neither the pages' general events nor the apps.
      auto& subscription = m_owner.screenSourcesSubscription();
      std::lock_guard<std::mutex> lock(subscription.mutex);
      if (subscription.callback && *subscription.callback) (*subscription.callback)(0u, map);
      return;
    }
  }
  dispatchEvent(*name, map);
}

void VLBindingBrowser_Events::onConnectStatusChanged(uint64_t connectionId, int32_t newStatus, uint32_t error) {
  m_owner.onConnectStatusChanged(connectionId, newStatus, error, false);
}

bool VLBindingBrowser_Events::isTextMessageFiltered(uint64_t, uint16_t, uint16_t, uint16_t, std::string_view,
                                                    std::string_view, std::string_view) {
  // The message's content and sender play no part; the gate alone decides.
  return gateClosed();
}

void VLBindingBrowser_Events::notifyTalkStatus(uint64_t connectionId, int status) {
  callUnlocked(m_callbacksLock, m_talkStatusCallback, connectionId, status);
}

void VLBindingBrowser_Events::notifyOwnTalkStatus(uint64_t connectionId, int32_t status, bool, uint16_t clientId) {
  {
    // A cheap early exit that spares the two library queries below when nobody listens. The lock
    // ends with this block, so it is not held during those queries; notifyTalkStatus checks the
    // callback again, as it may have been removed meanwhile.
    std::lock_guard<std::mutex> lock(m_callbacksLock);
    if (!m_talkStatusCallback) return;
  }
  int32_t connectStatus = 0;
  uint16_t ownId = 0;
  // Both queries return 0 on success; a failed one ends the call without a notification.
  if (vl3client_getConnectionStatus(connectionId, &connectStatus) != 0 || connectStatus < 1) return;
  if (vl3client_getOwnClientID(connectionId, &ownId) != 0 || ownId != clientId) return;
  notifyTalkStatus(connectionId, status);
}

void VLBindingBrowser_Events::onChannelsSubscribed(uint64_t connectionId, const std::vector<std::string>&,
                                                   const std::vector<uint16_t>& movedClientIds) {
  // Only clients that moved need their stored audio settings applied again; the channel list is
  // not used.
  if (!movedClientIds.empty()) m_owner.domainOperations().applyStoredClientAudioSettings(connectionId, movedClientIds);
}

void VLBindingBrowser_Events::onPlaybackDeviceClosed(uint64_t connectionId) {
  if (gateClosed()) return;
  // The key must match the one the request was registered under: connection 3 completes
  // "closePlaybackDevice3".
  clientlib::completePendingRequest(getReturnCodeManager(), "closePlaybackDevice" + std::to_string(connectionId), 0,
                                    {}, {});
}

void VLBindingBrowser_Events::fillPlaybackSamples(uint64_t connectionId, int16_t* samples, int32_t sampleCount,
                                                  int32_t channelCount, const uint32_t* speakers, uint32_t* fillMask) {
  // The microphone test replaces or silences the mix of the connection it runs on; others pass untouched.
  AudioTestRecorder& recorder = m_owner.audioTestRecorder();
  // Replay mode 2 belongs to this hook and mode 1 to mixPlaybackSamples, so a replay is fed into
  // one of the two buffers, while a recording receives both.
  if (recorder.isRecordingFor(connectionId) || recorder.replayModeFor(connectionId) == 2) {
    recorder.onMixedPlaybackVoiceData(samples, sampleCount, channelCount, speakers, fillMask);
  }
}

void VLBindingBrowser_Events::mixPlaybackSamples(uint64_t connectionId, int16_t* samples, int32_t sampleCount,
                                                 int32_t channelCount, int32_t* editFlags) {
  // The microphone test records the connection's captured voice, or plays its recording in its place.
  AudioTestRecorder& recorder = m_owner.audioTestRecorder();
  if (recorder.isRecordingFor(connectionId) || recorder.replayModeFor(connectionId) == 1) {
    // The cast passes the same flags under their unsigned type, so what the recorder writes there
    // is seen by the caller.
    recorder.onCapturedVoiceData(samples, sampleCount, channelCount, reinterpret_cast<uint32_t*>(editFlags));
  }
}

void VLBindingBrowser_Events::onAuthTokenMessage(uint64_t connectionId, std::string_view token) {
  PropertyMap result;
  result.emplace("token", std::string(token));
  clientlib::completePendingRequest(m_owner.getReturnCodeManager(), "authtoken:" + std::to_string(connectionId), 0, {},
                                    result);
}

void VLBindingBrowser_Events::forwardChatText(uint64_t connectionId, std::string_view text) {
  m_owner.domainOperations().onChatLoginToken(connectionId, std::string(text));
}

void VLBindingBrowser_Events::forwardClientSelfProperty(uint64_t connectionId, int32_t propertyId,
                                                        std::string_view oldValue, std::string_view newValue) {
  // The views are turned into owned strings first, so the callback may keep them after the
  // library's buffers are gone.
  callUnlocked(m_callbacksLock, m_ownClientPropertyCallback, connectionId, propertyId, std::string(oldValue),
               std::string(newValue));
}

void VLBindingBrowser_Events::storeGroupPermissionLists(uint64_t connectionId, const std::string& permissionText,
                                                        const std::vector<int32_t>& groupEndIds) {
  const std::string key = clientlib::permissionCatalogueKey(connectionId);
  if (key.empty()) return;
  MainContext* context = MainContext::Get();
  if (!context) return;
  std::string text = permissionText;
  // pop_back on an empty string is undefined, hence the check.
  if (!text.empty()) text.pop_back();
  std::string ends;
  // Group ends 3, 7 and 12 become "3:7:12"; an empty list is stored as an empty text.
  for (size_t i = 0; i < groupEndIds.size(); ++i) ends += (i ? ":" : "") + std::to_string(groupEndIds[i]);
  // A failure in the first write skips the second. It is logged and goes no further.
  try {
    context->GetSettingsDatabase().SetValueTx("permissionLists", key, text);
    context->GetSettingsDatabase().SetValueTx("groupEndIDs", key, ends);
  } catch (const std::exception& e) {
    if (auto logger = context->GetLogger()) logger->error("The permission list of \"{}\" is not stored: {}", key, e.what());
  }
}

void VLBindingBrowser_Events::onTextMessageEvent(uint64_t connectionId, uint16_t targetMode, uint16_t targetId,
                                                 uint16_t senderId, const std::string& senderName,
                                                 const std::string& senderUniqueId, const std::string& message) {
  // The qualified name is needed: an unqualified call would pick this same function and recurse
  // without end.
  clientlib::Events::onTextMessageEvent(connectionId, targetMode, targetId, senderId, senderName, senderUniqueId,
                                        message);
}

}  // namespace com::velmora::client::ui
