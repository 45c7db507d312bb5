// The browser side's record of a connection: what a new record holds, and how the connection's status
// makes, keeps and destroys it in the binding's store.
#include "binding/vl_binding_browser_events.h"
#include "shell/tests/program_test_support.h"

namespace com::velmora::client::ui {

// Reads what the record keeps private.
class ConnectionTestAccess {
 public:
  static bool AllEmpty(const Connection& c) {
    return c.createdChannelIds.empty() && c.privilegeKeys.empty() && c.integrations.empty() && c.bans.empty() &&
           c.databaseClients.empty() && c.databaseClientsTotal == 0 && c.databaseSearchResults.empty() &&
           c.subscribed.channelIds.empty() && c.unsubscribedChannels.empty() && c.subscribed.movedClientIds.empty() &&
           c.cachedPasswords.empty() && c.temporaryPasswords.empty() && c.serverUniqueId.empty();
  }
  static const PermissionStore& Store(const Connection& c) { return c.permissionStore; }
  static bool Manager_Has_One_Reference(const Connection& c) { return c.filetransferManager->has_one_ref(); }
};

}  // namespace com::velmora::client::ui

namespace program_test {
namespace {

TEST(ConnectionRecord, ANewRecordIsEmptyWithWhisperMode2AndOneManagerReference) {
  Connection record(42);
  EXPECT_EQ(record.getConnectionId(), 42u);
  EXPECT_TRUE(ConnectionTestAccess::AllEmpty(record));
  const PermissionStore& store = ConnectionTestAccess::Store(record);
  EXPECT_TRUE(store.serverGroups.empty() && store.pendingChannelGroups.empty() && store.permissions.empty() &&
              store.groupEndIds.empty() && store.neededPermissions.empty());
  for (const auto& slot : store.permissionLists) {
    ASSERT_EQ(slot.index(), 0u);
    EXPECT_TRUE(std::get<0>(slot).empty());
  }
  EXPECT_EQ(record.getActiveUiTransfers(), 0u);
  EXPECT_FALSE(record.isMutedOnLock());
  EXPECT_FALSE(record.isInitDone());
  // The library has no such connection: its whitelist calls fail (logged), the mode is stored anyway.
  EXPECT_EQ(record.getWhisperReceiveManager().getReceiveMode(), 2);
  EXPECT_TRUE(ConnectionTestAccess::Manager_Has_One_Reference(record));
  EXPECT_EQ(record.getFiletransferManager().getConnectionId(), 42u);
}

TEST(ConnectionRecord, TheManagerOutlivesTheRecordWhileItIsHeld) {
  cef::Ref_Ptr<FiletransferManager> kept;
  {
    Connection record(5);
    kept = &record.getFiletransferManager();
  }
  EXPECT_TRUE(kept->isShuttingDown());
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
  store.with(9, [](Connection& r) { r.setActiveUiTransfers(3); });
  // A second status 1 keeps the first record with what it gathered.
  events.onConnectStatusChanged(9, 1, 0, false);
  uint64_t kept = 0;
  EXPECT_TRUE(store.with(9, [&](Connection& r) { kept = r.getActiveUiTransfers(); }));
  EXPECT_EQ(kept, 3u);
  // Status 2 finishes the initialisation; status 0 destroys the record, from another thread too.
  events.onConnectStatusChanged(9, 2, 0, false);
  bool init_done = false;
  store.with(9, [&](Connection& r) { init_done = r.isInitDone(); });
  EXPECT_TRUE(init_done);
  std::thread([&] { events.onConnectStatusChanged(9, 0, 0, false); }).join();
  EXPECT_TRUE(wait([&] { return store.size() == 0; }));
  // A status 0 without a record erases and makes nothing.
  events.onConnectStatusChanged(77, 0, 0, false);
  EXPECT_EQ(store.size(), 0u);
}

TEST(SafeConnectionStore, ErasingIdZeroDestroysEveryRecord) {
  Safe_Connection_Store<Connection> store;
  EXPECT_TRUE(store.insert(1, std::make_unique<Connection>(1)));
  EXPECT_TRUE(store.insert(2, std::make_unique<Connection>(2)));
  EXPECT_FALSE(store.insert(2, std::make_unique<Connection>(2)));
  EXPECT_EQ(store.size(), 2u);
  EXPECT_TRUE(store.erase(0));
  EXPECT_EQ(store.size(), 0u);
  EXPECT_FALSE(store.erase(1));
}

}  // namespace
}  // namespace program_test
