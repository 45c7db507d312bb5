// The process's store of HTTPS transfer objects: one object per server and domain, none for what cannot make
// one (and nothing kept, so the next call tries again), the limits for old and new objects, the active-transfer
// question and the store's clearing while holders keep their objects.
#include "decentral/decentral_filetransfer.h"
#include "decentral/filetransfer_store.h"
#include "decentral/tests/decentral_test_support.h"
#include "decentral/well_known_cache.h"

namespace decentral_test {
namespace {

const std::string kUid = "A0123456789abcdefghijklmnop=";  // 28 characters, as a server's identifier
const std::string kOtherUid = "B0123456789abcdefghijklmnop=";

class Store : public Transfer_Fixture {
 protected:
  void SetUp() override {
    Transfer_Fixture::SetUp();
    ASSERT_EQ(kUid.size(), 28u);
    // No HTTP client: no document ever arrives, so downloads wait in the queues.
    wellKnown = std::make_shared<dc::WellKnownCache>(nullptr, logger);
    store = std::make_unique<dc::FiletransferStore_Impl>(io.GetIoContext(), logger, [this] { return provided; });
    provided = wellKnown;
  }

  std::shared_ptr<dc::WellKnownCache> wellKnown;
  std::shared_ptr<dc::WellKnownCache> provided;
  std::unique_ptr<dc::FiletransferStore_Impl> store;
};

TEST_F(Store, OneObjectServesEachServerAndDomain) {
  const auto first = store->get_or_create(kUid, "example.org");
  ASSERT_TRUE(first);
  EXPECT_EQ(store->get_or_create(kUid, "example.org"), first);
  EXPECT_NE(store->get_or_create(kUid, "other.example"), first);
  EXPECT_NE(store->get_or_create(kOtherUid, "example.org"), first);
  EXPECT_EQ(store->size(), 3u);
  // Connections the library does not know have no server to ask.
  EXPECT_FALSE(store->get_for_connection(4242));
}

TEST_F(Store, WhatCannotMakeAnObjectKeepsNothing) {
  EXPECT_FALSE(store->get_or_create("", "example.org"));
  EXPECT_FALSE(store->get_or_create(kUid, ""));
  EXPECT_FALSE(store->get_or_create("abc", "example.org"));
  EXPECT_FALSE(store->get_or_create("abc", "example.org"));
  const auto lines = sink->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "error Invalid server uid specified: abc"), 2);
  provided.reset();
  EXPECT_FALSE(store->get_or_create(kUid, "example.org"));
  EXPECT_EQ(store->size(), 0u);
  provided = wellKnown;
  EXPECT_TRUE(store->get_or_create(kUid, "example.org"));
}

TEST_F(Store, LimitsReachOldAndNewObjectsAndClearingKeepsHoldersObjects) {
  const auto old = store->get_or_create(kUid, "example.org");
  store->set_speed_limits(100, 0);
  EXPECT_EQ(old->speed_limits(), std::make_pair(uint64_t(5760), uint64_t(0)));
  EXPECT_EQ(store->get_or_create(kOtherUid, "example.org")->speed_limits(), std::make_pair(uint64_t(5760), uint64_t(0)));

  Result_Box waiting;
  old->download_file("token", "files", (local.path() / "f").string(), "f", 0, waiting.handler(), nullptr);
  EXPECT_TRUE(store->hasActiveTransfers(false));
  EXPECT_TRUE(store->hasActiveTransfers(true));
  Result_Box avatar;
  auto other = store->get_or_create(kOtherUid, "example.org");
  other->download_file("token", std::string(dc::kAvatarChannel), (local.path() / "a").string(), "0a", 0,
                       avatar.handler(), nullptr);
  EXPECT_TRUE(old->cancel("files", "f", false));
  EXPECT_EQ(waiting.code(), 2066u);
  EXPECT_FALSE(old->has_transfers(false));
  EXPECT_TRUE(store->hasActiveTransfers(false));
  EXPECT_FALSE(store->hasActiveTransfers(true)) << "an avatar's download is no transfer to wait for";

  store->clear();
  EXPECT_EQ(store->size(), 0u);
  EXPECT_FALSE(store->hasActiveTransfers(false));
  const auto fresh = store->get_or_create(kUid, "example.org");
  EXPECT_NE(fresh, old);
  EXPECT_EQ(old->server_id(), fresh->server_id());
  other.reset();
  EXPECT_EQ(avatar.code(), 2066u) << "the last holder's end answers what waited";
}

// Domains come from what peers name (attachment ids among them): the store keeps at most 64 objects. A new one
// takes the place of one nobody holds and that moves nothing; with every one in use none is made.
TEST_F(Store, AtMost64ObjectsAreKeptAndOnlyIdleOnesMakeRoom) {
  const size_t most = dc::FiletransferStore_Impl::kMaxTransferObjects;
  ASSERT_EQ(most, 64u);
  std::vector<std::shared_ptr<dc::DecentralFiletransfer_Impl>> held;
  for (size_t i = 0; i < most; ++i) {
    held.push_back(store->get_or_create(kUid, "d" + std::to_string(i) + ".example"));
    ASSERT_TRUE(held.back());
  }
  EXPECT_FALSE(store->get_or_create(kUid, "one-more.example"));
  EXPECT_TRUE(sink->has("warning No file transfer for one-more.example: 64 servers' transfers are in use"));
  EXPECT_EQ(store->get_or_create(kUid, "d7.example"), held[7]) << "a kept one is still handed out";
  // One let go while it waits to download stays: it has a transfer.
  Result_Box waiting;
  held[3]->download_file("token", "files", (local.path() / "w").string(), "w", 0, waiting.handler(), nullptr);
  held[3].reset();
  EXPECT_FALSE(store->get_or_create(kUid, "one-more.example"));
  // One let go with nothing to move makes room.
  held[5].reset();
  EXPECT_TRUE(store->get_or_create(kUid, "one-more.example"));
  EXPECT_EQ(store->size(), most);
  EXPECT_TRUE(store->hasActiveTransfers(false));
  store->clear();
  EXPECT_EQ(waiting.code(), 2066u);
}

}  // namespace
}  // namespace decentral_test
