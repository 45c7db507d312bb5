/*
 * Checks and completes items before they are stored, and keeps an index from identifier to item
 * plus a default entry per type that these checks read. Adds and updates have their flags,
 * versions and time stamp set and end in a type hook that tests the body and may record a first
 * default. Index, default entries and lists share the same item objects, so moving a default
 * rewrites the stored items in place. The mutex is not recursive: helpers that take a lock
 * parameter expect it held, while methods that lock it themselves must be called with it released.
 */
#include "velmcloud_sync_client_lib/src/lib/Item_Observer.h"

#include <cstdint>

#include "velmcloud_sync_client_lib/src/lib/enum_names.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::sync {

namespace {

// The outcome of the parse is not reported, so this suits fixed, well-formed texts such as the two
// constants below.
Uuid_Bytes parse_or_zero(const char* text)
{
    UUID value;
    value.parse(text);
    return value.bytes();
}

// These are the only types whose body flag can be read or written here, so m_defaults has at most
// these two keys.
bool is_default_type(Item_Type type)
{
    return type == Item_Type::identity || type == Item_Type::hotkey_profile;
}

// Sets ITEM_CHANGED unless the item is newly added.
void mark_changed_unless_added(Item& item)
{
    // An unreadable flag counts as not added, so such an item ends up marked changed as well.
    uint32_t flag = 0;
    if (item.get_manipulated(flag) != Item_Error::no_error || flag != kItemAdded)
        item.set_manipulated(kItemChanged);
}

// A hotkey profile without a hotkey (the one a first start makes): nothing in it that another lacks.
bool holds_no_hotkey(const Item& item, Item_Type type)
{
    if (type != Item_Type::hotkey_profile)
        return false;
    // A body that cannot be read gives no holder and counts as holding something, which keeps
    // adopt_default from dropping a profile whose content is unknown.
    const auto holder = make_hotkey_profile(item);
    return holder && holder->data().hotkeys_size() == 0;
}

// A live item: its flag is unreadable or not ITEM_DELETED.
bool is_live(const Item& item)
{
    uint32_t flag = 0;
    return item.get_manipulated(flag) != Item_Error::no_error || flag != kItemDeleted;
}

// The list rule: local items carry no readable sync version, remote ones do.
bool list_rule_holds(Sync_Location location, const Item& item)
{
    // Comparing the two booleans covers all four cases: remote with a version and local without
    // one pass, the two mixed cases fail.
    return (location == Sync_Location::remote) == item.has_sync_version();
}

// Tests that the lock object owns a mutex, not which one; callers must pass a lock on m_mutex.
void assert_owned(const std::unique_lock<std::mutex>& lock)
{
    VL_ASSERT(lock.owns_lock(), "");
}

}  // namespace

// Both identifiers are filled during start-up, so a static initialiser in another source file
// cannot rely on them being set yet.
const Uuid_Bytes kConfigItemId = parse_or_zero("11111111-aaaa-aaaa-aaaa-aaaaaaaaaaaa");
const Uuid_Bytes kLocalLastKnownVersion = parse_or_zero("ffffffff-ffff-ffff-ffff-ffffffffffff");

// An empty result differs from false: type_hook and move_default refuse an item whose flag is
// unreadable, whereas callers using value_or(false) treat it as not the default.
std::optional<bool> body_default_flag(const Item& item, Item_Type type)
{
    if (type == Item_Type::identity) {
        auto holder = make_identity(item);
        if (holder)
            return holder->data().is_default();
    } else if (type == Item_Type::hotkey_profile) {
        auto holder = make_hotkey_profile(item);
        if (holder)
            return holder->data().is_default();
    }
    return std::nullopt;
}

// The flag is set on a holder made from the item and reaches the item only through write_back, so
// a failure there is reported as false. Marking the item changed is left to the caller.
bool write_default_flag(Item& item, Item_Type type, bool value)
{
    if (type == Item_Type::identity) {
        auto holder = make_identity(item);
        if (!holder)
            return false;
        holder->set_is_default(value);
        return holder->write_back(item) == Item_Error::no_error;
    }
    if (type == Item_Type::hotkey_profile) {
        auto holder = make_hotkey_profile(item);
        if (!holder)
            return false;
        holder->set_profile_is_default(value);
        return holder->write_back(item) == Item_Error::no_error;
    }
    return false;
}

void Item_Observer::set_item_limits(interfaces::IMap<Item_Type, int>& limits)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto* wrapper = dynamic_cast<Item_Limits*>(&limits);
    if (wrapper == nullptr || wrapper == &m_limits)
        return;
    // The pairs are replaced as a whole, not merged: a type absent from the new map has no limit
    // entry afterwards, and limit_allows then refuses remote adds of that type.
    m_limits.map() = wrapper->map();
}

Item_List& Item_Observer::select_list(Item_Lists& entry, Sync_Location location)
{
    switch (location) {
    case Sync_Location::local: return entry.local;
    case Sync_Location::remote: return entry.remote;
    }
    throw std::out_of_range("no such item list");
}

std::optional<Uuid_Bytes> Item_Observer::default_of(Item_Type type) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_defaults.find(type);
    if (found == m_defaults.end())
        return std::nullopt;
    // The identifier is returned as a copy, so it stays valid after the lock is released, though
    // the default itself may have moved by then.
    return found->second.id;
}

// Counts only remote items that are not marked deleted. With a limit of 2 and a list of live,
// deleted, live, the count goes 1, 1, 2 and the add is refused at the third item.
bool Item_Observer::limit_allows(std::unique_lock<std::mutex>& lock, Item_Type type) const
{
    assert_owned(lock);
    const auto limit = m_limits.map().find(type);
    if (limit == m_limits.map().end() || m_lists == nullptr)
        return false;
    // A negative limit means no limit.
    if (limit->second < 0)
        return true;
    // Negative limits have already returned, so the conversion to unsigned cannot wrap.
    const auto wanted = static_cast<uint64_t>(limit->second);
    uint64_t live = 0;
    const auto entry = m_lists->find(type);
    if (entry != m_lists->end()) {
        // The count stops at the limit, so an add to a full list does not walk the rest of it.
        for (const Item_Ptr& item : entry->second.remote) {
            if (is_live(*item) && ++live >= wanted)
                return false;
        }
    }
    // This decides the cases in which the loop never returned: with limit 0 and no live item, 0 <
    // 0 still refuses the add.
    return live < wanted;
}

// Tests the given identifier first and draws random ones until one is neither indexed nor the
// reserved config identifier. The result tells the caller that it must write the new identifier
// back into the item.
bool Item_Observer::make_unique_id(std::unique_lock<std::mutex>& lock, Uuid_Bytes& id) const
{
    assert_owned(lock);
    bool replaced = false;
    while (m_index.count(id) != 0 || id == kConfigItemId) {
        id = UUID::random().bytes();
        replaced = true;
    }
    return replaced;
}

// Reads m_defaults without locking, so the caller must already hold m_mutex.
bool Item_Observer::is_default(const Uuid_Bytes& id, Item_Type type) const
{
    const auto found = m_defaults.find(type);
    return found != m_defaults.end() && found->second.id == id;
}

// True means there is nothing to object to: the item does not say default, its flag or identifier
// cannot be read, or it became the first default of its type. After a second default has lost its
// flag the result is false, which a strict add reports as a conflict and rebuild ignores.
bool Item_Observer::register_default(std::unique_lock<std::mutex>& lock, Item_Type type, const Item_Ptr& item)
{
    assert_owned(lock);
    const std::optional<bool> says = body_default_flag(*item, type);
    Uuid_Bytes id{};
    if (!says.value_or(false) || item->get_uuid(id) != Item_Error::no_error)
        return true;
    if (m_defaults.count(type) == 0) {
        m_defaults[type] = {id, item};
        return true;
    }
    // A second default loses its flag.
    return !write_default_flag(*item, type, false);
}

Item_Error Item_Observer::type_hook(std::unique_lock<std::mutex>& lock, const Item_Ptr& item, Item_Type type,
                                    bool lenient)
{
    assert_owned(lock);
    switch (type) {
    case Item_Type::group_chats:
    case Item_Type::contacts: return Item_Error::no_error;
    case Item_Type::bookmark:
    case Item_Type::whisper_list:
    case Item_Type::add_on:
    case Item_Type::config:
    case Item_Type::item_folder:
        // For these types the only check is that the body is of the kind the item's type names;
        // group chats and contacts above pass without a look at the body.
        return item->body_is(type) ? Item_Error::no_error : Item_Error::invalid_inner_item_data;
    case Item_Type::identity:
    case Item_Type::hotkey_profile: break;
    default: return Item_Error::no_data;
    }
    // Identities and hotkey profiles must have a readable flag even when it says false, so this
    // also serves as their body check.
    const std::optional<bool> says = body_default_flag(*item, type);
    if (!says)
        return Item_Error::invalid_inner_item_data;
    Uuid_Bytes id{};
    const bool has_id = item->get_uuid(id) == Item_Error::no_error;
    if (lenient) {
        // Only recording a first default matters here; the holder's other flag changes are not written back.
        if ((has_id && is_default(id, type)) || m_defaults.count(type) != 0 || !*says)
            return Item_Error::no_error;
        Item_Type read_type = Item_Type::unknown;
        if (item->get_type(read_type) != Item_Error::no_error || !has_id)
            return Item_Error::not_initialized;
        const auto indexed = m_index.find(id);
        if (indexed == m_index.end())
            return Item_Error::not_initialized;
        // The indexed object is recorded rather than the one passed in, which on an update may be
        // a separate object with the same identifier. Later flag changes go through this entry and
        // must reach the stored item.
        m_defaults[type] = {id, indexed->second};
        return Item_Error::no_error;
    }
    if (has_id && is_default(id, type))
        return Item_Error::default_item_conflict;
    return register_default(lock, type, item) ? Item_Error::no_error : Item_Error::default_item_conflict;
}

// Completes the item in place, so a refused add can already have changed its identifier, flag or
// versions. The caller must read the identifier from the item afterwards, because a missing or
// already used one is replaced.
Item_Error Item_Observer::check_add(Sync_Location location, const Item_Ptr& item, bool observer_flag)
{
    Item_Type type = Item_Type::unknown;
    if (item->get_type(type) != Item_Error::no_error || type == Item_Type::unknown)
        return Item_Error::invalid_type;
    Uuid_Bytes id{};
    if (item->get_uuid(id) != Item_Error::no_error) {
        id = UUID::random().bytes();
        item->set_uuid(id);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // A config item skips the search for a free identifier because it gets the fixed one below;
    // its uniqueness is kept per list instead, by requiring that list to be empty.
    if (type == Item_Type::config) {
        if (m_lists != nullptr) {
            const auto entry = m_lists->find(Item_Type::config);
            if (entry != m_lists->end() && !select_list(entry->second, location).empty())
                return Item_Error::logical_item_data_error;
        }
    } else if (make_unique_id(lock, id)) {
        item->set_uuid(id);
    }
    // The item must arrive with the right presence of a sync version for its list: none is created
    // or removed here to make it fit.
    if (!list_rule_holds(location, *item))
        return Item_Error::logical_item_data_error;
    if (location == Sync_Location::remote) {
        item->set_manipulated(kItemAdded);
        // Only the remote list is limited. Local items enter as not manipulated, since the added
        // flag is given to remote ones alone.
        if (!limit_allows(lock, type))
            return Item_Error::over_limit;
    } else {
        item->set_manipulated(kItemNotManipulated);
        item->set_last_known_version(kLocalLastKnownVersion);
    }
    // This has to follow the branch above, which marks a remote config item as added; a config
    // item starts as not manipulated in either list.
    if (type == Item_Type::config) {
        item->set_uuid(kConfigItemId);
        item->set_manipulated(kItemNotManipulated);
    }
    item->set_timestamp(static_cast<uint64_t>(now_seconds()));
    const Item_Error hook = type_hook(lock, item, type, observer_flag);
    // The identifier is read again because a config item has just received the fixed one.
    Uuid_Bytes stored_id{};
    // An existing entry is left alone, so when the config item is added to a second list the index
    // still points to the copy from the first.
    if (item->get_uuid(stored_id) == Item_Error::no_error)
        m_index.emplace(stored_id, item);
    return hook;
}

// The passed item holds the new content; its flag, versions and merge records are taken over from
// the stored copy before the two are compared. The stored copy itself is not modified here.
Item_Error Item_Observer::check_update(Sync_Location location, const Item_Ptr& item)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Uuid_Bytes id{};
    if (item->get_uuid(id) != Item_Error::no_error)
        return Item_Error::invalid_uuid;
    const auto indexed = m_index.find(id);
    if (indexed == m_index.end())
        return Item_Error::no_data;
    Item_Ptr stored_item = indexed->second;
    // The configuration's fixed id can stand in both lists at once (a local one is copied to remote storage at
    // a login), and the index keeps whichever came first: its update merges from the copy in the list it is
    // meant for, or a remote update would take the local copy's missing sync version and be refused.
    Item_Type indexed_type = Item_Type::unknown;
    if (stored_item->get_type(indexed_type) == Item_Error::no_error && indexed_type == Item_Type::config) {
        stored_item = find_locked(lock, Item_Type::config, location, id);
        if (!stored_item)
            return Item_Error::no_data;
    }
    const Item& stored = *stored_item;
    uint32_t stored_flag = 0;
    Item_Type stored_type = Item_Type::unknown;
    if (stored.get_manipulated(stored_flag) != Item_Error::no_error ||
        stored.get_type(stored_type) != Item_Error::no_error)
        return Item_Error::no_changes;
    // A config item without a sync version is the local one, which is not tracked as changed, so
    // the merge starts from not manipulated.
    uint32_t merged_flag = stored_flag;
    if (stored_type == Item_Type::config && !stored.data().has_sync_version_uuid())
        merged_flag = kItemNotManipulated;
    item->set_manipulated(merged_flag);
    if (stored.data().has_sync_version_uuid())
        item->data().set_sync_version_uuid(stored.data().sync_version_uuid());
    else
        item->data().clear_sync_version_uuid();
    if (stored.data().has_last_known_version())
        item->data().set_last_known_version(stored.data().last_known_version());
    else
        item->data().clear_last_known_version();
    // The bookkeeping is this manager's, whatever the host's text carried: the agreed copy stays as stored (the
    // first change makes it, see the update), an answer stays only until the item is changed again after it was in
    // step.
    if (stored_flag != kItemNotManipulated && stored.data().has_agreed_copy())
        item->data().set_agreed_copy(stored.data().agreed_copy());
    else
        item->data().clear_agreed_copy();
    item->data().clear_replaced_copy();
    if (stored_flag == kItemNotManipulated || !stored.data().has_answered_version()) {
        item->data().clear_answered_version();
        item->data().clear_answered_fields();
    } else {
        item->data().set_answered_version(stored.data().answered_version());
        *item->data().mutable_answered_fields() = stored.data().answered_fields();
    }
    // The comparison has to wait until the versions are aligned; otherwise a sync version
    // differing only in the passed text could count as a change.
    if (items_identical(*item, stored))
        return Item_Error::no_changes;
    if (!list_rule_holds(location, *item))
        return Item_Error::logical_item_data_error;
    // Holds the flag from before this change, and the version step below relies on that: it must
    // still tell a first change from a later one after the item has been marked changed.
    uint32_t flag = 0;
    const bool readable = item->get_manipulated(flag) == Item_Error::no_error;
    if (!readable || flag == kItemNotManipulated)
        item->set_manipulated(kItemChanged);
    else if (flag == kItemDeleted)
        return Item_Error::no_data;
    Item_Type type = Item_Type::unknown;
    if (item->get_type(type) != Item_Error::no_error || type == Item_Type::unknown)
        return Item_Error::invalid_type;
    // Example: an item in step at version A is edited, so its last known version becomes A and its
    // sync version a random B. A second edit finds it marked changed and skips this block, leaving
    // A as the version it derives from.
    if (location == Sync_Location::remote && !(readable && flag == kItemChanged)) {
        // The first change since the last sync: the version the cloud knows becomes the one it derives from.
        Uuid_Bytes version{};
        const Item_Error read = item->get_sync_version(version);
        if (read != Item_Error::no_error)
            return read;
        // The old version must be saved before the next line overwrites it, or the link to the
        // version the cloud knows would be lost.
        item->set_last_known_version(version);
        item->set_sync_version(UUID::random().bytes());
    }
    item->set_timestamp(static_cast<uint64_t>(now_seconds()));
    // The lenient hook accepts an item that says default although its type already has another
    // one; item_updated_check_default is what moves the default.
    return type_hook(lock, item, type, true);
}

// The list does not matter, because the index and the defaults span both. To remove a default,
// another item of its type must first take its place.
Item_Error Item_Observer::check_remove(Sync_Location, const Uuid_Bytes& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_index.count(id) == 0)
        return Item_Error::invalid_uuid;
    for (const auto& [type, entry] : m_defaults) {
        if (entry.id == id)
            return Item_Error::default_item_conflict;
    }
    return Item_Error::no_error;
}

// Searches the list itself rather than the index, which matters for the config item: its
// identifier may stand in both lists while the index holds one copy. Takes no lock, and items with
// an unreadable identifier are passed over.
Item_Ptr Item_Observer::find_item(Item_Type type, Sync_Location location, const Uuid_Bytes& id) const
{
    if (m_lists == nullptr)
        return nullptr;
    const auto entry = m_lists->find(type);
    if (entry == m_lists->end())
        return nullptr;
    const Item_List& list = location == Sync_Location::local ? entry->second.local : entry->second.remote;
    for (const Item_Ptr& item : list) {
        Uuid_Bytes item_id{};
        if (item->get_uuid(item_id) == Item_Error::no_error && item_id == id)
            return item;
    }
    return nullptr;
}

Item_Ptr Item_Observer::find_locked(std::unique_lock<std::mutex>& lock, Item_Type type, Sync_Location location,
                                    const Uuid_Bytes& id) const
{
    assert_owned(lock);
    return find_item(type, location, id);
}

Item_Error Item_Observer::set_default(const Uuid_Bytes& id, const Type_Notifier& notifier)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto indexed = m_index.find(id);
    if (indexed == m_index.end())
        return Item_Error::no_data;
    const Item_Ptr item = indexed->second;
    Item_Type type = Item_Type::unknown;
    // An unreadable type becomes unknown, which has no default entry and therefore ends in
    // invalid_type below.
    if (item->get_type(type) != Item_Error::no_error)
        type = Item_Type::unknown;
    const auto current = m_defaults.find(type);
    if (current != m_defaults.end()) {
        // The copied pointer keeps the current default alive once the lock is gone.
        const Item_Ptr current_item = current->second.item;
        // move_default locks the same mutex, so keeping it here would deadlock. In the gap another
        // thread may remove either item; move_default looks both up again and then answers
        // no_data.
        lock.unlock();
        return move_default(current_item, item, notifier);
    }
    if (!is_default_type(type))
        return Item_Error::invalid_type;
    // Reached only when the type has no default yet, so there is no other item whose flag must be
    // cleared.
    write_default_flag(*item, type, true);
    mark_changed_unless_added(*item);
    m_defaults[type] = {id, item};
    return Item_Error::no_error;
}

// The passed items supply only type and identifier; what gets changed are the indexed objects with
// those identifiers. All checks come before the first write, so a refused move leaves both items
// untouched.
Item_Error Item_Observer::move_default(const Item_Ptr& current, const Item_Ptr& next, const Type_Notifier& notifier)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Item_Type current_type = Item_Type::unknown;
    Item_Type next_type = Item_Type::unknown;
    if (current->get_type(current_type) != Item_Error::no_error ||
        next->get_type(next_type) != Item_Error::no_error || current_type != next_type ||
        !is_default_type(current_type))
        return Item_Error::invalid_type;
    Uuid_Bytes current_id{};
    Uuid_Bytes next_id{};
    if (current->get_uuid(current_id) != Item_Error::no_error || next->get_uuid(next_id) != Item_Error::no_error)
        return Item_Error::invalid_uuid;
    const auto current_found = m_index.find(current_id);
    const auto next_found = m_index.find(next_id);
    if (current_found == m_index.end() || next_found == m_index.end())
        return Item_Error::no_data;
    const Item_Ptr from = current_found->second;
    const Item_Ptr to = next_found->second;
    const std::optional<bool> from_flag = body_default_flag(*from, current_type);
    if (!from_flag || !body_default_flag(*to, current_type))
        return Item_Error::invalid_type;
    // The item to move from must itself say it is the default, so a caller with an outdated idea
    // of the current default gets a conflict.
    if (!*from_flag)
        return Item_Error::default_item_conflict;
    write_default_flag(*from, current_type, false);
    write_default_flag(*to, current_type, true);
    mark_changed_unless_added(*from);
    mark_changed_unless_added(*to);
    m_defaults[current_type] = {next_id, to};
    for (const Item_Ptr& item : {to, from}) {
        uint32_t flag = 0;
        if (item->get_manipulated(flag) != Item_Error::no_error || (flag != kItemAdded && flag != kItemDeleted))
            item->set_manipulated(kItemChanged);
        Uuid_Bytes version{};
        // Items with a sync version become successors: one at version A keeps A as last known and
        // gets a random new version. Local items have no sync version and skip this.
        if (item->get_sync_version(version) == Item_Error::no_error) {
            item->set_last_known_version(version);
            item->set_sync_version(UUID::random().bytes());
        }
    }
    // The mutex is still held during this call, so the notifier must not call a method of this
    // class that locks it.
    if (notifier)
        notifier(current_type);
    return Item_Error::no_error;
}

namespace {

// Two defaults of the account met: each installation sent its own before it saw the other's. The older stays, by
// the time its item carries (of its last change: a first start's default that joins at a sign-in takes the time
// of that move, later than the account's default it meets), so that a sign-in never moves the account's default.
// Of two from the same second (two installations signing in at once), the lower identifier stays. Every
// installation sees the same two items and keeps the same one.
bool held_default_stays(const Item& held, const Uuid_Bytes& held_id, const Item& arriving, const Uuid_Bytes& arriving_id)
{
    uint64_t held_time = 0;
    uint64_t arriving_time = 0;
    // Example: a held default stamped 100 stays against an arriving one stamped 200. With equal
    // stamps, or when either cannot be read, the identifiers decide.
    if (held.get_timestamp(held_time) == Item_Error::no_error &&
        arriving.get_timestamp(arriving_time) == Item_Error::no_error && held_time != arriving_time)
        return held_time < arriving_time;
    return held_id < arriving_id;
}

}  // namespace

// The result is non-null only when the caller has an item to drop: a local default, just replaced,
// that is a hotkey profile without hotkeys. In all other cases, whichever side won, it is null.
Item_Ptr Item_Observer::adopt_default(Item_Type type, const Item_Ptr& item, const Type_Notifier& notifier)
{
    if (!is_default_type(type))
        return nullptr;
    std::unique_lock<std::mutex> lock(m_mutex);
    Uuid_Bytes id{};
    if (!body_default_flag(*item, type).value_or(false) || item->get_uuid(id) != Item_Error::no_error)
        return nullptr;
    const auto current = m_defaults.find(type);
    // With no default recorded, or the same identifier already recorded, there is no contest: the
    // entry simply points to the arrived object.
    if (current == m_defaults.end() || !current->second.item || current->second.id == id) {
        m_defaults[type] = {id, item};
        return nullptr;
    }
    const Item_Ptr held = current->second.item;
    if (items_identical(*held, *item))
        return nullptr;
    // A sync version is what tells an item of the account from one kept here only; a local default
    // always loses to the arriving one.
    const bool held_in_account = held->has_sync_version();
    if (held_in_account && held_default_stays(*held, current->second.id, *item, id)) {
        write_default_flag(*item, type, false);
        return nullptr;
    }
    // Read before the held item is altered, as it decides both whether an account item is removed
    // and whether a local one is handed back.
    const bool held_empty = holds_no_hotkey(*held, type);
    write_default_flag(*held, type, false);
    if (held_in_account && held_empty) {
        // Kept plain, it would stand in every installation's list beside the winner as a second empty profile:
        // it goes, as the removal of an item the account knows does.
        held->set_manipulated(kItemDeleted);
        held->set_sync_version(UUID::random().bytes());
    } else if (held_in_account) {
        uint32_t flag = 0;
        // Must be read before the item is marked changed on the next line, after which it would
        // never look in step.
        const bool in_step = held->get_manipulated(flag) == Item_Error::no_error && flag == kItemNotManipulated;
        mark_changed_unless_added(*held);
        Uuid_Bytes version{};
        // In step with the account, the change is the successor of the version the account holds.
        if (in_step && held->get_sync_version(version) == Item_Error::no_error) {
            // Only an item that was in step takes this step. One with an unsent change already
            // names the version it derives from, and moving that on would point it at a version
            // that was never sent.
            held->set_last_known_version(version);
            held->set_sync_version(UUID::random().bytes());
        }
    }
    m_defaults[type] = {id, item};
    // The notifier runs without the mutex here, after the new default is recorded, so it may call
    // back into this class and sees the final state.
    lock.unlock();
    if (held_in_account && notifier)
        notifier(type);
    return !held_in_account && held_empty ? held : nullptr;
}

// An existing entry under this identifier is kept, so pointing the index at another object
// requires removing the old entry first.
void Item_Observer::remember_item(const Uuid_Bytes& id, const Item_Ptr& item)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_index.emplace(id, item);
}

// Brings the recorded default in line with what an updated item now says. It works only when an
// item of that type and identifier stands in the list that the item's sync version points to.
void Item_Observer::item_updated_check_default(Item_Type type, const Item_Ptr& item)
{
    if (!is_default_type(type))
        return;
    Uuid_Bytes id{};
    item->get_uuid(id);
    const bool says = body_default_flag(*item, type).value_or(false);
    std::unique_lock<std::mutex> lock(m_mutex);
    const Sync_Location location = item->has_sync_version() ? Sync_Location::remote : Sync_Location::local;
    const Item_Ptr stored = find_locked(lock, type, location, id);
    if (!stored)
        return;
    const bool current = is_default(id, type);
    if (says && !current) {
        // set_default takes the mutex itself, so it is released for the call and taken again
        // before the entry is written with the object found in the list.
        lock.unlock();
        set_default(id, [](Item_Type) {});
        lock.lock();
        m_defaults[type] = {id, stored};
    } else if (!says && current) {
        // The item was the default and no longer says so; the type is left without a default, as
        // no other item is chosen here.
        m_defaults.erase(type);
    } else if (says && m_defaults.count(type) == 0) {
        m_defaults[type] = {id, stored};
    }
}

// Both maps must lose the item together: a default entry left behind would keep it alive and make
// later moves fail on an identifier the index no longer has. No successor is chosen.
void Item_Observer::forget_item(const Uuid_Bytes& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_defaults.begin(); it != m_defaults.end(); ++it) {
        if (it->second.id == id) {
            m_defaults.erase(it);
            break;
        }
    }
    m_index.erase(id);
}

void Item_Observer::rebuild()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_index.clear();
    m_defaults.clear();
    if (m_lists == nullptr)
        return;
    for (auto& [type, entry] : *m_lists) {
        // Local lists come first, and an indexed identifier is not overwritten, so a config item
        // present in both lists is indexed by its local copy.
        for (const Item_List* list : {&entry.local, &entry.remote}) {
            for (const Item_Ptr& item : *list) {
                Uuid_Bytes id{};
                if (item->get_uuid(id) == Item_Error::no_error)
                    m_index.emplace(id, item);
            }
        }
    }
    // The defaults need a pass of their own because their order is reversed: remote lists go
    // first, so a remote default is recorded before a local one can claim the type. Losers have
    // their flag cleared without being marked changed.
    for (Item_Type type : {Item_Type::identity, Item_Type::hotkey_profile}) {
        auto entry = m_lists->find(type);
        if (entry == m_lists->end())
            continue;
        for (const Item_List* list : {&entry->second.remote, &entry->second.local}) {
            for (const Item_Ptr& item : *list)
                register_default(lock, type, item);
        }
    }
}

// The items in the lists and the pointer to the lists stay, so rebuild can fill both maps again.
void Item_Observer::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_index.clear();
    m_defaults.clear();
}

}  // namespace com::velmora::sync
