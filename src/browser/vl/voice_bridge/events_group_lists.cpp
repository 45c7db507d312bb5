// The server's group lists: rows gathered in the connection's permission store until the list is finished,
// then published and sent to the page as "groupInfo"; server group members one event each; a client's
// channel group change.
#include <stdexcept>
#include <string>

#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/bridge_log.h"
#include "voice_bridge/events.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/token_cache.h"

namespace com::velmora::client::ui::clientlib {
namespace {

// Handles the library's group events by updating a connection's permission store and telling the
// page. Kind 0 means server groups and kind 1 channel groups, both in the store calls and in the
// "type" sent to the page. A row event only fills the store; the matching finish event makes
// emitGroupInfo read the whole list and send it once, so rows have to arrive before their finish.
// Handlers with work to do return first when gateClosed() is true and reach the store only inside
// a withConnection callback.
constexpr size_t kClientChannelGroupInheritedChannelId = 59;

// Copies the name, so the entry outlives the library's string_view. saveDb is reduced to 0 or 1
// here because groupMap tests it with == 1: a raw 5 becomes 1 and reaches the page as true.
GroupEntry groupOf(uint64_t id, std::string_view name, int32_t type, int32_t iconId, int32_t saveDb, int32_t sortId,
                   int32_t nameMode, int32_t modifyPower, int32_t memberAddPower, int32_t memberRemovePower) {
  return {id, std::string(name), type, iconId, saveDb != 0 ? 1 : 0, sortId, nameMode, modifyPower, memberAddPower,
          memberRemovePower};
}

// The 64-bit ids travel as decimal text, since a JavaScript number is exact only up to 2^53. Two
// sort examples: group 6 with sort id 0 gets "6", and a sort id of -1 becomes
// "18446744073709551615", which places it after the positive ones.
PropertyMap groupMap(const GroupEntry& g) {
  PropertyMap m;
  m["id"] = std::to_string(g.id);
  m["name"] = g.name;
  m["type"] = g.type;
  m["iconId"] = g.iconId;
  m["saveDb"] = g.saveDb == 1;
  // The sort id as the page orders by it: sign-extended, the group id standing in for 0.
  m["sortId"] = std::to_string(g.sortId == 0 ? g.id : static_cast<uint64_t>(static_cast<int64_t>(g.sortId)));
  m["nameMode"] = g.nameMode;
  m["neededModifyPower"] = g.neededModifyPower;
  m["neededMemberAddPower"] = g.neededMemberAddPower;
  m["neededMemberRemovePower"] = g.neededMemberRemovePower;
  return m;
}

// Channel group members are not kept: the store refuses them, which is expected and only worth a debug line.
template <class Call>
void notKept(std::string_view handler, Call&& call) {
  // Caught inside the withConnection callback, so the refusal never unwinds through
  // withConnection. Only std::logic_error and types derived from it are absorbed; any other
  // exception still propagates.
  try {
    call();
  } catch (const std::logic_error& e) {
    bridgeLogger()->debug("{}: channel group members are not kept ({})", handler, e.what());
  }
}

}  // namespace

// Stores one row and sends nothing; the page sees the group only after
// onServerGroupListFinishedEvent. A row for an unknown connection is dropped, as the result of
// withConnection is not looked at.
void Events::onServerGroupListEvent(uint64_t connectionId, uint64_t serverGroupId, std::string_view name, int32_t type,
                                    int32_t iconId, int32_t saveDb, int32_t sortId, int32_t nameMode,
                                    int32_t neededModifyPower, int32_t neededMemberAddPower,
                                    int32_t neededMemberRemovePower) {
  if (gateClosed()) return;
  const GroupEntry group = groupOf(serverGroupId, name, type, iconId, saveDb, sortId, nameMode, neededModifyPower,
                                   neededMemberAddPower, neededMemberRemovePower);
  withConnection("onServerGroupListEvent", connectionId,
                 [&](Connection& c) { c.getPermissionStore().setGroup(0, group); });
}

void Events::onChannelGroupListEvent(uint64_t connectionId, uint64_t channelGroupId, std::string_view name,
                                     int32_t type, int32_t iconId, int32_t saveDb, int32_t sortId, int32_t nameMode,
                                     int32_t neededModifyPower, int32_t neededMemberAddPower,
                                     int32_t neededMemberRemovePower) {
  if (gateClosed()) return;
  // Built before withConnection, so the copying of the name is not done inside the callback.
  const GroupEntry group = groupOf(channelGroupId, name, type, iconId, saveDb, sortId, nameMode, neededModifyPower,
                                   neededMemberAddPower, neededMemberRemovePower);
  withConnection("onChannelGroupListEvent", connectionId,
                 [&](Connection& c) { c.getPermissionStore().setGroup(1, group); });
}

void Events::onServerGroupListFinishedEvent(uint64_t connectionId) {
  if (gateClosed()) return;
  emitGroupInfo(connectionId, 0);
}

void Events::onChannelGroupListFinishedEvent(uint64_t connectionId) {
  if (gateClosed()) return;
  emitGroupInfo(connectionId, 1);
}

// Shared end of both group lists. A connection that cannot be found produces no event, while a
// known one with no groups still sends "groupInfo" with an empty "data" list.
void Events::emitGroupInfo(uint64_t connectionId, int32_t kind) {
  if (gateClosed()) return;
  PermissionStore::Groups groups;
  uint64_t recordId = 0;
  bool cut = false;
  // Published under the store's lock; built and sent after it, since the page's handlers may look the
  // connection up again.
  const bool found = withConnection(kind == 1 ? "onChannelGroupListFinishedEvent" : "onServerGroupListFinishedEvent",
                                    connectionId, [&](Connection& c) {
                                      PermissionStore& store = c.getPermissionStore();
                                      // Finishing publishes the gathered rows, so it has to run
                                      // before currentGroups reads them. Its result says whether
                                      // the list was cut and goes to the page as "truncated".
                                      cut = store.finishGroupList(kind);
                                      groups = store.currentGroups(kind);
                                      // The page gets the id held by the connection object, not
                                      // the event's argument.
                                      recordId = c.getConnectionId();
                                    });
  if (!found) return;
  std::vector<PropertyMap> data;
  data.reserve(groups.size());
  for (const auto& [id, group] : groups) data.push_back(groupMap(group));
  PropertyMap payload;
  payload["connectionId"] = recordId;
  payload["type"] = kind;
  payload["data"] = std::move(data);
  payload["truncated"] = cut;
  dispatchEvent("groupInfo", payload);
}

// Deliberately empty: the event changes no state and sends nothing, so it needs no gate check
// either.
void Events::onServerGroupsOfClientEvent(uint64_t, std::string_view, uint64_t, uint64_t) {}

// Unlike the group lists, each member is both stored and sent at once. The event goes out even if
// withConnection finds no connection, because the payload is built from the arguments alone.
void Events::onServerGroupClientListEvent(uint64_t connectionId, uint64_t serverGroupId, uint64_t clientDatabaseId,
                                          std::string_view clientName, std::string_view clientUniqueIdentifier) {
  if (gateClosed()) return;
  withConnection("onServerGroupClientListEvent", connectionId, [&](Connection& c) {
    c.getPermissionStore().addServerGroupClient(serverGroupId, clientDatabaseId, std::string(clientName),
                                                std::string(clientUniqueIdentifier));
  });
  PropertyMap payload;
  payload["connectionId"] = connectionId;
  payload["serverGroupId"] = std::to_string(serverGroupId);
  payload["databaseId"] = std::to_string(clientDatabaseId);
  payload["nickname"] = std::string(clientName);
  payload["uid"] = std::string(clientUniqueIdentifier);
  dispatchEvent("serverGroupClientList", payload);
}

// Offers the row to the store and sends the page nothing. The store's refusal ends in notKept as a
// debug line.
void Events::onChannelGroupClientListEvent(uint64_t connectionId, uint64_t channelId, uint64_t clientDatabaseId,
                                           uint64_t channelGroupId) {
  if (gateClosed()) return;
  withConnection("onChannelGroupClientListEvent", connectionId, [&](Connection& c) {
    notKept("onChannelGroupClientListEvent",
            [&] { c.getPermissionStore().addChannelGroupClient(channelId, clientDatabaseId, channelGroupId); });
  });
}

void Events::onChannelGroupClientListFinishedEvent(uint64_t connectionId) {
  if (gateClosed()) return;
  withConnection("onChannelGroupClientListFinishedEvent", connectionId, [&](Connection& c) {
    notKept("onChannelGroupClientListFinishedEvent", [&] { c.getPermissionStore().finishChannelGroupClientList(); });
  });
}

// Reports the change to the page and, when it concerns our own client, first drops that client's
// cached tokens.
void Events::onClientChannelGroupChangedEvent(uint64_t connectionId, uint64_t channelGroupId, uint64_t channelId,
                                              uint16_t clientId, uint16_t invokerId, std::string_view invokerName,
                                              std::string_view invokerUniqueIdentifier) {
  if (gateClosed()) return;
  PropertyMap payload;
  payload["connectionId"] = connectionId;
  payload["clientId"] = clientId;
  payload["channelId"] = std::to_string(channelId);
  payload["channelGroupId"] = std::to_string(channelGroupId);
  // "invoker" is present only when makeInvoker yields one, so readers of the event must cope with
  // its absence.
  if (auto invoker = makeInvoker(invokerId, invokerName, invokerUniqueIdentifier)) payload["invoker"] = std::move(*invoker);
  uint64_t inherited = 0;
  // A non-zero return means the query failed, and the group then counts as set in the channel
  // itself: for channel 12 the page gets "12". After a successful query the value is passed on as
  // it is, even if it is 0.
  if (vl3client_getClientVariableAsUInt64(connectionId, clientId, kClientChannelGroupInheritedChannelId, &inherited) != 0) {
    inherited = channelId;
  }
  payload["channelGroupInheritedChannelId"] = std::to_string(inherited);
  const auto [error, ownId] = getOwnClientId(connectionId);
  // ownId is meaningful only when error is 0, hence the order of the two tests.
  if (error == 0 && ownId == clientId) {
    // Done before the dispatch below, so a page handler that asks for a token in response does not
    // meet the old one.
    if (const auto cache = decentral::getTokenCache()) cache->invalidateClientTokens(connectionId, clientId);
  }
  dispatchEvent("clientChannelGroupChanged", payload);
}

}  // namespace com::velmora::client::ui::clientlib
