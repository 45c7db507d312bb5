// The item manager with its observer: additions, changes and removals under the rules (identifiers, one config,
// limits, one default), loading and exporting the host's blobs, the staging area of a run, collisions and
// default changes.
#include "velmcloud_sync_client_lib/src/lib/Item_Manager.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "item_fixtures.h"
#include "velmora_common_lib/src/time/customtime.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

using namespace sync_test;
using com::velmora::interfaces::String_List;

namespace {

// Drives an Item_Manager through its public calls and judges it by the serialised items it hands
// back. Items come from the fixtures and enter by add_item, by load_items as if from the host's
// store, or through the staging area; stored and list then fetch what the manager made of them.
// Most checks concern the change flag, the sync version and the last known version, since these
// decide what is sent later. Limits have to be set before a bookmark is added, and staged changes
// count only after prepare_pending, the pending calls and a flush, in that order.
class ItemManager : public ::testing::Test {
protected:
    ItemManager() : encryption(std::make_shared<encryption::Encryption>()), items(encryption)
    {
        set_limits(100);
    }

    void set_limits(int limit)
    {
        Item_Limits limits;
        // Types 0 to 8 are the real ones, bookmark to contacts. The unknown type, 9, gets no
        // entry.
        for (int type = 0; type <= 8; ++type)
            limits.map()[static_cast<Item_Type>(type)] = limit;
        items.set_item_limits(limits);
    }

    // The serialised items of a type's list.
    std::vector<std::string> list(Item_Type type, Sync_Location location)
    {
        // get_items fills both lists in one call, so the helper fetches both and answers the one
        // asked for.
        String_List local, remote;
        items.get_items(type, local, remote);
        return location == Sync_Location::local ? local.texts() : remote.texts();
    }

    std::string stored(Sync_Location location, const Uuid_Bytes& id)
    {
        // The error is dropped on purpose of the helper's short form: for an item that is not
        // stored the text stays empty, and a test can compare with that.
        std::string text;
        items.get_item(location, id, text);
        return text;
    }

    // Has to be declared before items, because members are constructed in declaration order and
    // the manager takes this pointer in its constructor.
    std::shared_ptr<encryption::Encryption> encryption;
    Item_Manager items;
};

// Each case breaks one rule and expects that rule's own error, so the table also shows which check
// answers for which mistake. The config added before the loop is what makes the config in the
// table a second one.
TEST_F(ItemManager, AdditionRules)
{
    struct Case {
        const char* what;
        Sync_Location location;
        std::string text;
        Item_Error expected;
    };
    const std::string config = item_text({Item_Type::config});
    ASSERT_EQ(items.add_item(Sync_Location::remote, config, false), Item_Error::no_error);
    const Case cases[] = {
        {"location 2", static_cast<Sync_Location>(2), item_text({}), Item_Error::invalid_type},
        {"not an item", Sync_Location::remote, "\xff\xff", Item_Error::invalid_item_string},
        {"a second config", Sync_Location::remote, item_text({Item_Type::config}), Item_Error::logical_item_data_error},
        {"remote without sync version", Sync_Location::remote, item_text({Item_Type::bookmark, "b", false}),
         Item_Error::logical_item_data_error},
        {"local with sync version", Sync_Location::local, item_text({Item_Type::bookmark, "b", true}),
         Item_Error::logical_item_data_error},
        {"unknown type", Sync_Location::remote, item_text({Item_Type::unknown}), Item_Error::invalid_type},
        {"a bookmark body typed as identity", Sync_Location::remote,
         [] {
             // The body is set as a bookmark and only the type is changed afterwards, to
             // whisper_list, so type and body disagree while the text itself still parses.
             Item item = make_item({});
             item.set_type(Item_Type::whisper_list);
             return item.serialized();
         }(),
         Item_Error::invalid_inner_item_data},
    };
    for (const Case& c : cases)
        EXPECT_EQ(items.add_item(c.location, c.text, false), c.expected) << c.what;
    // One config is left, so the refused one did not slip in. The fixture gave it a random
    // identifier; the manager replaced that with the fixed one which all configs share.
    const auto configs = list(Item_Type::config, Sync_Location::remote);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(Item::parse(configs[0])->data().item_uuid(), "11111111-aaaa-aaaa-aaaa-aaaaaaaaaaaa");
    // The remote list already has its config, and the local list still accepts one of its own.
    EXPECT_EQ(items.add_item(Sync_Location::local, item_text({Item_Type::config, "c", false}), false),
              Item_Error::no_error)
        << "one config per list";
}

TEST_F(ItemManager, ReservedIdentifierAndFlags)
{
    // A bookmark that claims the fixed config identifier is not refused. It is stored under
    // another identifier, so that a lookup of the config can't find a bookmark.
    ASSERT_EQ(items.add_item(Sync_Location::remote,
                             item_text({Item_Type::bookmark, "b", true, false, "11111111-aaaa-aaaa-aaaa-aaaaaaaaaaaa"}),
                             false),
              Item_Error::no_error);
    const auto remote = list(Item_Type::bookmark, Sync_Location::remote);
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_NE(Item::parse(remote[0])->data().item_uuid(), "11111111-aaaa-aaaa-aaaa-aaaaaaaaaaaa");
    // The fixture marks its items as not manipulated, so the added flag comes from the manager.
    EXPECT_EQ(flag_of(remote[0]), kItemAdded);

    ASSERT_EQ(items.add_item(Sync_Location::local, item_text({Item_Type::bookmark, "l", false}), false),
              Item_Error::no_error);
    const auto local = list(Item_Type::bookmark, Sync_Location::local);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(flag_of(local[0]), kItemAdded) << "the add handler marks local additions too";
    // A local addition has no cloud version to derive from, and carries this fixed identifier in
    // that place.
    EXPECT_EQ(Item::parse(local[0])->data().last_known_version(), "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

// Fills a fresh manager under a generous limit, then lowers the limit and tries one more addition.
// Filling under the final limit would not work: with a limit of 0 the first item would already be
// refused.
TEST_F(ItemManager, Limits)
{
    struct Case {
        int limit;
        int live;
        int deleted;
        Item_Error expected;
    };
    // With a limit of 2, two live items leave no room. One live and three removed items do,
    // because removed ones are not counted against the limit: 1 is below 2. A limit of -1 means
    // none at all, while 0 refuses even the first item.
    const Case cases[] = {{2, 2, 0, Item_Error::over_limit}, {2, 1, 3, Item_Error::no_error},
                          {-1, 5, 0, Item_Error::no_error}, {0, 0, 0, Item_Error::over_limit}};
    for (const Case& c : cases) {
        Item_Manager fresh(std::make_shared<encryption::Encryption>());
        Item_Limits limits;
        limits.map()[Item_Type::bookmark] = 1000;
        fresh.set_item_limits(limits);
        for (int i = 0; i < c.live + c.deleted; ++i) {
            const std::string text = item_text({});
            ASSERT_EQ(fresh.add_item(Sync_Location::remote, text, false), Item_Error::no_error);
            // The first c.live items stay, and those after them are removed right after their
            // addition.
            if (i >= c.live) {
                ASSERT_EQ(fresh.remove_item(Sync_Location::remote, id_of(text)), Item_Error::no_error);
            }
        }
        limits.map()[Item_Type::bookmark] = c.limit;
        fresh.set_item_limits(limits);
        EXPECT_EQ(fresh.add_item(Sync_Location::remote, item_text({}), false), c.expected) << c.limit << "/" << c.live;
    }
    // A type without an entry is treated as full, not as unlimited. A manager whose limits were
    // never set therefore refuses bookmarks.
    Item_Manager unlimited(std::make_shared<encryption::Encryption>());
    EXPECT_EQ(unlimited.add_item(Sync_Location::remote, item_text({}), false), Item_Error::over_limit)
        << "no limit entry";
}

// A limit above what a 16-bit count holds still applies once the list is full.
TEST_F(ItemManager, ALimitAboveSixtyFiveThousandStillApplies)
{
    // 65536 is the first number that 16 bits can't hold: a count cut to that width would read 0
    // for the full list, and 0 is below any positive limit.
    constexpr int kLimit = 65536;
    // Hides the fixture's manager of the same name, so the limits set for the other tests play no
    // part here.
    Item_Manager items(std::make_shared<encryption::Encryption>());
    Item_Limits limits;
    // No limit while the list is filled; the real one is set afterwards.
    limits.map()[Item_Type::bookmark] = -1;
    items.set_item_limits(limits);
    for (int i = 0; i < kLimit; ++i)
        ASSERT_EQ(items.add_item(Sync_Location::remote, item_text({}), false), Item_Error::no_error) << i;
    limits.map()[Item_Type::bookmark] = kLimit;
    items.set_item_limits(limits);
    EXPECT_EQ(items.add_item(Sync_Location::remote, item_text({}), false), Item_Error::over_limit);
    // One more than the stored 65536 items, so exactly one further addition fits. This shows that
    // the refusal before came from the limit and not from the size of the list.
    limits.map()[Item_Type::bookmark] = kLimit + 1;
    items.set_item_limits(limits);
    EXPECT_EQ(items.add_item(Sync_Location::remote, item_text({}), false), Item_Error::no_error);
}

// The two kinds of removal side by side: an item the cloud knows is kept and marked, so that the
// deletion can be sent, while an item that was only ever local is dropped.
TEST_F(ItemManager, SoftAndHardRemoval)
{
    // In step with the cloud, as a start reads it from the store, last changed long ago.
    Item older = make_item({});
    older.set_timestamp(1'000'000'000);
    const std::string synced = older.serialized();
    const std::string local = item_text({Item_Type::bookmark, "l", false});
    ASSERT_EQ(items.load_items({synced}, ""), Item_Error::no_error);
    ASSERT_EQ(items.add_item(Sync_Location::local, local, false), Item_Error::no_error);
    const std::string before = stored(Sync_Location::remote, id_of(synced));
    // Read before the removal and in whole seconds, so the deletion's stamp may equal it but can't
    // be smaller. The item's old time would fail that check.
    const auto deleted_at = static_cast<uint64_t>(com::velmora::now_seconds());
    ASSERT_EQ(items.remove_item(Sync_Location::remote, id_of(synced)), Item_Error::no_error);
    // get_items leaves out an item marked deleted, but get_item still finds it by its identifier.
    EXPECT_TRUE(list(Item_Type::bookmark, Sync_Location::remote).empty());
    EXPECT_EQ(items.get_item_count(Item_Type::bookmark), 2u) << "still counted while marked deleted";
    const std::string after = stored(Sync_Location::remote, id_of(synced));
    EXPECT_EQ(flag_of(after), kItemDeleted);
    // The deletion counts as a change of its own and gets a new version.
    EXPECT_NE(Item::parse(after)->data().sync_version_uuid(), Item::parse(before)->data().sync_version_uuid());
    // The deletion's own time, which a change made elsewhere meanwhile is weighed against, and the version the
    // cloud holds, which it derives from.
    EXPECT_GE(Item::parse(after)->data().timestamp(), deleted_at);
    EXPECT_EQ(Item::parse(after)->data().last_known_version(), Item::parse(before)->data().sync_version_uuid());

    ASSERT_EQ(items.remove_item(Sync_Location::local, id_of(local)), Item_Error::no_error);
    EXPECT_EQ(items.get_item_count(Item_Type::bookmark), 1u) << "never synced: gone at once";
    // For the same missing item the two calls answer differently: remove_item says no_data and
    // erase_item says invalid_uuid. A caller can't test both for one error.
    EXPECT_EQ(items.remove_item(Sync_Location::local, id_of(local)), Item_Error::no_data);
    EXPECT_EQ(items.erase_item(Sync_Location::local, id_of(local)), Item_Error::invalid_uuid);
}

TEST_F(ItemManager, Updates)
{
    const std::string text = item_text({Item_Type::bookmark, "one"});
    ASSERT_EQ(items.add_item(Sync_Location::remote, text, false), Item_Error::no_error);
    EXPECT_EQ(items.update_item(Sync_Location::remote, item_text({})), Item_Error::no_data);
    std::string current = stored(Sync_Location::remote, id_of(text));
    // The stored copy is handed back and not the original text, because the addition changed the
    // flag and the two no longer match.
    EXPECT_EQ(items.update_item(Sync_Location::remote, current), Item_Error::no_changes);

    Item changed = *Item::parse(current);
    proto::Bookmark_Data body;
    changed.get_bookmark(body);
    body.set_name("two");
    changed.set_bookmark(body);
    ASSERT_EQ(items.update_item(Sync_Location::remote, changed.serialized()), Item_Error::no_error);
    current = stored(Sync_Location::remote, id_of(text));
    // The cloud has never seen this item, so a change to it must still go out as an addition.
    EXPECT_EQ(flag_of(current), kItemAdded) << "an added item stays added";

    // A synced item: the first change keeps the cloud's version as the one it derives from.
    Item synced_item = make_item({Item_Type::bookmark, "s"});
    synced_item.set_manipulated(kItemNotManipulated);
    ASSERT_EQ(items.load_items({synced_item.serialized()}, ""), Item_Error::no_error);
    set_limits(100);
    const std::string cloud_version = synced_item.data().sync_version_uuid();
    // Follows the versions through two changes made before any sync run. If the cloud holds V0,
    // the first change gives the item a new version V1 and records V0 as the one it derives from.
    // The second change keeps both V1 and V0. Had it recorded V1, the item would claim to derive
    // from a version the cloud never had.
    Item first = synced_item;
    body.set_name("first");
    first.set_bookmark(body);
    ASSERT_EQ(items.update_item(Sync_Location::remote, first.serialized()), Item_Error::no_error);
    Item after_first = *Item::parse(stored(Sync_Location::remote, id_of(synced_item.serialized())));
    EXPECT_EQ(after_first.data().last_known_version(), cloud_version);
    EXPECT_NE(after_first.data().sync_version_uuid(), cloud_version);
    EXPECT_EQ(flag_of(after_first.serialized()), kItemChanged);
    Item second = after_first;
    body.set_name("second");
    second.set_bookmark(body);
    ASSERT_EQ(items.update_item(Sync_Location::remote, second.serialized()), Item_Error::no_error);
    Item after_second = *Item::parse(stored(Sync_Location::remote, id_of(synced_item.serialized())));
    EXPECT_EQ(after_second.data().last_known_version(), cloud_version);
    EXPECT_EQ(after_second.data().sync_version_uuid(), after_first.data().sync_version_uuid());

    // The item came from the cloud, so it stays stored as marked deleted. A late update must not
    // bring it back.
    ASSERT_EQ(items.remove_item(Sync_Location::remote, id_of(synced_item.serialized())), Item_Error::no_error);
    body.set_name("third");
    second.set_bookmark(body);
    EXPECT_EQ(items.update_item(Sync_Location::remote, second.serialized()), Item_Error::no_data)
        << "the stored copy is marked deleted";
}

// A configuration made locally (before any sign-in) and its remote copy share the fixed id. Whichever way the
// remote one came, copied at a login or brought by a sync run, and also after the two were stored and loaded
// again, each list's copy takes its own changes: the remote one keeps a sync version, the local one none.
TEST_F(ItemManager, TheLocalAndTheRemoteConfigurationAreEachUpdatedInTheirOwnList)
{
    // Both copies answer to this one identifier, so the location passed with each call is all that
    // tells them apart.
    const Uuid_Bytes config_id = kConfigItemId;
    // Parses the stored text and changes only the mode, so identifier and versions go back as they
    // came and the update differs in its body alone.
    const auto changed = [](const std::string& text, int mode) {
        Item item = *Item::parse(text);
        proto::Config_data body;
        item.get_config_data(body);
        body.set_default_subscribe_mode(mode);
        item.set_config_data(body);
        return item.serialized();
    };
    const auto mode_of = [](const std::string& text) {
        proto::Config_data body;
        Item::parse(text)->get_config_data(body);
        return body.default_subscribe_mode();
    };
    // Writes mode to the remote copy and mode + 1 to the local one, so that a write to the wrong
    // list shows. The callers pass 2, 4 and 6: the reloaded pair holds 2 and 3 and is then given 4
    // and 5, so no update meets the value it already has, which would answer no_changes.
    const auto check_both = [&](Item_Manager& manager, int mode, const char* how) {
        SCOPED_TRACE(how);
        std::string remote, local, local_before;
        ASSERT_EQ(manager.get_item(Sync_Location::local, config_id, local_before), Item_Error::no_error);
        ASSERT_EQ(manager.get_item(Sync_Location::remote, config_id, remote), Item_Error::no_error);
        ASSERT_EQ(manager.update_item(Sync_Location::remote, changed(remote, mode)), Item_Error::no_error);
        ASSERT_EQ(manager.get_item(Sync_Location::remote, config_id, remote), Item_Error::no_error);
        EXPECT_EQ(mode_of(remote), mode);
        EXPECT_TRUE(Item::parse(remote)->has_sync_version());
        ASSERT_EQ(manager.get_item(Sync_Location::local, config_id, local), Item_Error::no_error);
        // Compares the whole serialised text, so a touched flag, time or version would show as
        // well as a changed mode.
        EXPECT_EQ(local, local_before) << "the local copy stays as it was";
        ASSERT_EQ(manager.update_item(Sync_Location::local, changed(local, mode + 1)), Item_Error::no_error);
        ASSERT_EQ(manager.get_item(Sync_Location::local, config_id, local), Item_Error::no_error);
        EXPECT_EQ(mode_of(local), mode + 1);
        EXPECT_FALSE(Item::parse(local)->has_sync_version());
        ASSERT_EQ(manager.get_item(Sync_Location::remote, config_id, remote), Item_Error::no_error);
        EXPECT_EQ(mode_of(remote), mode);
    };

    // Copied at a login.
    ASSERT_EQ(items.add_item(Sync_Location::local, item_text({Item_Type::config, "c", false}), false),
              Item_Error::no_error);
    ASSERT_EQ(items.add_item(Sync_Location::remote, item_text({Item_Type::config}), false), Item_Error::no_error);
    check_both(items, 2, "copied at a login");

    // Stored and loaded again: the local list is read first.
    std::vector<std::string> stored_items;
    ASSERT_EQ(items.get_items_for_storage(stored_items), Item_Error::no_error);
    // Uses the same encryption object as the manager that exported the items. It has no limits
    // set, and loading works without them.
    Item_Manager again(encryption);
    ASSERT_EQ(again.load_items(stored_items, ""), Item_Error::no_error);
    check_both(again, 4, "loaded again");

    // Brought by a sync run.
    Item_Manager arriving(encryption);
    // No limits are set here either. A config is accepted without an entry, where a bookmark would
    // answer over_limit.
    ASSERT_EQ(arriving.add_item(Sync_Location::local, item_text({Item_Type::config, "c", false}), false),
              Item_Error::no_error);
    arriving.prepare_pending();
    Item from_the_service = make_item({Item_Type::config});
    // Gives the arriving config the shared identifier, so that afterwards both lists hold a copy
    // under the same one.
    from_the_service.set_uuid(kConfigItemId);
    ASSERT_EQ(arriving.add_pending_item(from_the_service.serialized()), Item_Error::no_error);
    ASSERT_EQ(flush_event_kinds(arriving), std::vector<Item_Event_Kind>{Item_Event_Kind::added});
    check_both(arriving, 6, "brought by a sync run");
}

// A type has one default at a time, and the default can only be moved to another item, not
// removed. The steps depend on each other: the refusals need first to be the default, and the
// moves need other to be stored.
TEST_F(ItemManager, Defaults)
{
    const std::string first = item_text({Item_Type::identity, "first", true, true});
    ASSERT_EQ(items.add_item(Sync_Location::remote, first, false), Item_Error::no_error);
    const std::string second = item_text({Item_Type::identity, "second", true, true});
    EXPECT_EQ(items.add_item(Sync_Location::remote, second, false), Item_Error::default_item_conflict);
    // Both ways of removal are refused while the item is the default, since either would leave the
    // type without one.
    EXPECT_EQ(items.remove_item(Sync_Location::remote, id_of(first)), Item_Error::default_item_conflict);
    EXPECT_EQ(items.erase_item(Sync_Location::remote, id_of(first)), Item_Error::default_item_conflict);

    const std::string other = item_text({Item_Type::identity, "other", true, false});
    ASSERT_EQ(items.add_item(Sync_Location::remote, other, false), Item_Error::no_error);
    // The first argument is the item the default is taken from, the second the one it goes to.
    EXPECT_EQ(items.change_default_item(other, first), Item_Error::default_item_conflict)
        << "moving from an item that is not the default";
    // This form takes only the new default; the manager finds the present one itself.
    ASSERT_EQ(items.change_default_item(id_of(other)), Item_Error::no_error);
    EXPECT_EQ(items.default_of(Item_Type::identity), id_of(other));
    // The record of the default and the flags inside the bodies must agree, so the former
    // default's stored body has to lose its flag.
    const auto current = stored(Sync_Location::remote, id_of(first));
    proto::Identity_Data body;
    Item::parse(current)->get_identity(body);
    EXPECT_FALSE(body.is_default());
    EXPECT_EQ(items.change_default_item("\xff\xff", first), Item_Error::invalid_item_string);

    // A profile type without a default: set_default records it without a notice.
    Item_Manager fresh(std::make_shared<encryption::Encryption>());
    Item_Limits limits;
    limits.map()[Item_Type::hotkey_profile] = 10;
    fresh.set_item_limits(limits);
    int changed = 0;
    fresh.set_type_changed_callback([&](Item_Type) { ++changed; });
    const std::string profile = item_text({Item_Type::hotkey_profile, "p"});
    ASSERT_EQ(fresh.add_item(Sync_Location::remote, profile, false), Item_Error::no_error);
    // An addition gives a notice as well, so the counter is cleared before each step that is
    // measured.
    changed = 0;
    ASSERT_EQ(fresh.change_default_item(id_of(profile)), Item_Error::no_error);
    EXPECT_EQ(changed, 0);
    const std::string next = item_text({Item_Type::hotkey_profile, "q"});
    ASSERT_EQ(fresh.add_item(Sync_Location::remote, next, false), Item_Error::no_error);
    changed = 0;
    ASSERT_EQ(fresh.change_default_item(id_of(next)), Item_Error::no_error);
    // Now there is a former default whose body has to change, and that gives the one notice.
    EXPECT_EQ(changed, 1);
}

// Two installations each sent a default of their own before either saw the other's (each signed in while the
// account had none, or one signed in before the other's default reached the service); each then receives the
// other's. Both keep the same one, the older (the account's, which a sign-in's default joined later does not
// move), of two from one second the lower identifier, and only the
// installation whose own lost sends a change of it, its type told, so that the next run carries it: plain, as a
// change derived from the version the account holds, or, for a hotkey profile without a hotkey (each first start
// makes one), removed, so that the account lists no second empty profile. A default kept here only gives way to
// the account's, and goes when it is such an empty profile.
TEST_F(ItemManager, TwoDefaultsOfTheAccountEndAsTheSameOneInBothInstallationsAndTheLoserGoesUpPlainOrGoesWhenEmpty)
{
    // An empty text gives no value, which equals neither true nor false, so a missing item fails
    // the checks below instead of passing as plain.
    const auto says_default = [](const std::string& text, Item_Type type) {
        return text.empty() ? std::optional<bool>() : body_default_flag(*Item::parse(text), type);
    };
    struct Kind {
        const char* what;
        Item_Type type;
        std::string hotkey;  // a hotkey profile's one hotkey, none when empty
        bool goes;           // a loser of this installation goes rather than staying plain
    };
    const Kind kinds[] = {
        {"identity", Item_Type::identity, "", false},
        {"hotkey profile with a hotkey", Item_Type::hotkey_profile, "keyboard:F9", false},
        {"hotkey profile without one", Item_Type::hotkey_profile, "", true},
    };
    for (const Kind& kind : kinds) {
        const Item_Type type = kind.type;
        const std::string a = item_text({type, "a", true, true, "", kind.hotkey});
        const std::string b = item_text({type, "b", true, true, "", kind.hotkey});
        // The identifiers are random, so which of the two is lower is found out at run time and
        // the cases are built from that.
        const std::string lower = id_of(a) < id_of(b) ? a : b;
        const std::string higher = lower == a ? b : a;
        // `item` as last changed at `seconds`.
        const auto at = [](const std::string& item, uint64_t seconds) {
            auto parsed = Item::parse(item);
            parsed->set_timestamp(seconds);
            return parsed->serialized();
        };
        // With T as the account's time, an own default of T + 3 meets an arriving one of T: the
        // arriving one is older and wins, even when the own identifier is lower. The identifiers
        // decide only when both times are equal, as at T + 3 on both sides or when neither item
        // has a time.
        constexpr uint64_t kAccountsDefaultSince = 1'700'000'000;
        constexpr uint64_t kJoinedAtTheSignIn = kAccountsDefaultSince + 3;
        struct Case {
            const char* what;
            std::string own, arriving;
            // Follows from the sync version: an own item with one is loaded into the remote list,
            // an item without one into the local list.
            bool own_in_account;
            bool own_stays;
        };
        const Case cases[] = {
            {"of one second, the own default is the lower", at(lower, kJoinedAtTheSignIn), at(higher, kJoinedAtTheSignIn),
             true, true},
            {"of one second, the own default is the higher", at(higher, kJoinedAtTheSignIn),
             at(lower, kJoinedAtTheSignIn), true, false},
            {"the own default joined later and is the lower", at(lower, kJoinedAtTheSignIn),
             at(higher, kAccountsDefaultSince), true, false},
            {"the own default joined later and is the higher", at(higher, kJoinedAtTheSignIn),
             at(lower, kAccountsDefaultSince), true, false},
            {"the own default is the account's and the lower", at(lower, kAccountsDefaultSince),
             at(higher, kJoinedAtTheSignIn), true, true},
            {"the own default is the account's and the higher", at(higher, kAccountsDefaultSince),
             at(lower, kJoinedAtTheSignIn), true, true},
            {"no times, the own default is the lower", lower, higher, true, true},
            {"the own default is kept here only", item_text({type, "local", false, true, "", kind.hotkey}), higher, false,
             false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + kind.what);
            Item_Manager installation(encryption);
            Item_Limits limits;
            limits.map()[type] = 10;
            installation.set_item_limits(limits);
            ASSERT_EQ(installation.load_items({c.own}, ""), Item_Error::no_error);
            int notices = 0;
            // Set after the load, so that only notices from the flush are counted.
            installation.set_type_changed_callback([&](Item_Type) { ++notices; });
            installation.prepare_pending();
            ASSERT_EQ(installation.add_pending_item(c.arriving), Item_Error::no_error);
            ASSERT_EQ(flush_event_kinds(installation), std::vector<Item_Event_Kind>{Item_Event_Kind::added});

            const std::string winner = c.own_stays ? c.own : c.arriving;
            const std::string loser = winner == c.own ? c.arriving : c.own;
            const Sync_Location own_list = c.own_in_account ? Sync_Location::remote : Sync_Location::local;
            std::string own_now, arriving_now;
            // The errors are not looked at. For an own item that was dropped the text stays empty,
            // and that is checked below.
            installation.get_item(own_list, id_of(c.own), own_now);
            installation.get_item(Sync_Location::remote, id_of(c.arriving), arriving_now);
            EXPECT_EQ(installation.default_of(type), id_of(winner));
            EXPECT_EQ(says_default(winner == c.own ? own_now : arriving_now, type), true);
            EXPECT_EQ(flag_of(arriving_now), kItemNotManipulated) << "the arriving item is the account's as it came";
            // Only an own item that the account knows and that lost has anything to send. A lost
            // item kept here only is unknown to the account, and a lost arriving item is made
            // plain here without being marked as a change.
            const bool sent = c.own_in_account && loser == c.own;
            EXPECT_EQ(notices, sent ? 1 : 0);
            String_List local, remote;
            installation.get_items(type, local, remote);
            // An empty profile that lost is missing from the lists whether it was dropped or only
            // marked deleted, so one item is left. In the other cases both are listed.
            EXPECT_EQ(local.texts().size() + remote.texts().size(), loser == c.own && kind.goes ? 1u : 2u)
                << "the lists the host reads";
            if (loser == c.own && kind.goes && !c.own_in_account) {
                EXPECT_TRUE(own_now.empty()) << "dropped here, never having reached the account";
                continue;
            }
            EXPECT_EQ(says_default(loser == c.own ? own_now : arriving_now, type), false);
            // An own identity that lost in the account becomes changed, and an empty hotkey
            // profile becomes deleted. An own default that won keeps the flag it was loaded with,
            // and so does a lost one that is kept here only.
            EXPECT_EQ(flag_of(own_now), sent ? (kind.goes ? kItemDeleted : kItemChanged) : kItemNotManipulated);
            if (sent) {
                Uuid_Bytes before{}, version{}, derived_from{};
                Item::parse(c.own)->get_sync_version(before);
                Item::parse(own_now)->get_sync_version(version);
                EXPECT_NE(version, before) << "the change would pass for the account's version and never be sent";
                // The base version is checked only for a loser that stays as a plain item.
                if (!kind.goes) {
                    Item::parse(own_now)->get_last_known_version(derived_from);
                    EXPECT_EQ(derived_from, before);
                }
            }
        }
    }
}

// Loading settles two defaults by their order in the list: the first one read keeps the flag and
// the later one is stored without it. Neither item has a time, and the random identifiers play no
// part.
TEST_F(ItemManager, LoadPicksTheFirstRemoteDefault)
{
    const std::string a = item_text({Item_Type::identity, "a", true, true});
    const std::string b = item_text({Item_Type::identity, "b", true, true});
    ASSERT_EQ(items.load_items({a, b}, ""), Item_Error::no_error);
    EXPECT_EQ(items.default_of(Item_Type::identity), id_of(a));
    proto::Identity_Data body;
    Item::parse(stored(Sync_Location::remote, id_of(b)))->get_identity(body);
    EXPECT_FALSE(body.is_default());
}

TEST_F(ItemManager, LoadKeepsWhatItCannotReadAndWritesItBack)
{
    const std::string good = item_text({});
    // One readable item, one text of garbage and one cut off after three bytes. The error reports
    // that something was unreadable, but it does not undo the load: the good item is there.
    ASSERT_EQ(items.load_items({good, "\xff\xff\xff", good.substr(0, 3)}, ""), Item_Error::min_one_item_error_occured);
    EXPECT_EQ(items.get_item_count(Item_Type::bookmark), 1u);
    std::vector<std::string> exported;
    ASSERT_EQ(items.get_items_for_storage(exported), Item_Error::no_error);
    // One item and the two unreadable texts. Losing those at the next save would destroy data that
    // this program merely could not read.
    EXPECT_EQ(exported.size(), 3u);
    EXPECT_NE(std::find(exported.begin(), exported.end(), std::string("\xff\xff\xff")), exported.end());
}

// The steps build on each other: five characters are too few and six are enough, a second password
// is refused while one is set, and only the right password removes it.
TEST_F(ItemManager, PasswordRules)
{
    EXPECT_EQ(items.set_password("12345"), Password_Change_Error::invalid_password);
    EXPECT_FALSE(items.has_password());
    EXPECT_EQ(items.set_password("123456"), Password_Change_Error::no_error);
    // Long enough by itself, so the refusal comes from the password already set.
    EXPECT_EQ(items.set_password("1234567"), Password_Change_Error::already_set);
    EXPECT_FALSE(items.remove_password("654321"));
    // The failed removal before must have left the password in place.
    EXPECT_TRUE(items.check_password("123456"));
    EXPECT_TRUE(items.remove_password("123456"));
    EXPECT_EQ(items.set_password("1234567"), Password_Change_Error::no_error);
    const std::string sealed = items.encrypt_with_password("value");
    EXPECT_EQ(items.decrypt_with_password(sealed), "value");
    // The plain text must not show up inside the sealed one.
    EXPECT_EQ(sealed.find("value"), std::string::npos);
}

// The local password is read by the export's sealing under the manager's lock: a change from another thread
// waits for whatever holds it (here a list change, whose notice runs under it), so no export sees it half made.
TEST_F(ItemManager, APasswordChangeWaitsForTheManagersLock)
{
    std::promise<void> inside, release;
    std::shared_future<void> released = release.get_future().share();
    // A promise can be fulfilled only once and throws on a second attempt, so only the first
    // notice may take this branch.
    std::atomic<bool> first{true};
    items.set_type_changed_callback([&](Item_Type) {
        if (first.exchange(false)) {
            inside.set_value();
            // Blocks inside the notice, which keeps the manager's lock held for as long as the
            // test wants.
            released.wait();
        }
    });
    std::thread adding([&] { items.add_item(Sync_Location::remote, item_text({}), false); });
    // The second thread must not start before the lock is held, or its password change could go
    // through first.
    inside.get_future().wait();
    std::atomic<bool> changed{false};
    std::thread changing([&] {
        items.set_password("a local password");
        changed = true;
    });
    // Gives the second thread time to finish its change if nothing held it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(changed.load()) << "the password changed while the lock was held";
    // Has to come before the joins: the first thread waits for this, and the second waits for the
    // lock that the first one holds.
    release.set_value();
    adding.join();
    changing.join();
    EXPECT_TRUE(items.has_password());
}

TEST_F(ItemManager, GetConfigWithoutOne)
{
    // Without a config the answer is still an item that can be dereferenced, an empty one of zero
    // bytes, and the location is remote. A caller has to look at the content to notice that there
    // is none.
    const auto [item, location] = items.get_config();
    EXPECT_EQ(item->data().ByteSizeLong(), 0u);
    EXPECT_EQ(location, Sync_Location::remote);
}

// Runs the staging area twice. The first round checks what is refused or queued and is then thrown
// away; the second is flushed, so its changes reach the lists.
TEST_F(ItemManager, StagingAndFlush)
{
    const std::string config = item_text({Item_Type::config});
    const std::string kept = item_text({Item_Type::bookmark, "kept"});
    const std::string gone = item_text({Item_Type::bookmark, "gone"});
    ASSERT_EQ(items.load_items({config, kept, gone}, ""), Item_Error::no_error);
    items.prepare_pending();
    // The rule of one config per list holds for staged items too, counted against the loaded one.
    EXPECT_EQ(items.add_pending_item(item_text({Item_Type::config})), Item_Error::logical_item_data_error);
    EXPECT_EQ(items.add_pending_item(kept), Item_Error::invalid_uuid) << "known with the same type";
    // Takes over the identifier of a stored bookmark under another type. Only identifier and type
    // together make an item known, so it is accepted.
    Item same_id_other_type = make_item({Item_Type::identity, "x", true, false});
    same_id_other_type.set_uuid(id_of(gone));
    EXPECT_EQ(items.add_pending_item(same_id_other_type.serialized()), Item_Error::no_error);
    EXPECT_EQ(items.update_pending_item(kept), Item_Error::no_error);
    // The one event is the identity. The config and the known bookmark were refused, and the
    // update with unchanged bytes succeeded without an event.
    EXPECT_EQ(items.queued_event_count(), 1u) << "identical bytes queue nothing";
    EXPECT_EQ(items.remove_pending_item(UUID::random().bytes()), Item_Error::no_data);
    // Drops the queued identity, which would otherwise show up among the events of the second
    // round.
    items.clear_pending();

    items.prepare_pending();
    const std::string added = item_text({Item_Type::bookmark, "added"});
    Item updated = *Item::parse(kept);
    proto::Bookmark_Data body;
    updated.get_bookmark(body);
    body.set_name("renamed");
    updated.set_bookmark(body);
    ASSERT_EQ(items.add_pending_item(added), Item_Error::no_error);
    ASSERT_EQ(items.update_pending_item(updated.serialized()), Item_Error::no_error);
    ASSERT_EQ(items.remove_pending_item(id_of(gone)), Item_Error::no_error);
    // The events come in the order in which they were staged, not grouped by kind.
    EXPECT_EQ(flush_event_kinds(items), (std::vector<Item_Event_Kind>{Item_Event_Kind::added,
                                                                      Item_Event_Kind::updated,
                                                                      Item_Event_Kind::deleted}));
    const auto remote = list(Item_Type::bookmark, Sync_Location::remote);
    // Of the two loaded bookmarks one was renamed and one removed, and one was added. Items
    // brought by a run are in step with the service, so none may carry a change flag, or the next
    // run would send them back.
    ASSERT_EQ(remote.size(), 2u);
    for (const std::string& text : remote)
        EXPECT_EQ(flag_of(text), kItemNotManipulated);
    // A removal that comes from the service erases the item at once. Nothing is left marked
    // deleted, because nobody has to be told.
    EXPECT_EQ(stored(Sync_Location::remote, id_of(gone)), "");

    boost::asio::io_context io;
    int calls = 0;
    items.prepare_pending();
    items.flush_item_events([&](const IItem_Event_List&) { ++calls; }, &io);
    io.run();
    EXPECT_EQ(calls, 0) << "an empty queue posts nothing";
}

// Goes through the decisions one after another on the same manager, so each step starts from what
// the last one left.
TEST_F(ItemManager, Collisions)
{
    const std::string remote_text = item_text({Item_Type::bookmark, "remote"});
    ASSERT_EQ(items.load_items({remote_text}, ""), Item_Error::no_error);
    set_limits(100);
    // The first text is the service's copy, the second this installation's. An empty first text,
    // as used further down, means that the service no longer has the item.
    const Collision move(remote_text, remote_text, Collision_Options::add_item, Collision_Options::move_to_local_item);
    // The decisions are numbered 0 to 5, so 6 is the first invalid one.
    EXPECT_EQ(items.solve_collision(move, static_cast<Collision_Options>(6)), Item_Error::invalid_type);
    EXPECT_EQ(items.solve_collision(move, Collision_Options::do_not_delete_item_locally), Item_Error::no_error);
    EXPECT_EQ(items.solve_collision(move, Collision_Options::add_item), Item_Error::no_error);
    // The two decisions before were accepted without changing the list.
    EXPECT_EQ(list(Item_Type::bookmark, Sync_Location::remote).size(), 1u);

    ASSERT_EQ(items.solve_collision(move, Collision_Options::move_to_local_item), Item_Error::no_error);
    EXPECT_TRUE(list(Item_Type::bookmark, Sync_Location::remote).empty());
    const auto local = list(Item_Type::bookmark, Sync_Location::local);
    ASSERT_EQ(local.size(), 1u);
    // The moved copy becomes an item of its own, with a new identifier and marked as added, and
    // only the body is taken over. With the old identifier it would still stand for the item at
    // the service.
    EXPECT_NE(id_of(local[0]), id_of(remote_text));
    EXPECT_EQ(flag_of(local[0]), kItemAdded);
    proto::Bookmark_Data body;
    Item::parse(local[0])->get_bookmark(body);
    EXPECT_EQ(body.name(), "remote");

    const Collision gone_remote("", remote_text, Collision_Options::delete_item_locally,
                                Collision_Options::use_local_item);
    // There is no copy at the service to take, so this decision can't be carried out.
    EXPECT_EQ(items.solve_collision(gone_remote, Collision_Options::use_remote_item), Item_Error::no_data);
    EXPECT_EQ(items.solve_collision(gone_remote, Collision_Options::use_local_item), Item_Error::no_error);
    const auto readded = list(Item_Type::bookmark, Sync_Location::remote);
    ASSERT_EQ(readded.size(), 1u);
    // The item left the remote list in the move above, so it is made again from the text in the
    // collision. It gets a new identifier, since the old one is gone at the service.
    EXPECT_NE(id_of(readded[0]), id_of(remote_text));
}

// The service's copy chosen in a collision is in step with the service, as the other installation sent it (its
// copy still marked changed): a later change here derives a new version from it, which the next run sends.
TEST_F(ItemManager, TheServicesCopyChosenInACollisionTakesALaterChangeAsANewVersion)
{
    Item mine = make_item({Item_Type::bookmark, "mine"});
    ASSERT_EQ(items.load_items({mine.serialized()}, ""), Item_Error::no_error);
    set_limits(100);
    // Set after the load, so only the copy in the collision is marked changed. The stored one
    // still counts as in step.
    mine.set_manipulated(kItemChanged);
    // Both copies need the same identifier to be two versions of one item; the fixture gives this
    // one a sync version of its own.
    Item theirs = make_item({Item_Type::bookmark, "theirs", true, false, mine.data().item_uuid()});
    theirs.set_manipulated(kItemChanged);
    Uuid_Bytes their_version{};
    ASSERT_EQ(theirs.get_sync_version(their_version), Item_Error::no_error);
    const Collision collision(theirs.serialized(), mine.serialized(), Collision_Options::use_local_item,
                              Collision_Options::use_remote_item);
    ASSERT_EQ(items.solve_collision(collision, Collision_Options::use_remote_item), Item_Error::no_error);
    const Uuid_Bytes id = id_of(mine.serialized());
    EXPECT_EQ(flag_of(stored(Sync_Location::remote, id)), kItemNotManipulated);

    // Starts from the stored copy, so the change is made on top of the version just taken over.
    auto later = Item::parse(stored(Sync_Location::remote, id));
    proto::Bookmark_Data body;
    later->get_bookmark(body);
    EXPECT_EQ(body.name(), "theirs");
    body.set_name("later");
    later->set_bookmark(body);
    ASSERT_EQ(items.update_item(Sync_Location::remote, later->serialized()), Item_Error::no_error);
    const auto changed = Item::parse(stored(Sync_Location::remote, id));
    Uuid_Bytes version{}, derived_from{};
    ASSERT_EQ(changed->get_sync_version(version), Item_Error::no_error);
    ASSERT_EQ(changed->get_last_known_version(derived_from), Item_Error::no_error);
    EXPECT_NE(version, their_version) << "the change would pass for the service's version and never be sent";
    // The service's version becomes the base of the new change, as after an ordinary sync run.
    EXPECT_EQ(derived_from, their_version);
    EXPECT_EQ(flag_of(stored(Sync_Location::remote, id)), kItemChanged);
}

TEST_F(ItemManager, CollisionOnTheDefaultIdentityKeepsALocalNonDefaultCopy)
{
    const std::string identity = item_text({Item_Type::identity, "me", true, true});
    ASSERT_EQ(items.load_items({identity}, ""), Item_Error::no_error);
    set_limits(100);
    const Collision collision("", identity, Collision_Options::delete_item_locally, Collision_Options::use_local_item);
    ASSERT_EQ(items.solve_collision(collision, Collision_Options::delete_item_locally), Item_Error::no_error)
        << "refused as the default, it goes on as move_to_local_item";
    // The default leaves the remote list here, although remove_item refuses to delete one. The
    // collision gets around that by first making a local copy under a new identifier.
    EXPECT_TRUE(list(Item_Type::identity, Sync_Location::remote).empty());
    const auto local = list(Item_Type::identity, Sync_Location::local);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_NE(id_of(local[0]), id_of(identity));
    EXPECT_EQ(items.default_of(Item_Type::identity), id_of(local[0])) << "the kept copy is the default now";
}

}  // namespace
