// Permission hints of clients and channels, the server's HTTPS file-transfer tokens, the homebase list and
// effective permissions for the requests waiting on them, and the library's media messages and shared buffers.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "voice_bridge/capabilities.h"
#include "voice_bridge/channel_token_code.h"
#include "voice_bridge/events.h"
#include "voice_bridge/token_cache.h"
#include "voice_bridge/video_session_subscribers.h"

namespace com::velmora::client::ui::clientlib {
namespace {

// The channel hint bits of the file permissions: a change makes the channel's cached token stale.
constexpr uint32_t kFileHintMask = 0xFC0;
// Zero is a real capability number here, passed to serverHasCapability; it does not mean "none".
constexpr int32_t kCapabilityHttpFileTransfer = 0;

}  // namespace

// The cast keeps all 32 bits but changes the sign when bit 31 is set: 0x80000000 arrives as
// -2147483648. The page should therefore test bits, not compare sizes.
void Events::onClientPermissionHintsEvent(uint64_t connectionId, uint16_t clientId, uint32_t hints, uint32_t) {
  if (gateClosed()) return;
  PropertyMap payload;
  payload["connectionId"] = connectionId;
  payload["clientId"] = clientId;
  payload["flags"] = static_cast<int32_t>(hints);
  dispatchEvent("clientPermissionHints", payload);
}

void Events::onChannelPermissionHintsEvent(uint64_t connectionId, uint64_t channelId, uint32_t hints,
                                           uint32_t changed) {
  if (gateClosed()) return;
  PropertyMap payload;
  payload["connectionId"] = connectionId;
  payload["channelId"] = std::to_string(channelId);
  payload["flags"] = static_cast<int32_t>(hints);
  dispatchEvent("channelPermissionHints", payload);
  // The mask covers bits 6 to 11. A change of 0x040 passes it, while 0x03F gives 0 and leaves the
  // token alone. The server's capability is asked only once a file bit has changed.
  if ((changed & kFileHintMask) == 0 || !serverHasCapability(connectionId, kCapabilityHttpFileTransfer)) return;
  if (const auto cache = decentral::getTokenCache()) cache->invalidateChannelToken(connectionId, channelId);
}

// The event names no channel itself; channel and token kind are both read back from the return
// code the request was sent with. A code that does not parse cannot be assigned to a channel, so
// its token is dropped.
void Events::onChannelFileHttpTokenEvent(uint64_t connectionId, std::string_view token, uint64_t lifetime,
                                         std::string_view returnCode) {
  if (gateClosed()) return;
  const auto request = parseChannelTokenCode(returnCode);
  if (!request) return;
  // An empty token is handed on too: whoever waits for it is answered, and nothing is kept.
  if (const auto cache = decentral::getTokenCache()) {
    cache->storeChannelToken(connectionId, request->channelId, request->kind, std::string(token), lifetime);
  }
}

// The request is found by its return code alone, so the connection id stays unnamed.
void Events::onHomebaseListEvent(uint64_t, const std::vector<vl_homebase_entry_t>& entries,
                                 std::string_view returnCode) {
  if (gateClosed()) return;
  ReturnCodeManager& manager = getReturnCodeManager();
  const std::string code(returnCode);
  // Checked before anything is built: an answer nobody waits for costs no conversion.
  if (!manager.contains(code)) return;
  std::vector<PropertyMap> clients;
  clients.reserve(entries.size());
  for (const auto& e : entries) {
    PropertyMap m;
    m["clientDatabaseId"] = e.clientDatabaseId;
    m["since"] = e.since;
    clients.push_back(std::move(m));
  }
  PropertyMap result;
  result["homebaseClients"] = std::move(clients);
  // An empty list completes the request as well, with an empty "homebaseClients", so the waiting
  // side is not left hanging.
  completePendingRequest(manager, code, 0, "", result);
}

// Works like onHomebaseListEvent, but also returns the client and channel ids from the event as
// text, so the result says whom the permissions belong to.
void Events::onEffectivePermissionsEvent(uint64_t, uint64_t clientDatabaseId, uint64_t channelId,
                                         const std::vector<vl_effective_permission_t>& entries,
                                         std::string_view returnCode) {
  if (gateClosed()) return;
  ReturnCodeManager& manager = getReturnCodeManager();
  const std::string code(returnCode);
  if (!manager.contains(code)) return;
  std::vector<PropertyMap> permissions;
  permissions.reserve(entries.size());
  for (const auto& e : entries) {
    PropertyMap m;
    m["permissionId"] = e.permissionId;
    m["permValue"] = e.value;
    permissions.push_back(std::move(m));
  }
  PropertyMap result;
  result["clientDatabaseId"] = std::to_string(clientDatabaseId);
  result["channelId"] = std::to_string(channelId);
  result["permissions"] = std::move(permissions);
  completePendingRequest(manager, code, 0, "", result);
}

// Returns false once the message has been handed to the subscriber manager and true when it was
// not. The value pointer is passed through, so the manager works on the caller's own memory.
bool Events::onVideoSessionMessage(const vl_session_subscriber_command_t* commands, uint64_t* value, uint64_t count) {
  if (gateClosed() || !getVideoSessionSubscriberManager) return true;
  getVideoSessionSubscriberManager().handleLibraryMessage(commands, value, count);
  return false;
}

// A null result means no buffer was created, either because the gate is closed or because there is
// no manager; callers have to accept it.
void* Events::onAllocateSharedBuffer(uint64_t size) {
  if (gateClosed() || !getVideoSessionSubscriberManager) return nullptr;
  return getVideoSessionSubscriberManager().createSharedBuffer(size);
}

// Counterpart of onAllocateSharedBuffer: the pointer goes back to the same manager that created
// it.
void Events::onReleaseSharedBuffer(void* buffer) {
  if (gateClosed() || !getVideoSessionSubscriberManager) return;
  getVideoSessionSubscriberManager().releaseSharedBuffer(buffer);
}

}  // namespace com::velmora::client::ui::clientlib
