// A chat connection's sixteen event entries: each report becomes one "vlclient_event" to the web UI's pages,
// sent from the library's thread, except the last, whose bytes go to the voice library's session
// signalling. Reports without their bytes or texts, and every report once the domain is gone, are dropped.
#include "api/vlchat/vlchat_domain.h"
#include "api/vlchat/vlchat_internal.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui::vlchat_domain {
namespace {

VariantType id(uint32_t chatId) { return VariantType(static_cast<int32_t>(chatId)); }

void send(const char* name, std::vector<VariantType> values) {
  withActive([&](VLBindingBrowserVLChat& d) { d.sendChatEvent(name, values); });
}

bool hasBytes(const char* data, int32_t length) { return data && length > 0; }

// The entries that carry bytes and nothing else.
template <const char* Name>
void bytesEvent(uint32_t chatId, const char* data, int32_t length) {
  if (!hasBytes(data, length)) return;
  send(Name, {id(chatId), std::string(data, static_cast<size_t>(length))});
}

constexpr char kRoomCreated[] = "vlchat_onRoomCreated";
constexpr char kRoomUpdated[] = "vlchat_onRoomUpdated";
constexpr char kRoomLeft[] = "vlchat_onRoomLeft";
constexpr char kInvited[] = "vlchat_onInvitedToRoom";
constexpr char kFullyRead[] = "vlchat_onFullyReadChanged";
constexpr char kReadMarker[] = "vlchat_onReadMarker";
constexpr char kTyping[] = "vlchat_onTyping";
constexpr char kSearchStatus[] = "vlchat_onSearchLibStatusChanged";

void onRoomEvent(uint32_t chatId, const char* data, int32_t length, int32_t value, const char* text) {
  if (!hasBytes(data, length)) return;
  send("vlchat_onRoomEvent", {id(chatId), std::string(data, static_cast<size_t>(length)), VariantType(value),
                              std::string(text ? text : "")});
}
void onPresenceChanged(uint32_t chatId, const char* user, const char* presence) {
  if (!user || !presence) return;
  send("vlchat_onPresenceChanged", {id(chatId), std::string(user), std::string(presence)});
}
void onMemberNameChanged(uint32_t chatId, const char* text) {
  if (!text) return;
  send("vlchat_onMemberNameChanged", {id(chatId), std::string(text)});
}
void onReset(uint32_t chatId) { send("vlchat_onReset", {id(chatId)}); }
void onReloginFailed(uint32_t chatId) { send("vlchat_onReloginFailed", {id(chatId)}); }
void onInitialSyncDone(uint32_t chatId, int32_t value) { send("vlchat_onInitialSyncDone", {id(chatId), VariantType(value)}); }
void onSyncConnectionStatus(uint32_t chatId, int32_t value) {
  send("vlchat_onSyncConnectionStatus", {id(chatId), VariantType(value)});
}
// 1 without bytes, 0 for none; else the voice library's answer (non-zero while it or its session manager
// is not running).
int32_t onMatrixEvent(uint32_t chatId, const char* data, int32_t length) {
  if (!data) return 1;
  if (length <= 0) return 0;
  if (!withActive([](VLBindingBrowserVLChat&) {})) return 1;
  return static_cast<int32_t>(vl3client_handleMatrixEvent(static_cast<int32_t>(chatId),
                                                          reinterpret_cast<const uint8_t*>(data),
                                                          static_cast<uint64_t>(length)));
}

}  // namespace

std::unique_ptr<vlchat_connection_callbacks> makeConnectionCallbacks() {
  auto table = std::make_unique<vlchat_connection_callbacks>();
  table->onRoomEvent = &onRoomEvent;
  table->onRoomCreated = &bytesEvent<kRoomCreated>;
  table->onRoomUpdated = &bytesEvent<kRoomUpdated>;
  table->onRoomLeft = &bytesEvent<kRoomLeft>;
  table->onInvitedToRoom = &bytesEvent<kInvited>;
  table->onPresenceChanged = &onPresenceChanged;
  table->onMemberNameChanged = &onMemberNameChanged;
  table->onFullyReadChanged = &bytesEvent<kFullyRead>;
  table->onReadMarker = &bytesEvent<kReadMarker>;
  table->onTyping = &bytesEvent<kTyping>;
  table->onReset = &onReset;
  table->onReloginFailed = &onReloginFailed;
  table->onInitialSyncDone = &onInitialSyncDone;
  table->onSyncConnectionStatus = &onSyncConnectionStatus;
  table->onSearchLibStatusChanged = &bytesEvent<kSearchStatus>;
  table->onMatrixEvent = &onMatrixEvent;
  return table;
}

}  // namespace com::velmora::client::ui::vlchat_domain
