/*
 * Keeps items in memory as one local and one remote list per type, and converts them to and from
 * stored blobs. Adding, updating and removing go through apply_to_list, which picks the list and
 * runs a handler on it while m_mutex is held; m_item_index (id to type and location) and
 * m_observer have to stay in step with the lists. A sync run works on a staged list:
 * prepare_pending fills it, the pending methods alter it and queue events, then flush_item_events
 * applies the events to the real lists or clear_pending drops them. Blobs that load_items cannot
 * read are carried through to get_items_for_storage unchanged.
 */
#include "velmcloud_sync_client_lib/src/lib/Item_Manager.h"

#include <boost/asio/post.hpp>
#include <iterator>
#include <limits>

#include "velmcloud_sync_client_lib/src/lib/item_merge.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora::sync {

namespace {

// The handlers take the lock as an argument only to show that their caller holds it; they never
// lock themselves, since the mutex is not recursive.
void assert_owned(const std::unique_lock<std::mutex>& lock)
{
    VL_ASSERT(lock.owns_lock(), "");
}

std::string text_of(const interfaces::IConst_String& text)
{
    return std::string(text.data(), text.size());
}

// The item's identifier (4 when unreadable) and type (its read error).
Item_Error identify(const Item& item, Uuid_Bytes& id, Item_Type& type)
{
    if (item.get_uuid(id) != Item_Error::no_error)
        return Item_Error::invalid_uuid;
    return item.get_type(type);
}

// The stored forms of the items of `list` whose manipulation flag `wanted` takes, appended to `out`.
template <typename Wanted>
void push_stored_forms(const Item_List& list, String_Vector& out, Wanted wanted)
{
    // An item whose flag cannot be read or that does not serialize is left out without an error,
    // so the output can be shorter than the list.
    for (const Item_Ptr& item : list) {
        uint32_t flag = 0;
        if (item->get_manipulated(flag) != Item_Error::no_error || !wanted(flag))
            continue;
        std::string text;
        if (item->serialize(text) == Item_Error::no_error)
            interfaces::push_text(out, std::move(text));
    }
}

}  // namespace

Item_Manager::Item_Manager(std::shared_ptr<encryption::Encryption> encryption) : m_encryption(std::move(encryption))
{
    // operator[] creates an empty entry for each of the types 0 to 8. Lookups elsewhere use find,
    // so a type outside that range gives invalid_type, or a count of 0, instead of growing the
    // map.
    for (int type = 0; type <= 8; ++type)
        m_item_handler[static_cast<Item_Type>(type)];
    // The observer is handed the address of the map, not a copy, so the map has to stay in place
    // for as long as the observer uses it.
    m_observer.set_lists(&m_item_handler);
}

void Item_Manager::set_type_changed_callback(Type_Notifier callback)
{
    m_type_changed_callback = std::move(callback);
}

// add_item and locked_update call this with m_mutex held. The callback therefore must not call
// back into a method of this class that locks, or it would wait on itself.
void Item_Manager::notify_type_changed(Item_Type type)
{
    if (m_type_changed_callback)
        m_type_changed_callback(type);
}

Type_Notifier Item_Manager::notifier()
{
    // Captures the bare this pointer, so the returned function must not outlive the manager.
    return [this](Item_Type type) { notify_type_changed(type); };
}

void Item_Manager::reset()
{
    Lock lock(m_mutex);
    m_pending_items.clear();
    m_item_events.clear();
    m_new_item_ids.clear();
    m_item_index.clear();
    // Only the lists are emptied. The map entries stay, because apply_to_list rejects a type
    // without an entry.
    for (auto& [type, entry] : m_item_handler) {
        entry.local.clear();
        entry.remote.clear();
    }
    m_kept_blobs.clear();
    m_observer.clear();
    m_local_password.clear();
}

// Runs the handler on the list that belongs to the type and location. The handlers change the
// list, and on removal the index and observer entries; adding to the index and notifying are left
// to the callers.
Item_Error Item_Manager::apply_to_list(Lock& lock, Item_Type type, Sync_Location location, const Item_Ptr& item,
                                       Handler handler)
{
    assert_owned(lock);
    const auto entry = m_item_handler.find(type);
    if (entry == m_item_handler.end())
        return Item_Error::invalid_type;
    return (this->*handler)(lock, Item_Observer::select_list(entry->second, location), item);
}

Item_Error Item_Manager::add_handler(Lock& lock, Item_List& list, const Item_Ptr& item)
{
    assert_owned(lock);
    item->set_manipulated(kItemAdded);
    list.push_back(item);
    return Item_Error::no_error;
}

// Unlike add_handler, leaves the manipulation flag as it was stored, so a change not yet sent
// before a restart still counts as unsent after loading.
Item_Error Item_Manager::load_handler(Lock& lock, Item_List& list, const Item_Ptr& item)
{
    assert_owned(lock);
    list.push_back(item);
    return Item_Error::no_error;
}

Item_Error Item_Manager::update_handler(Lock& lock, Item_List& list, const Item_Ptr& item)
{
    assert_owned(lock);
    Uuid_Bytes id{};
    const Item_Error read = item->get_uuid(id);
    if (read != Item_Error::no_error)
        return read;
    for (const Item_Ptr& stored : list) {
        Uuid_Bytes stored_id{};
        const Item_Error stored_read = stored->get_uuid(stored_id);
        if (stored_read != Item_Error::no_error)
            return stored_read;
        if (stored_id == id) {
            // Nothing is copied when the caller passes the stored object itself. In that case its
            // earlier state is already gone, so no agreed copy could be taken from it either.
            if (stored.get() != item.get()) {
                // Example: stored is not manipulated and the new item is flagged changed, so the
                // stored form becomes the agreed copy. An update applied as in step carries
                // kItemNotManipulated and records none.
                uint32_t before = 0;
                uint32_t after = 0;
                // The first change made here since the item was last in step: the copy as it stood then is the
                // one both sides agreed on, which a change made elsewhere meanwhile is merged against.
                if (stored->has_sync_version() && stored->get_manipulated(before) == Item_Error::no_error &&
                    before == kItemNotManipulated && item->get_manipulated(after) == Item_Error::no_error &&
                    (after == kItemChanged || after == kItemDeleted) && !item->data().has_agreed_copy())
                    item->data().set_agreed_copy(agreed_form(stored->data()).SerializeAsString());
                // Has to come after the agreed copy is taken, as it overwrites the old state. The
                // data is replaced inside the existing object, so other holders of the pointer,
                // such as a list from snapshot_remote_items, see the new content.
                stored->data() = item->data();
            }
            return Item_Error::no_error;
        }
    }
    return Item_Error::no_data;
}

Item_Error Item_Manager::remove_handler(Lock& lock, Item_List& list, const Item_Ptr& item)
{
    return removal(lock, list, item, false);
}

Item_Error Item_Manager::erase_handler(Lock& lock, Item_List& list, const Item_Ptr& item)
{
    return removal(lock, list, item, true);
}

// Shared by remove (hard false) and erase (hard true). An entry with an unreadable id is passed
// over, and an id that is not in the list still gives no_error, so removing something already gone
// succeeds.
Item_Error Item_Manager::removal(Lock& lock, Item_List& list, const Item_Ptr& item, bool hard)
{
    assert_owned(lock);
    Uuid_Bytes id{};
    const Item_Error read = item->get_uuid(id);
    if (read != Item_Error::no_error)
        return read;
    for (auto it = list.begin(); it != list.end(); ++it) {
        Uuid_Bytes stored_id{};
        if ((*it)->get_uuid(stored_id) != Item_Error::no_error || stored_id != id)
            continue;
        // An item without a sync version uuid has nothing in the cloud to delete, so even a soft
        // removal drops it at once, together with its observer and index entries.
        if (hard || !item->data().has_sync_version_uuid()) {
            list.erase(it);
            m_observer.forget_item(id);
            m_item_index.erase(id);
            return Item_Error::no_error;
        }
        // Known to the cloud: kept, marked deleted, until a sync run removes it there. Its time is the deletion's,
        // which a change made elsewhere meanwhile is weighed against.
        uint32_t flag = 0;
        Uuid_Bytes version{};
        // In step until now: the version the cloud holds is the one this deletion derives from, so that a change
        // made there since is told from none.
        if (item->get_manipulated(flag) == Item_Error::no_error && flag == kItemNotManipulated &&
            item->get_sync_version(version) == Item_Error::no_error)
            item->set_last_known_version(version);
        // The flag and the version are overwritten only after the block above has read both. Set
        // earlier, the flag would never read as not manipulated and the last known version would
        // be the random one.
        item->set_manipulated(kItemDeleted);
        item->set_sync_version(UUID::random().bytes());
        item->set_timestamp(static_cast<uint64_t>(now_seconds()));
    }
    return Item_Error::no_error;
}

Item_Error Item_Manager::load_items(const Const_String_Vector& blobs, const interfaces::IConst_String& password)
{
    std::vector<std::string> texts;
    texts.reserve(blobs.size());
    for (const interfaces::IConst_String* blob : blobs)
        texts.push_back(text_of(*blob));
    return load_items(texts, text_of(password));
}

// Goes on past unreadable blobs and reports the problem at the end. Example: of three blobs the
// second does not open under the password; the first and third are loaded, the second is kept, and
// the result is invalid_item_master_key.
Item_Error Item_Manager::load_items(const std::vector<std::string>& blobs, const std::string& password)
{
    Lock lock(m_mutex);
    // An empty password means the blobs are plain serialized items. It does not clear a password
    // set earlier.
    if (!password.empty())
        m_local_password = password;
    Item_Error result = Item_Error::no_error;
    const Item_Error unreadable =
        password.empty() ? Item_Error::min_one_item_error_occured : Item_Error::invalid_item_master_key;
    for (const std::string& blob : blobs) {
        std::string plain;
        if (!password.empty()) {
            if (!m_encryption->open_local(password, blob, plain)) {
                // Kept in its stored form, so that get_items_for_storage writes it back instead of
                // losing it when the stored set is replaced.
                m_kept_blobs.push_back(blob);
                result = unreadable;
                continue;
            }
        } else {
            plain = blob;
        }
        auto item = Item::parse(plain);
        if (!item) {
            m_kept_blobs.push_back(blob);
            result = unreadable;
            continue;
        }
        Item_Type type = Item_Type::unknown;
        Uuid_Bytes id{};
        // An item that parses but has no readable type or id is kept as well, yet does not change
        // the result.
        if (item->get_type(type) != Item_Error::no_error || item->get_uuid(id) != Item_Error::no_error) {
            m_kept_blobs.push_back(blob);
            continue;
        }
        // The stored form does not name its list: having a sync version is what places an item in
        // the remote one.
        const Sync_Location location = item->has_sync_version() ? Sync_Location::remote : Sync_Location::local;
        if (apply_to_list(lock, type, location, item, &Item_Manager::load_handler) != Item_Error::no_error) {
            m_kept_blobs.push_back(blob);
            continue;
        }
        m_item_index.emplace(id, std::make_pair(type, location));
    }
    // load_handler tells the observer nothing, so its view is built once here, after all items are
    // in their lists.
    m_observer.rebuild();
    return result;
}

Item_Error Item_Manager::add_item(Sync_Location location, const std::string& text, bool observer_flag)
{
    Lock lock(m_mutex);
    if (location != Sync_Location::local && location != Sync_Location::remote)
        return Item_Error::invalid_type;
    auto item = Item::parse(text);
    if (!item)
        return Item_Error::invalid_item_string;
    // The observer's check comes before any change, so a refused item leaves the lists and the
    // index as they were.
    const Item_Error checked = m_observer.check_add(location, item, observer_flag);
    if (checked != Item_Error::no_error)
        return checked;
    Uuid_Bytes id{};
    Item_Type type = Item_Type::unknown;
    const Item_Error identified = identify(*item, id, type);
    if (identified != Item_Error::no_error)
        return identified;
    const Item_Error applied = apply_to_list(lock, type, location, item, &Item_Manager::add_handler);
    if (applied != Item_Error::no_error)
        return applied;
    m_item_index.emplace(id, std::make_pair(type, location));
    notify_type_changed(type);
    return Item_Error::no_error;
}

// The caller holds the lock. With in_step the item counts as equal to the cloud's and its flag is
// cleared; otherwise it is marked as an unsent change.
Item_Error Item_Manager::locked_update(Lock& lock, Sync_Location location, const Item_Ptr& item, bool in_step)
{
    Item_Type type = Item_Type::unknown;
    const Item_Error typed = item->get_type(type);
    if (typed != Item_Error::no_error)
        return typed;
    uint32_t flag = 0;
    if (in_step)
        item->set_manipulated(kItemNotManipulated);
    else if (item->get_manipulated(flag) != Item_Error::no_error || (flag != kItemAdded && flag != kItemDeleted))
        item->set_manipulated(kItemChanged);
    const Item_Error applied = apply_to_list(lock, type, location, item, &Item_Manager::update_handler);
    if (applied != Item_Error::no_error)
        return applied;
    notify_type_changed(type);
    return Item_Error::no_error;
}

Item_Error Item_Manager::update_item(Sync_Location location, const std::string& text)
{
    Lock lock(m_mutex);
    if (location != Sync_Location::local && location != Sync_Location::remote)
        return Item_Error::invalid_type;
    auto item = Item::parse(text);
    if (!item)
        return Item_Error::invalid_item_string;
    const Item_Error checked = m_observer.check_update(location, item);
    if (checked != Item_Error::no_error)
        return checked;
    return locked_update(lock, location, item);
}

Item_Error Item_Manager::update_stored_item(Sync_Location location, const Item_Ptr& item, bool in_step)
{
    Lock lock(m_mutex);
    return locked_update(lock, location, item, in_step);
}

Item_Error Item_Manager::remove_or_erase(Sync_Location location, const Uuid_Bytes& id, bool hard)
{
    Lock lock(m_mutex);
    if (location != Sync_Location::local && location != Sync_Location::remote)
        return Item_Error::invalid_type;
    // The check runs at different points for the two kinds. For an unknown id a hard erase reports
    // the observer's refusal first, if there is one, while a soft removal answers no_data before
    // asking the observer.
    if (hard) {
        const Item_Error checked = m_observer.check_remove(location, id);
        if (checked != Item_Error::no_error)
            return checked;
    }
    const auto indexed = m_item_index.find(id);
    if (indexed == m_item_index.end())
        return Item_Error::no_data;
    const Item_Type type = indexed->second.first;
    if (!hard) {
        const Item_Error checked = m_observer.check_remove(location, id);
        if (checked != Item_Error::no_error)
            return checked;
    }
    // The type comes from the index but the location from the caller, so an id that is known but
    // not found at that location ends as invalid_uuid, not no_data.
    const Item_Ptr item = m_observer.find_item(type, location, id);
    if (!item)
        return Item_Error::invalid_uuid;
    const Item_Error removed =
        apply_to_list(lock, type, location, item, hard ? &Item_Manager::erase_handler : &Item_Manager::remove_handler);
    // Only a soft removal announces the changed type; a hard erase stays silent.
    if (!hard && removed == Item_Error::no_error)
        notify_type_changed(type);
    return removed;
}

Item_Error Item_Manager::remove_item(Sync_Location location, const Uuid_Bytes& id)
{
    return remove_or_erase(location, id, false);
}

Item_Error Item_Manager::erase_item(Sync_Location location, const Uuid_Bytes& id)
{
    return remove_or_erase(location, id, true);
}

Item_Error Item_Manager::get_items(Item_Type type, String_Vector& local_out, String_Vector& remote_out)
{
    Lock lock(m_mutex);
    const auto entry = m_item_handler.find(type);
    if (entry == m_item_handler.end())
        return Item_Error::invalid_type;
    // Items marked deleted wait in the list for a sync run, so they are hidden from the caller
    // here. get_item_count does not filter and still counts them.
    const auto not_deleted = [](uint32_t flag) { return flag != kItemDeleted; };
    push_stored_forms(entry->second.local, local_out, not_deleted);
    push_stored_forms(entry->second.remote, remote_out, not_deleted);
    return Item_Error::no_error;
}

Item_Error Item_Manager::get_all_items(String_Vector& local_out, String_Vector& remote_out)
{
    // get_items locks for each type by itself, so this method must not hold the mutex. Another
    // thread can change items between two types; the result is not one single snapshot.
    for (int type = 0; type <= 8; ++type)
        get_items(static_cast<Item_Type>(type), local_out, remote_out);
    return Item_Error::no_error;
}

Item_Error Item_Manager::get_unsent_changes(String_Vector& out)
{
    Lock lock(m_mutex);
    out.clear();
    // Takes added, changed and deleted items alike: a deletion also has to be sent. Local lists
    // are not looked at.
    for (const auto& [type, entry] : m_item_handler)
        push_stored_forms(entry.remote, out, [](uint32_t flag) { return flag != kItemNotManipulated; });
    return Item_Error::no_error;
}

uint32_t Item_Manager::get_item_count(Item_Type type)
{
    Lock lock(m_mutex);
    const auto entry = m_item_handler.find(type);
    if (entry == m_item_handler.end())
        return 0;
    const uint64_t count = uint64_t{entry->second.local.size()} + entry->second.remote.size();
    return static_cast<uint32_t>(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
}

Item_Error Item_Manager::get_item(Sync_Location location, const Uuid_Bytes& id, std::string& out)
{
    Lock lock(m_mutex);
    const auto indexed = m_item_index.find(id);
    if (indexed == m_item_index.end())
        return Item_Error::no_data;
    const auto [type, where] = indexed->second;
    // A config item may be asked for under either location; find_item then decides whether it
    // exists there. For other types the indexed location must match.
    if (where != location && type != Item_Type::config)
        return Item_Error::no_data;
    const Item_Ptr item = m_observer.find_item(type, location, id);
    if (!item)
        return Item_Error::no_data;
    return item->serialize(out);
}

// Hands out copies, so the caller can edit the result without touching the lists. Remote wins over
// local, and with neither the caller gets an empty item marked remote, not null.
std::pair<Item_Ptr, Sync_Location> Item_Manager::get_config()
{
    Lock lock(m_mutex);
    const Item_Lists& entry = m_item_handler[Item_Type::config];
    if (!entry.remote.empty())
        return {copy_item(*entry.remote.front()), Sync_Location::remote};
    if (!entry.local.empty())
        return {copy_item(*entry.local.front()), Sync_Location::local};
    return {std::make_shared<Item>(), Sync_Location::remote};
}

Item_Error Item_Manager::get_items_for_storage(std::vector<std::string>& out)
{
    Lock lock(m_mutex);
    const bool sealed = !m_local_password.empty();
    if (sealed) {
        // One fresh salt serves the whole set. The key derivation is slow (10,000 rounds), so it
        // runs once here and not per item, and opening the set later needs it only once too. Each
        // blob still carries the salt.
        const std::string salt = m_encryption->random_bytes(encryption::kLocalSaltSize);
        if (salt.size() != encryption::kLocalSaltSize || !m_encryption->set_salt(m_local_password, salt))
            return Item_Error::unable_to_serialize;
    }
    std::vector<std::string> blobs;
    for (const auto& [type, entry] : m_item_handler) {
        for (const Item_List* list : {&entry.local, &entry.remote}) {
            for (const Item_Ptr& item : *list) {
                std::string text;
                if (item->serialize(text) != Item_Error::no_error)
                    continue;
                // Without a local password the serialized text itself is the blob, the form
                // load_items expects when given an empty password.
                if (!sealed) {
                    blobs.push_back(std::move(text));
                    continue;
                }
                std::string blob = m_encryption->encrypt_with_salt(text);
                // One failed seal ends the call before out is assigned, so the caller's earlier
                // set stays as it was.
                if (blob.empty())
                    return Item_Error::unable_to_serialize;
                blobs.push_back(std::move(blob));
            }
        }
    }
    // Blobs that could not be read at load time go back byte for byte; they are not sealed again
    // under the new salt.
    blobs.insert(blobs.end(), m_kept_blobs.begin(), m_kept_blobs.end());
    out = std::move(blobs);
    return Item_Error::no_error;
}

Item_Error Item_Manager::get_items_for_storage(String_Vector& out)
{
    std::vector<std::string> blobs;
    // Checked before out is cleared, so a failure leaves the host's list untouched.
    const Item_Error result = get_items_for_storage(blobs);
    if (result != Item_Error::no_error)
        return result;
    // The list is the whole stored set: what the host held before is replaced, not added to.
    out.clear();
    for (std::string& blob : blobs)
        interfaces::push_text(out, std::move(blob));
    return Item_Error::no_error;
}

void Item_Manager::drop_remote_items()
{
    Lock lock(m_mutex);
    for (auto& [type, entry] : m_item_handler)
        entry.remote.clear();
    // The observer and the index still refer to the dropped items, so the first is rebuilt and the
    // second refilled from the local lists alone.
    m_observer.rebuild();
    m_item_index.clear();
    for (auto& [type, entry] : m_item_handler) {
        for (const Item_Ptr& item : entry.local) {
            Uuid_Bytes id{};
            Item_Type item_type = Item_Type::unknown;
            if (item->get_uuid(id) == Item_Error::no_error && item->get_type(item_type) == Item_Error::no_error)
                m_item_index.emplace(id, std::make_pair(item_type, Sync_Location::local));
        }
    }
}

void Item_Manager::set_item_limits(interfaces::IMap<Item_Type, int>& limits)
{
    m_observer.set_item_limits(limits);
}

// Sets a first password only; to change one, remove_password has to succeed before. The length is
// counted in bytes: "12345" is refused, "123456" accepted.
Password_Change_Error Item_Manager::set_password(const std::string& password)
{
    Lock lock(m_mutex);
    if (!m_local_password.empty())
        return Password_Change_Error::already_set;
    if (password.size() < 6)
        return Password_Change_Error::invalid_password;
    m_local_password = password;
    return Password_Change_Error::no_error;
}

bool Item_Manager::remove_password(const std::string& password)
{
    Lock lock(m_mutex);
    if (m_local_password.empty() || password != m_local_password)
        return false;
    // Changes memory only. Stored blobs keep their sealed form until the next
    // get_items_for_storage result replaces them.
    m_local_password.clear();
    return true;
}

bool Item_Manager::has_password() const
{
    Lock lock(m_mutex);
    return !m_local_password.empty();
}

bool Item_Manager::check_password(const std::string& password) const
{
    Lock lock(m_mutex);
    return password == m_local_password;
}

std::string Item_Manager::encrypt_with_password(const std::string& plain)
{
    Lock lock(m_mutex);
    if (m_local_password.empty())
        return {};
    // Uses an encryption object apart from m_encryption, so the salt and key kept there for the
    // stored items are not replaced. The object does not lock its local key; m_mutex serialises
    // the calls made here.
    return m_value_encryption.seal_local(m_local_password, plain);
}

// An empty result can mean no password, a value that does not open, or a sealed empty text; the
// caller cannot tell these apart.
std::string Item_Manager::decrypt_with_password(const std::string& sealed)
{
    Lock lock(m_mutex);
    std::string plain;
    if (m_local_password.empty() || !m_value_encryption.open_local(m_local_password, sealed, plain))
        return {};
    return plain;
}

// Appends to out and shares the item objects; it does not copy them.
void Item_Manager::snapshot_remote_items(Item_List& out)
{
    Lock lock(m_mutex);
    for (const auto& [type, entry] : m_item_handler)
        out.insert(out.end(), entry.remote.begin(), entry.remote.end());
}

// Starts a sync run. The staged list shares its objects with the remote lists, so the pending
// methods swap or drop pointers and leave the objects themselves alone.
void Item_Manager::prepare_pending()
{
    Lock lock(m_mutex);
    m_pending_items.clear();
    m_item_events.clear();
    for (const auto& [type, entry] : m_item_handler)
        m_pending_items.insert(m_pending_items.end(), entry.remote.begin(), entry.remote.end());
}

void Item_Manager::queue_event(Item_Event_Kind kind, std::string text, Item_Ptr item)
{
    m_item_events.push_back({Item_Event(kind, std::move(text), Uuid_Bytes{}, Item_Type::unknown), std::move(item)});
}

Item_Error Item_Manager::add_pending_item(const std::string& text)
{
    return add_pending_item(Item::parse(text), text);
}

Item_Error Item_Manager::add_pending_item(Item_Ptr item, std::string text)
{
    Lock lock(m_mutex);
    if (!item)
        return Item_Error::invalid_item_string;
    Uuid_Bytes id{};
    Item_Type type = Item_Type::unknown;
    const Item_Error identified = identify(*item, id, type);
    if (identified != Item_Error::no_error)
        return identified;
    // There can be one remote config item at most, so config is judged by whether the remote list
    // already has one. Other types are refused when the id is already indexed under the same type.
    if (type == Item_Type::config) {
        if (!m_item_handler[Item_Type::config].remote.empty())
            return Item_Error::logical_item_data_error;
    } else {
        const auto indexed = m_item_index.find(id);
        if (indexed != m_item_index.end() && indexed->second.first == type)
            return Item_Error::invalid_uuid;
    }
    // The staged list and the event share one object. The pointer is copied here first because the
    // next line moves it away.
    m_pending_items.push_back(item);
    queue_event(Item_Event_Kind::added, std::move(text), std::move(item));
    return Item_Error::no_error;
}

Item_Error Item_Manager::update_pending_item(const std::string& text)
{
    Lock lock(m_mutex);
    auto item = Item::parse(text);
    if (!item)
        return Item_Error::invalid_item_string;
    Uuid_Bytes id{};
    const Item_Error read = item->get_uuid(id);
    if (read != Item_Error::no_error)
        return read;
    Item_Ptr found;
    for (const Item_Ptr& staged : m_pending_items) {
        Uuid_Bytes staged_id{};
        if (staged->get_uuid(staged_id) == Item_Error::no_error && staged_id == id) {
            found = staged;
            break;
        }
    }
    if (!found)
        return Item_Error::no_data;
    // An update that changes nothing queues no event, so the flush neither applies nor reports it.
    if (items_identical(*found, *item))
        return Item_Error::no_error;
    queue_event(Item_Event_Kind::updated, text, item);
    // Replaces the pointer and not the data: the old object is still the one in the remote list,
    // which must not change before the flush.
    for (Item_Ptr& staged : m_pending_items) {
        if (staged == found)
            staged = item;
    }
    return Item_Error::no_error;
}

Item_Error Item_Manager::remove_pending_item(const Uuid_Bytes& id)
{
    Lock lock(m_mutex);
    for (auto it = m_pending_items.begin(); it != m_pending_items.end(); ++it) {
        Uuid_Bytes staged_id{};
        if ((*it)->get_uuid(staged_id) != Item_Error::no_error || staged_id != id)
            continue;
        // Queued before the erase, which invalidates the iterator the text and the item are read
        // from.
        queue_event(Item_Event_Kind::deleted, (*it)->serialized(), *it);
        m_pending_items.erase(it);
        return Item_Error::no_error;
    }
    return Item_Error::no_data;
}

// Abandons a run. The real lists need no undoing, as events reach them only in flush_item_events.
void Item_Manager::clear_pending()
{
    Lock lock(m_mutex);
    m_item_events.clear();
    m_pending_items.clear();
    m_new_item_ids.clear();
}

size_t Item_Manager::queued_event_count() const
{
    Lock lock(m_mutex);
    return m_item_events.size();
}

void Item_Manager::apply_item_event(Lock& lock, const Item_Event& event, Item_Ptr item)
{
    assert_owned(lock);
    // A queued event normally brings its parsed item along; the text is parsed only when there is
    // none. If that fails too, the event has no effect on the lists.
    if (!item)
        item = Item::parse(event.item_data());
    if (!item)
        return;
    Uuid_Bytes id{};
    Item_Type type = Item_Type::unknown;
    if (item->get_uuid(id) != Item_Error::no_error || item->get_type(type) != Item_Error::no_error)
        return;
    Handler handler = nullptr;
    switch (event.kind()) {
    case Item_Event_Kind::added:
        // The local item that gives way is erased before the new one is indexed. erase_handler
        // removes index and observer entries by id, so in the reverse order a shared id would lose
        // its new entry.
        if (const Item_Ptr gave_way = m_observer.adopt_default(type, item, notifier()))
            apply_to_list(lock, type, Sync_Location::local, gave_way, &Item_Manager::erase_handler);
        m_observer.remember_item(id, item);
        m_item_index.emplace(id, std::make_pair(type, item->has_sync_version() ? Sync_Location::remote
                                                                                : Sync_Location::local));
        handler = &Item_Manager::load_handler;
        break;
    case Item_Event_Kind::deleted:
        m_item_index.erase(id);
        handler = &Item_Manager::erase_handler;
        m_observer.forget_item(id);
        break;
    case Item_Event_Kind::updated:
        m_observer.item_updated_check_default(type, item);
        handler = &Item_Manager::update_handler;
        break;
    case Item_Event_Kind::max_size_reached: break;
    }
    VL_ASSERT(handler != nullptr, "");
    // The item now matches the cloud. The flag is cleared before the handler runs, so
    // update_handler sees no change made here and records no agreed copy.
    item->set_manipulated(kItemNotManipulated);
    // What an answer elsewhere replaced here travels with the event only.
    item->data().clear_replaced_copy();
    apply_to_list(lock, type, Sync_Location::remote, item, handler);
}

void Item_Manager::flush_item_events(Item_Events_Callback callback, boost::asio::io_context* io)
{
    Lock lock(m_mutex);
    if (!m_item_events.empty()) {
        auto events = std::make_shared<std::vector<Item_Event>>();
        events->reserve(m_item_events.size());
        // Applies events in the order they were queued. Each is moved into the posted list only
        // after it was applied, because apply_item_event may still need its text.
        for (Queued_Event& queued : m_item_events) {
            apply_item_event(lock, queued.event, std::move(queued.item));
            events->push_back(std::move(queued.event));
        }
        m_item_events.clear();
        if (io != nullptr) {
            // post never runs the handler inside this call, so the callback is not run under the
            // lock taken here. Without an io context, or with no events, the callback is not
            // called at all, though queued events are still applied.
            boost::asio::post(*io, [events, callback = std::move(callback)] {
                if (!callback)
                    return;
                // Posted once: the list takes the texts over.
                const Item_Event_List list(std::make_move_iterator(events->begin()),
                                           std::make_move_iterator(events->end()));
                callback(list);
            });
        }
    }
    m_pending_items.clear();
    m_new_item_ids.clear();
}

bool Item_Manager::contains_item(const Uuid_Bytes& id, Item_Type type) const
{
    Lock lock(m_mutex);
    const auto indexed = m_item_index.find(id);
    // The type has to match too: an id indexed under another type counts as not contained, the
    // same rule add_pending_item applies to non-config items.
    return indexed != m_item_index.end() && indexed->second.first == type;
}

bool Item_Manager::has_remote_config() const
{
    Lock lock(m_mutex);
    const auto entry = m_item_handler.find(Item_Type::config);
    return entry != m_item_handler.end() && !entry->second.remote.empty();
}

}  // namespace com::velmora::sync
