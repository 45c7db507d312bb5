// The asset cache on a hand-moved clock: limits of size and count, least recently used first, expiry, the
// file-time check, replacement, entries stored within one clock tick, and the once-a-minute sweep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "resources/asset_cache.h"

namespace {

using com::velmora::client::ui::AssetCache;
using Time = std::filesystem::file_time_type;

constexpr int64_t kSecond = 1'000'000'000;

class Asset_Cache : public ::testing::Test {
 protected:
  std::atomic<int64_t> now{1000 * kSecond};
  std::shared_ptr<AssetCache> cache = std::make_shared<AssetCache>([this] { return now.load(); });
  Time t1 = Time(std::chrono::seconds(100));
  Time t2 = Time(std::chrono::seconds(200));

  void put(const std::string& key, size_t size, int64_t ttl = 28800, Time modified = {}) {
    cache->Put(key, std::string(size, 'x'), "text/plain", modified, ttl);
  }
  bool has(const std::string& key) { return cache->Get(key).has_value(); }
};

TEST_F(Asset_Cache, KeepsFiveMebibytesInOneEntryAndIgnoresOneByteMore) {
  put("a", 100);
  put("big", AssetCache::kMaxBytes);
  EXPECT_TRUE(has("big"));
  EXPECT_FALSE(has("a"));   // made room for the new one
  EXPECT_EQ(cache->EntryCount(), 1u);
  EXPECT_EQ(cache->TotalBytes(), AssetCache::kMaxBytes);
  put("too big", AssetCache::kMaxBytes + 1);
  EXPECT_FALSE(has("too big"));
  EXPECT_TRUE(has("big"));
}

TEST_F(Asset_Cache, TheThousandAndFirstKeyEvictsTheLeastRecentlyUsed) {
  for (int i = 0; i < 1000; ++i) {
    put("k" + std::to_string(i), 1);
    now += 1;
  }
  EXPECT_TRUE(has("k0"));   // looked up: now the youngest
  put("new", 1);
  EXPECT_EQ(cache->EntryCount(), 1000u);
  EXPECT_TRUE(has("k0"));
  EXPECT_FALSE(has("k1"));
  EXPECT_TRUE(has("k2"));
  EXPECT_TRUE(has("new"));
}

TEST_F(Asset_Cache, EntriesOfOneClockTickAreEvictedOneByOne) {
  // The clock does not move: every entry has the same time of use.
  for (int i = 0; i < 1001; ++i) put("k" + std::to_string(i), 1);
  EXPECT_EQ(cache->EntryCount(), 1000u);
  EXPECT_FALSE(has("k0"));
  EXPECT_TRUE(has("k1"));
  EXPECT_TRUE(has("k1000"));
  // ... and the byte total evicts them as well, oldest first.
  put("big", AssetCache::kMaxBytes - 10);
  EXPECT_LE(cache->TotalBytes(), AssetCache::kMaxBytes);
  EXPECT_TRUE(has("big"));
}

TEST_F(Asset_Cache, ModificationTimeMustMatchWhenGiven) {
  put("f", 10, 28800, t1);
  EXPECT_TRUE(cache->Get("f", t1).has_value());
  EXPECT_FALSE(cache->Get("f", t2).has_value());
  EXPECT_TRUE(cache->Get("f").has_value());
}

TEST_F(Asset_Cache, ExpiresAfterItsTimeToLiveAndTheSweepDropsIt) {
  put("f", 10, 28800);
  now += 28800 * kSecond;
  EXPECT_TRUE(has("f"));    // exactly at its expiry: still alive
  now += 1;
  EXPECT_FALSE(has("f"));
  EXPECT_EQ(cache->EntryCount(), 1u);   // a miss does not drop it
  cache->RemoveExpired();
  EXPECT_EQ(cache->EntryCount(), 0u);
  EXPECT_EQ(cache->TotalBytes(), 0u);
}

TEST_F(Asset_Cache, StoringAgainReplacesTheEntryWhole) {
  cache->Put("f", "old bytes", "text/plain", t1, 10);
  cache->Put("f", "new", "image/png", t2, 28800);
  EXPECT_EQ(cache->TotalBytes(), 3u);
  auto hit = cache->Get("f", t2);
  ASSERT_TRUE(hit);
  EXPECT_EQ(std::string(hit->data->begin(), hit->data->end()), "new");
  EXPECT_EQ(*hit->mime, "image/png");
  now += 20 * kSecond;   // past the old time to live
  EXPECT_TRUE(has("f"));
  cache->Remove("f");
  EXPECT_FALSE(has("f"));
  EXPECT_EQ(cache->TotalBytes(), 0u);
}

TEST_F(Asset_Cache, HandedOutBytesOutliveTheirEntry) {
  put("f", 10);
  auto hit = cache->Get("f");
  cache->Remove("f");
  cache.reset();
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->data->size(), 10u);
}

TEST_F(Asset_Cache, SweepsAtMostOnceAMinute) {
  EXPECT_FALSE(cache->ScheduleCleanup());
  now += 60 * kSecond;
  EXPECT_FALSE(cache->ScheduleCleanup());   // 60 s are not more than 60 s
  now += 1;
  EXPECT_TRUE(cache->ScheduleCleanup());
  now += 30 * kSecond;
  EXPECT_FALSE(cache->ScheduleCleanup());
  now += 31 * kSecond;
  EXPECT_TRUE(cache->ScheduleCleanup());
}

}  // namespace
