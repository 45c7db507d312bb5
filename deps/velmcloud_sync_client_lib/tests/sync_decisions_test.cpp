// Sync decisions: one pass of read_reply, pair_items and build_request over a local item and the service's
// copy, as a table over the local flag, the remote presence and the versions; then the size limits, the add-on
// items that travel in the clear, damaged blobs and a request too large to send.
#include "velmcloud_sync_client_lib/src/lib/Sync_Decision_Helper.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <optional>

#include "item_fixtures.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "recording_log_sink.h"
#include "velmcloud_sync_client_lib/src/lib/enum_names.h"

using namespace sync_test;
namespace sync_pb = com::velmora::myvelmora::proto::synchronization;

namespace {

// One detail of a built request, read back the way the service's other clients would read it:
// opened, parsed, and reduced to a name and the deletion mark.
struct Detail_Seen {
    std::string name;  // the uploaded item's name (bookmark name, identity id name, ...)
    bool delete_on_server = false;
};

// What a single run() brought to light. `details` has an entry for each uploaded blob, `uploaded`
// only for those that parse as an item. When `read` is false the pass stopped after reading, and
// apart from `statuses` the rest is empty. `request` is null when nothing was sent, or when the
// request was dropped as too large.
struct Pass {
    std::vector<Detail_Seen> details;
    std::vector<Item_Data> uploaded;  // the uploaded items as sent
    std::vector<Collision> collisions;
    std::vector<std::pair<Uuid_Bytes, Item_Type>> oversized;
    std::vector<Item_Event_Kind> events;
    std::shared_ptr<sync_pb::Sync_Request_ItemClasses> request;
    bool read = true;
    std::vector<Sync_Status> statuses;
    bool pending = false;
};

// Tries one getter after another; a getter answers no_error only for an item of its own type, so
// the first success decides. Add-ons have their uuid as name here. A config item is named by its
// badge if it has exactly one; with none or several the answer is "?", as for types not tried.
std::string name_of(const Item& item)
{
    proto::Bookmark_Data bookmark;
    if (item.get_bookmark(bookmark) == Item_Error::no_error)
        return bookmark.name();
    proto::Identity_Data identity;
    if (item.get_identity(identity) == Item_Error::no_error)
        return identity.id_name();
    proto::Whisper_list_data whisper;
    if (item.get_whisper_list(whisper) == Item_Error::no_error)
        return whisper.name();
    proto::Add_on_data add_on;
    if (item.get_add_on(add_on) == Item_Error::no_error)
        return add_on.uuid();
    proto::Config_data config;
    if (item.get_config_data(config) == Item_Error::no_error && config.user_badges_size() == 1)
        return config.user_badges(0);
    return "?";
}

class SyncDecisions : public ::testing::Test {
protected:
    // Items and helper share one Encryption, the one blob_of seals with, so the helper can open
    // the replies that the tests build. Members are initialised in the order they are declared,
    // which is why `encryption` has to be declared before the two that use it.
    SyncDecisions() : encryption(unlocked_encryption()), items(encryption), helper(encryption) { fresh_items(); }

    // No item stored, and room for plenty of every type.
    void fresh_items()
    {
        // Called again for each row of a table, so no item of an earlier row is paired in the
        // next. The helper and the account are kept, and with them the class versions the account
        // has recorded.
        items.reset();
        Item_Limits limits;
        for (int type = 0; type <= 8; ++type)
            limits.map()[static_cast<Item_Type>(type)] = 1000;
        items.set_item_limits(limits);
    }

    // The reply blob of an item: its payload, or the plain item for add-ons.
    std::string blob_of(const Item& item)
    {
        Item_Type type = Item_Type::unknown;
        item.get_type(type);
        // Add-ons travel as plain items, the other types as encrypt_with_hash output. run() makes
        // the same distinction when it reads the uploaded blobs back, so the two must be changed
        // together.
        return type == Item_Type::add_on ? item.serialized() : encryption->encrypt_with_hash(item.serialized());
    }

    // One pass as the client makes it: read the reply, pair both sides, build the request, then
    // read back what would be sent. Flag changes are only staged in the helper; a test that plays
    // the accepted upload calls commit_flag_changes() afterwards, and flush() to apply the events.
    Pass run(const sync_pb::Sync_Reply_ItemClasses& reply_message)
    {
        Pass pass;
        // The helper gets a copy of the reply, so the caller can change its own message and use it
        // for another pass.
        auto reply = std::make_shared<sync_pb::Sync_Reply_ItemClasses>(reply_message);
        Item_List local;
        // "Local" in this file means the copy held on this side of items that belong to the
        // account. The manager keeps those under Sync_Location::remote, which is why the tests
        // look them up there.
        items.snapshot_remote_items(local);
        Item_List remote;
        std::vector<Item_Type> not_in_db;
        pass.read = helper.read_reply(reply, remote, [&](Sync_Status s) { pass.statuses.push_back(s); }, &account,
                                      not_in_db);
        // A reply that cannot be read is not acted on at all: pairing it would make items that
        // merely failed to open look as if the service had deleted them.
        if (!pass.read)
            return pass;
        std::vector<Sync_Decision_Helper::Item_Pair> pairs;
        helper.pair_items(pairs, local, remote, not_in_db);
        helper.build_request(
            pairs, pass.request, items,
            [&](const IConst_Collision& collision) { pass.collisions.push_back(*dynamic_cast<const Collision*>(&collision)); },
            [&](const Uuid_Bytes& id, Item_Type type) { pass.oversized.emplace_back(id, type); }, &account,
            not_in_db);
        // Reset ends the pass but keeps two things: the staged flag changes, which tests commit
        // after run() has returned, and the pending mark read on the next line.
        helper.reset();
        pass.pending = helper.pending();
        if (pass.request) {
            for (const auto& entry : pass.request->classes()) {
                for (const auto& detail : entry.detail()) {
                    const std::string plain = entry.itemclass() == sync_pb::ADD_ON
                                                  ? detail.item_blob()
                                                  : encryption->decrypt_with_hash(detail.item_blob());
                    auto uploaded = Item::parse(plain);
                    pass.details.push_back({uploaded ? name_of(*uploaded) : "?", detail.item_delte_on_server()});
                    if (uploaded)
                        pass.uploaded.push_back(uploaded->data());
                }
            }
        }
        return pass;
    }

    // The staged events, flushed (they are applied to the lists).
    std::vector<Item_Event_Kind> flush() { return flush_event_kinds(items); }

    // Answers 99 when the manager has no such item. The tables use 99 in the same way for an item
    // that is expected to be gone.
    uint32_t stored_flag(const Uuid_Bytes& id)
    {
        std::string text;
        if (items.get_item(Sync_Location::remote, id, text) != Item_Error::no_error)
            return 99;
        return flag_of(text);
    }

    std::shared_ptr<encryption::Encryption> encryption;
    Item_Manager items;
    Sync_Decision_Helper helper;
    com::velmora::account::Account_Data account;
};

// One pair of copies and what should become of it. `in_step` gives both sides one version.
// `derived` says that the local copy was made from the version the service still holds, so this
// side is simply ahead. With neither, both sides moved on separately, which is a conflict.
struct Decision_Case {
    const char* what;
    Item_Type type;
    std::optional<uint32_t> local_flag;  // no local item when empty
    bool remote;                         // the service has the item
    bool listed;                         // its class is in the reply (always when remote)
    bool in_step;                        // same sync version on both sides
    bool derived;                        // the local last-known version is the remote's version
    bool same_content;                   // the remote copy has the local content
    // Expected:
    std::vector<std::string> uploaded;   // names of the uploaded items ("local" or "remote"), in order
    bool delete_on_server;
    std::optional<std::pair<Collision_Options, Collision_Options>> collision;
    std::vector<Item_Event_Kind> events;
    uint32_t flag_after;                 // the local item's flag once the upload is accepted (99: gone or none)
};

// Each row builds the local item and the reply from its flags, runs one pass, and checks the
// outcome twice: before the commit, when the stored flag must be untouched, and after it, when the
// events and the new flag must show.
TEST_F(SyncDecisions, OnePairAtATime)
{
    using K = Item_Event_Kind;
    using O = Collision_Options;
    // Read the rows by name. The unlisted ones have no class entry in the reply, so the service
    // said nothing about that type: a changed or unchanged item just waits, while an added or
    // deleted one is sent. "Listed, gone" means that the class came without the item: an unchanged
    // item is then deleted here, a changed bookmark is asked about, and a changed whisper list is
    // simply sent again. The "ahead" rows send without asking, and the "conflict" rows ask unless
    // the contents agree or one side has nothing to lose.
    const Decision_Case cases[] = {
        {"remote only", Item_Type::bookmark, std::nullopt, true, true, false, false, false, {}, false, {}, {K::added},
         kItemNotManipulated},
        {"added, unlisted", Item_Type::bookmark, kItemAdded, false, false, false, false, false, {"local"}, false, {}, {},
         kItemNotManipulated},
        {"changed, listed, gone on the service", Item_Type::bookmark, kItemChanged, false, true, false, false, false,
         {}, false, std::make_pair(O::delete_item_locally, O::use_local_item), {}, kItemChanged},
        {"changed whisper list gone on the service", Item_Type::whisper_list, kItemChanged, false, true, false, false,
         false, {"local"}, false, {}, {}, kItemNotManipulated},
        {"changed, unlisted", Item_Type::bookmark, kItemChanged, false, false, false, false, false, {}, false, {}, {},
         kItemChanged},
        {"unchanged, unlisted", Item_Type::bookmark, kItemNotManipulated, false, false, false, false, false, {}, false,
         {}, {}, kItemNotManipulated},
        {"unchanged, listed, gone on the service", Item_Type::bookmark, kItemNotManipulated, false, true, false, false,
         false, {}, false, {}, {K::deleted}, 99},
        {"deleted, unlisted", Item_Type::bookmark, kItemDeleted, false, false, false, false, false, {"local"}, true, {},
         {K::deleted}, 99},
        {"in step", Item_Type::bookmark, kItemNotManipulated, true, true, true, false, false, {}, false, {}, {},
         kItemNotManipulated},
        {"ahead: added", Item_Type::bookmark, kItemAdded, true, true, false, true, false, {"local"}, false, {}, {},
         kItemNotManipulated},
        {"ahead: changed", Item_Type::bookmark, kItemChanged, true, true, false, true, false, {"local"}, false, {}, {},
         kItemNotManipulated},
        {"ahead: deleted", Item_Type::bookmark, kItemDeleted, true, true, false, true, false, {"remote"}, true, {},
         {K::deleted}, 99},
        {"ahead: unchanged", Item_Type::bookmark, kItemNotManipulated, true, true, false, true, false, {"remote"},
         false, {}, {K::updated}, kItemNotManipulated},
        {"conflict: added, equal bookmark", Item_Type::bookmark, kItemAdded, true, true, false, false, true,
         {"local"}, false, {}, {K::updated}, kItemNotManipulated},
        {"conflict: added, other content", Item_Type::bookmark, kItemAdded, true, true, false, false, false, {}, false,
         std::make_pair(O::add_item, O::move_to_local_item), {}, kItemAdded},
        {"conflict: changed identities", Item_Type::identity, kItemChanged, true, true, false, false, false, {}, false,
         std::make_pair(O::use_local_item, O::use_remote_item), {}, kItemChanged},
        {"conflict: changed whisper list", Item_Type::whisper_list, kItemChanged, true, true, false, false, false,
         {}, false, std::make_pair(O::use_local_item, O::use_remote_item), {}, kItemChanged},
        {"conflict: changed account settings", Item_Type::config, kItemChanged, true, true, false, false, false, {},
         false, std::make_pair(O::use_local_item, O::use_remote_item), {}, kItemChanged},
        {"conflict: changed, the same content on both sides", Item_Type::whisper_list, kItemChanged, true, true,
         false, false, true, {"local"}, false, {}, {}, kItemNotManipulated},
        {"conflict: deleted, changed on the service since", Item_Type::bookmark, kItemDeleted, true, true, false,
         false, false, {}, false, std::make_pair(O::use_local_item, O::use_remote_item), {}, kItemDeleted},
        {"conflict: deleted, the service's copy as it was here", Item_Type::bookmark, kItemDeleted, true, true, false,
         false, true, {"local"}, true, {}, {K::deleted}, 99},
        {"conflict: added account settings", Item_Type::config, kItemAdded, true, true, false, false, false,
         {"remote"}, false, {}, {K::updated}, kItemNotManipulated},
        {"conflict: unchanged, the service wins", Item_Type::bookmark, kItemNotManipulated, true, true, false, false,
         false, {}, false, {}, {K::updated}, kItemNotManipulated},
    };
    for (const Decision_Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_items();
        // When in step both sides get the same random version; otherwise two random ones differ,
        // and only set_last_known_version below can connect them.
        const UUID local_version = UUID::random();
        const UUID remote_version = c.in_step ? local_version : UUID::random();
        Item local = make_item({c.type, "local"});
        local.set_sync_version(local_version.bytes());
        if (c.derived)
            local.set_last_known_version(remote_version.bytes());
        Uuid_Bytes id{};
        local.get_uuid(id);
        // The flag is set before the item is serialised and loaded, so the manager starts out with
        // an item that was already added, changed or deleted in an earlier session.
        if (c.local_flag) {
            local.set_manipulated(*c.local_flag);
            ASSERT_EQ(items.load_items({local.serialized()}, ""), Item_Error::no_error);
        }
        sync_pb::Sync_Reply_ItemClasses reply;
        reply.set_status(sync_pb::NOT_IN_SYNC);
        if (c.listed || c.remote) {
            auto* entry = reply.add_classes();
            entry->set_itemclass(static_cast<sync_pb::Item_Class>(c.type));
            entry->set_version(UUID::random().to_string());
            if (c.remote) {
                // With the same content the service's copy starts as a copy of the local one.
                // Either way it then gets the local identifier, so that the two are paired, and a
                // version of its own unless the row is in step.
                Item remote = c.same_content ? local : make_item({c.type, "remote"});
                remote.set_uuid(id);
                remote.set_sync_version(remote_version.bytes());
                // The last-known version describes how the local copy came about. A remote made as
                // a copy of the local item would carry it along, so it is cleared.
                remote.data().clear_last_known_version();
                auto* detail = entry->add_detail();
                detail->set_item_uuid(uuid_text(id));
                detail->set_item_blob(blob_of(remote));
            }
        }
        Pass pass = run(reply);
        ASSERT_TRUE(pass.read);
        // The names tell whose copy went up. In "ahead: deleted" it is the service's own copy,
        // sent back with the deletion mark; in "ahead: changed" it is the local one.
        std::vector<std::string> names;
        for (const auto& detail : pass.details) {
            names.push_back(detail.name);
            EXPECT_EQ(detail.delete_on_server, c.delete_on_server);
        }
        EXPECT_EQ(names, c.uploaded);
        ASSERT_EQ(pass.collisions.size(), c.collision ? 1u : 0u);
        if (c.collision) {
            int first = -1;
            unsigned second = 0;
            pass.collisions[0].get_options(&first, &second);
            EXPECT_EQ(first, static_cast<int>(c.collision->first));
            EXPECT_EQ(second, static_cast<unsigned>(c.collision->second));
            // When the item is gone on the service the collision has no remote side to show, and
            // its options are to delete here or keep the local item.
            EXPECT_EQ(pass.collisions[0].remote_item().empty(), !c.remote);
        }
        if (c.local_flag) {
            // Building a request must leave the stored item as it is: if the upload failed, a flag
            // cleared too early would keep the change from being sent again.
            EXPECT_EQ(stored_flag(id), *c.local_flag) << "nothing changes before the upload is accepted";
        }
        // Plays the accepted upload. Take "deleted, unlisted": up to here the item is stored with
        // kItemDeleted, now the deletion is committed, flush() reports K::deleted, and stored_flag
        // finds nothing and answers 99.
        helper.commit_flag_changes();
        const auto events = flush();
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(stored_flag(id), c.flag_after);
    }
}

// A bookmark, whisper list or the account's settings changed here while another installation changed one field
// of it (or deleted here while it was changed there): the pass asks, and sends nothing of this side that would
// drop the other's change. What a connection alone learnt of the server (its address as it resolved, its icon)
// is no one's change: this side's copy goes up without a question.
TEST_F(SyncDecisions, AChangeOnBothSidesInAnySavedFieldIsAskedAndADeletionOfAChangedItemToo)
{
    using O = Collision_Options;
    // `change_there` is the one difference in content between the two copies; `asked` says whether
    // that difference is worth a question.
    struct Field_Case {
        const char* what;
        Item_Type type;
        uint32_t local_flag;
        std::function<void(Item_Data&)> change_there;
        bool asked;
    };
    const auto bookmark = [](const std::function<void(proto::Bookmark_Data&)>& edit) {
        // Captures `edit` by value, since the returned function is kept in the table and called
        // long after this wrapper has returned.
        return [edit](Item_Data& data) { edit(*data.mutable_bookmark()); };
    };
    const Field_Case cases[] = {
        {"a channel password saved", Item_Type::bookmark, kItemChanged, bookmark([](proto::Bookmark_Data& b) {
             auto* saved = b.add_channel_passwords();
             saved->set_channel_id(7);
             saved->set_password("stairwell");
         }), true},
        {"the identity it connects with", Item_Type::bookmark, kItemChanged,
         bookmark([](proto::Bookmark_Data& b) { b.set_identity("5b0c"); }), true},
        {"connect muted", Item_Type::bookmark, kItemChanged,
         bookmark([](proto::Bookmark_Data& b) { b.set_connect_muted(true); }), true},
        {"its folder", Item_Type::bookmark, kItemChanged, [](Item_Data& d) { d.set_parent("a-folder"); }, true},
        {"a whisper list's entries", Item_Type::whisper_list, kItemChanged,
         [](Item_Data& d) { d.mutable_whisperlist()->add_whisperlistentries()->set_name("Bea"); }, true},
        {"the badges shown", Item_Type::config, kItemChanged,
         [](Item_Data& d) { d.mutable_config()->add_user_badges("night-owl"); }, true},
        {"deleted here, a channel password saved there", Item_Type::bookmark, kItemDeleted,
         bookmark([](proto::Bookmark_Data& b) { b.add_channel_passwords()->set_password("stairwell"); }), true},
        {"the address the server resolved to", Item_Type::bookmark, kItemChanged,
         bookmark([](proto::Bookmark_Data& b) { b.set_resolved_server_nickname("198.51.100.7:9987"); }), false},
        {"the server's icon", Item_Type::bookmark, kItemChanged,
         bookmark([](proto::Bookmark_Data& b) { b.set_server_icon("3021"); }), false},
    };
    for (const Field_Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_items();
        Item local = make_item({c.type, "shared"});
        // The last-known version is a random one that neither copy has, so the pair is neither in
        // step nor ahead and the contents have to decide.
        local.set_last_known_version(UUID::random().bytes());  // derived from a version the service replaced
        local.set_manipulated(c.local_flag);
        // Loaded with its flag already set, not changed through the manager as in the merge test
        // further down. Neither the resolved address nor the icon counts as a difference; any of
        // the other fields leads to a question.
        ASSERT_EQ(items.load_items({local.serialized()}, ""), Item_Error::no_error);
        // Copied from the local item, so identifier and content agree until change_there edits one
        // field. The version is replaced and the last-known one cleared, as another installation's
        // upload would look.
        Item remote = local;
        remote.set_sync_version(UUID::random().bytes());
        remote.data().clear_last_known_version();
        remote.set_manipulated(kItemChanged);
        c.change_there(remote.data());
        sync_pb::Sync_Reply_ItemClasses reply;
        reply.set_status(sync_pb::NOT_IN_SYNC);
        auto* entry = reply.add_classes();
        entry->set_itemclass(static_cast<sync_pb::Item_Class>(c.type));
        entry->set_version(UUID::random().to_string());
        auto* detail = entry->add_detail();
        detail->set_item_uuid(uuid_text(id_of(local.serialized())));
        detail->set_item_blob(blob_of(remote));

        const Pass pass = run(reply);
        ASSERT_TRUE(pass.read);
        if (!c.asked) {
            EXPECT_TRUE(pass.collisions.empty());
            // The only difference is something a connection found out by itself, so this side's
            // copy replaces the service's without asking.
            ASSERT_EQ(pass.details.size(), 1u) << "this side's copy goes up";
            continue;
        }
        ASSERT_EQ(pass.collisions.size(), 1u);
        EXPECT_TRUE(pass.details.empty()) << "nothing sent over the other side's change";
        int first = -1;
        unsigned second = 0;
        pass.collisions[0].get_options(&first, &second);
        EXPECT_EQ(first, static_cast<int>(O::use_local_item));
        EXPECT_EQ(second, static_cast<unsigned>(O::use_remote_item));
        // Committing after a question changes nothing: no event is raised and the flag stays, so
        // the next pass comes to the same question for as long as it is not answered.
        helper.commit_flag_changes();
        EXPECT_TRUE(flush().empty()) << "the other side's copy stays on the service, this one here, till answered";
        EXPECT_EQ(stored_flag(id_of(local.serialized())), c.local_flag);
    }
}

// A bookmark in step, deleted here: when the service still holds it as it was, the deletion goes up at once;
// when another installation renamed it meanwhile, the pass asks, and each answer settles it at the next pass:
// this side's deletion (use_local_item) deletes it on the service, the other's change (use_remote_item) brings it
// back here with the new name.
TEST_F(SyncDecisions, ADeletionOfAnItemChangedElsewhereIsDeleteOrKeep)
{
    // Three rounds: without an answer the service's copy is left as it was, so there is nothing to
    // ask; the other two rename it there and answer the question one way each.
    for (const std::optional<Collision_Options> answer :
         {std::optional<Collision_Options>(), std::optional(Collision_Options::use_local_item),
          std::optional(Collision_Options::use_remote_item)}) {
        SCOPED_TRACE(answer ? com::velmora::collision_decision_name(static_cast<uint32_t>(*answer)) : "not changed there");
        fresh_items();
        const Item stored = make_item({Item_Type::bookmark, "Team"});
        const Uuid_Bytes id = id_of(stored.serialized());
        ASSERT_EQ(items.load_items({stored.serialized()}, ""), Item_Error::no_error);
        // The item is in the account, so removing it only marks it deleted. It stays in the
        // manager until the service has accepted the deletion, which is what the pass below has to
        // send.
        ASSERT_EQ(items.remove_item(Sync_Location::remote, id), Item_Error::no_error);

        Item there = stored;
        if (answer) {
            proto::Bookmark_Data body;
            there.get_bookmark(body);
            body.set_name("Team renamed");
            there.set_bookmark(body);
            // A version of its own makes the rename a change from elsewhere. Without an answer
            // `there` is still identical to the stored item, version included.
            there.set_sync_version(UUID::random().bytes());
        }
        sync_pb::Sync_Reply_ItemClasses reply;
        auto* entry = reply.add_classes();
        entry->set_itemclass(sync_pb::BOOKMARK);
        entry->set_version(UUID::random().to_string());
        entry->add_detail()->set_item_blob(blob_of(there));

        Pass pass = run(reply);
        if (!answer) {
            EXPECT_TRUE(pass.collisions.empty());
            ASSERT_EQ(pass.details.size(), 1u);
            EXPECT_TRUE(pass.details[0].delete_on_server);
            continue;
        }
        ASSERT_EQ(pass.collisions.size(), 1u);
        EXPECT_TRUE(pass.details.empty());
        // The pass that asked is brought to its end before the answer is given: nothing of the
        // deletion may be committed while the question is open.
        helper.commit_flag_changes();
        flush();
        ASSERT_EQ(items.solve_collision(pass.collisions[0], *answer), Item_Error::no_error);
        flush();

        // The same reply again, since nothing was sent and the service's state has not moved. What
        // is different now is the answer recorded in the item, and it has to keep the same
        // question from coming up a second time.
        pass = run(reply);
        EXPECT_TRUE(pass.collisions.empty());
        helper.commit_flag_changes();
        if (*answer == Collision_Options::use_local_item) {
            // The answer for this side: the deletion goes up after all, and the item leaves the
            // manager once it is committed.
            ASSERT_EQ(pass.details.size(), 1u);
            EXPECT_TRUE(pass.details[0].delete_on_server);
            EXPECT_EQ(flush(), std::vector<Item_Event_Kind>{Item_Event_Kind::deleted});
            EXPECT_EQ(stored_flag(id), 99u);
        } else {
            // The answer for the other side: nothing is uploaded, the renamed copy replaces the
            // deleted one, and its flag says there is nothing left to send.
            EXPECT_TRUE(pass.details.empty());
            flush();
            std::string kept;
            ASSERT_EQ(items.get_item(Sync_Location::remote, id, kept), Item_Error::no_error);
            EXPECT_EQ(name_of(*Item::parse(kept)), "Team renamed");
            EXPECT_EQ(flag_of(kept), kItemNotManipulated);
        }
    }
}

// An item in step, changed here by the person (through the manager, as the host changes it) while another
// installation changed it too (its copy the service's, under a version of its own): the pass merges both changes
// field by field against the copy both sides last agreed on. Changes of different fields both go up and stay here;
// a field both changed to different values is asked, with nothing sent and the item kept whole; what a connection
// learnt by itself is no one's change. A deletion against a change of what the person saves is asked as well.
TEST_F(SyncDecisions, AChangeOnBothSidesIsMergedFieldByFieldAgainstTheCopyBothLastAgreedOn)
{
    using O = Collision_Options;
    using Edit = std::function<void(Item_Data&)>;
    const auto bookmark = [](const std::function<void(proto::Bookmark_Data&)>& edit) {
        return Edit([edit](Item_Data& data) { edit(*data.mutable_bookmark()); });
    };
    const Edit rename_there = bookmark([](proto::Bookmark_Data& b) { b.set_name("Raid night"); });
    const Edit password_here = bookmark([](proto::Bookmark_Data& b) { b.set_server_password("pw-4c7e91"); });
    const Edit resolved_here = bookmark([](proto::Bookmark_Data& b) { b.set_resolved_server_nickname("198.51.100.7:9987"); });
    // An empty `here` or `there` stands for a deletion on that side, and the loop tests both as
    // booleans. `check` is run on the held copy and, unless this side deleted, on the uploaded one
    // too, so both must come out of the merge alike.
    struct Merge_Case {
        const char* what;
        Item_Type type;
        Edit here;                  // nothing: deleted here
        Edit there;                 // nothing: deleted there
        std::optional<std::pair<O, O>> asked;
        bool sent;                  // this side's copy (merged) goes up
        std::function<void(const Item_Data&)> check;  // the copy held here (and sent) once accepted
    };
    // Builds a check for the three bookmark fields that the merges touch. The parameters are
    // captured by value; they point to string literals, which outlive the table.
    const auto has = [](const char* name, const char* password, const char* resolved = "") {
        return [=](const Item_Data& d) {
            EXPECT_EQ(d.bookmark().name(), name);
            EXPECT_EQ(d.bookmark().server_password(), password);
            EXPECT_EQ(d.bookmark().resolved_server_nickname(), resolved);
        };
    };
    // `sent` is false when the merge leaves nothing of this side's to tell the service: both made
    // the same change, or this side only learnt an address, which stays here without being
    // uploaded. When both sides resolved an address, the service's one is taken, while the
    // password changed here still makes the item go up.
    const Merge_Case cases[] = {
        {"the password here, the name there", Item_Type::bookmark, password_here, rename_there, {}, true,
         has("Raid night", "pw-4c7e91")},
        {"the name on both sides, to different values", Item_Type::bookmark,
         bookmark([](proto::Bookmark_Data& b) { b.set_name("Guild"); }), rename_there,
         std::make_pair(O::use_local_item, O::use_remote_item), false, has("Guild", "")},
        {"the name on both sides, to the same value", Item_Type::bookmark, rename_there, rename_there, {}, false,
         has("Raid night", "")},
        {"the address a connect resolved here, the name there", Item_Type::bookmark, resolved_here, rename_there, {},
         false, has("Raid night", "", "198.51.100.7:9987")},
        {"the password and the resolved address here, the name and the resolved address there", Item_Type::bookmark,
         [&](Item_Data& d) {
             password_here(d);
             resolved_here(d);
         },
         [&](Item_Data& d) {
             rename_there(d);
             d.mutable_bookmark()->set_resolved_server_nickname("203.0.113.9:9987");
         },
         {}, true, has("Raid night", "pw-4c7e91", "203.0.113.9:9987")},
        {"each side added a bookmark after it in its folder (both relinked it), and renamed it here",
         Item_Type::bookmark,
         [&](Item_Data& d) {
             // Two changes on this side: the link, which both sides changed to different values
             // and which is settled without a question, and the name, which only this side
             // changed. The link kept is this side's, so the merged copy has to go up.
             d.set_sort_order("added-here");
             rename_there(d);
         },
         [](Item_Data& d) { d.set_sort_order("added-there"); }, {}, true,
         [](const Item_Data& d) {
             EXPECT_EQ(d.sort_order(), "added-here") << "this side's link stays";
             EXPECT_EQ(d.bookmark().name(), "Raid night");
         }},
        {"the folder here, the name there", Item_Type::bookmark, [](Item_Data& d) { d.set_parent("folder-a"); },
         rename_there, {}, true,
         [](const Item_Data& d) {
             EXPECT_EQ(d.parent(), "folder-a");
             EXPECT_EQ(d.bookmark().name(), "Raid night");
         }},
        {"a whisper list's name here, an entry there", Item_Type::whisper_list,
         [](Item_Data& d) { d.mutable_whisperlist()->set_name("Raid"); },
         [](Item_Data& d) { d.mutable_whisperlist()->add_whisperlistentries()->set_name("Bea"); }, {}, true,
         [](const Item_Data& d) {
             EXPECT_EQ(d.whisperlist().name(), "Raid");
             EXPECT_EQ(d.whisperlist().whisperlistentries_size(), 1);
         }},
        {"deleted here, the resolved address there", Item_Type::bookmark, {},
         bookmark([](proto::Bookmark_Data& b) { b.set_resolved_server_nickname("203.0.113.9:9987"); }), {}, true, {}},
        {"deleted here, the name there", Item_Type::bookmark, {}, rename_there,
         std::make_pair(O::use_local_item, O::use_remote_item), false, {}},
        {"the resolved address here, deleted there", Item_Type::bookmark, resolved_here, {}, {}, false, {}},
        {"the password here, deleted there", Item_Type::bookmark, password_here, {},
         std::make_pair(O::delete_item_locally, O::use_local_item), false, has("Team", "pw-4c7e91")},
    };
    for (const Merge_Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_items();
        const Item agreed = make_item({c.type, "Team"});
        const Uuid_Bytes id = id_of(agreed.serialized());
        ASSERT_EQ(items.load_items({agreed.serialized()}, ""), Item_Error::no_error);
        // The change is made with update_item and not written into the loaded blob, because the
        // manager then keeps the copy from before as the agreed one. Without that copy the pass
        // could not tell which side changed a field.
        if (c.here) {
            Item_Data changed = agreed.data();
            c.here(changed);
            ASSERT_EQ(items.update_item(Sync_Location::remote, changed.SerializeAsString()), Item_Error::no_error);
        } else {
            ASSERT_EQ(items.remove_item(Sync_Location::remote, id), Item_Error::no_error);
        }
        sync_pb::Sync_Reply_ItemClasses reply;
        reply.set_status(sync_pb::NOT_IN_SYNC);
        auto* entry = reply.add_classes();
        entry->set_itemclass(static_cast<sync_pb::Item_Class>(c.type));
        entry->set_version(UUID::random().to_string());
        // Without a detail the class is still listed with a version, and that is how the pass
        // learns that the service no longer has the item.
        if (c.there) {
            Item there = agreed;
            there.set_sync_version(UUID::random().bytes());
            Uuid_Bytes agreed_version{};
            agreed.get_sync_version(agreed_version);
            // The other installation made its change from the agreed version too, so both copies
            // go back to the same origin.
            there.set_last_known_version(agreed_version);
            there.set_manipulated(kItemChanged);
            c.there(there.data());
            auto* detail = entry->add_detail();
            detail->set_item_uuid(uuid_text(id));
            detail->set_item_blob(blob_of(there));
        }

        const Pass pass = run(reply);
        ASSERT_TRUE(pass.read);
        // Only a field that both changed to different values, or a deletion against a change the
        // person saved, may end in a question.
        ASSERT_EQ(pass.collisions.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            int first = -1;
            unsigned second = 0;
            pass.collisions[0].get_options(&first, &second);
            EXPECT_EQ(first, static_cast<int>(c.asked->first));
            EXPECT_EQ(second, static_cast<unsigned>(c.asked->second));
            EXPECT_TRUE(pass.details.empty()) << "nothing sent over the other side's change";
        }
        ASSERT_EQ(pass.details.size(), c.sent ? 1u : 0u);
        for (const Item_Data& sent : pass.uploaded) {
            EXPECT_FALSE(sent.has_agreed_copy()) << "this side's bookkeeping is never sent";
            // A deletion has no merged content to compare, so its upload is checked only for being
            // there and for the missing agreed copy.
            if (c.here && c.check)
                c.check(sent);
        }
        helper.commit_flag_changes();
        flush();
        std::string held;
        const bool kept = items.get_item(Sync_Location::remote, id, held) == Item_Error::no_error;
        // Passes if the item is gone or is still marked deleted; what must not happen is that the
        // address found elsewhere brings it back as a live item.
        if (!c.here && !c.asked) {
            EXPECT_FALSE(kept && flag_of(held) != kItemDeleted) << "the deletion went on";
            continue;
        }
        // Only an address was learnt here, so there is nothing of the person's to save and the
        // deletion on the service is followed.
        if (!c.there && !c.asked) {
            EXPECT_FALSE(kept) << "the deletion elsewhere stands";
            continue;
        }
        ASSERT_TRUE(kept);
        if (c.asked) {
            // An open question leaves the flag that this side had. Once settled, the flag is
            // cleared and the agreed copy is dropped, since the held copy is now what both sides
            // agree on.
            EXPECT_EQ(flag_of(held), c.here ? kItemChanged : kItemDeleted) << "kept whole until answered";
        } else {
            EXPECT_EQ(flag_of(held), kItemNotManipulated);
            EXPECT_FALSE(Item::parse(held)->data().has_agreed_copy());
        }
        if (c.check)
            c.check(Item::parse(held)->data());
    }
}

// The person's answer elsewhere kept their own name over this side's: this side takes the answer, and the item
// event that brings it carries the copy it replaced (so the page says what replaced what); the stored item does
// not keep it. An answer made against another version, or one that kept this side's value, replaces nothing here.
TEST_F(SyncDecisions, AnAnswerElsewhereThatReplacedThisSidesValueComesWithTheReplacedCopy)
{
    // An answer given on another installation arrives as a normal copy that also names the version
    // it was given against and the fields it decided. `replaced` is expected only if that version
    // is this side's and the field is one where the values differ.
    struct Answer_Case {
        const char* what;
        bool against_this_version;
        const char* answered_field;
        bool changed_here_since;  // another field changed here meanwhile: merged
        bool replaced;
    };
    const Answer_Case cases[] = {
        {"the name kept there over this side's", true, "name", false, true},
        {"the same, with the password changed here since", true, "name", true, true},
        {"made against another version", false, "name", false, false},
        {"kept there in a field this side did not change", true, "nickname", false, false},
    };
    for (const Answer_Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_items();
        const Item mine = make_item({Item_Type::bookmark, "Guild"});
        const Uuid_Bytes id = id_of(mine.serialized());
        ASSERT_EQ(items.load_items({mine.serialized()}, ""), Item_Error::no_error);
        // The extra change is in another field than the answer, so it must survive as a merge and
        // must not hide that the name was replaced.
        if (c.changed_here_since) {
            Item_Data changed = mine.data();
            changed.mutable_bookmark()->set_server_password("pw-4c7e91");
            ASSERT_EQ(items.update_item(Sync_Location::remote, changed.SerializeAsString()), Item_Error::no_error);
        }
        Item answer = mine;
        answer.set_sync_version(UUID::random().bytes());
        answer.data().mutable_bookmark()->set_name("Raid night");
        // mine's version is the one this side last had in step with the service. A random version
        // instead means that the question was about some other copy, so this side's value was not
        // the one turned down.
        answer.data().set_answered_version(c.against_this_version ? mine.data().sync_version_uuid()
                                                                  : UUID::random().to_string());
        // In the last row the name does differ, but the answer was about "nickname", in which the
        // two copies agree, so nothing of this side's counts as replaced.
        answer.data().add_answered_fields(c.answered_field);
        sync_pb::Sync_Reply_ItemClasses reply;
        auto* entry = reply.add_classes();
        entry->set_itemclass(sync_pb::BOOKMARK);
        entry->set_version(UUID::random().to_string());
        entry->add_detail()->set_item_blob(blob_of(answer));

        const Pass pass = run(reply);
        EXPECT_TRUE(pass.collisions.empty());
        helper.commit_flag_changes();
        std::vector<std::string> texts;
        // The events are handed to the callback through this io_context, so `texts` is filled only
        // by io.run(), which returns once the posted work is done. That is why the context and the
        // vector live in the loop body and not in a helper.
        boost::asio::io_context io;
        items.flush_item_events(
            [&](const IItem_Event_List& events) {
                for (const IItem_Event* event : events) {
                    std::string text;
                    // get_item_data writes through this reference into `text`, so the text can be
                    // stored right after the call.
                    com::velmora::interfaces::String_Ref out(text);
                    event->get_item_data(out);
                    texts.push_back(text);
                }
            },
            &io);
        io.run();
        ASSERT_EQ(texts.size(), 1u);
        const Item_Data brought = Item::parse(texts[0])->data();
        EXPECT_EQ(brought.bookmark().name(), "Raid night");
        EXPECT_EQ(brought.has_replaced_copy(), c.replaced);
        if (c.replaced) {
            Item_Data replaced;
            // The replaced copy is itself a serialised item, nested in the event's data. Its name
            // has to be the "Guild" from before the answer.
            ASSERT_TRUE(replaced.ParseFromString(brought.replaced_copy()));
            EXPECT_EQ(replaced.bookmark().name(), "Guild");
        }
        std::string held;
        ASSERT_EQ(items.get_item(Sync_Location::remote, id, held), Item_Error::no_error);
        // The replaced copy belongs to the event only. Kept in the stored item it would be written
        // out with it and make the item larger for no use.
        EXPECT_FALSE(Item::parse(held)->data().has_replaced_copy());
        // With the password changed here since, the merge has to keep it next to the name from the
        // answer; otherwise the field stays empty.
        EXPECT_EQ(Item::parse(held)->data().bookmark().server_password(), c.changed_here_since ? "pw-4c7e91" : "");
    }
}

// A change made while the upload of the earlier one is under way is not in the account once that upload is
// accepted: it stays to be sent, and the next pass sends it under a version of its own.
TEST_F(SyncDecisions, AChangeMadeWhileTheUploadIsUnderWayStaysToBeSent)
{
    const Item stored = make_item({Item_Type::bookmark, "Team"});
    const Uuid_Bytes id = id_of(stored.serialized());
    ASSERT_EQ(items.load_items({stored.serialized()}, ""), Item_Error::no_error);
    Item_Data changed = stored.data();
    changed.mutable_bookmark()->set_name("Team 2");
    // The first change, which the pass below puts into the request as "Team 2".
    ASSERT_EQ(items.update_item(Sync_Location::remote, changed.SerializeAsString()), Item_Error::no_error);
    sync_pb::Sync_Reply_ItemClasses reply;
    auto* entry = reply.add_classes();
    entry->set_itemclass(sync_pb::BOOKMARK);
    entry->set_version(UUID::random().to_string());
    entry->add_detail()->set_item_blob(blob_of(stored));
    Pass pass = run(reply);
    ASSERT_EQ(pass.details.size(), 1u);
    // Falls between building the request and its acceptance, so the request already on its way
    // still says "Team 2".
    changed.mutable_bookmark()->set_name("Team 3");
    ASSERT_EQ(items.update_item(Sync_Location::remote, changed.SerializeAsString()), Item_Error::no_error);
    // The commit belongs to "Team 2". It must notice that the stored item is no longer the one
    // sent and leave the flag alone; clearing it would strand "Team 3" on this side.
    helper.commit_flag_changes();
    flush();
    EXPECT_EQ(stored_flag(id), kItemChanged);

    // The service holds the first upload now.
    entry->mutable_detail(0)->set_item_blob(blob_of(*Item::parse(pass.uploaded[0].SerializeAsString())));
    // `entry` still points into `reply`, so the service now shows the first upload with the
    // version it was sent under. This side has to recognise that version as its own, or it would
    // take its own upload for a change made elsewhere and ask.
    pass = run(reply);
    ASSERT_EQ(pass.details.size(), 1u);
    EXPECT_EQ(pass.details[0].name, "Team 3");
    helper.commit_flag_changes();
    EXPECT_EQ(stored_flag(id), kItemNotManipulated);
}

TEST_F(SyncDecisions, ANotInDbClassUploadsEverythingAsNew)
{
    // The test gives the item no change flag. Compare the unchanged rows of the decision table,
    // where a listed class without the item means that it is deleted here.
    Item local = make_item({Item_Type::bookmark, "local"});
    ASSERT_EQ(items.load_items({local.serialized()}, ""), Item_Error::no_error);
    sync_pb::Sync_Reply_ItemClasses reply;
    auto* entry = reply.add_classes();
    entry->set_itemclass(sync_pb::BOOKMARK);
    // The mark says that the service has no data for this class at all, so missing items were not
    // deleted there; treating them as deleted would empty this side after a reset of the service.
    entry->set_not_in_db(true);
    const Pass pass = run(reply);
    ASSERT_EQ(pass.details.size(), 1u);
    EXPECT_EQ(pass.details[0].name, "local");
    EXPECT_FALSE(pass.details[0].delete_on_server);
}

TEST_F(SyncDecisions, EmptyReplyUploadsTheAddedItemsAndRecordsThem)
{
    const std::string a = [] {
        Item item = make_item({Item_Type::bookmark, "a"});
        item.set_manipulated(kItemAdded);
        return item.serialized();
    }();
    ASSERT_EQ(items.load_items({a}, ""), Item_Error::no_error);
    // An empty reply lists no class, as in the unlisted rows above, and an added item is sent
    // without waiting for one.
    const Pass pass = run(sync_pb::Sync_Reply_ItemClasses());
    ASSERT_EQ(pass.details.size(), 1u);
    // The build notes which items went up as new, here by the identifier of the one added
    // bookmark.
    ASSERT_EQ(items.new_item_ids().size(), 1u);
    EXPECT_EQ(items.new_item_ids()[0], id_of(a));
    ASSERT_EQ(pass.request->classes_size(), 1);
    UUID stored;
    // The version sent with the class is the one recorded in the account, so the next reply can be
    // compared with it.
    ASSERT_EQ(account.class_version(Item_Type::bookmark, stored), com::velmora::account::Account_Error::no_error);
    EXPECT_EQ(stored.to_string(), pass.request->classes(0).version()) << "the class gets a new version";
}

TEST_F(SyncDecisions, ItemSizeLimit)
{
    // Bookmarks of exactly 20000 and 20001 serialised bytes, and a deleted one of 20001.
    const auto sized = [](size_t bytes, uint32_t flag) {
        // Builds an item of exactly `bytes` bytes by filling one text field. `bytes` has to be
        // well above the size of an empty item, since the subtraction below is unsigned and would
        // wrap around.
        Item item = make_item({Item_Type::bookmark, "s"});
        item.set_manipulated(flag);
        const size_t base = item.data().ByteSizeLong();
        proto::Bookmark_Data body;
        item.get_bookmark(body);
        // Only an estimate: the headers of the field and of the body around it take more bytes as
        // the length grows. The two loops then add or drop one character at a time until the total
        // is exact.
        body.set_sound_pack(std::string(bytes - base - 4, 'x'));
        item.set_bookmark(body);
        while (item.data().ByteSizeLong() < bytes) {
            body.set_sound_pack(body.sound_pack() + "x");
            item.set_bookmark(body);
        }
        while (item.data().ByteSizeLong() > bytes) {
            body.set_sound_pack(body.sound_pack().substr(1));
            item.set_bookmark(body);
        }
        EXPECT_EQ(item.data().ByteSizeLong(), bytes);
        return item.serialized();
    };
    const std::string fits = sized(20000, kItemAdded);
    const std::string too_large = sized(20001, kItemAdded);
    const std::string deleted_large = sized(20001, kItemDeleted);
    // One that fits, changed here: the agreed copy it keeps meanwhile is never sent, and so not measured.
    Item changed = *Item::parse(sized(20000, kItemChanged));
    // The item then contains itself once more and is about twice the limit as stored. Counted
    // without its agreed copy it is exactly at the limit and must not be reported.
    changed.data().set_agreed_copy(changed.serialized());
    ASSERT_EQ(items.load_items({fits, too_large, deleted_large, changed.serialized()}, ""), Item_Error::no_error);
    const Pass pass = run(sync_pb::Sync_Reply_ItemClasses());
    // Only the added item of 20001 bytes is reported. The deletion of the same size still goes up,
    // since otherwise an item that had grown too large could not be removed from the account.
    ASSERT_EQ(pass.oversized.size(), 1u);
    EXPECT_EQ(pass.oversized[0].first, id_of(too_large));
    EXPECT_EQ(pass.oversized[0].second, Item_Type::bookmark);
    ASSERT_EQ(pass.details.size(), 2u) << "the one that fits and the deletion (the changed one is not listed)";
    // The details come in the order in which the items were loaded: the one that fits, then the
    // deletion.
    EXPECT_FALSE(pass.details[0].delete_on_server);
    EXPECT_TRUE(pass.details[1].delete_on_server);
}

TEST_F(SyncDecisions, TheStopSizeLeavesTheRestPending)
{
    std::vector<std::string> blobs;
    // Forty items with 900 characters of filler each are at least 36000 bytes, more than one
    // request takes before it stops.
    for (int i = 0; i < 40; ++i) {
        Item item = make_item({Item_Type::bookmark, "b" + std::to_string(i), true, false, "", std::string(900, 'p')});
        item.set_manipulated(kItemAdded);
        blobs.push_back(item.serialized());
    }
    ASSERT_EQ(items.load_items(blobs, ""), Item_Error::no_error);
    const Pass pass = run(sync_pb::Sync_Reply_ItemClasses());
    ASSERT_TRUE(pass.request);
    EXPECT_TRUE(pass.pending);
    // The build stops after the item that takes the request to the stop size, not before it, so
    // the size is at or above the limit and the remaining items are left for later.
    EXPECT_GE(pass.request->ByteSizeLong(), kRequestStopSize);
    EXPECT_LT(pass.details.size(), 40u);
    // The commit clears the flags of the uploaded items. Without it the next pass would send the
    // same first ones again and the sum below would not be 40.
    helper.commit_flag_changes();
    flush();
    // The next pass (over the service's in_sync reply) takes the rest.
    const Pass next = run(sync_pb::Sync_Reply_ItemClasses());
    EXPECT_EQ(pass.details.size() + next.details.size(), 40u);
    EXPECT_FALSE(next.pending);
}

TEST_F(SyncDecisions, ARequestTooLargeIsDroppedAndChangesNothing)
{
    // Has to exist before the pass, so that the line logged for the dropped request is caught.
    velmora_test::Recording_Sink sink;
    std::vector<std::string> blobs;
    for (int i = 0; i < 20; ++i) {
        Item item = make_item({Item_Type::bookmark, "b" + std::to_string(i), true, false, "", std::string(900, 'p')});
        item.set_manipulated(kItemAdded);
        blobs.push_back(item.serialized());
    }
    // Last in list order: a deletion whose service copy is large (as it was here: nothing to ask).
    Item deleted = make_item({Item_Type::identity, "deleted", true, false, "", std::string(30000, 'r')});
    deleted.set_manipulated(kItemDeleted);
    blobs.push_back(deleted.serialized());
    ASSERT_EQ(items.load_items(blobs, ""), Item_Error::no_error);
    sync_pb::Sync_Reply_ItemClasses reply;
    auto* entry = reply.add_classes();
    entry->set_itemclass(sync_pb::IDENTITY);
    // Same identifier and same content as the deleted item, so the deletion is sent without a
    // question, and with it a blob of more than 30000 bytes.
    Item remote = make_item({Item_Type::identity, "deleted", true, false, deleted.data().item_uuid(),
                             std::string(30000, 'r')});
    auto* detail = entry->add_detail();
    detail->set_item_blob(blob_of(remote));
    const Pass pass = run(reply);
    // The twenty bookmarks alone hold some 18000 characters and still leave the request open; the
    // deletion on top makes it too large to send. The whole request is dropped, not only its last
    // item.
    EXPECT_FALSE(pass.request) << "dropped";
    // With the request gone there must be nothing left to commit. Had the staged changes survived,
    // the bookmarks would count as uploaded and would not be sent again.
    helper.commit_flag_changes();
    for (const std::string& blob : blobs)
        EXPECT_EQ(stored_flag(id_of(blob)), flag_of(blob)) << "no flag changed";
    size_t lines = 0;
    // Counts the matching log lines: dropping the request has to be reported once, not once for
    // each item in it.
    for (const auto& entry_seen : sink.snapshot())
        lines += entry_seen.message.find("too large") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 1u);
}

// Add-ons travel in the clear, so any client of the account can store bytes that are no item: such a blob is
// skipped, this client's item of its identifier is left alone, and the rest of the reply is taken. A damaged
// blob of an encrypted class stops the pass.
TEST_F(SyncDecisions, AddOnsTravelInTheClearAndADamagedOneIsLeftAlone)
{
    Item local = make_item({Item_Type::add_on, "addon-1"});
    // Flagged as added, so as long as nothing is wrong with its identifier in the reply, each pass
    // uploads it. The test does not commit, so the flag stays for the second pass.
    local.set_manipulated(kItemAdded);
    ASSERT_EQ(items.load_items({local.serialized()}, ""), Item_Error::no_error);
    sync_pb::Sync_Reply_ItemClasses reply;
    auto* entry = reply.add_classes();
    entry->set_itemclass(sync_pb::ADD_ON);
    Item remote = make_item({Item_Type::add_on, "addon-2"});
    entry->add_detail()->set_item_blob(remote.serialized());
    Pass pass = run(reply);
    ASSERT_TRUE(pass.read);
    ASSERT_EQ(pass.details.size(), 1u);
    EXPECT_EQ(pass.details[0].name, "addon-1");
    EXPECT_EQ(flush(), (std::vector<Item_Event_Kind>{Item_Event_Kind::added}));

    Uuid_Bytes local_id{};
    local.get_uuid(local_id);
    auto* damaged_addon = entry->add_detail();
    // Bytes that are no item cannot say which item they were meant to be. The identifier given in
    // the detail next to the blob is all that links them to this side's addon-1.
    damaged_addon->set_item_uuid(uuid_text(local_id));
    damaged_addon->set_item_blob("\xff\xff\xff");
    // Placed after the damaged blob, so it is only reached if reading goes on past it.
    entry->add_detail()->set_item_blob(make_item({Item_Type::add_on, "addon-3"}).serialized());
    pass = run(reply);
    ASSERT_TRUE(pass.read);
    EXPECT_TRUE(pass.statuses.empty()) << "a plain class reports no decryption failure";
    // The first pass uploaded addon-1, this one must not: the service does hold something under
    // that identifier, and this side cannot tell what it would overwrite.
    EXPECT_TRUE(pass.details.empty()) << "the local item of the damaged one's identifier was uploaded";
    // One event, for addon-3; addon-2 was already taken in by the first pass and is in step by
    // now.
    EXPECT_EQ(flush(), (std::vector<Item_Event_Kind>{Item_Event_Kind::added})) << "the good one is taken";
    EXPECT_EQ(stored_flag(local_id), kItemAdded) << "the local item was decided on";

    sync_pb::Sync_Reply_ItemClasses damaged;
    auto* bookmarks = damaged.add_classes();
    bookmarks->set_itemclass(sync_pb::BOOKMARK);
    std::string blob = blob_of(make_item({}));
    // A single flipped bit in the sealed blob. Decryption has to fail for it, and an encrypted
    // class that does not open may mean a wrong key, so the reply as a whole is refused and the
    // status reported.
    blob[20] = static_cast<char>(blob[20] ^ 1);
    bookmarks->add_detail()->set_item_blob(blob);
    pass = run(damaged);
    EXPECT_FALSE(pass.read);
    EXPECT_EQ(pass.statuses, (std::vector<Sync_Status>{Sync_Status::unable_to_decrypt_remote_data}));
}

TEST_F(SyncDecisions, APairWithoutReadableVersionsIsNotInStep)
{
    // Two local items with the same version V. The first pair is in step; the second pair's service copy has no
    // readable version, which must not count as V (the previous pair's): not in step, so the service wins.
    const UUID version = UUID::random();
    Item first = make_item({Item_Type::bookmark, "first"});
    Item second = make_item({Item_Type::bookmark, "second"});
    // Both items get the same version on purpose: if the version read for the first pair were left
    // in a variable, it would match the second pair too.
    first.set_sync_version(version.bytes());
    second.set_sync_version(version.bytes());
    ASSERT_EQ(items.load_items({first.serialized(), second.serialized()}, ""), Item_Error::no_error);
    sync_pb::Sync_Reply_ItemClasses reply;
    auto* entry = reply.add_classes();
    entry->set_itemclass(sync_pb::BOOKMARK);
    entry->add_detail()->set_item_blob(blob_of(first));
    Item unreadable = second;
    // Only the version is spoilt. The identifier still reads, so the copy is paired with `second`
    // as usual.
    unreadable.data().set_sync_version_uuid("not a version");
    entry->add_detail()->set_item_blob(blob_of(unreadable));
    const Pass pass = run(reply);
    ASSERT_TRUE(pass.read);
    // Nothing goes up, since neither item was changed here, and the single updated event belongs
    // to the second pair. Two events would mean that the first was not in step, and none that the
    // second was wrongly taken to be.
    EXPECT_TRUE(pass.details.empty());
    EXPECT_EQ(flush(), (std::vector<Item_Event_Kind>{Item_Event_Kind::updated}));
}

TEST_F(SyncDecisions, PairsMatchEachLocalItemWithTheFirstRemoteOfItsIdentifier)
{
    // Local a..g; the reply holds, out of order, copies of b, d, f, g (d twice), two items only it has, and one
    // whose identifier does not read. g's copy is last, so it has moved before g is paired.
    std::map<std::string, Item_Ptr> named;
    // Remembers each item under its name, so that copy_of can later make a service copy with the
    // same identifier.
    const auto item = [&named](const std::string& name) {
        auto made = std::make_shared<Item>(make_item({Item_Type::bookmark, name}));
        named[name] = made;
        return made;
    };
    const auto copy_of = [&named](const std::string& local, const std::string& name) {
        auto made = copy_item(*named.at(local));
        proto::Bookmark_Data body;
        made->get_bookmark(body);
        // The copy keeps the identifier and gets another name, so the result shows which of
        // several copies was paired: d1 or d2.
        body.set_name(name);
        made->set_bookmark(body);
        return made;
    };
    Item_List local = {item("a"), item("b"), item("c"), item("d"), item("e"), item("f"), item("g")};
    auto unreadable = std::make_shared<Item>(make_item({Item_Type::bookmark, "unreadable"}));
    unreadable->data().set_item_uuid("not an identifier");
    Item_List remote = {copy_of("f", "f1"), item("only1"),      copy_of("d", "d1"), unreadable,
                        copy_of("b", "b1"), copy_of("d", "d2"), item("only2"),      copy_of("g", "g1")};
    std::vector<Sync_Decision_Helper::Item_Pair> pairs;
    helper.pair_items(pairs, local, remote, {});
    // pair_items takes the items out of the remote list as it goes. After the call everything has
    // to be in `pairs`, so an item left behind here would be one that the sync forgot.
    EXPECT_TRUE(remote.empty());

    std::map<std::string, std::string> paired;  // local name -> remote name ("" for none)
    std::multiset<std::string> remote_only;
    for (const auto& pair : pairs) {
        // A pair may lack either side but not both: the code after pairing needs at least one item
        // to decide on.
        ASSERT_TRUE(pair.local || pair.remote);
        if (pair.local)
            paired[name_of(*pair.local)] = pair.remote ? name_of(*pair.remote) : "";
        else
            remote_only.insert(name_of(*pair.remote));
    }
    // The seven local items each appear once. d goes with d1, the first of its two copies in the
    // reply.
    EXPECT_EQ(paired, (std::map<std::string, std::string>{
                          {"a", ""}, {"b", "b1"}, {"c", ""}, {"d", "d1"}, {"e", ""}, {"f", "f1"}, {"g", "g1"}}));
    // What found no partner is kept as known only to the service: the second copy of d, the two
    // items of its own, and the one whose identifier does not read. A multiset is used so that an
    // item listed twice would show.
    EXPECT_EQ(remote_only, (std::multiset<std::string>{"d2", "only1", "only2", "unreadable"}));
}

}  // namespace
