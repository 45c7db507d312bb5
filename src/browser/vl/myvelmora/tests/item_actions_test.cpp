// The page's item actions and the maps they travel in, on the real controller offline: number texts and
// value kinds read by the layout's rules, what an update keeps of the stored item, the sibling chains kept on
// add, move and delete, an identity delete clearing the bookmarks that used it, the action codes and the
// notifications per kind changed.
#include <limits>
#include <map>
#include <set>

#include "facade_fixture.h"
#include "myvelmora/item_maps.h"

namespace com::velmora::client::ui::test {
namespace {

using sync::Item_Type;
// CodesAndNotifications puts these numbers straight under a map's "action" and "object_type" keys,
// so they are the values the page sends. There an action of 3 is answered with 1, and a kind of 9
// with 2.
constexpr int32_t kDelete = 0, kAdd = 1, kUpdate = 2;
constexpr int32_t kBookmark = 0, kIdentity = 1, kWhisper = 2, kHotkey = 3, kFolder = 6, kGroupChats = 7,
                  kContact = 8;

// Both readers get the same texts. The strict one needs the whole text to be a number, the lenient
// one takes the digits it starts with; nullopt means the text was refused.
TEST(ItemMapNumbers, DecimalTextsFollowTheirStrictAndLenientRules) {
  struct Case {
    std::string text;
    std::optional<uint64_t> whole, leading;
  };
  // Where the two part: "12abc" is refused whole but leads with 12, and "-1" is refused whole but
  // wraps to the largest uint64 when read leniently. The empty text is 0 for the lenient reader,
  // while a lone "+" is refused by both. One past the largest value is refused by both, not
  // clamped.
  const std::vector<Case> cases = {
      {"18446744073709551615", 18446744073709551615ull, 18446744073709551615ull},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"  +42", 42, 42},
      {"12abc", std::nullopt, 12},
      {"12ab", std::nullopt, 12},
      {"-1", std::nullopt, std::numeric_limits<uint64_t>::max()},
      {"ab", std::nullopt, std::nullopt},
      {"", std::nullopt, 0},
      {"+", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(item_maps::parse_whole_unsigned(c.text), c.whole) << '"' << c.text << '"';
    EXPECT_EQ(item_maps::parse_leading_unsigned(c.text), c.leading) << '"' << c.text << '"';
  }
}

using ItemActions = Facade_Fixture;

// The listed bookmark map named `name` (empty when none).
PropertyMap bookmark_named(const PropertyMap& listing, const std::string& name, const char* list = "bookmarks") {
  // The match is returned as a copy, so tests may edit it and send it back without touching the
  // listing. The first map of that name wins, which is why each test gives its items distinct
  // names.
  std::vector<PropertyMap> maps;
  listing.getMapList(list, maps);
  for (const PropertyMap& m : maps)
    if (text_of(m, "name") == name) return m;
  return {};
}

// Each case adds a bookmark through an action and reads it back from the listing, so both
// directions of the conversion are covered.
TEST_F(ItemActions, BookmarkNumbersAndKindsAreReadByTheirRules) {
  struct Case {
    const char* name;
    VariantType channel_id;
    VariantType port;
    std::string listed_channel_id;
    uint32_t listed_port;
  };
  // The channel id follows the strict rule: "12abc", "-1" and the empty text all end as 0. The
  // port takes numbers of several kinds and cuts the fraction, 7.9 giving 7, but a text is not
  // read as a number: "7" leaves the default 9987.
  const std::vector<Case> cases = {
      {"largest id", std::string("18446744073709551615"), uint32_t(7), "18446744073709551615", 7},
      {"trailing letters", std::string("12abc"), 7.9, "0", 7},
      {"minus sign", std::string("-1"), int64_t(10000), "0", 10000},
      {"empty text", std::string(""), std::string("7"), "0", 9987},
  };
  for (const Case& c : cases) {
    PropertyMap object{{"name", std::string(c.name)}, {"default_channel_id", c.channel_id}, {"port", c.port}};
    ASSERT_EQ(apply({action(kAdd, kBookmark, object)}), 0u) << c.name;
    const PropertyMap listed = bookmark_named(listed_bookmarks(), c.name);
    EXPECT_EQ(text_of(listed, "default_channel_id"), c.listed_channel_id) << c.name;
    EXPECT_EQ(listed.at("port"), VariantType(c.listed_port)) << c.name;
    // The exact key count is pinned, so a key added to or dropped from the listed bookmark map has
    // to be changed here too.
    EXPECT_EQ(listed.size(), 22u) << c.name;
  }
  // The largest id read back from its listed text is the stored value itself.
  PropertyMap largest = bookmark_named(listed_bookmarks(), "largest id");
  ASSERT_EQ(apply({action(kUpdate, kBookmark, largest)}), 0u);
  // Reads the stored integer itself, not another listed text, so a value that only looked right in
  // the listing would fail.
  EXPECT_EQ(controller().get_bookmark(text_of(largest, "uuid")).default_channel_id,
            std::numeric_limits<uint64_t>::max());
}

// Whisper lists read their group id by the lenient rule, unlike a bookmark's channel id: "12ab"
// stores 12 and the empty text stores 0, while "ab" fails the action.
TEST_F(ItemActions, WhisperListGroupIdsAndEntryTypes) {
  struct Case {
    std::string group_id;
    uint32_t code;
    uint64_t stored;
  };
  for (const Case& c : std::vector<Case>{{"12ab", 0, 12}, {"", 0, 0}, {"ab", item_maps::kInvalidParameter, 0}}) {
    // The group id text goes into the name, because the loop over the stored lists below tells
    // them apart by name alone.
    const std::string name = "list " + c.group_id;
    PropertyMap entry{{"uuid", "e"}, {"name", "somebody"}, {"type", int32_t(5)}};
    PropertyMap object{{"name", name}, {"type", int32_t(1)}, {"target_group_id", c.group_id},
                       {"whisper_entry_list", std::vector<PropertyMap>{entry}}};
    EXPECT_EQ(apply({action(kAdd, kWhisper, object)}), c.code) << c.group_id;
  }
  const auto lists = controller().list_whisper_lists();
  // Also guards the use of lists[0] further down.
  ASSERT_EQ(lists.size(), 2u) << "the failing text stored nothing";
  for (const auto& list : lists) {
    EXPECT_EQ(list.target_group_id, list.name == "list 12ab" ? 12u : 0u) << list.name;
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].type, 0) << "an unknown entry type is invalid";
  }
  // Without an entry list the stored list has none.
  const std::string uuid = lists[0].uuid;
  // Leaving out the entry list clears it: this list held one entry before the update. That differs
  // from the bookmark fields in AnUpdateKeepsWhatTheMapDoesNotCarry, which survive when the map
  // does not name them.
  ASSERT_EQ(apply({action(kUpdate, kWhisper, PropertyMap{{"uuid", uuid}, {"name", "bare"}})}), 0u);
  EXPECT_TRUE(controller().get_whisper_list(uuid).entries.empty());
  EXPECT_EQ(listed(&MyVelmora::Sync::get_whisperlists).size(), 2u);
}

TEST_F(ItemActions, ContactPreferencesRoundTripThroughTheirText) {
  // The contacts go in through the controller with integer preferences, so the text form is first
  // met in the listing. -1 checks that the sign survives the way out and back.
  for (int32_t preference : {3, -1}) {
    sync::Contact contact;
    contact.custom_name = "c" + std::to_string(preference);
    contact.notification_preference = preference;
    ASSERT_TRUE(controller().add_contact(contact));
  }
  const auto maps = listed(&MyVelmora::Sync::get_contacts);
  ASSERT_EQ(maps.size(), 2u);
  for (PropertyMap map : maps) {
    // The new name is built from the preference text, for example "again -1", so the check below
    // ties name and preference to the same contact whatever order the listing has.
    map["custom_name"] = "again " + text_of(map, "notification_preference");
    ASSERT_EQ(apply({action(kUpdate, kContact, map)}), 0u);
    const sync::Contact stored = controller().get_contact(text_of(map, "uuid"));
    EXPECT_EQ(std::to_string(stored.notification_preference), text_of(map, "notification_preference"));
    EXPECT_EQ(stored.custom_name, "again " + text_of(map, "notification_preference"));
  }
  // One entry per update action; the two direct add_contact calls left none.
  EXPECT_EQ(page.entries(), (std::vector<std::string>{"contacts", "contacts"}));
}

TEST_F(ItemActions, IdentityMapsCarryNoKeyAndKeepThePhoneticNickname) {
  ASSERT_EQ(apply({action(kAdd, kIdentity,
                          PropertyMap{{"name", "mine"}, {"phonetic_nickname", "meen"}, {"unique_identity", "ignored"}})}),
            0u);
  const sync::Identity stored = controller().list_identities().at(0);
  EXPECT_NE(stored.identity, "ignored") << "an add makes fresh identity data";
  EXPECT_FALSE(stored.identity.empty());
  const auto maps = listed(&MyVelmora::Sync::get_identities);
  ASSERT_EQ(maps.size(), 1u);
  // The key count is pinned here as well, so a new key in the identity map cannot appear
  // unnoticed.
  EXPECT_EQ(maps[0].size(), 8u);
  EXPECT_EQ(text_of(maps[0], "phonetic_nicknames"), "meen");
  EXPECT_FALSE(text_of(maps[0], "unique_id").empty());
  // Every text value is compared, whatever its key, so the identity data may not turn up under
  // another name either.
  for (const auto& [key, value] : maps[0]) {
    if (const auto* text = std::get_if<std::string>(&value.base())) {
      EXPECT_NE(*text, stored.identity) << key;
    }
  }

  // The listed map sent back unchanged keeps the phonetic nickname and the identity data.
  ASSERT_EQ(apply({action(kUpdate, kIdentity, maps[0])}), 0u);
  // The add spelled the key phonetic_nickname and the listing spells it phonetic_nicknames, so a
  // map that goes straight back must not lose the value over the difference.
  EXPECT_EQ(controller().get_identity(stored.uuid).phonetic_nickname, "meen");
  EXPECT_EQ(controller().get_identity(stored.uuid).identity, stored.identity);
  // The page's spelling wins when both are there.
  PropertyMap both = maps[0];
  // The map now holds "meen" under the listing's key and "mine now" under the page's.
  both["phonetic_nickname"] = "mine now";
  ASSERT_EQ(apply({action(kUpdate, kIdentity, both)}), 0u);
  EXPECT_EQ(controller().get_identity(stored.uuid).phonetic_nickname, "mine now");
}

TEST_F(ItemActions, AnUpdateKeepsWhatTheMapDoesNotCarry) {
  sync::Bookmark b;
  // A direct add keeps the uuid it is given, which lets the test read the bookmark back by b.uuid.
  // An add through an action replaces it, see AnAddGetsANewUuid.
  b.uuid = controller().new_uuid();
  b.name = "server";
  b.resolved_server_nickname = "198.51.100.4:9988";
  b.hotkey_profile = "hk";
  b.subscription_mode = 2;
  b.channel_passwords = {{5, "secret"}};
  ASSERT_TRUE(controller().add_bookmark(b));
  // The address and port go back as listed. That matters: an update naming another server drops
  // the resolved address and the channel passwords, as the password test below shows.
  PropertyMap map = bookmark_named(listed_bookmarks(), "server");
  map["name"] = "renamed";
  ASSERT_EQ(apply({action(kUpdate, kBookmark, map)}), 0u);
  const sync::Bookmark stored = controller().get_bookmark(b.uuid);
  EXPECT_EQ(stored.name, "renamed");
  EXPECT_EQ(stored.resolved_server_nickname, "198.51.100.4:9988");
  EXPECT_EQ(stored.hotkey_profile, "hk");
  EXPECT_EQ(stored.subscription_mode, 2);
  EXPECT_EQ(stored.channel_passwords, (std::map<uint64_t, std::string>{{5, "secret"}}));
}

// The page (which shows other people's content) never gets a bookmark's passwords: its map says whether there
// are any.
TEST_F(ItemActions, BookmarkMapsSayWhetherThereArePasswordsAndNeverCarryThem) {
  ASSERT_EQ(apply({action(kAdd, kBookmark,
                          PropertyMap{{"name", "locked"}, {"server_password", "pw-4c7e91"},
                                      {"default_channel_password", "chan-77d2"}}),
                   action(kAdd, kBookmark, PropertyMap{{"name", "open"}})}),
            0u);
  const PropertyMap listing = listed_bookmarks();
  PropertyMap locked = bookmark_named(listing, "locked");
  EXPECT_EQ(locked.at("has_server_password"), VariantType(true));
  EXPECT_EQ(locked.at("has_default_channel_password"), VariantType(true));
  EXPECT_EQ(bookmark_named(listing, "open").at("has_server_password"), VariantType(false));
  for (const char* key : {"server_password", "default_channel_password"}) EXPECT_EQ(locked.count(key), 0u) << key;
  // Searches inside each text instead of comparing it whole, so a password embedded in a longer
  // value is found too.
  for (const auto& [key, value] : locked) {
    if (const auto* text = std::get_if<std::string>(&value.base())) {
      EXPECT_EQ(text->find("pw-4c7e91"), std::string::npos) << key;
      EXPECT_EQ(text->find("chan-77d2"), std::string::npos) << key;
    }
  }
}

// The listed map sent back (the flags with it) is an update without passwords: it keeps the stored ones while
// the bookmark names the server they were typed for, and one that names a password, the empty text too,
// stores it. Repointed to another address or port, the old server's secrets (its channels' passwords and its
// last resolved address with them) are not kept for the new one; a host name written in other letters is the
// same server.
TEST_F(ItemActions, AnUpdateWithoutPasswordsKeepsThemOnlyForTheServerTheyWereTypedFor) {
  struct Case {
    const char* name;
    // Laid over the listed map before it is sent back; a key not named here goes back as it was
    // listed.
    std::vector<std::pair<std::string, VariantType>> changes;
    std::string server_password, channel_password;
    bool old_server_kept;  // the channels' passwords and the resolved address
  };
  // Server and channel password are decided separately. With a new address and "new-pw" typed, the
  // server password becomes "new-pw", but the channel password ends empty, since the stored one
  // belonged to the old server.
  const std::vector<Case> cases = {
      {"renamed, no password named", {{"name", "renamed"}}, "pw-4c7e91", "chan-77d2", true},
      {"a server password typed", {{"server_password", "new-pw"}}, "new-pw", "chan-77d2", true},
      {"the channel password cleared", {{"default_channel_password", ""}}, "pw-4c7e91", "", true},
      {"port 0 is the default port", {{"port", uint32_t(0)}}, "pw-4c7e91", "chan-77d2", true},
      {"the host's letter case changed", {{"address", "Voice.EXAMPLE.test"}}, "pw-4c7e91", "chan-77d2", true},
      {"address changed, no password named", {{"address", "collector.example.test"}}, "", "", false},
      {"port changed, no password named", {{"port", uint32_t(9988)}}, "", "", false},
      {"address changed, a server password typed",
       {{"address", "collector.example.test"}, {"server_password", "new-pw"}}, "new-pw", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sync::Bookmark b;
    b.uuid = controller().new_uuid();
    // The case's name doubles as the bookmark's name, so the lookup by name below finds this
    // case's bookmark among those of earlier cases.
    b.name = c.name;
    b.address = "voice.example.test";
    b.server_password = "pw-4c7e91";
    b.default_channel_password = "chan-77d2";
    b.channel_passwords = {{5, "sub-pw"}};
    b.resolved_server_nickname = "198.51.100.4:9987";
    ASSERT_TRUE(controller().add_bookmark(b));
    PropertyMap map = bookmark_named(listed_bookmarks(), c.name);
    for (const auto& [key, value] : c.changes) map[key] = value;
    ASSERT_EQ(apply({action(kUpdate, kBookmark, map)}), 0u);
    const sync::Bookmark stored = controller().get_bookmark(b.uuid);
    EXPECT_EQ(stored.server_password, c.server_password);
    EXPECT_EQ(stored.default_channel_password, c.channel_password);
    EXPECT_EQ(stored.channel_passwords.empty(), !c.old_server_kept);
    EXPECT_EQ(stored.resolved_server_nickname.empty(), !c.old_server_kept);
  }
}

TEST_F(ItemActions, CodesAndNotifications) {
  struct Case {
    const char* name;
    std::vector<PropertyMap> actions;
    uint32_t code;
    std::vector<std::string> events;
  };
  const PropertyMap folder{{"name", "f"}};
  // A list stops at its first failing action and answers with that action's code, but what came
  // before stays stored and is notified: the second case answers 1 and still reports "bookmarks".
  const std::vector<Case> cases = {
      {"empty list", {}, 0, {}},
      {"second action unknown", {action(kAdd, kFolder, folder), action(3, kFolder, folder)}, 1, {"bookmarks"}},
      {"group chats", {action(kAdd, kGroupChats, folder)}, 2, {}},
      {"above contacts", {action(kAdd, 9, folder)}, 2, {}},
      {"hotkey profile add stores nothing", {action(kAdd, kHotkey, PropertyMap{{"name", "hk"}})}, 0, {"hotkeys"}},
      {"update of an unknown uuid", {action(kUpdate, kFolder, PropertyMap{{"uuid", "nobody"}})}, 1538, {}},
      {"update without uuid", {action(kUpdate, kFolder, folder)}, 1, {}},
      {"object of another kind", {PropertyMap{{"action", kAdd}, {"object_type", kFolder}, {"object", "f"}}}, 1538, {}},
      {"action missing", {PropertyMap{{"object_type", kFolder}, {"object", folder}}}, 1538, {}},
  };
  for (const Case& c : cases) {
    // The recorded entries pile up across calls, so each case starts from an empty record.
    page.clear();
    EXPECT_EQ(apply(c.actions), c.code) << c.name;
    EXPECT_EQ(page.entries(), c.events) << c.name;
    // The batch must be closed on the failing paths too, not only after a list that succeeds.
    EXPECT_FALSE(controller().is_batch_open()) << c.name;
  }
  // The hotkey case answered 0 and notified "hotkeys", so only this check shows that nothing was
  // stored.
  EXPECT_TRUE(controller().list_hotkey_profiles().empty());
  EXPECT_EQ(controller().list_folders().size(), 1u) << "only the first action of the failing list";
}

TEST_F(ItemActions, AnAddGetsANewUuid) {
  ASSERT_EQ(apply({action(kAdd, kFolder, PropertyMap{{"uuid", "chosen"}, {"name", "f"}})}), 0u);
  const auto folders = controller().list_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_NE(folders[0].uuid, "chosen");
  // The map named no folder type; this is what an add falls back to.
  EXPECT_EQ(folders[0].folder_type, sync::Folder::bookmark_folder);
}

// The chain of a parent's children, first to last, by names (each names its successor's uuid).
std::string chain(sync::Sync_Impl& s, const std::string& parent) {
  // Bookmarks and folders under one parent share a single chain. An item's sort_order holds the
  // uuid of the sibling after it, and the last one's is empty.
  std::map<std::string, std::pair<std::string, std::string>> by_uuid;  // uuid -> (name, next)
  std::set<std::string> named;
  for (const auto& b : s.list_bookmarks())
    if (b.parent_id == parent) by_uuid[b.uuid] = {b.name, b.sort_order};
  for (const auto& f : s.list_folders())
    if (f.parent_id == parent) by_uuid[f.uuid] = {f.name, f.sort_order};
  // The first item is the one no sibling names: with a to b to c, the named set is b, c and the
  // empty text, which leaves a. If every item is named, the result is an empty text.
  for (const auto& [uuid, entry] : by_uuid) named.insert(entry.second);
  std::string first;
  for (const auto& [uuid, entry] : by_uuid)
    if (!named.count(uuid)) first = uuid;
  std::string out;
  // Ends at an empty successor or one outside this parent. The length limit stops the walk if the
  // links run in a circle, so a broken chain fails the comparison instead of hanging the test.
  for (std::string at = first; !at.empty() && by_uuid.count(at) && out.size() < 200; at = by_uuid[at].second)
    out += (out.empty() ? "" : " ") + by_uuid[at].first;
  return out;
}

TEST_F(ItemActions, SiblingChainsOnAddMoveAndDelete) {
  ASSERT_EQ(apply({action(kAdd, kFolder, PropertyMap{{"name", "top"}})}), 0u);
  const std::string top = controller().list_folders().at(0).uuid;
  // An empty sort_order leaves the key out of the map altogether, and such an add goes to the end
  // of the chain.
  const auto add = [&](const std::string& name, const std::string& sort_order = "") {
    PropertyMap object{{"name", name}, {"parent_id", top}};
    if (!sort_order.empty()) object["sort_order"] = sort_order;
    EXPECT_EQ(apply({action(kAdd, kBookmark, object)}), 0u) << name;
  };
  // Lists afresh on each call, so it sees the result of the action just applied.
  const auto uuid_of = [&](const std::string& name) { return text_of(bookmark_named(listed_bookmarks(), name), "uuid"); };
  add("a");
  add("b");
  add("c");
  EXPECT_EQ(chain(controller(), top), "a b c");
  // An add naming a successor changes no neighbour.
  add("x", uuid_of("a"));
  EXPECT_EQ(controller().get_bookmark(uuid_of("c")).sort_order, "");
  ASSERT_EQ(apply({action(kDelete, kBookmark, bookmark_named(listed_bookmarks(), "x"))}), 0u);
  EXPECT_EQ(chain(controller(), top), "a b c");

  // c moves before a.
  PropertyMap c = bookmark_named(listed_bookmarks(), "c");
  c["sort_order"] = uuid_of("a");
  // From a, b, c: b takes over c's empty successor and becomes last, and c now names a.
  ASSERT_EQ(apply({action(kUpdate, kBookmark, c)}), 0u);
  EXPECT_EQ(chain(controller(), top), "c a b");
  // a moves to the end.
  PropertyMap a = bookmark_named(listed_bookmarks(), "a");
  a["sort_order"] = "";
  // From c, a, b: c takes over a's old successor b, b names a instead of ending the chain, and a
  // closes it.
  ASSERT_EQ(apply({action(kUpdate, kBookmark, a)}), 0u);
  EXPECT_EQ(chain(controller(), top), "c b a");
  // A delete joins the neighbours; one without a sort order leaves its predecessor closing the chain.
  ASSERT_EQ(apply({action(kDelete, kBookmark, bookmark_named(listed_bookmarks(), "b"))}), 0u);
  EXPECT_EQ(chain(controller(), top), "c a");
  // A uuid alone is enough for a delete. a was last, so c must be left with an empty sort_order.
  PropertyMap bare{{"uuid", uuid_of("a")}};
  ASSERT_EQ(apply({action(kDelete, kBookmark, bare)}), 0u);
  EXPECT_EQ(chain(controller(), top), "c");
  EXPECT_EQ(controller().get_bookmark(uuid_of("c")).sort_order, "");
}

TEST_F(ItemActions, DeletingAnIdentityEmptiesTheBookmarksThatUsedIt) {
  ASSERT_EQ(apply({action(kAdd, kIdentity, PropertyMap{{"name", "gone"}})}), 0u);
  const std::string identity = controller().list_identities().at(0).uuid;
  for (const char* name : {"one", "two"})
    ASSERT_EQ(apply({action(kAdd, kBookmark, PropertyMap{{"name", name}, {"identity", identity}})}), 0u);
  // Drops the entries made by the adds, so only those of the delete are compared.
  page.clear();
  ASSERT_EQ(apply({action(kDelete, kIdentity, PropertyMap{{"uuid", identity}})}), 0u);
  for (const auto& b : controller().list_bookmarks()) EXPECT_EQ(b.identity, "") << b.name;
  EXPECT_TRUE(controller().list_identities().empty());
  // Two bookmarks changed, yet they are reported once, after the identities.
  EXPECT_EQ(page.entries(), (std::vector<std::string>{"identities:0", "bookmarks"}));
}

TEST_F(ItemActions, TheBatchIsSavedBeforeTheAnswer) {
  ASSERT_EQ(apply({action(kAdd, kBookmark, PropertyMap{{"name", "kept"}})}), 0u);
  // The facade was built on the handle's raw pointer, so it goes before that handle is shut down
  // and replaced.
  facade.reset();
  (*handle)->shutdown();
  // The new handle opens the same home, so the bookmark found below can only come from what the
  // first one left there.
  handle = make_handle(home);
  (*handle)->init("");
  ASSERT_EQ(controller().list_bookmarks().size(), 1u);
  EXPECT_EQ(controller().list_bookmarks()[0].name, "kept");
  // Puts the fixture's facade back on the new handle; the checks above needed only the controller.
  facade = std::make_unique<MyVelmora::Sync>(handle.get(), table.get(), nullptr);
}

}  // namespace
}  // namespace com::velmora::client::ui::test
