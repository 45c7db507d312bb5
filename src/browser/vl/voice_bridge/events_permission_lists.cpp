// The server's permission answers: the permission lists of a group, channel, client or client in a channel,
// gathered in the connection's permission store for the request that takes them; the catalogue of all
// permissions, sent to the page and stored under the server's build; permission errors.
#include <string>

#include "voice_bridge/events.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/permission_catalogue_text.h"

namespace com::velmora::client::ui::clientlib {
namespace {

constexpr uint32_t kInsufficientClientPermissions = 2568;
constexpr int32_t kStatusConnecting = 1;

}  // namespace

// Shared by the five list events below. The kind says what the ids mean: 0 server group, 1 channel
// group, 2 channel, 3 client database id, 4 channel plus client database id. The second id is 0
// except for kind 4. The handler name is handed to withConnection.
void Events::collectPermission(std::string_view handler, uint64_t connectionId, int32_t kind, uint64_t firstId,
                               uint64_t secondId, uint32_t permissionId, int32_t value, int32_t negated, int32_t skip) {
  if (gateClosed()) return;
  withConnection(handler, connectionId, [&](Connection& c) {
    // Only a list a request waits for is gathered: the server cannot fill memory with lists of its own.
    if (!getReturnCodeManager().contains(permissionListRequestCode(c.getConnectionId(), kind, firstId, secondId))) return;
    // The store takes the second id last, after skip, while this method takes it right after the
    // first. All are integers, so a swapped pair would compile without an error.
    c.getPermissionStore().addPermissionEntry(kind, firstId, permissionId, value, negated, skip, secondId);
  });
}

// Must be called with the same kind and ids as collectPermission for that list, since the request
// code is built from them.
void Events::finishPermissionList(std::string_view handler, uint64_t connectionId, int32_t kind, uint64_t firstId,
                                  uint64_t secondId) {
  if (gateClosed()) return;
  withConnection(handler, connectionId, [&](Connection& c) {
    // The same test as for the entries: the end of a list that no request waits for leaves the
    // store untouched.
    if (!getReturnCodeManager().contains(permissionListRequestCode(c.getConnectionId(), kind, firstId, secondId))) return;
    // For a list without entries this is the only call that reaches the store, so an empty answer
    // still leaves its mark there.
    c.getPermissionStore().touchPermissionList(kind, firstId, secondId);
  });
}

// Server group 7 becomes kind 0, first id 7, second id 0, here and in the finishing handler.
void Events::onServerGroupPermListEvent(uint64_t connectionId, uint64_t serverGroupId, uint32_t permissionId,
                                        int32_t value, int32_t negated, int32_t skip) {
  collectPermission("onServerGroupPermListEvent", connectionId, 0, serverGroupId, 0, permissionId, value, negated, skip);
}
void Events::onServerGroupPermListFinishedEvent(uint64_t connectionId, uint64_t serverGroupId) {
  finishPermissionList("onServerGroupPermListFinishedEvent", connectionId, 0, serverGroupId, 0);
}
void Events::onChannelGroupPermListEvent(uint64_t connectionId, uint64_t channelGroupId, uint32_t permissionId,
                                         int32_t value, int32_t negated, int32_t skip) {
  collectPermission("onChannelGroupPermListEvent", connectionId, 1, channelGroupId, 0, permissionId, value, negated,
                    skip);
}
void Events::onChannelGroupPermListFinishedEvent(uint64_t connectionId, uint64_t channelGroupId) {
  finishPermissionList("onChannelGroupPermListFinishedEvent", connectionId, 1, channelGroupId, 0);
}
void Events::onChannelPermListEvent(uint64_t connectionId, uint64_t channelId, uint32_t permissionId, int32_t value,
                                    int32_t negated, int32_t skip) {
  collectPermission("onChannelPermListEvent", connectionId, 2, channelId, 0, permissionId, value, negated, skip);
}
void Events::onChannelPermListFinishedEvent(uint64_t connectionId, uint64_t channelId) {
  finishPermissionList("onChannelPermListFinishedEvent", connectionId, 2, channelId, 0);
}
// Keyed by the client's database id, a uint64_t, not by the uint16_t client id that other events
// carry.
void Events::onClientPermListEvent(uint64_t connectionId, uint64_t clientDatabaseId, uint32_t permissionId,
                                   int32_t value, int32_t negated, int32_t skip) {
  collectPermission("onClientPermListEvent", connectionId, 3, clientDatabaseId, 0, permissionId, value, negated, skip);
}
void Events::onClientPermListFinishedEvent(uint64_t connectionId, uint64_t clientDatabaseId) {
  finishPermissionList("onClientPermListFinishedEvent", connectionId, 3, clientDatabaseId, 0);
}
// The one kind that uses both ids, channel first: channel 5 and client 12 give 4, 5, 12. The
// finishing handler must keep that order, or its request code would no longer match the one used
// for the entries.
void Events::onChannelClientPermListEvent(uint64_t connectionId, uint64_t channelId, uint64_t clientDatabaseId,
                                          uint32_t permissionId, int32_t value, int32_t negated, int32_t skip) {
  collectPermission("onChannelClientPermListEvent", connectionId, 4, channelId, clientDatabaseId, permissionId, value,
                    negated, skip);
}
void Events::onChannelClientPermListFinishedEvent(uint64_t connectionId, uint64_t channelId,
                                                  uint64_t clientDatabaseId) {
  finishPermissionList("onChannelClientPermListFinishedEvent", connectionId, 4, channelId, clientDatabaseId);
}

// One error can have two receivers: the request that carries the return code, and then either the
// connection status or the page's permissionError event.
void Events::onPermissionErrorEvent(uint64_t connectionId, std::string_view errorMessage, uint32_t error,
                                    std::string_view returnCode, uint32_t failedPermissionId) {
  if (gateClosed()) return;
  if (!returnCode.empty()) {
    PropertyMap result;
    result["permissionId"] = failedPermissionId;
    // Done before any of the returns below, so a request with a return code gets its answer
    // whichever way the error goes on.
    completePendingRequest(getReturnCodeManager(), std::string(returnCode), error, std::string(errorMessage), result);
    // Codes with this prefix end here, without a page event or a status change: "quota_17" stops,
    // while "quota", five characters long, goes on.
    if (returnCode.size() >= 6 && returnCode.substr(0, 6) == "quota_") return;
  }
  // Both conditions are needed. During connecting this error is turned into a status change to 0
  // with the error as its reason; in any other status the same error goes to the page as
  // permissionError.
  if (error == kInsufficientClientPermissions && getConnectionStatus(connectionId) == kStatusConnecting) {
    // The gate is read again because completing the request and looking up the status ran in
    // between. If it has closed since, the error is dropped, as the return below applies either
    // way.
    if (!gateClosed()) onConnectStatusChanged(connectionId, 0, kInsufficientClientPermissions);
    return;
  }
  PropertyMap payload;
  payload["connectionId"] = connectionId;
  payload["message"] = std::string(errorMessage);
  payload["error"] = error;
  payload["returnCode"] = std::string(returnCode);
  payload["permissionId"] = failedPermissionId;
  dispatchEvent("permissionError", payload);
}

void Events::onPermissionListGroupEndIDEvent(uint64_t connectionId, uint32_t groupEndId) {
  if (gateClosed()) return;
  // Cast to the signed type in which the published group end ids are later returned.
  withConnection("onPermissionListGroupEndIDEvent", connectionId,
                 [&](Connection& c) { c.getPermissionStore().addGroupEndId(static_cast<int32_t>(groupEndId)); });
}

// Each event adds one permission to the store; the page sees none of them until
// onPermissionListFinishedEvent publishes the whole catalogue.
void Events::onPermissionListEvent(uint64_t connectionId, uint32_t permissionId, std::string_view name,
                                   std::string_view description) {
  if (gateClosed()) return;
  withConnection("permissionList", connectionId, [&](Connection& c) {
    c.getPermissionStore().addPermissionInfo(permissionId, std::string(name), std::string(description));
  });
}

void Events::onPermissionListFinishedEvent(uint64_t connectionId) {
  if (gateClosed()) return;
  std::pair<PermissionStore::Permissions, std::vector<int32_t>> published;
  uint64_t recordId = 0;
  bool cut = false;
  // Published under the store's lock; stored and sent after it (the sink and the page may look the
  // connection up again).
  if (!withConnection("permissionList", connectionId, [&](Connection& c) {
        // Publish first, then ask whether the catalogue was cut: the flag speaks of the published
        // one. Both are read within one withConnection call, so list and flag belong together.
        published = c.getPermissionStore().publishPermissionList();
        cut = c.getPermissionStore().publishedCatalogueCut();
        recordId = c.getConnectionId();
      })) {
    return;
  }
  const auto& [permissions, groupEndIds] = published;
  // An empty catalogue is neither stored nor sent, so no empty text is handed to
  // storeGroupPermissionLists.
  if (permissions.empty()) return;
  std::string text;
  std::vector<PropertyMap> list;
  list.reserve(permissions.size());
  // One pass builds both forms, the text to be stored and the list for the page, so they hold the
  // same permissions in the same order.
  for (const auto& [id, entry] : permissions) {
    appendCatalogueEntry(text, id, entry.name, entry.description);
    PropertyMap m;
    m["id"] = id;
    m["name"] = entry.name;
    m["description"] = entry.description;
    list.push_back(std::move(m));
  }
  // A cut catalogue is shown, but not kept for the next connection.
  if (!cut) storeGroupPermissionLists(connectionId, text, groupEndIds);
  PropertyMap payload;
  // The id read from the connection record itself, while the storing call above uses the event's
  // argument.
  payload["connectionId"] = recordId;
  payload["data"] = std::move(list);
  payload["groupEndIds"] = groupEndIds;
  // Tells the page that the list is incomplete; the same flag kept it from being stored.
  payload["truncated"] = cut;
  dispatchEvent("permissionList", payload);
}

// Overview answers are ignored: they reach neither the store nor the page.
void Events::onPermissionOverviewEvent(uint64_t, uint64_t, uint64_t, int32_t, uint64_t, uint64_t, uint32_t, int32_t,
                                       int32_t, int32_t, std::string_view) {}
void Events::onPermissionOverviewFinishedEvent(uint64_t) {}

}  // namespace com::velmora::client::ui::clientlib
