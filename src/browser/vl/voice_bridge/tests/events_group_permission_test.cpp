// Group lists, permission lists, the permission catalogue and permission errors: the test voice server sends
// the notifications, the real voice library parses them into the bridge's handlers, and what reaches the
// connection's permission store and the page is compared. The store's own rules are checked directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "notification_exchange.h"
#include "log_capture.h"
#include "voice_bridge/permission_store.h"
#include "voice_bridge/token_cache.h"

namespace com::velmora::client::ui::clientlib {
namespace {

using nlohmann::json;
using testing::Bridge_Loopback_Test;
using testing::Log_Capture;
using Entries = PermissionStore::Entries;

// ---- the store ----

TEST(PermissionStore, GroupListsReplaceTheCurrentListWhenFinished) {
  // Rows given to setGroup() wait in a pending list per kind, 0 or 1. finishGroupList() swaps that
  // list in for the current one and leaves the pending list empty.
  PermissionStore store;
  store.setGroup(0, {6, "first"});
  // The same id within one list replaces the earlier row, so group 6 ends up as "second" with type
  // 2 and the list holds two groups, not three.
  store.setGroup(0, {6, "second", 2});
  store.setGroup(0, {7, "seven"});
  store.setGroup(1, {1, "channel group"});
  // An unknown kind is dropped silently here, while currentGroups(2) further down throws. Writing
  // and reading treat a bad kind differently.
  store.setGroup(2, {9, "ignored"});
  EXPECT_TRUE(store.currentGroups(0).empty());
  store.finishGroupList(0);
  // auto takes a copy, so groups[6], which would insert a missing key, cannot change the store.
  // The size check comes first for the same reason.
  auto groups = store.currentGroups(0);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[6].name, "second");
  EXPECT_EQ(groups[6].type, 2);
  EXPECT_TRUE(store.currentGroups(1).empty());
  // A list without group 7: it is gone.
  store.setGroup(0, {6, "again"});
  store.finishGroupList(0);
  EXPECT_EQ(store.currentGroups(0).size(), 1u);
  // The channel group row set at the start is still pending after two finishes of kind 0, so
  // finishing one kind must not touch the other.
  store.finishGroupList(1);
  EXPECT_EQ(store.currentGroups(1).size(), 1u);
  // No row was set since the last finish of kind 0, so an empty list is published and group 6
  // goes. This fails if finishing left the pending rows in place.
  store.finishGroupList(0);
  EXPECT_TRUE(store.currentGroups(0).empty());
  EXPECT_THROW(store.currentGroups(2), std::logic_error);
  EXPECT_THROW(store.addChannelGroupClient(1, 2, 3), std::logic_error);
  EXPECT_THROW(store.finishChannelGroupClientList(), std::logic_error);
}

TEST(PermissionStore, PermissionListsByTargetInArrivalOrder) {
  PermissionStore store;
  // The arguments are kind, first id, permission id, value, negated, skip and second id. The 99 is
  // discarded for kind 0, which is why taking the list with second id 0 finds the row.
  store.addPermissionEntry(0, 6, 5, 75, 0, 0, 99);  // the second id counts for kind 4 only
  // The same permission id again is a separate row: both values stay, in the order they came. A
  // map keyed by permission id would lose one of them.
  store.addPermissionEntry(0, 6, 5, 20, 1, 0, 0);
  EXPECT_EQ(store.takePermissionList(0, 6, 0), (Entries{{5, 75, false, false}, {5, 20, true, false}}));
  // Taking a list removes it, so a second take returns an empty list and does not throw.
  EXPECT_TRUE(store.takePermissionList(0, 6, 0).empty());
  // A finished list without rows exists, empty; taking it leaves no key.
  store.touchPermissionList(2, 3, 0);
  // touchPermissionList() creates the key even when no row came, which lets a finished empty list
  // be told from one that never arrived.
  EXPECT_EQ(store.permissionListTable(2).size(), 1u);
  EXPECT_TRUE(store.takePermissionList(2, 3, 0).empty());
  EXPECT_TRUE(store.permissionListTable(2).empty());
  // Clients 10 and 11 of channel 3 stay apart.
  store.addPermissionEntry(4, 3, 1, 1, 0, 0, 10);
  // The flags arrive as integers and any nonzero value counts as set: the 7 is read back as true.
  store.addPermissionEntry(4, 3, 2, 2, 0, 7, 11);
  EXPECT_EQ(store.takePermissionList(4, 3, 10), (Entries{{1, 1, false, false}}));
  EXPECT_EQ(store.takePermissionList(4, 3, 11), (Entries{{2, 2, false, true}}));
  // A finished list nobody took: the next request's first row starts a new list.
  store.addPermissionEntry(1, 8, 1, 1, 0, 0, 0);
  store.touchPermissionList(1, 8, 0);
  // The touch above marked the list finished, so this row first discards {1, 1}. The row after it
  // is appended, because the new list is open again, which leaves {2, 2} and {3, 3}.
  store.addPermissionEntry(1, 8, 2, 2, 0, 0, 0);
  store.addPermissionEntry(1, 8, 3, 3, 0, 0, 0);
  EXPECT_EQ(store.takePermissionList(1, 8, 0), (Entries{{2, 2, false, false}, {3, 3, false, false}}));
  // Kinds run from 0 to 4. Both 5 and -1 have to throw from each of these entry points, and the
  // loop compares the message text too, which EXPECT_THROW alone would not do.
  for (auto call : std::vector<std::function<void()>>{[&] { store.addPermissionEntry(5, 1, 1, 1, 0, 0, 0); },
                                                      [&] { store.touchPermissionList(5, 1, 0); },
                                                      [&] { store.takePermissionList(5, 1, 0); },
                                                      [&] { store.permissionListTable(5); },
                                                      [&] { store.takePermissionList(-1, 1, 0); }}) {
    try {
      call();
      // Reached only when the call returned normally. Without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "The method or operation is not implemented.");
    }
  }
}

TEST(PermissionStore, TheCatalogueChangesOnlyWhenPublished) {
  PermissionStore store;
  store.addPermissionInfo(1, "a", "x");
  // The first row for an id wins here, the reverse of setGroup(): id 1 stays "a" with description
  // "x", and "b" is lost.
  store.addPermissionInfo(1, "b", "y");
  store.addGroupEndId(10);
  // The rows are only staged so far, so the name lookup must still miss. A miss is reported as
  // false with id 0.
  EXPECT_EQ(store.findPermissionId("a"), std::make_pair(false, 0u));
  // Publishing makes the staged rows the ones findPermissionId() searches, hands them back with
  // the group end ids, and leaves nothing staged.
  const auto [catalogue, ends] = store.publishPermissionList();
  ASSERT_EQ(catalogue.size(), 1u);
  EXPECT_EQ(catalogue.at(1).name, "a");
  EXPECT_EQ(catalogue.at(1).description, "x");
  EXPECT_EQ(ends, std::vector<int32_t>{10});
  EXPECT_EQ(store.findPermissionId("a"), std::make_pair(true, 1u));
  EXPECT_EQ(store.findPermissionId("A"), std::make_pair(false, 0u));
  // The name is compared over its full length: "a" followed by a zero byte has two characters and
  // must not match "a", as a C string comparison would let it.
  EXPECT_EQ(store.findPermissionId(std::string("a\0", 2)), std::make_pair(false, 0u));
  // Publishing with nothing staged replaces the catalogue with an empty one, so the lookup of "a"
  // that worked a moment ago now misses.
  EXPECT_TRUE(store.publishPermissionList().first.empty());
  EXPECT_EQ(store.findPermissionId("a"), std::make_pair(false, 0u));
  store.setNeededPermission(4, 1);
  // Needed permissions need no publishing step, and the last value for an id wins.
  store.setNeededPermission(4, 2);
  EXPECT_EQ(store.neededPermissions(), (std::unordered_map<uint32_t, int32_t>{{4, 2}}));
}

// ---- through the library ----

class Group_Permission_Events : public testing::Notification_Exchange {};

// Builds one row of a group list notification. The name goes in as it is, so the caller must
// escape it for the protocol, with \s for a space. Rows are joined with "|" by the caller.
std::string groupRow(const char* idKey, uint64_t id, const std::string& name, int type, int sortId, int saveDb) {
  return std::string(idKey) + "=" + std::to_string(id) + " name=" + name + " type=" + std::to_string(type) +
         " iconid=300 savedb=" + std::to_string(saveDb) + " sortid=" + std::to_string(sortId) +
         " namemode=1 n_modifyp=75 n_member_addp=50 n_member_removep=40";
}

// Covers the conversions on the way to the page. Two rows with id 6 leave only "Second", and
// savedb=5 becomes true. A sort id of 0 arrives as the group's own id ("6"), while -1 arrives as
// 18446744073709551615. Ids are strings, which keeps the largest 64-bit value exact.
TEST_F(Group_Permission_Events, GroupListsReachThePageAsGroupInfoWhenFinished) {
  const auto seen = pageEvents(exchange({
      "notifyservergrouplist " + groupRow("sgid", 6, "First", 1, 0, 0) + "|" + groupRow("sgid", 6, "Second", 2, 0, 5),
      "notifychannelgrouplist " + groupRow("cgid", 9, "Channel\\sAdmin", 1, -1, 1),
      "notifyservergrouplist " + groupRow("sgid", 18446744073709551615ull, "Top", 1, 0, 0),
  }));
  const json expected = json::parse(R"([
    {"event":"groupInfo","payload":{"connectionId":0,"type":0,"data":[
      {"id":"6","name":"Second","type":2,"iconId":300,"saveDb":true,"sortId":"6","nameMode":1,
       "neededModifyPower":75,"neededMemberAddPower":50,"neededMemberRemovePower":40}],"truncated":false}},
    {"event":"groupInfo","payload":{"connectionId":0,"type":1,"data":[
      {"id":"9","name":"Channel Admin","type":1,"iconId":300,"saveDb":true,"sortId":"18446744073709551615","nameMode":1,
       "neededModifyPower":75,"neededMemberAddPower":50,"neededMemberRemovePower":40}],"truncated":false}},
    {"event":"groupInfo","payload":{"connectionId":0,"type":0,"data":[
      {"id":"18446744073709551615","name":"Top","type":1,"iconId":300,"saveDb":false,"sortId":"18446744073709551615",
       "nameMode":1,"neededModifyPower":75,"neededMemberAddPower":50,"neededMemberRemovePower":40}],"truncated":false}}])");
  json withId = expected;
  // The expected text was written with connection id 0, because the real id is known only at run
  // time. It is filled in before comparing.
  for (auto& e : withId) e["payload"]["connectionId"] = id;
  EXPECT_EQ(json(seen), withId);
  // Two server group lists were sent, yet one group remains: the second list replaced the first,
  // so group 6 is gone from the store as well.
  withStore([](PermissionStore& store) {
    EXPECT_EQ(store.currentGroups(0).size(), 1u);
    EXPECT_EQ(store.currentGroups(1).size(), 1u);
  });
  // An empty channel group list publishes nothing, and says so.
  const auto empty = pageEvents(exchange({"notifychannelgrouplist"}));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0]["payload"], json({{"connectionId", id}, {"type", 1}, {"data", json::array()}, {"truncated", false}}));
  // Group 9 was current until now, so this shows that the empty list cleared the store and did not
  // merely send an empty event.
  withStore([](PermissionStore& store) { EXPECT_TRUE(store.currentGroups(1).empty()); });
}

TEST_F(Group_Permission_Events, MembersAndChannelGroupChanges) {
  Log_Capture log;
  // The second server group row leaves out sgid, nickname and unique identifier. It still belongs
  // to group 6, since the id carries over from the first row, while the two missing texts arrive
  // empty.
  const auto seen = pageEvents(exchange({
      "notifyservergroupclientlist sgid=6 cldbid=10 client_nickname=Ten client_unique_identifier=uid10=|cldbid=11",
      "notifychannelgroupclientlist cid=3 cldbid=10 cgid=5",
  }));
  // Exactly two events, both from the server group list. The channel group member list reaches the
  // page in no form and leaves only the debug line checked next.
  EXPECT_EQ(json(seen), json::parse(R"([
    {"event":"serverGroupClientList","payload":{"connectionId":)" + std::to_string(id) +
                                    R"(,"serverGroupId":"6","databaseId":"10","nickname":"Ten","uid":"uid10="}},
    {"event":"serverGroupClientList","payload":{"connectionId":)" + std::to_string(id) +
                                    R"(,"serverGroupId":"6","databaseId":"11","nickname":"","uid":""}}])"));
  bool debugLine = false;
  // rfind() with position 0 matches only at the start of the line, so the rest of the debug text
  // may vary.
  for (const auto& line : log.lines()) debugLine |= line.rfind("debug onChannelGroupClientListEvent:", 0) == 0;
  EXPECT_TRUE(debugLine);
  // A member entry of a connection the store does not know: logged, still sent.
  events.connections.erase(id);
  const auto unknown = pageEvents(exchange({"notifyservergroupclientlist sgid=7 cldbid=12"}));
  EXPECT_EQ(unknown.size(), 1u);
  bool errorLine = false;
  for (const auto& line : log.lines()) {
    errorLine |= line == "error onServerGroupClientListEvent: Didn't find connection for id " + std::to_string(id);
  }
  EXPECT_TRUE(errorLine);
}

// A token cache that notes which clients' tokens were dropped.
class Recording_Invalidations : public decentral::TokenCache {
 public:
  // Answers at once with 1538 and an empty token, so a caller waiting on the callback is not left
  // hanging.
  void request_download_token(uint64_t, uint64_t, const std::string&, bool, bool, TokenCallback callback) override {
    callback(1538, "");
  }
  void reportRequestError(uint64_t, uint64_t, int32_t, int32_t) override {}
  void invalidateClientTokens(uint64_t connectionId, uint16_t clientId) override {
    std::lock_guard lock(mutex);
    dropped.push_back({connectionId, clientId});
  }
  json taken() {
    std::lock_guard lock(mutex);
    // Hands over the record and resets it under the same lock, so a drop noted meanwhile is
    // neither lost nor reported twice.
    return std::exchange(dropped, json::array());
  }

 private:
  std::mutex mutex;
  json dropped = json::array();
};

TEST_F(Group_Permission_Events, AChannelGroupChangeOfTheOwnClientDropsItsTokens) {
  auto cache = std::make_shared<Recording_Invalidations>();
  // The cache is installed globally, not per connection, so the test has to take it out again at
  // the end or later tests would report their drops to it.
  decentral::setTokenCache(cache);
  uint16_t own = 0;
  // The notification below must name this client by its real id, since the drop depends on the
  // changed client being the own one.
  ASSERT_EQ(vl3client_getOwnClientID(id, &own), 0u);
  // Another client in channel 1, then both change their channel group.
  const auto seen = pageEvents(exchange({
      "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=40 client_nickname=Other client_unique_identifier=other=",
      "notifyclientchannelgroupchanged invokerid=0 invokername=Server cgid=5 cid=1 clid=40",
      "notifyclientchannelgroupchanged invokerid=2 invokername=Admin invokeruid=adm= cgid=6 cid=1 clid=" +
          std::to_string(own) + " cgi=1",
  }));
  // Client 40 entering the view can produce events of its own, so only the channel group changes
  // are kept.
  std::vector<json> changes;
  for (const auto& e : seen) {
    if (e["event"] == "clientChannelGroupChanged") changes.push_back(e["payload"]);
  }
  ASSERT_EQ(changes.size(), 2u);
  // An invoker id of 0 leaves the invoker out of the payload altogether, and the missing cgi field
  // is reported as inherited channel "0".
  EXPECT_EQ(changes[0], json({{"connectionId", id}, {"clientId", 40}, {"channelId", "1"}, {"channelGroupId", "5"},
                              {"channelGroupInheritedChannelId", "0"}}));
  EXPECT_EQ(changes[1], json({{"connectionId", id}, {"clientId", own}, {"channelId", "1"}, {"channelGroupId", "6"},
                              {"invoker", {{"id", 2}, {"nickname", "Admin"}, {"uid", "adm="}}},
                              {"channelGroupInheritedChannelId", "1"}}));
  // Both clients changed their group, but there is only one drop: the change of client 40 must
  // leave the cache alone.
  EXPECT_EQ(cache->taken(), json::array({json::array({id, own})}));
  decentral::setTokenCache(nullptr);
}

TEST_F(Group_Permission_Events, PermissionListsAreGatheredForTheirRequestAndNeverSent) {
  // Requests wait for every list but the second client's in channel 3: that one the server sends unasked.
  for (const auto& [kind, first, second] : std::vector<std::tuple<int32_t, uint64_t, uint64_t>>{
           {0, 6, 0}, {2, 3, 0}, {4, 3, 10}, {3, 10, 0}, {1, 4, 0}}) {
    // The callback does nothing. What counts is that its return code, built from connection, kind
    // and both ids, is registered: the handlers gather rows only for a list somebody waits for.
    events.returnCodes.add([](uint32_t, std::string, PropertyMap) {}, permissionListRequestCode(id, kind, first, second));
  }
  const auto records = exchange({
      "notifyservergrouppermlist sgid=6 permid=5 permvalue=75 permnegated=0 permskip=0"
      "|permid=5 permvalue=20 permnegated=1 permskip=0",
      "notifychannelpermlist cid=3",
      "notifychannelclientpermlist cid=3 cldbid=10 permid=1 permvalue=1 permnegated=0 permskip=0",
      "notifychannelclientpermlist cid=3 cldbid=11 permid=2 permvalue=2 permnegated=0 permskip=1",
      "notifyclientpermlist cldbid=10 permid=7 permvalue=7 permnegated=0 permskip=0",
      "notifychannelgrouppermlist cgid=4 permid=8 permvalue=8 permnegated=0 permskip=0",
  });
  EXPECT_TRUE(pageEvents(records).empty());
  withStore([](PermissionStore& store) {
    EXPECT_EQ(store.takePermissionList(0, 6, 0), (Entries{{5, 75, false, false}, {5, 20, true, false}}));
    // The channel list came without rows but was requested, so its key must exist. The take that
    // follows would return an empty list either way and could not show this.
    EXPECT_EQ(store.permissionListTable(2).count({3, 0}), 1u);
    EXPECT_TRUE(store.takePermissionList(2, 3, 0).empty());
    EXPECT_EQ(store.takePermissionList(4, 3, 10), (Entries{{1, 1, false, false}}));
    EXPECT_EQ(store.permissionListTable(4).count({3, 11}), 0u);   // nobody asked: not gathered
    EXPECT_EQ(store.takePermissionList(3, 10, 0), (Entries{{7, 7, false, false}}));
    EXPECT_EQ(store.takePermissionList(1, 4, 0), (Entries{{8, 8, false, false}}));
  });
  // The gate closed: nothing is gathered.
  events.windowsGone = true;
  // The handlers are called directly through the callback record here, without a round trip
  // through the server.
  record.rare.onServerGroupPermListEvent(id, 6, 5, 75, 0, 0);
  record.rare.onServerGroupListEvent(id, 6, "six", 1, 0, 0, 0, 0, 0, 0, 0);
  record.rare.onServerGroupListFinishedEvent(id);
  events.windowsGone = false;
  withStore([](PermissionStore& store) { EXPECT_TRUE(store.currentGroups(0).empty()); });
  withStore([](PermissionStore& store) { EXPECT_TRUE(store.permissionListTable(0).empty()); });
}

TEST_F(Group_Permission_Events, TheCatalogueIsSentAndStoredOnce) {
  std::string catalogue = "notifypermissionlist ";
  // Gives 26 rows with the end ids 10, 20 up to 260. Only the first row goes without a leading
  // "|".
  for (int i = 0; i < 26; ++i) catalogue += (i ? "|" : "") + std::string("group_id_end=") + std::to_string(10 * (i + 1));
  // The rows carry no permission id. Ids follow from the position among the permission rows: the
  // first becomes 1 and the second 2, and the group end rows are not counted.
  catalogue += "|permname=b_serverinstance_help_view permdesc=Retrieve\\sinformation|permname=i_channel_join permdesc=";
  const auto records = exchange({catalogue});
  std::vector<json> stored, sent;
  for (const auto& r : records) {
    // A record holds either a sink call or a page event, so value() with a default is used. The
    // const record would not tolerate operator[] on a missing key.
    if (r.value("sink", "") == "storeGroupPermissionLists") stored.push_back(r["args"]);
    if (r.value("event", "") == "permissionList") sent.push_back(r["payload"]);
  }
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(sent.size(), 1u);
  // Each permission and, beside it, the power needed to modify it (bit 0x8000).
  std::vector<json> rows = sent[0]["data"];
  // The order of the rows in the event is not fixed, so they are sorted by id for the comparison.
  // This sorts a copy; the text check below needs the event's own order.
  std::sort(rows.begin(), rows.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
  // The companion id is the permission id with 0x8000 set, so 2 gives 32770. Its name replaces the
  // leading "b_" or "i_" with "i_needed_modify_power_", and its description is empty.
  EXPECT_EQ(json(rows), json::parse(R"([
    {"id":1,"name":"b_serverinstance_help_view","description":"Retrieve information"},
    {"id":2,"name":"i_channel_join","description":""},
    {"id":32769,"name":"i_needed_modify_power_serverinstance_help_view","description":""},
    {"id":32770,"name":"i_needed_modify_power_channel_join","description":""}])"));
  std::vector<int> ends;
  for (int i = 0; i < 26; ++i) ends.push_back(10 * (i + 1));
  EXPECT_EQ(sent[0]["groupEndIds"], json(ends));
  EXPECT_EQ(sent[0]["connectionId"], id);
  // The stored text holds the same rows, "id:name:description:" each, in the event's order.
  std::string text;
  for (const auto& row : sent[0]["data"]) {
    // An empty description still gets its colon, so permission 2 is stored as
    // "2:i_channel_join::".
    text += std::to_string(row["id"].get<uint32_t>()) + ":" + row["name"].get<std::string>() + ":" +
            row["description"].get<std::string>() + ":";
  }
  EXPECT_EQ(stored[0], json({id, text, ends}));
  withStore([](PermissionStore& store) {
    EXPECT_EQ(store.findPermissionId("i_channel_join"), std::make_pair(true, 2u));
  });
}

TEST_F(Group_Permission_Events, PermissionErrorsCompleteTheirRequestAndReachThePageUnlessTheyAreQuotaOnes) {
  json completions = json::array();
  std::mutex lock;
  for (const char* code : {"rc-perm", "quota_upload"}) {
    // The code is copied into each callback because the loop variable is gone by the time the
    // callback runs. The other captures are references to locals that outlive the exchange.
    events.returnCodes.add(
        [&, code = std::string(code)](uint32_t error, std::string message, PropertyMap result) {
          std::lock_guard guard(lock);
          completions.push_back({code, error, message, result});
        },
        code);
  }
  // Three cases: a waiting request, a waiting quota request, and an error without a return code.
  // The first two complete their requests; the first and the third reach the page, the third with
  // an empty return code.
  const auto seen = pageEvents(exchange({
      "error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=71 return_code=rc-perm",
      "error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=72 return_code=quota_upload",
      "error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=73",
  }));
  const std::string prefix = R"({"event":"permissionError","payload":{"connectionId":)" + std::to_string(id);
  EXPECT_EQ(json(seen), json::parse("[" + prefix +
                                    R"(,"message":"insufficient client permissions","error":2568,"returnCode":"rc-perm","permissionId":71}},)" +
                                    prefix +
                                    R"(,"message":"insufficient client permissions","error":2568,"returnCode":"","permissionId":73}}])"));
  std::lock_guard guard(lock);
  // The order of completion is not part of the check. Sorting compares the code first, which puts
  // "quota_upload" ahead of "rc-perm".
  std::sort(completions.begin(), completions.end());
  EXPECT_EQ(completions, json::parse(R"([
    ["quota_upload", 2568, "insufficient client permissions", {"permissionId": 72}],
    ["rc-perm", 2568, "insufficient client permissions", {"permissionId": 71}]])"));
}

class Permission_Error_While_Connecting : public Bridge_Loopback_Test {};

TEST_F(Permission_Error_While_Connecting, EndsTheAttemptWithoutAnEvent) {
  // The server holds back its initserver answer, so the attempt stays unfinished and the error
  // below arrives in the middle of it.
  auto server = startServer({{"initserver", false}});
  const uint64_t id = connect(*server, 0);
  ASSERT_TRUE(client_test::eventually([&] { return status(id) == 1 && server->events("clientinit").size() == 1; }));
  // Marks where the records of the connecting phase end. Status changes from before the error must
  // not satisfy the wait or enter the checks.
  const size_t before = events.records().size();
  ASSERT_TRUE(server->request(
      {{"cmd", "send"}, {"text", "error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=9"}}));
  ASSERT_TRUE(events.waitFor([&](const std::vector<json>& records) {
    for (size_t i = before; i < records.size(); ++i) {
      if (records[i].value("sink", "") == "onConnectStatusChanged") return true;
    }
    return false;
  }));
  const auto all = events.records();
  for (size_t i = before; i < all.size(); ++i) {
    EXPECT_NE(all[i].value("event", ""), "permissionError");
    if (all[i].value("sink", "") == "onConnectStatusChanged") {
      // Each status change after the error must report status 0 with the permission error's own
      // code, 2568, as its reason.
      EXPECT_EQ(all[i]["args"], json({id, 0, 2568}));
    }
  }
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
