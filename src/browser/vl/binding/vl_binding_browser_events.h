// The event sink of the browser process: the voice-library bridge builds each library event and hands it here;
// the sink delivers it to the web UI's pages and, as compact JSON {"payload": ..., "type": name}, to the
// connected remote apps; it passes connect-status changes and client moves to the binding's connection
// tracking, completes requests that wait for a library notification, turns the library's own JSON messages
// into page events, stores the server's permission catalogue, and feeds the tray's three callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "binding/text_message_continuations.h"
#include "shell/variant_type.h"
#include "voice_bridge/events.h"

namespace com::velmora::client::ui {

class VLBindingBrowser;

class VLBindingBrowser_Events final : public clientlib::Events, public I_Text_Message_Report {
 public:
  // Tray callbacks: (connection, property, old value, new value), (connection, status, error, hot reload),
  // (connection, own talk status).
  using OwnClientPropertyCallback = std::function<void(uint64_t, int, std::string, std::string)>;
  using ConnectStatusCallback = std::function<void(uint64_t, int, uint32_t, bool)>;
  using TalkStatusCallback = std::function<void(uint64_t, int)>;

  // The owner holds the sink; the sink keeps only the reference.
  explicit VLBindingBrowser_Events(VLBindingBrowser& owner) : m_owner(owner) {}
  ~VLBindingBrowser_Events() override = default;

  // Each replaces the callback of its kind (an empty one removes it); any thread.
  void setOwnClientPropertyCallback(OwnClientPropertyCallback callback);
  void setConnectStatusCallback(ConnectStatusCallback callback);
  void setTalkStatusCallback(TalkStatusCallback callback);
  // The connect-status callback, called by the connection tracking after each status event it emits.
  void notifyConnectStatus(uint64_t connectionId, int status, uint32_t error, bool hotReload);
  // The talk-status callback, called once notifyOwnTalkStatus found the talker to be the own client.
  void notifyTalkStatus(uint64_t connectionId, int status);

  // ---- sink operations (the bridge calls them on the library's callback thread) ----
  // The pages first, then the remote apps: the JSON text with sorted keys, no blanks, UTF-8 as it is. Text
  // that is not UTF-8 cannot be sent to the apps: a debug line "Error notifying remote apps for <name>".
  void dispatchEvent(std::string_view eventName, const PropertyMap& payload) override;
  void onClientMoveCommon(uint64_t connectionId, uint16_t clientId, int8_t moveKind, uint64_t oldChannelId,
                          uint64_t newChannelId, int32_t visibility, std::string_view message,
                          const std::optional<PropertyMap>& invoker, uint64_t time) override;
  // A message with "type" (a text) becomes the event of that name with its "payload" object; one with "cmd"
  // (a text) and a "payload" likewise, its "connectionId" copied into an object payload that has none, and
  // "availableScreenShareSources" goes to the page's subscription instead. Other shapes: a debug line.
  void dispatchMessage(const nlohmann::json& message) override;
  void onConnectStatusChanged(uint64_t connectionId, int32_t newStatus, uint32_t error) override;
  // True (the message is dropped) once no browser is left.
  bool isTextMessageFiltered(uint64_t connectionId, uint16_t targetMode, uint16_t targetId, uint16_t senderId,
                             std::string_view senderName, std::string_view senderUniqueIdentifier,
                             std::string_view message) override;
  // The tray's talk-status callback, for the own client of a connection that is not disconnected.
  void notifyOwnTalkStatus(uint64_t connectionId, int32_t status, bool isWhisper, uint16_t clientId) override;
  void onChannelsSubscribed(uint64_t connectionId, const std::vector<std::string>& channelIds,
                            const std::vector<uint16_t>& movedClientIds) override;
  // Completes "closePlaybackDevice<id>" with 0.
  void onPlaybackDeviceClosed(uint64_t connectionId) override;
  void fillPlaybackSamples(uint64_t connectionId, int16_t* samples, int32_t sampleCount, int32_t channelCount,
                           const uint32_t* speakers, uint32_t* fillMask) override;
  void mixPlaybackSamples(uint64_t connectionId, int16_t* samples, int32_t sampleCount, int32_t channelCount,
                          int32_t* editFlags) override;
  // Completes "authtoken:<id>" with {"token"} (nothing registers it, so the token is dropped).
  void onAuthTokenMessage(uint64_t connectionId, std::string_view token) override;
  void forwardChatText(uint64_t connectionId, std::string_view text) override;
  void forwardClientSelfProperty(uint64_t connectionId, int32_t propertyId, std::string_view oldValue,
                                 std::string_view newValue) override;
  // Stores the catalogue (its last character dropped) in "permissionLists" and the group end ids joined by ":"
  // in "groupEndIDs", both under the server's build and identity (clientlib::permissionCatalogueKey);
  // nothing for build 0 or a server without an identifier.
  void storeGroupPermissionLists(uint64_t connectionId, const std::string& permissionText,
                                 const std::vector<int32_t>& groupEndIds) override;

  // I_Text_Message_Report: a text message as the library would report it (a sent poke).
  void onTextMessageEvent(uint64_t connectionId, uint16_t targetMode, uint16_t targetId, uint16_t senderId,
                          const std::string& senderName, const std::string& senderUniqueId,
                          const std::string& message) override;
  using clientlib::Events::onTextMessageEvent;

  // The remote-app text of an event; bytes that are not UTF-8 become U+FFFD.
  static std::string remoteAppText(std::string_view eventName, const PropertyMap& payload);

 private:
  VLBindingBrowser& m_owner;
  std::mutex m_callbacksLock;
  OwnClientPropertyCallback m_ownClientPropertyCallback;
  ConnectStatusCallback m_connectStatusCallback;
  TalkStatusCallback m_talkStatusCallback;
};

}  // namespace com::velmora::client::ui
