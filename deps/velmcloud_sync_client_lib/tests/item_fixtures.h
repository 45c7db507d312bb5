// Serialised items for the sync library's tests.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/Item_Manager.h"
#include "velmcloud_sync_client_lib/src/lib/item.h"

namespace sync_test {

using namespace com::velmora::sync;

// Turns a short description into a complete item for the tests and reads single facts back out of
// serialised ones. The fields are filled by position in the tests, so their order is part of the
// interface. make_item picks the body message from the type, item_text serialises the result, and
// id_of and flag_of parse such a text again. The last two helpers run a manager's staged events to
// their end and provide an unlocked encryption object.
struct Item_Fields {
    Item_Type type = Item_Type::bookmark;
    std::string name = "item";
    bool remote = true;          // carries a sync version
    bool is_default = false;     // identities and hotkey profiles
    std::string id;              // empty: a fresh one
    std::string padding;         // extra bytes in the body (a hotkey profile: one hotkey, on that key)
};

inline Item make_item(const Item_Fields& fields)
{
    Item item;
    item.set_type(fields.type);
    item.set_manipulated(kItemNotManipulated);  // as a stored, synchronised item
    // Without a given id, two calls with equal fields make two different items. A given id is
    // stored as the text it is, which lets a test plant a chosen or an already used identifier.
    if (fields.id.empty())
        item.set_uuid(UUID::random().bytes());
    else
        item.data().set_item_uuid(fields.id);
    // The sync version decides which list an item fits: the remote list refuses an item without
    // one, the local list an item with one.
    if (fields.remote)
        item.set_sync_version(UUID::random().bytes());
    switch (fields.type) {
    case Item_Type::bookmark: {
        proto::Bookmark_Data body;
        body.set_name(fields.name);
        body.set_address("voice.example.org");
        body.set_sound_pack(fields.padding);
        item.set_bookmark(body);
        break;
    }
    case Item_Type::identity: {
        proto::Identity_Data body;
        body.set_id_name(fields.name);
        body.set_nickname(fields.name + fields.padding);
        body.set_is_default(fields.is_default);
        item.set_identity(body);
        break;
    }
    case Item_Type::hotkey_profile: {
        proto::HotkeyProfile_data body;
        body.set_name(fields.name);
        body.set_is_default(fields.is_default);
        // Empty padding leaves the profile without a hotkey, a case the tests of competing
        // defaults treat separately.
        if (!fields.padding.empty())
            body.add_hotkeys()->add_keys()->set_identifier(fields.padding);
        item.set_hotkey_profile(body);
        break;
    }
    case Item_Type::whisper_list: {
        proto::Whisper_list_data body;
        body.set_name(fields.name);
        item.set_whisper_list(body);
        break;
    }
    case Item_Type::add_on: {
        proto::Add_on_data body;
        body.set_uuid(fields.name);
        body.set_enabled(true);
        item.set_add_on(body);
        break;
    }
    case Item_Type::config: {
        proto::Config_data body;
        body.set_default_subscribe_mode(1);
        body.add_user_badges(fields.name);
        item.set_config_data(body);
        break;
    }
    case Item_Type::item_folder: {
        proto::Item_Folder body;
        body.set_folder_name(fields.name);
        item.set_item_folder(body);
        break;
    }
    case Item_Type::group_chats: {
        proto::Group_Chats body;
        body.set_category_name(fields.name);
        item.set_body_bytes(body.SerializeAsString(), Item_Type::group_chats);
        break;
    }
    case Item_Type::contacts: {
        proto::Contact body;
        body.set_custom_name(fields.name);
        item.set_body_bytes(body.SerializeAsString(), Item_Type::contacts);
        break;
    }
    // An unknown type keeps no body, which is what the test for a refused type needs.
    default: break;
    }
    return item;
}

inline std::string item_text(const Item_Fields& fields)
{
    return make_item(fields).serialized();
}

inline Uuid_Bytes id_of(const std::string& text)
{
    // The parse result is used unchecked, so the text must be a readable item; an empty one from a
    // failed lookup won't do.
    Uuid_Bytes id{};
    Item::parse(text)->get_uuid(id);
    return id;
}

inline uint32_t flag_of(const std::string& text)
{
    // 99 lies outside the four change flags, so a flag that was not read can't pass for a real
    // one.
    uint32_t flag = 99;
    Item::parse(text)->get_manipulated(flag);
    return flag;
}

// Flushes the manager's staged events (applying them) and answers their kinds, in order.
inline std::vector<Item_Event_Kind> flush_event_kinds(Item_Manager& items)
{
    std::vector<Item_Event_Kind> kinds;
    boost::asio::io_context io;
    // The handler fills a local vector by reference, so io.run() has to finish before the function
    // returns. With an empty queue nothing is posted, run() returns at once and the answer is an
    // empty list.
    items.flush_item_events(
        [&](const IItem_Event_List& events) {
            for (const IItem_Event* event : events) {
                Item_Event_Kind kind;
                event->get_kind(kind);
                kinds.push_back(kind);
            }
        },
        &io);
    io.run();
    return kinds;
}

// An encryption object unlocked with a fresh account key.
inline std::shared_ptr<encryption::Encryption> unlocked_encryption()
{
    using namespace encryption;
    auto made = std::make_shared<Encryption>();
    const std::string key = derive_encryption_key("account password", "user@example.org");
    // A temporary object wraps the master key and another one unlocks it, so login, key and uuid
    // must be the same in both calls.
    made->unlock(Encryption().create_wrapped_password("login", key, "uuid"), "login", key, "uuid");
    return made;
}

}  // namespace sync_test
