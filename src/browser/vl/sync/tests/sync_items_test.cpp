// The sync item model: the empty items and their defaults, which fields equality ignores and which it
// compares, the kind each class names, the one-of-any holder, and the property-map number readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sync/sync_items.h"

namespace com::velmora::client::ui::sync {
namespace {

// Checks the value behaviour of the sync items on their own, with no controller, storage or
// service behind them. The two equality tests form a pair: one sets fields that must leave two
// items equal, the other changes fields that must tell them apart. The later tests read items
// through their base class, pass them through a holder that keeps one at a time, and read loosely
// typed map values into typed variables. Each test builds its own data, so none depends on another
// having run.
TEST(SyncItems, DefaultsAreTheEmptyItems) {
  const Bookmark bookmark;
  EXPECT_EQ(bookmark.port, 9987u);
  EXPECT_TRUE(bookmark.send_myvlid);
  EXPECT_EQ(bookmark.location, Sync_Location::local);
  EXPECT_EQ(bookmark, empty_item<Bookmark>());

  const Config config;
  EXPECT_EQ(config.default_subscribe_mode, 1);
  EXPECT_TRUE(config.show_user_badges);
  EXPECT_EQ(config, empty_item<Config>());

  EXPECT_FALSE(Identity().is_default);
  EXPECT_EQ(Folder().folder_type, 0);
  EXPECT_TRUE(WhisperList().entries.empty());
  // Compares addresses, not values: both calls must return a reference to the same object rather
  // than a fresh copy.
  EXPECT_EQ(&empty_item<Folder>(), &empty_item<Folder>());
}

TEST(SyncItems, EqualityIgnoresBookkeepingAndWhatAConnectionLearnt) {
  Bookmark a;
  a.uuid = "b-1";
  a.name = "Home";
  Bookmark b = a;
  b.sync_version_uuid = "v-2";
  b.timestamp = 77;
  b.connect_muted = true;
  b.announce_to_chat = true;
  b.resolved_server_nickname = "resolved";
  EXPECT_EQ(a, b);

  HotKeyProfile p;
  // One hotkey is needed so that the comparison reaches the fields inside the list's elements.
  p.hotkeys.push_back(HotKey{});
  HotKeyProfile q = p;
  q.hotkeys[0].action_auto = true;
  q.hotkeys[0].action_profiles = "x";
  q.hotkeys[0].extra_text = "y";
  EXPECT_EQ(p, q);
}

// Each case changes one compared field of an otherwise equal pair.
TEST(SyncItems, EqualityComparesEveryModelledField) {
  struct Case {
    const char* what;
    // Holds the result of the comparison, made while the table is built; a failure can therefore
    // only name the field through `what`.
    bool equal;
  };
  auto bookmarkWith = [](auto change) {
    Bookmark b;
    b.uuid = "b";
    change(b);
    return b;
  };
  // The unchanged bookmark goes through the same helper to get the same uuid "b"; with another
  // uuid every case would differ for that reason alone.
  const Bookmark base = bookmarkWith([](Bookmark&) {});
  const Case cases[] = {
      {"location", bookmarkWith([](Bookmark& b) { b.location = Sync_Location::remote; }) == base},
      {"parent", bookmarkWith([](Bookmark& b) { b.parent_id = "f"; }) == base},
      {"sort order", bookmarkWith([](Bookmark& b) { b.sort_order = "2"; }) == base},
      {"server password", bookmarkWith([](Bookmark& b) { b.server_password = "pw"; }) == base},
      {"channel ids", bookmarkWith([](Bookmark& b) { b.subscribed_channel_ids = {3}; }) == base},
      {"channel password", bookmarkWith([](Bookmark& b) { b.channel_passwords[3] = "c"; }) == base},
      {"send id", bookmarkWith([](Bookmark& b) { b.send_myvlid = false; }) == base},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.equal) << c.what;

  // Order and length both count: the same two entries reversed are unequal, and so is the list cut
  // to its first entry.
  WhisperList forward;
  forward.entries = {{1, "a", "u1"}, {2, "b", "u2"}};
  WhisperList backward;
  backward.entries = {{2, "b", "u2"}, {1, "a", "u1"}};
  EXPECT_FALSE(forward == backward);
  backward.entries = {{1, "a", "u1"}};
  EXPECT_FALSE(forward == backward);
  backward.entries = {{1, "a", "u1"}, {2, "b", "u2"}};
  EXPECT_TRUE(forward == backward);

  Config c;
  c.chat_servers.push_back({"url", "id", "user", "sid", "addr", "1", "name"});
  Config d = c;
  d.chat_servers[0].port = "2";
  EXPECT_FALSE(c == d);

  HotKeyProfile p;
  p.hotkeys.push_back(HotKey{});
  HotKeyProfile q = p;
  q.hotkeys[0].keys.push_back("keyboard:A");
  EXPECT_FALSE(p == q);
}

TEST(SyncItems, EachClassNamesItsKind) {
  const struct {
    // A reference keeps the derived object whole, where an Item member would slice it. The brace
    // initialisation extends each temporary's life to that of the array.
    const Item& item;
    Item_Type type;
  } cases[] = {
      {Bookmark(), Item_Type::bookmark},          {Identity(), Item_Type::identity},
      {WhisperList(), Item_Type::whisper_list},   {HotKeyProfile(), Item_Type::hotkey_profile},
      {Addon(), Item_Type::add_on},               {Config(), Item_Type::config},
      {Folder(), Item_Type::item_folder},         {Contact(), Item_Type::contacts},
  };
  for (const auto& c : cases) EXPECT_EQ(c.item.type(), c.type);
}

TEST(SyncItems, AnyItemHoldsOneItemOfAnyClass) {
  AnyItem any;
  EXPECT_FALSE(any.has_value());
  EXPECT_EQ(any.item(), nullptr);

  Bookmark first;
  first.name = "first";
  // The returned reference is kept to show that a second bookmark reuses the same object; it is
  // not used once another class replaces the bookmark below.
  Bookmark& held = any.emplace(first);
  Bookmark second;
  second.name = "second";
  // The same class is assigned in place.
  EXPECT_EQ(&any.emplace(second), &held);
  EXPECT_EQ(held.name, "second");
  EXPECT_EQ(any.index(), 0u);

  WhisperList list;
  list.entries.push_back({1, "client", "u"});
  any.emplace(std::move(list));
  EXPECT_EQ(any.index(), 6u);
  EXPECT_EQ(any.get<Bookmark>(), nullptr);
  // Stops the test on null, since the next lines dereference the result.
  ASSERT_NE(any.get<WhisperList>(), nullptr);
  EXPECT_EQ(any.get<WhisperList>()->entries.size(), 1u);
  EXPECT_EQ(any.item()->type(), Item_Type::whisper_list);

  any.emplace(Contact());
  EXPECT_EQ(any.index(), 7u);
  any.reset();
  EXPECT_FALSE(any.has_value());
}

TEST(SyncItems, PropertyMapReaders) {
  PropertyMap inner{{"k", std::string("v")}};
  const PropertyMap map{{"i64", int64_t(-5)},         {"u64", uint64_t(4'000'000'000)},
                        {"neg", -3.7},                {"pos", 3.7},
                        {"text", std::string("12")},  {"flag", true},
                        {"list", std::vector<int32_t>{1}}, {"huge", 1e30},
                        {"map", inner}};
  const struct {
    const char* key;
    bool ok;
    int32_t value;
  } ints[] = {
      {"i64", true, -5},   {"u64", true, static_cast<int32_t>(4'000'000'000u)},
      {"neg", true, -3},   {"pos", true, 3},
      {"text", false, 99}, {"flag", false, 99},
      {"list", false, 99}, {"huge", false, 99},
      {"map", false, 99},  {"missing", false, 99},
  };
  for (const auto& c : ints) {
    // Starts at 99 so that a refused read shows it left the output untouched.
    int32_t out = 99;
    EXPECT_EQ(read_int(map, c.key, out), c.ok) << c.key;
    EXPECT_EQ(out, c.value) << c.key;
  }
  uint32_t u = 1;
  EXPECT_TRUE(read_uint(map, "u64", u));
  EXPECT_EQ(u, 4'000'000'000u);
  EXPECT_TRUE(read_uint(map, "pos", u));
  EXPECT_EQ(u, 3u);
  // Set back from 3, so that the value checked after the refused read is not a leftover of the
  // last successful one.
  u = 1;
  EXPECT_FALSE(read_uint(map, "text", u));
  EXPECT_EQ(u, 1u);

  // The "old" entry shows both outcomes: a refused read keeps it, and a successful one replaces
  // the whole map instead of merging into it.
  PropertyMap out{{"old", true}};
  EXPECT_FALSE(read_map(map, "i64", out));
  EXPECT_EQ(out.count("old"), 1u);
  EXPECT_TRUE(read_map(map, "map", out));
  EXPECT_EQ(out, inner);
}

}  // namespace
}  // namespace com::velmora::client::ui::sync
