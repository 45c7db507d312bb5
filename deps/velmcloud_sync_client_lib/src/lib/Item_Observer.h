// The item manager's gatekeeper: before an item is added, changed or removed it checks the rules that span
// several items and completes the item where they allow: unique identifiers (the fixed config identifier is
// reserved), one config item per list, the remote list's item limit per type, at most one default identity
// and one default hotkey profile (the default cannot be removed), and the change flags, versions and time
// stamps a sync run expects. It keeps an index from identifier to item, the defaults and the limits, and sees
// the item manager's lists through a pointer. Its mutex is taken inside its operations (never the item
// manager's), except find_item, which runs under the caller's lock.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "velmcloud_sync_client_lib/src/lib/item.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

namespace com::velmora::sync {

// The two lists of one type.
struct Item_Lists {
    Item_List local;
    Item_List remote;
};
// Per type (bookmark .. contacts, all nine present), in type order.
using Item_Handler = std::map<Item_Type, Item_Lists>;
using Item_Limits = interfaces::Std_Wrapper_IMap<Item_Type, int>;
using Type_Notifier = std::function<void(Item_Type)>;

// "11111111-aaaa-aaaa-aaaa-aaaaaaaaaaaa": reserved, and the identifier of every config item.
extern const Uuid_Bytes kConfigItemId;
// All 0xff: the last-known version of items added to a local list.
extern const Uuid_Bytes kLocalLastKnownVersion;

class Item_Observer {
public:
    void set_lists(Item_Handler* lists) { m_lists = lists; }
    // Takes a copy of the pairs of a Std_Wrapper_IMap; any other map is ignored.
    void set_item_limits(interfaces::IMap<Item_Type, int>& limits);

    // Checks and completes an item about to be added to `location`: 6 its type is unknown, 11 a second config
    // item or the wrong list for its sync version, 14 the remote list is at its limit (or has none), 12 the body
    // is not of the item's type, 13 a second default (strict), 3 a lenient default without index entry.
    Item_Error check_add(Sync_Location location, const Item_Ptr& item, bool observer_flag);
    // Merges a changed item with its stored copy: 4 unreadable identifier, 7 unknown or deleted, 9 nothing
    // changed, 11 the wrong list, 6 unknown type, 12 a body of another kind.
    Item_Error check_update(Sync_Location location, const Item_Ptr& item);
    // 4 an unknown identifier, 13 the identifier of a default.
    Item_Error check_remove(Sync_Location location, const Uuid_Bytes& id);
    // The first item of that type, list and identifier; null when absent. Under the caller's lock.
    Item_Ptr find_item(Item_Type type, Sync_Location location, const Uuid_Bytes& id) const;

    // Makes the item the default of its type (moving it from the current one): 7 unknown, 6 not an identity or
    // hotkey profile.
    Item_Error set_default(const Uuid_Bytes& id, const Type_Notifier& notifier);
    Item_Error move_default(const Item_Ptr& current, const Item_Ptr& next, const Type_Notifier& notifier);
    // An item that arrived from the account saying it is the default. Against a default kept here only (a local
    // one) it wins; the local one, when it is a hotkey profile without a hotkey (each first start makes one), is
    // answered for the caller to drop: nothing in it that the account's lacks. Two defaults of the account (two
    // installations that each sent theirs before seeing the other's) are decided alike in every installation: the
    // one with the lower identifier stays. The loser held here as the default loses its flag as a change that
    // goes up (the account keeps one default), `notifier` told of its type; a hotkey profile without a hotkey is
    // removed instead, as it would stand in every list as a second empty profile. An arriving loser loses it here
    // only, and its own installation sends the change.
    Item_Ptr adopt_default(Item_Type type, const Item_Ptr& item, const Type_Notifier& notifier);
    // Indexes the item under `id`, the identifier the caller read from it.
    void remember_item(const Uuid_Bytes& id, const Item_Ptr& item);
    void item_updated_check_default(Item_Type type, const Item_Ptr& item);
    void forget_item(const Uuid_Bytes& id);
    // Rebuilds the index and the defaults from the lists (a remote default wins over a local one; later items
    // that say default have their flag cleared).
    void rebuild();
    // Clears index, defaults and limits.
    void clear();

    static Item_List& select_list(Item_Lists& entry, Sync_Location location);
    // The identifier of the type's default, if any.
    std::optional<Uuid_Bytes> default_of(Item_Type type) const;

private:
    struct Default_Entry {
        Uuid_Bytes id{};
        Item_Ptr item;
    };

    bool limit_allows(std::unique_lock<std::mutex>& lock, Item_Type type) const;
    bool make_unique_id(std::unique_lock<std::mutex>& lock, Uuid_Bytes& id) const;
    Item_Error type_hook(std::unique_lock<std::mutex>& lock, const Item_Ptr& item, Item_Type type, bool lenient);
    bool register_default(std::unique_lock<std::mutex>& lock, Item_Type type, const Item_Ptr& item);
    Item_Ptr find_locked(std::unique_lock<std::mutex>& lock, Item_Type type, Sync_Location location,
                         const Uuid_Bytes& id) const;
    bool is_default(const Uuid_Bytes& id, Item_Type type) const;

    Item_Handler* m_lists = nullptr;
    Item_Limits m_limits;
    std::map<Item_Type, Default_Entry> m_defaults;
    std::unordered_map<Uuid_Bytes, Item_Ptr, Uuid_Hash> m_index;
    mutable std::mutex m_mutex;
};

// The body's default flag of an identity or hotkey-profile item: empty when it cannot be read.
std::optional<bool> body_default_flag(const Item& item, Item_Type type);
// Writes the default flag into the body of an identity or hotkey-profile item; false when it fails.
bool write_default_flag(Item& item, Item_Type type, bool value);

}  // namespace com::velmora::sync
