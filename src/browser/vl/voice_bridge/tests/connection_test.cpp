// The browser side's record of a connection: what a new record holds, and how the connection's status
// makes, keeps and destroys it in the binding's store.
#include "binding/vl_binding_browser_events.h"
#include "shell/tests/program_test_support.h"

#include <condition_variable>
#include <thread>

#include <nlohmann/json.hpp>

namespace com::velmora::client::ui {

// Reads what the record keeps private.
class ConnectionTestAccess {
 public:
  // The cached passwords sit behind the passwords pointer, so this also relies on a record having
  // that object from construction on. What has a public getter, such as the transfer count or the
  // whisper mode, is left to the tests themselves.
  static bool AllEmpty(const Connection& c) {
    return c.createdChannelIds.empty() && c.privilegeKeys.empty() && c.integrations.empty() && c.bans.empty() &&
           c.databaseClients.empty() && c.databaseClientsTotal == 0 && c.databaseSearchResults.empty() &&
           c.subscribedChannels.empty() && c.unsubscribedChannels.empty() && c.subscriptionMovedClients.empty() &&
           c.passwords->cached.empty() && c.temporaryPasswords.empty() && c.serverUniqueId.empty();
  }
  // True only while the record's own reference is the sole one; a second holder, such as a Ref_Ptr
  // taken in a test, makes it false.
  static bool Manager_Has_One_Reference(const Connection& c) { return c.filetransferManager->has_one_ref(); }
};

}  // namespace com::velmora::client::ui

namespace program_test {
namespace {

TEST(ConnectionRecord, ANewRecordIsEmptyWithWhisperMode2AndOneManagerReference) {
  Connection record(42);
  EXPECT_EQ(record.getConnectionId(), 42u);
  EXPECT_TRUE(ConnectionTestAccess::AllEmpty(record));
  PermissionStore& store = record.getPermissionStore();
  EXPECT_TRUE(store.currentGroups(0).empty() && store.currentGroups(1).empty() && store.neededPermissions().empty());
  EXPECT_TRUE(store.publishPermissionList().first.empty());
  // The loop runs to the store's own constant, so a kind added there is checked here without a
  // change.
  for (int kind = 0; kind < PermissionStore::kPermissionListKinds; ++kind) EXPECT_TRUE(store.permissionListTable(kind).empty());
  EXPECT_EQ(record.getActiveUiTransfers(), 0u);
  EXPECT_FALSE(record.isMutedOnLock());
  EXPECT_FALSE(record.isInitDone());
  // The library has no such connection: its whitelist calls fail (logged), the mode is stored anyway.
  EXPECT_EQ(record.getWhisperReceiveManager().getReceiveMode(), 2);
  // The getter hands out a plain reference and adds no count, so asking for the manager before or
  // after this check does not disturb it.
  EXPECT_TRUE(ConnectionTestAccess::Manager_Has_One_Reference(record));
  EXPECT_EQ(record.getFiletransferManager().getConnectionId(), 42u);
}

TEST(ConnectionRecord, TheManagerOutlivesTheRecordWhileItIsHeld) {
  // Declared outside the inner block so that it is still there once the record's destructor has
  // run.
  cef::Ref_Ptr<FiletransferManager> kept;
  {
    Connection record(5);
    // Storing the address in a Ref_Ptr adds a second reference beside the record's own. Without it
    // the manager would go with the record, and the checks below would read freed memory.
    kept = &record.getFiletransferManager();
  }
  EXPECT_TRUE(kept->isShuttingDown());
  // Two references while the record lived, one now: the record gave its own back, and only this
  // test's is left to free the manager.
  EXPECT_TRUE(kept->has_one_ref());
}

class ConnectionStatuses : public Client_Test {};

TEST_F(ConnectionStatuses, StatusOneMakesTheRecordAndStatusZeroDestroysIt) {
  auto& events = *binding();
  auto& store = binding()->GetConnectionStore();
  // A replayed status 1 makes none.
  events.onConnectStatusChanged(9, 1, 0, true);
  EXPECT_EQ(store.size(), 0u);
  events.onConnectStatusChanged(9, 1, 0, false);
  ASSERT_EQ(store.size(), 1u);
  // The 3 marks this very record. A new record reports 0 transfers, so a replacement made by the
  // second status 1 would show.
  store.with(9, [](Connection& r) { r.setActiveUiTransfers(3); });
  // A second status 1 keeps the first record with what it gathered.
  events.onConnectStatusChanged(9, 1, 0, false);
  uint64_t kept = 0;
  // The store reports whether it found the record. Since kept starts at 0, a callable that never
  // ran could not pass for the marker 3 either.
  EXPECT_TRUE(store.with(9, [&](Connection& r) { kept = r.getActiveUiTransfers(); }));
  EXPECT_EQ(kept, 3u);
  // Status 2 finishes the initialisation; status 0 destroys the record, from another thread too.
  events.onConnectStatusChanged(9, 2, 0, false);
  bool init_done = false;
  store.with(9, [&](Connection& r) { init_done = r.isInitDone(); });
  EXPECT_TRUE(init_done);
  std::thread([&] { events.onConnectStatusChanged(9, 0, 0, false); }).join();
  // The join only proves that the call returned. Polling the size lets the test hold as well when
  // the record is removed a little later.
  EXPECT_TRUE(wait([&] { return store.size() == 0; }));
  // A status 0 without a record erases and makes nothing.
  events.onConnectStatusChanged(77, 0, 0, false);
  EXPECT_EQ(store.size(), 0u);
}


// ---- the list buffers ----

using json = nlohmann::json;

// Goes through the same VariantType conversion to JSON that the expected texts describe, so number
// types and 64-bit ids written as strings are compared too. The order of list entries counts, that
// of object keys does not.
json pageForm(const std::vector<PropertyMap>& list) {
  json out;
  to_json(out, VariantType(list));
  return out;
}

TEST(ConnectionBuffers, ListsComeOutInPageFormAndTakesEmptyTheirBuffers) {
  Connection c(1);
  EXPECT_EQ(c.takePrivilegeKeyList().size(), 0u);
  // The group id is 2^64 - 1, the largest uint64_t. A JavaScript number is exact only up to 2^53,
  // so ids come out as decimal strings, while the creation time stays a number.
  c.addPrivilegeKey("key one", 1, 18446744073709551615ull, 5, 1600000000, "for admins");
  EXPECT_EQ(pageForm(c.takePrivilegeKeyList()),
            json::parse(R"([{"key":"key one","type":1,"groupId":"18446744073709551615","channelId":"5",)"
                        R"("created":1600000000,"description":"for admins"}])"));
  EXPECT_EQ(c.takePrivilegeKeyList().size(), 0u);

  // The second argument does not appear in the result. The info bytes come out as signed numbers:
  // 0x41 is 65, and 0xFF is 255 - 256 = -1.
  c.addIntegration(3, "ignored", std::string("\x41\xFF", 2));
  EXPECT_EQ(pageForm(c.buildIntegrationList()), json::parse(R"([{"type":3,"info":[65,-1]}])"));
  c.addIntegration(4, "", "");
  // Building copies without emptying: type 3 from before is still there beside type 4, which makes
  // two.
  EXPECT_EQ(c.buildIntegrationList().size(), 2u);
  // The list was finished: the next item starts a new one.
  c.finishIntegrationList();
  // Finishing alone removes nothing, so the finished list can still be read until the next add
  // replaces it.
  EXPECT_EQ(c.buildIntegrationList().size(), 2u);
  c.addIntegration(5, "", "B");
  EXPECT_EQ(pageForm(c.buildIntegrationList()), json::parse(R"([{"type":5,"info":[66]}])"));

  BanEntry ban{7, "10.0.0.1", "name", "uid", "vl-id", 100, 600, "creator", "cuid", "spam", 3, "last"};
  c.addBan(ban);
  const auto bans = c.takeBanList();
  EXPECT_EQ(pageForm(bans.first),
            json::parse(R"([{"id":7,"ip":"10.0.0.1","name":"name","uid":"uid","myvlId":"vl-id","created":100,)"
                        R"("duration":600,"creatorName":"creator","creatorUid":"cuid","reason":"spam",)"
                        R"("enforcedCount":3,"lastNickname":"last"}])"));
  EXPECT_FALSE(bans.second);
  EXPECT_TRUE(c.takeBanList().first.empty());   // taken: the next list starts empty
  c.addBan(ban);
  c.clearBans();
  EXPECT_TRUE(c.takeBanList().first.empty());

  c.addDatabaseClient(2, "u2", "two", 10, 20, 30, "desc", "::1");
  c.setDatabaseClientsTotal(99);
  // The total is the number that was set, not a count of the rows held: 99 beside a single row.
  const auto [total, clients] = c.buildDatabaseClientList();
  EXPECT_EQ(total, 99u);
  EXPECT_EQ(pageForm(clients), json::parse(R"([{"id":2,"uid":"u2","lastNickname":"two","created":10,)"
                                           R"("lastConnected":20,"totalConnections":30,"description":"desc","ip":"::1"}])"));
  c.clearDatabaseClients();
  EXPECT_TRUE(c.buildDatabaseClientList().second.empty());
  // Clearing drops the rows and leaves the total standing.
  EXPECT_EQ(c.buildDatabaseClientList().first, 99u);

  c.addDatabaseSearchResult(3, "u3", "three", 40, 50, "1.2.3.4");
  EXPECT_EQ(pageForm(c.buildDatabaseSearchResultList()),
            json::parse(R"([{"id":3,"uid":"u3","lastNickname":"three","lastConnected":40,"totalConnections":50,"ip":"1.2.3.4"}])"));
  c.clearDatabaseSearchResults();
  EXPECT_TRUE(c.buildDatabaseSearchResultList().empty());

  c.addTemporaryPassword("nick", "uid", 18446744073709551615ull, "desc", "pw", "cpw", 1, 2);
  EXPECT_EQ(pageForm(c.getTemporaryPasswordList()),
            json::parse(R"([{"creator_nickname":"nick","creator_uid":"uid","channel_id":"18446744073709551615",)"
                        R"("description":"desc","password":"pw","channel_pw":"cpw","start":1,"end":2}])"));
  // Reading this list does not empty it, unlike the take methods; only the clear below does.
  EXPECT_EQ(c.getTemporaryPasswordList().size(), 1u);
  c.clearTemporaryPasswords();
  EXPECT_TRUE(c.getTemporaryPasswordList().empty());

  c.addSubscribedChannel(5);
  c.addSubscriptionMovedClient(8);
  c.addUnsubscribedChannel(6);
  // One take returns the subscribed channels together with the moved clients. The unsubscribed
  // channel 6 lies in a buffer of its own and is still there afterwards.
  const auto subscribed = c.takeSubscribeResult();
  EXPECT_EQ(subscribed.channelIds, std::vector<uint64_t>{5});
  EXPECT_EQ(subscribed.movedClientIds, std::vector<uint16_t>{8});
  EXPECT_TRUE(c.takeSubscribeResult().channelIds.empty());
  EXPECT_EQ(c.takeUnsubscribedChannels(), std::vector<uint64_t>{6});
  EXPECT_TRUE(c.takeUnsubscribedChannels().empty());

  EXPECT_EQ(c.takeCreatedChannelId(), std::nullopt);
  c.addCreatedChannelId(11);
  c.addCreatedChannelId(12);
  // Ids come out one per call, oldest first, and nullopt marks the empty queue.
  EXPECT_EQ(c.takeCreatedChannelId(), 11u);
  EXPECT_EQ(c.takeCreatedChannelId(), 12u);
  EXPECT_EQ(c.takeCreatedChannelId(), std::nullopt);
}

// The callback thread fills while the UI thread clears and takes: every entry comes out exactly once.
TEST(ConnectionBuffers, FillingAndTakingOnTwoThreadsLosesAndRepeatsNothing) {
  Connection c(1);
  constexpr uint64_t kRounds = 10000;
  std::thread filler([&] {
    for (uint64_t i = 0; i < kRounds; ++i) {
      c.addSubscribedChannel(i);
      c.addCreatedChannelId(i);
      c.addPrivilegeKey(std::to_string(i), 0, i, 0, 0, "");
      c.addBan(BanEntry{i});
      c.setActiveUiTransfers(i);
      // The keys cycle through 0 to 15, so key 3 is written again every 16 rounds while the other
      // thread keeps removing it.
      c.setCachedPassword(i % 16, "pw");
    }
  });
  std::vector<uint64_t> subscribed, created, keys;
  // Runs on the test's thread only, in the loop and after the join, so the three vectors need no
  // lock. Bans, transfers and passwords are touched just to have both threads in them at once;
  // their contents are not compared.
  auto drain = [&] {
    for (uint64_t id : c.takeSubscribeResult().channelIds) subscribed.push_back(id);
    while (auto id = c.takeCreatedChannelId()) created.push_back(*id);
    for (const auto& key : c.takePrivilegeKeyList()) keys.push_back(std::stoull(std::get<std::string>(key.at("key"))));
    (void)c.takeBanList();
    c.clearBans();
    (void)c.getActiveUiTransfers();
    c.removeCachedPassword(3);
  };
  while (subscribed.size() < kRounds || created.size() < kRounds || keys.size() < kRounds) {
    drain();
    // A repeated id can push the count past 10000; leaving here lets the comparison below report
    // it.
    if (subscribed.size() > kRounds) break;
  }
  filler.join();
  // Nothing is added after the join, so this last pass picks up whatever the loop had not yet
  // taken, including a surplus entry.
  drain();
  std::vector<uint64_t> expected(kRounds);
  for (uint64_t i = 0; i < kRounds; ++i) expected[i] = i;
  // One thread adds 0, 1, 2 and so on, and the batches are appended as they are taken, so the
  // order must match as well as the contents.
  EXPECT_EQ(subscribed, expected);
  EXPECT_EQ(created, expected);
  EXPECT_EQ(keys, expected);
}

// A record erased while a handler on another thread uses it: the erasure waits for the handler, and the record
// is destroyed after the store's lock is released.
TEST(ConnectionBuffers, ARecordErasedWhileAHandlerUsesItIsDestroyedAfterTheHandler) {
  Safe_Connection_Store<Connection> store;
  store.insert(3, std::make_unique<Connection>(3));
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false, handlerDone = false;
  std::thread handler([&] {
    store.with(3, [&](Connection& c) {
      {
        std::unique_lock lock(m);
        inside = true;
        cv.notify_all();
        // Waiting gives up m but not the place inside the store's callable, so the record stays in
        // use for as long as release is false.
        cv.wait(lock, [&] { return release; });
      }
      c.addBan(BanEntry{1});
      EXPECT_EQ(c.takeBanList().first.size(), 1u);
      handlerDone = true;
    });
  });
  {
    std::unique_lock lock(m);
    // The eraser may start only once the handler is inside. If the erasure came first, the handler
    // would find no record and would never set inside.
    cv.wait(lock, [&] { return inside; });
  }
  // Started before release is set, so the erasure can meet a handler that is still using the
  // record.
  std::thread eraser([&] { EXPECT_TRUE(store.erase(3)); });
  {
    std::lock_guard lock(m);
    release = true;
    cv.notify_all();
  }
  handler.join();
  eraser.join();
  // A plain bool written by the handler thread; the join above is what makes reading it here well
  // defined.
  EXPECT_TRUE(handlerDone);
  EXPECT_EQ(store.size(), 0u);
}

TEST(SafeConnectionStore, ErasingIdZeroDestroysEveryRecord) {
  Safe_Connection_Store<Connection> store;
  EXPECT_TRUE(store.insert(1, std::make_unique<Connection>(1)));
  EXPECT_TRUE(store.insert(2, std::make_unique<Connection>(2)));
  // An id already present is refused and the first record stays, so the size is still 2.
  EXPECT_FALSE(store.insert(2, std::make_unique<Connection>(2)));
  EXPECT_EQ(store.size(), 2u);
  EXPECT_TRUE(store.erase(0));
  EXPECT_EQ(store.size(), 0u);
  // Erasing reports whether there was something to erase; id 1 went with the others.
  EXPECT_FALSE(store.erase(1));
}

}  // namespace
// Whatever a server sends, a buffer holds at most ListCap's entries and bytes; the list says it was cut, and
// the next one starts afresh.
TEST(ConnectionBuffers, ListsHoldABoundedNumberOfEntriesAndBytesAndSayWhenTheyWereCut) {
  Connection c(1);
  // The bound is inclusive, so this adds kMaxEntries + 1 bans, exactly one too many: that one is
  // dropped and the list is marked as cut.
  for (uint64_t i = 0; i <= com::velmora::client::ui::ListCap::kMaxEntries; ++i) c.addBan(BanEntry{i});
  auto bans = c.takeBanList();
  EXPECT_EQ(bans.first.size(), com::velmora::client::ui::ListCap::kMaxEntries);
  EXPECT_TRUE(bans.second);
  c.addBan(BanEntry{1});
  bans = c.takeBanList();
  EXPECT_EQ(bans.first.size(), 1u);
  EXPECT_FALSE(bans.second);

  const std::string reason(1 << 20, 'r');   // a megabyte a row: the bytes cut the list, not the count
  for (int i = 0; i < 20; ++i) c.addDatabaseClient(i, "u", "n", 0, 0, 0, reason, "ip");
  // Seven of the twenty rows stay, the other thirteen are refused.
  EXPECT_EQ(c.buildDatabaseClientList().second.size(), 7u);
  EXPECT_TRUE(c.databaseClientsCut());
  c.clearDatabaseClients();
  // Clearing resets the mark along with the rows.
  EXPECT_FALSE(c.databaseClientsCut());
  for (int i = 0; i < 20; ++i) c.addTemporaryPassword("n", "u", 1, reason, "pw", "", 0, 0);
  EXPECT_EQ(c.getTemporaryPasswordList().size(), 7u);
  EXPECT_TRUE(c.temporaryPasswordsCut());
  // The long text is the uid this time, so that field counts towards the bytes too. The seven
  // temporary passwords are still held, yet seven results fit: each list has its own allowance.
  for (int i = 0; i < 20; ++i) c.addDatabaseSearchResult(i, reason, "n", 0, 0, "ip");
  EXPECT_EQ(c.buildDatabaseSearchResultList().size(), 7u);
  EXPECT_TRUE(c.databaseSearchResultsCut());
  for (int i = 0; i < 20; ++i) c.addPrivilegeKey("k", 0, 1, 0, 0, reason);
  EXPECT_EQ(c.takePrivilegeKeyList().size(), 7u);
  for (int i = 0; i < 20; ++i) c.addIntegration(1, "", reason);
  EXPECT_EQ(c.buildIntegrationList().size(), 7u);
}

}  // namespace program_test
