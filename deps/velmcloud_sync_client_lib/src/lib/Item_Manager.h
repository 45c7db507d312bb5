// The sync library's store of items: per type a local list (items that stay on this machine) and a remote list
// (items kept in step with the account cloud). It loads the blobs the host stored, hands out serialised items,
// applies the host's additions, changes and removals through the item observer's rules, exports every item for
// the host's storage, holds the staging area of a sync run (the remote view, its item events and the ids
// uploaded as new), and solves collisions and default-item changes.
//
// Stored blobs: with a local (master item) password every blob is salt (20) · IV (12) · AES-256-GCM · tag (16)
// under a key derived from the password and the salt, one salt per export; without one, the serialised item,
// which the host seals itself. A blob that does not open or parse is kept aside and written back unchanged by
// the next export, so nothing stored is lost.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/Item_Observer.h"
#include "velmcloud_sync_client_lib/src/lib/collision.h"
#include "velmcloud_sync_client_lib/src/lib/interfaces.h"
#include "velmcloud_sync_client_lib/src/lib/item.h"
#include "velmcloud_sync_client_lib/src/lib/item_event.h"

namespace com::velmora::sync {

using String_Vector = interfaces::IVector<interfaces::IString*>;
using Const_String_Vector = interfaces::IConst_Vector<const interfaces::IConst_String*>;
using Item_Events_Callback = std::function<void(const IItem_Event_List&)>;

class Item_Manager {
public:
    explicit Item_Manager(std::shared_ptr<encryption::Encryption> encryption);
    Item_Manager(const Item_Manager&) = delete;
    Item_Manager& operator=(const Item_Manager&) = delete;

    // Called after changes to a type's lists, with the manager's lock held (it must not call back).
    void set_type_changed_callback(Type_Notifier callback);
    // Empties staging, index, lists, the kept-aside blobs and the password.
    void reset();

    // Loads the host's blobs, opening them with `password` when it is not empty: 0, or 10 (with a password) /
    // 8 (without) when at least one blob did not open or parse; those blobs are kept aside, the rest load.
    Item_Error load_items(const Const_String_Vector& blobs, const interfaces::IConst_String& password);
    Item_Error load_items(const std::vector<std::string>& blobs, const std::string& password);

    // Adds a serialised item to `location` (6 another location, 1 it does not parse, else the observer's or
    // the list's result). Every added item is stored with ITEM_ADDED.
    Item_Error add_item(Sync_Location location, const std::string& text, bool observer_flag);
    // Replaces the item of the same identifier (7 none in that list) after the observer merged it.
    Item_Error update_item(Sync_Location location, const std::string& text);
    // The same without parsing or observer check. The item is marked changed (an addition or deletion stays
    // so), unless `in_step`: the service's own copy, marked not manipulated.
    Item_Error update_stored_item(Sync_Location location, const Item_Ptr& item, bool in_step = false);
    // Soft removal: an item the cloud knows stays, marked deleted with a new version, until a sync removes it.
    Item_Error remove_item(Sync_Location location, const Uuid_Bytes& id);
    // Hard removal.
    Item_Error erase_item(Sync_Location location, const Uuid_Bytes& id);

    // The serialised live items of both lists of a type.
    Item_Error get_items(Item_Type type, String_Vector& local_out, String_Vector& remote_out);
    Item_Error get_all_items(String_Vector& local_out, String_Vector& remote_out);
    // The remote list's items flagged added, changed or deleted, serialised, in place of what `out` held.
    Item_Error get_unsent_changes(String_Vector& out);
    // Both lists, deleted items included, capped at 2^32-1; 0 for unknown.
    uint32_t get_item_count(Item_Type type);
    // 7 unknown or in the other list (a config item is looked up in the requested list).
    Item_Error get_item(Sync_Location location, const Uuid_Bytes& id, std::string& out);
    // A copy of the config item (the remote one first) with its location; an empty item in location 1 when none.
    std::pair<Item_Ptr, Sync_Location> get_config();
    // Every item (deleted ones included) and the kept-aside blobs, sealed when a password is set, in place of
    // what `out` held; 2 (and `out` untouched) when sealing fails, so the host keeps what it stored before.
    Item_Error get_items_for_storage(String_Vector& out);
    Item_Error get_items_for_storage(std::vector<std::string>& out);
    // Empties every remote list (synchronisation switched off).
    void drop_remote_items();
    void set_item_limits(interfaces::IMap<Item_Type, int>& limits);

    // The local password, under the manager's lock like the export that seals with it: 1 already set, 2 shorter
    // than 6 bytes.
    Password_Change_Error set_password(const std::string& password);
    bool remove_password(const std::string& password);
    bool has_password() const;
    bool check_password(const std::string& password) const;
    // The local form (salt · IV · GCM · tag) under the password with a fresh salt; empty without a password.
    std::string encrypt_with_password(const std::string& plain);
    // Empty without a password or when it does not open.
    std::string decrypt_with_password(const std::string& sealed);

    // The staging area of a sync run.
    void snapshot_remote_items(Item_List& out);
    void prepare_pending();
    // An item the cloud has and this client lacks: 11 a second config, 4 an identifier already known with that
    // type.
    Item_Error add_pending_item(const std::string& text);
    // The same for an item already parsed, with its serialised form `text`; the item is kept, not copied.
    Item_Error add_pending_item(Item_Ptr item, std::string text);
    // 7 not staged; identical bytes change nothing.
    Item_Error update_pending_item(const std::string& text);
    Item_Error remove_pending_item(const Uuid_Bytes& id);
    void remember_new_item_id(const Uuid_Bytes& id) { m_new_item_ids.push_back(id); }
    std::vector<Uuid_Bytes> new_item_ids() const { return m_new_item_ids; }
    void clear_pending();
    // Hands the queued events to `callback` (posted to `io`), applies them to the remote lists, and empties the
    // staging area.
    void flush_item_events(Item_Events_Callback callback, boost::asio::io_context* io);
    size_t queued_event_count() const;

    Item_Error solve_collision(const IConst_Collision& collision, Collision_Options option);
    Item_Error change_default_item(const Uuid_Bytes& id);
    Item_Error change_default_item(const std::string& old_item, const std::string& new_item);

    bool contains_item(const Uuid_Bytes& id, Item_Type type) const;
    bool has_remote_config() const;
    // For tests and the collision rules: the type's default identifier.
    std::optional<Uuid_Bytes> default_of(Item_Type type) const { return m_observer.default_of(type); }

private:
    using Lock = std::unique_lock<std::mutex>;
    using Handler = Item_Error (Item_Manager::*)(Lock&, Item_List&, const Item_Ptr&);

    Item_Error apply_to_list(Lock& lock, Item_Type type, Sync_Location location, const Item_Ptr& item,
                             Handler handler);
    Item_Error add_handler(Lock& lock, Item_List& list, const Item_Ptr& item);
    Item_Error load_handler(Lock& lock, Item_List& list, const Item_Ptr& item);
    Item_Error update_handler(Lock& lock, Item_List& list, const Item_Ptr& item);
    Item_Error remove_handler(Lock& lock, Item_List& list, const Item_Ptr& item);
    Item_Error erase_handler(Lock& lock, Item_List& list, const Item_Ptr& item);
    Item_Error removal(Lock& lock, Item_List& list, const Item_Ptr& item, bool hard);
    Item_Error locked_update(Lock& lock, Sync_Location location, const Item_Ptr& item, bool in_step = false);
    Item_Error remove_or_erase(Sync_Location location, const Uuid_Bytes& id, bool hard);
    // `item` is the parsed form of the event's text, or null to parse it here.
    void apply_item_event(Lock& lock, const Item_Event& event, Item_Ptr item);
    void queue_event(Item_Event_Kind kind, std::string text, Item_Ptr item);
    void notify_type_changed(Item_Type type);
    Type_Notifier notifier();

    std::shared_ptr<encryption::Encryption> m_encryption;
    encryption::Encryption m_value_encryption;
    Item_List m_pending_items;
    // Each queued event with the item its text was made from (applied without parsing the text again).
    struct Queued_Event {
        Item_Event event;
        Item_Ptr item;
    };
    std::vector<Queued_Event> m_item_events;
    std::vector<Uuid_Bytes> m_new_item_ids;
    std::unordered_map<Uuid_Bytes, std::pair<Item_Type, Sync_Location>, Uuid_Hash> m_item_index;
    Type_Notifier m_type_changed_callback;
    mutable std::mutex m_mutex;
    Item_Handler m_item_handler;
    Item_Observer m_observer;
    std::string m_local_password;
    std::vector<std::string> m_kept_blobs;  // stored blobs that did not open or parse
};

}  // namespace com::velmora::sync
