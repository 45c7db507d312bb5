// Server group membership changes, the permissions the server says the own client needs, private chat states
// and the answers of two identity lookups. A change of the own client's groups and a changed need of
// permission 192 make the HTTPS transfers' token cache drop tokens.
#include <string>

#include "voice_bridge/events.h"
#include "voice_bridge/identifiers.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/token_cache.h"

namespace com::velmora::client::ui::clientlib {
namespace {

// The one permission id for which onNeededPermissionEvent goes on to the token cache; other ids
// are stored and nothing more.
constexpr uint32_t kAvatarDeleteOther = 192;
// The virtual channel under which the HTTPS transfers keep avatars.
constexpr char kAvatarChannelUid[] = "57f93e35-9456-4701-77d9-2f80bdd4d2a4";

// False when the lookup reports an error. The test against 0 keeps a report without a client id
// from matching an own id that is itself 0.
bool isOwnClient(uint64_t connectionId, uint16_t clientId) {
  const auto [error, own] = getOwnClientId(connectionId);
  return error == 0 && own == clientId && clientId != 0;
}

}  // namespace

void Events::onServerGroupClientMembershipEvent(uint64_t connectionId, uint16_t clientId, std::string_view clientName,
                                                bool added, std::string_view clientUniqueIdentifier,
                                                uint64_t serverGroupId, uint16_t invokerId,
                                                std::string_view invokerName,
                                                std::string_view invokerUniqueIdentifier) {
  // With the gate closed the report is dropped whole: no event goes out, and the token cache is
  // left as it was.
  if (gateClosed()) return;
  PropertyMap payload;
  payload["connectionId"] = connectionId;
  // A report without a client id has no client record: it is sent without "client".
  if (auto client = makeInvoker(clientId, clientName, clientUniqueIdentifier)) payload["client"] = std::move(*client);
  payload["isAdd"] = added;
  // Group ids travel as decimal text, so group 6 is sent as "6", while connectionId keeps its
  // integer type.
  payload["serverGroupId"] = std::to_string(serverGroupId);
  if (auto invoker = makeInvoker(invokerId, invokerName, invokerUniqueIdentifier)) payload["invoker"] = std::move(*invoker);
  // The tokens are invalidated ahead of the dispatch, so a listener that reacts to the event meets
  // a cache already told of the change. Without a cache the event is still sent.
  if (isOwnClient(connectionId, clientId)) {
    if (const auto cache = decentral::getTokenCache()) cache->invalidateClientTokens(connectionId, clientId);
  }
  dispatchEvent("serverGroupClientMembershipChanged", payload);
}

// Takes one needed permission at a time and sends no event for it;
// onNeededPermissionsFinishedEvent later reports the stored set in one piece.
void Events::onNeededPermissionEvent(uint64_t connectionId, uint32_t permissionId, int32_t value) {
  if (gateClosed()) return;
  bool changed = false;
  // The lambda writes to a local by reference, so it has to run before withConnection returns. A
  // false result, as opposed to an unchanged value, ends the handler here.
  if (!withConnection("neededPermissions", connectionId, [&](Connection& c) {
        const bool differs = c.getPermissionStore().setNeededPermission(permissionId, value);
        // The value is stored for every id, but the flag can become true for 192 alone. A new
        // value for id 100, say, updates the store and then stops at the check below.
        if (permissionId == kAvatarDeleteOther) changed = differs;
      })) {
    return;
  }
  // Outside the store's lock: the cache may call back into the bridge.
  if (!changed) return;
  if (const auto cache = decentral::getTokenCache()) {
    const auto [uuidError, uuid] = getServerUuid(connectionId);
    const auto [uidError, uid] = getOwnClientUid(connectionId);
    // A failed lookup does not cancel the invalidation: the identifier that could not be read is
    // passed as an empty string.
    cache->invalidateToken(uuidError == 0 ? uuid : std::string(), uidError == 0 ? uid : std::string(),
                           kAvatarChannelUid);
  }
}

// Copies the needed permissions out inside withConnection and builds and dispatches the payload
// after it has returned, so listeners do not run inside that call.
void Events::onNeededPermissionsFinishedEvent(uint64_t connectionId) {
  if (gateClosed()) return;
  std::unordered_map<uint32_t, int32_t> needed;
  uint64_t recordId = 0;
  if (!withConnection("neededPermissions", connectionId, [&](Connection& c) {
        needed = c.getPermissionStore().neededPermissions();
        // The payload reports the id held by the connection record, not the parameter.
        recordId = c.getConnectionId();
      })) {
    return;
  }
  PropertyMap data;
  // Permission ids become text keys with integer values: id 192 with value 75 gives "192": 75. If
  // nothing is stored, the event still goes out with an empty map.
  for (const auto& [id, value] : needed) data[std::to_string(id)] = value;
  PropertyMap payload;
  payload["connectionId"] = recordId;
  payload["data"] = std::move(data);
  dispatchEvent("neededPermissions", payload);
}

namespace {

// Shared by the two chat handlers below, which differ in the event name. The library supplies no
// nickname here, so makeInvoker gets an empty one; clientId is set separately and is present even
// when there is no invoker record.
PropertyMap chatStatePayload(uint64_t connectionId, uint16_t clientId, std::string_view uniqueIdentifier) {
  PropertyMap payload;
  payload["connectionId"] = connectionId;
  payload["clientId"] = clientId;
  if (auto invoker = makeInvoker(clientId, {}, uniqueIdentifier)) payload["invoker"] = std::move(*invoker);
  return payload;
}

}  // namespace

void Events::onClientChatClosedEvent(uint64_t connectionId, uint16_t clientId, std::string_view clientUniqueIdentifier) {
  if (gateClosed()) return;
  dispatchEvent("clientChatClosed", chatStatePayload(connectionId, clientId, clientUniqueIdentifier));
}

void Events::onClientChatComposingEvent(uint64_t connectionId, uint16_t clientId,
                                        std::string_view clientUniqueIdentifier) {
  if (gateClosed()) return;
  dispatchEvent("clientChatComposing", chatStatePayload(connectionId, clientId, clientUniqueIdentifier));
}

void Events::onClientNameFromUidEvent(uint64_t connectionId, std::string_view uniqueIdentifier,
                                      uint64_t clientDatabaseId, std::string_view nickname) {
  if (gateClosed()) return;
  PropertyMap payload;
  payload["connectionId"] = connectionId;
  // The views point into the library's buffers and end with this call, so the payload takes its
  // own copies.
  payload["uid"] = std::string(uniqueIdentifier);
  payload["nickname"] = std::string(nickname);
  payload["databaseId"] = std::to_string(clientDatabaseId);
  dispatchEvent("clientNamefromUID", payload);
}

void Events::onClientUidFromClientIdEvent(uint64_t connectionId, uint16_t clientId, std::string_view uniqueIdentifier,
                                          std::string_view nickname) {
  if (gateClosed()) return;
  PropertyMap payload;
  payload["connectionId"] = connectionId;
  // This is the 16-bit client id, sent as a number; the answer above carries a 64-bit database id,
  // sent as text.
  payload["id"] = clientId;
  payload["nickname"] = std::string(nickname);
  payload["uid"] = std::string(uniqueIdentifier);
  dispatchEvent("clientUidFromClientId", payload);
}

// From here to the end, the reports are accepted and dropped: nothing is stored or dispatched, so
// the gate is not consulted either.
void Events::onServerLogEvent(uint64_t, std::string_view) {}
void Events::onServerLogFinishedEvent(uint64_t, uint64_t, uint64_t) {}
void Events::onMessageListEvent(uint64_t, uint64_t, std::string_view, std::string_view, uint64_t, int32_t) {}
void Events::onMessageGetEvent(uint64_t, uint64_t, std::string_view, std::string_view, std::string_view, uint64_t) {}
void Events::onClientDbIdFromUidEvent(uint64_t, std::string_view, uint64_t) {}
void Events::onClientNameFromDbIdEvent(uint64_t, std::string_view, uint64_t, std::string_view) {}
void Events::onComplainListEvent(uint64_t, uint64_t, std::string_view, uint64_t, std::string_view, std::string_view,
                                 uint64_t) {}

}  // namespace com::velmora::client::ui::clientlib
