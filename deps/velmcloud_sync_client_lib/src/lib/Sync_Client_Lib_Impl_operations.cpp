// The engine's operations for the host (ISync_Client_Lib): initialisation, item changes with the rule that
// decides whether a run follows, steering of runs, collisions, the local password and the account's secrets.
#include "velmcloud_sync_client_lib/src/lib/Sync_Client_Lib_Impl.h"

#include "velmcloud_sync_client_lib/src/lib/account_data.h"

namespace com::velmora::sync {

namespace {

// Copies by length, so null bytes inside the text are kept.
std::string text_of(const interfaces::IConst_String& text)
{
    return std::string(text.data(), text.size());
}

// The identifier behind any IUUID (through its text form).
Uuid_Bytes bytes_of(const IUUID& id)
{
    // A UUID gives its bytes directly, which saves the way through text that any other
    // implementation of the interface has to take.
    if (const auto* value = dynamic_cast<const UUID*>(&id))
        return value->bytes();
    std::string text;
    interfaces::String_Ref out(text);
    id.to_string(out);
    UUID parsed;
    parsed.parse(text);
    return parsed.bytes();
}

// An empty value counts as failure, and this is how the two password calls below turn the item
// manager's string into a bool. The output is assigned in both cases, so a failure leaves it
// empty.
bool write_out(const std::string& value, interfaces::IString& out)
{
    out.assign(value.data(), value.size());
    return !value.empty();
}

// Both labels are the same in every client that must derive the same secrets.
const char* const kSecretLabel = "vlm-secret1";    // 11 characters
const char* const kSaltLabel = "vlm-salt-one";     // 12 characters

}  // namespace

// The four callbacks keep the bare pointer, so the host's object must not be null and must live as
// long as anything can still be reported through it. A stored list that fails to load ends the
// call early, with the timers and callbacks already in place.
Item_Error Sync_Client_Lib_Impl::init(ISync_Client_Lib_Func_Ptr* callbacks, const IConst_String_List& stored_items,
                                      const interfaces::IConst_String& local_password)
{
    // The timers' handlers take m_mutex themselves, because start_sync expects the held lock as
    // its argument. They capture this object by pointer.
    m_delay_timer = std::make_unique<Window_Timer>(
        [this] {
            Lock lock(m_mutex);
            start_sync(lock);
        },
        m_io_context, static_cast<uint32_t>(m_delay_seconds), m_clock);
    // Without an io_context there is no retry timer, which is why set_sync_enabled tests the
    // pointer before it cancels.
    if (m_io_context != nullptr)
        m_retry_timer = std::make_unique<account::Relogin_Timer>(
            *m_io_context,
            [this] {
                Lock lock(m_mutex);
                start_sync(lock);
            },
            m_clock);
    {
        // Set before the run at the end of this method can start, so that its events find their
        // receivers.
        Lock lock(m_mutex);
        m_error_callback = [callbacks](Sync_Error_Type error) { callbacks->on_sync_error_Ptr(error); };
        m_status_callback = [callbacks](Sync_Status status) { callbacks->on_sync_status_Ptr(status); };
        m_collision_callback = [callbacks](const IConst_Collision& collision) {
            callbacks->on_collision_event_Ptr(collision);
        };
        m_item_events_callback = [callbacks](const IItem_Event_List& events) { callbacks->on_item_events_Ptr(events); };
    }
    m_item_manager->reset();
    const Item_Error loaded = m_item_manager->load_items(stored_items, local_password);
    if (loaded != Item_Error::no_error)
        return loaded;
    // Set only after the items are loaded. While it is false, sync_now and start_sync_intervall
    // answer not_initialized.
    m_initialised = true;
    // The first run starts here only if m_active was set before this point; otherwise init
    // succeeds without a run.
    if (m_active.load()) {
        Lock lock(m_mutex);
        start_sync(lock);
    }
    return Item_Error::no_error;
}

// Only the call that opens the batch sets the count to zero. A second begin inside an open batch
// changes nothing and keeps the changes counted so far. Batches do not nest: the first end_batch
// closes the batch, however often it was begun.
void Sync_Client_Lib_Impl::begin_batch()
{
    bool expected = false;
    if (m_batch_active.compare_exchange_strong(expected, true))
        m_batch_changes = 0;
}

// Replaces one run per change by a single run. Three successful add_item calls inside a batch give
// a count of 3 and one start_sync here; a batch in which each change failed gives 0, no_changes
// and no run.
Item_Error Sync_Client_Lib_Impl::end_batch(int32_t& count)
{
    m_batch_active = false;
    count = m_batch_changes.load();
    if (count == 0)
        return Item_Error::no_changes;
    m_batch_changes = 0;
    Lock lock(m_mutex);
    start_sync(lock);
    return Item_Error::no_error;
}

// Takes the result of a change the item manager has already made and hands it back unaltered.
// Outside a batch only a successful remote change starts a run. Inside one, successes in both
// locations are counted: a local add alone starts nothing, but the same add within a batch makes
// end_batch start a run.
Item_Error Sync_Client_Lib_Impl::change_rule(Item_Error result, Sync_Location location)
{
    if (m_batch_active.load()) {
        if (result == Item_Error::no_error)
            ++m_batch_changes;
        return result;
    }
    if (result == Item_Error::no_error && location == Sync_Location::remote) {
        Lock lock(m_mutex);
        start_sync(lock);
    }
    return result;
}

// The counterpart of change_rule for changes that name no location, such as a new default item:
// each success is either counted in the batch or followed by a run.
Item_Error Sync_Client_Lib_Impl::batch_rule(Item_Error result)
{
    if (result != Item_Error::no_error)
        return result;
    if (m_batch_active.load()) {
        ++m_batch_changes;
        return result;
    }
    Lock lock(m_mutex);
    start_sync(lock);
    return result;
}

// When enabling, the status and the flag are set before start_sync, all under one lock, so the run
// already finds syncing enabled. When disabling, the flag falls last, after the timers are
// stopped, the remote items dropped and the status reported.
void Sync_Client_Lib_Impl::set_sync_enabled(bool enabled)
{
    if (enabled) {
        Lock lock(m_mutex);
        set_status(lock, Sync_Status::idle);
        m_sync_enabled = true;
        start_sync(lock);
        return;
    }
    // The timer is stopped but kept. Enabling again does not restart it here; the next
    // start_sync_intervall does.
    if (m_interval_timer)
        m_interval_timer->stop();
    if (m_retry_timer)
        m_retry_timer->cancel();
    m_item_manager->drop_remote_items();
    {
        Lock lock(m_mutex);
        set_status(lock, Sync_Status::sync_deactivated);
    }
    m_sync_enabled = false;
}

Item_Error Sync_Client_Lib_Impl::add_item(Sync_Location location, const interfaces::IConst_String& item)
{
    // Only new remote items are refused while syncing is off. Local ones are accepted, and
    // remove_item and update_item make no such check here.
    if (location == Sync_Location::remote && !m_sync_enabled.load())
        return Item_Error::deactivated;
    return change_rule(m_item_manager->add_item(location, text_of(item), false), location);
}

Item_Error Sync_Client_Lib_Impl::remove_item(Sync_Location location, const IUUID& id)
{
    return change_rule(m_item_manager->remove_item(location, bytes_of(id)), location);
}

Item_Error Sync_Client_Lib_Impl::update_item(Sync_Location location, const interfaces::IConst_String& item)
{
    return change_rule(m_item_manager->update_item(location, text_of(item)), location);
}

// Adds or updates in one call, depending on whether the given location already holds an item with
// this identifier. The same identifier in the other location does not count.
Item_Error Sync_Client_Lib_Impl::store_item(Sync_Location location, const std::string& item)
{
    if (location != Sync_Location::local && location != Sync_Location::remote)
        return Item_Error::invalid_type;
    auto parsed = Item::parse(item);
    if (!parsed)
        return Item_Error::invalid_item_string;
    Uuid_Bytes id{};
    Item_Type type = Item_Type::unknown;
    std::string existing;
    // The order matters: get_item needs the identifier read first. The type is read only to see
    // that it can be. An item without a readable identifier or type counts as not present and goes
    // on to add_item, whose answer is returned.
    const bool present = parsed->get_uuid(id) == Item_Error::no_error &&
                         parsed->get_type(type) == Item_Error::no_error &&
                         m_item_manager->get_item(location, id, existing) == Item_Error::no_error;
    if (present)
        return change_rule(m_item_manager->update_item(location, item), location);
    // Checked only after the update case, so an existing remote item can still be changed while
    // syncing is off, just as through update_item.
    if (location == Sync_Location::remote && !m_sync_enabled.load())
        return Item_Error::deactivated;
    return change_rule(m_item_manager->add_item(location, item, false), location);
}

// This getter and those down to get_contacts differ only in the item type they pass; get_items
// fills the two lists, one for each location. None of them takes m_mutex.
Item_Error Sync_Client_Lib_Impl::get_bookmarks(IString_List& local, IString_List& remote)
{
    return m_item_manager->get_items(Item_Type::bookmark, local, remote);
}
Item_Error Sync_Client_Lib_Impl::get_identities(IString_List& local, IString_List& remote)
{
    return m_item_manager->get_items(Item_Type::identity, local, remote);
}
Item_Error Sync_Client_Lib_Impl::get_whisper_lists(IString_List& local, IString_List& remote)
{
    return m_item_manager->get_items(Item_Type::whisper_list, local, remote);
}
Item_Error Sync_Client_Lib_Impl::get_hotkey_profiles(IString_List& local, IString_List& remote)
{
    return m_item_manager->get_items(Item_Type::hotkey_profile, local, remote);
}
Item_Error Sync_Client_Lib_Impl::get_add_ons(IString_List& local, IString_List& remote)
{
    return m_item_manager->get_items(Item_Type::add_on, local, remote);
}
Item_Error Sync_Client_Lib_Impl::get_configs(IString_List& local, IString_List& remote)
{
    return m_item_manager->get_items(Item_Type::config, local, remote);
}
Item_Error Sync_Client_Lib_Impl::get_item_folders(IString_List& local, IString_List& remote)
{
    return m_item_manager->get_items(Item_Type::item_folder, local, remote);
}
Item_Error Sync_Client_Lib_Impl::get_group_chats(IString_List& local, IString_List& remote)
{
    return m_item_manager->get_items(Item_Type::group_chats, local, remote);
}
Item_Error Sync_Client_Lib_Impl::get_contacts(IString_List& local, IString_List& remote)
{
    return m_item_manager->get_items(Item_Type::contacts, local, remote);
}

uint32_t Sync_Client_Lib_Impl::get_item_count(Item_Type type)
{
    return m_item_manager->get_item_count(type);
}

Item_Error Sync_Client_Lib_Impl::get_all_items(IString_List& local, IString_List& remote)
{
    return m_item_manager->get_all_items(local, remote);
}

Item_Error Sync_Client_Lib_Impl::get_unsent_changes(IString_List& out)
{
    return m_item_manager->get_unsent_changes(out);
}

Item_Error Sync_Client_Lib_Impl::get_item(Sync_Location location, const IUUID& id, interfaces::IString& out)
{
    std::string text;
    const Item_Error result = m_item_manager->get_item(location, bytes_of(id), text);
    // The output is written only on success; after an error the caller's string keeps what it
    // held.
    if (result == Item_Error::no_error)
        out.assign(text.data(), text.size());
    return result;
}

Item_Error Sync_Client_Lib_Impl::change_default_item(const IUUID& id)
{
    return batch_rule(m_item_manager->change_default_item(bytes_of(id)));
}

Item_Error Sync_Client_Lib_Impl::change_default_item(const interfaces::IConst_String& old_item,
                                                     const interfaces::IConst_String& new_item)
{
    return batch_rule(m_item_manager->change_default_item(text_of(old_item), text_of(new_item)));
}

// not_initialized covers a missing init, an inactive client and absent or incomplete account data;
// deactivated is answered only when all of these are in order. no_error says that start_sync was
// called, not how the run ended.
Item_Error Sync_Client_Lib_Impl::sync_now()
{
    Lock lock(m_mutex);
    account::Account_Data* data = account_data();
    if (!m_initialised.load() || !m_active.load() || data == nullptr || !data->is_complete())
        return Item_Error::not_initialized;
    if (!m_sync_enabled.load())
        return Item_Error::deactivated;
    start_sync(lock);
    return Item_Error::no_error;
}

Item_Error Sync_Client_Lib_Impl::start_sync_intervall(uint32_t seconds)
{
    if (!m_initialised.load() || !m_active.load())
        return Item_Error::not_initialized;
    // A period of 0 would post runs back to back.
    if (seconds == 0)
        return Item_Error::invalid_type;
    // Once created, the timer is reused: a later call gives it the new period, also after
    // stop_sync_intervall, which leaves the object in place.
    if (m_interval_timer) {
        m_interval_timer->restart(seconds);
        return Item_Error::no_error;
    }
    m_interval_timer = std::make_unique<Interval_Timer>(
        [this] {
            Lock lock(m_mutex);
            start_sync(lock);
        },
        m_io_context, seconds, m_clock);
    return Item_Error::no_error;
}

// not_initialized means here that no interval was ever started. Stopping twice is no error, since
// the timer still exists after the first stop.
Item_Error Sync_Client_Lib_Impl::stop_sync_intervall()
{
    if (!m_interval_timer)
        return Item_Error::not_initialized;
    m_interval_timer->stop();
    return Item_Error::no_error;
}

Item_Error Sync_Client_Lib_Impl::solve_collision(const IConst_Collision& collision, Collision_Options option)
{
    // If the item manager refuses the answer, the collision stays counted as open and no run
    // starts.
    const Item_Error result = m_item_manager->solve_collision(collision, option);
    if (result != Item_Error::no_error)
        return result;
    uint64_t open = m_open_collisions.load();
    // Lowers the counter without passing below 0. A failed exchange loads the current value into
    // open, and the loop tries again with it. After a successful one, open still holds the value
    // from before: with 3 collisions the counter becomes 2, open stays 3 and nothing starts; with
    // 1 it becomes 0, open is 1 and the run follows.
    while (open > 0 && !m_open_collisions.compare_exchange_weak(open, open - 1)) {
    }
    // The last one open (or one a later pass no longer counted): the run sends the answers.
    if (open <= 1) {
        Lock lock(m_mutex);
        start_sync(lock);
    }
    return result;
}

Item_Error Sync_Client_Lib_Impl::get_item_limits(interfaces::IMap<Item_Type, int>& limits)
{
    Lock lock(m_mutex);
    account::Account_Data* data = account_data();
    // Missing account data and limits that cannot be read give the caller the same answer.
    if (data == nullptr || data->limits(limits) != account::Account_Error::no_error)
        return Item_Error::not_initialized;
    return Item_Error::no_error;
}

Item_Error Sync_Client_Lib_Impl::get_items_for_storage(IString_List& out)
{
    return m_item_manager->get_items_for_storage(out);
}

// This call and the other password calls below hold m_mutex for the whole of the item manager's
// work.
Password_Change_Error Sync_Client_Lib_Impl::set_password(const interfaces::IConst_String& password)
{
    Lock lock(m_mutex);
    return m_item_manager->set_password(text_of(password));
}

bool Sync_Client_Lib_Impl::remove_password(const interfaces::IConst_String& password)
{
    Lock lock(m_mutex);
    return m_item_manager->remove_password(text_of(password));
}

bool Sync_Client_Lib_Impl::has_password()
{
    Lock lock(m_mutex);
    return m_item_manager->has_password();
}

bool Sync_Client_Lib_Impl::check_password(const interfaces::IConst_String& password)
{
    Lock lock(m_mutex);
    return m_item_manager->check_password(text_of(password));
}

bool Sync_Client_Lib_Impl::encrypt_with_password(const interfaces::IConst_String& plain, interfaces::IString& out)
{
    Lock lock(m_mutex);
    return write_out(m_item_manager->encrypt_with_password(text_of(plain)), out);
}

bool Sync_Client_Lib_Impl::decrypt_with_password(const interfaces::IConst_String& sealed, interfaces::IString& out)
{
    Lock lock(m_mutex);
    return write_out(m_item_manager->decrypt_with_password(text_of(sealed)), out);
}

// Takes no lock of its own, because set_password does. The same holds for the other std::string
// forms below, which only wrap the interface calls.
Password_Change_Error Sync_Client_Lib_Impl::set_master_item_password(const std::string& password)
{
    return set_password(interfaces::Const_String_Ref(password));
}

bool Sync_Client_Lib_Impl::has_master_item_password()
{
    return has_password();
}

// The two arguments must be different strings: the output is cleared before the input is read.
// Clearing it first also means that no earlier content is left after a failure.
bool Sync_Client_Lib_Impl::encrypt_local(const std::string& plain, std::string& out)
{
    interfaces::String_Ref written(out);
    out.clear();
    return encrypt_with_password(interfaces::Const_String_Ref(plain), written);
}

bool Sync_Client_Lib_Impl::decrypt_local(const std::string& sealed, std::string& out)
{
    interfaces::String_Ref written(out);
    out.clear();
    return decrypt_with_password(interfaces::Const_String_Ref(sealed), written);
}

// Works with m_encryption, not with the local password. There is no separate error: an empty
// string is the answer while the encryption is missing or not ready, so callers must test for it.
std::string Sync_Client_Lib_Impl::encrypt_data(const std::string& plain)
{
    if (!m_encryption || !m_encryption->ready())
        return {};
    return m_encryption->encrypt_to_base64(plain);
}

std::string Sync_Client_Lib_Impl::decrypt_data(const std::string& text)
{
    if (!m_encryption || !m_encryption->ready())
        return {};
    return m_encryption->decrypt_from_base64(text);
}

// Both inputs are built from the account's identifier, so each client of the account arrives at
// the same secret without exchanging it. For an identifier "abc" they are "abcvlm-secret1" and
// "abcvlm-salt-one". Without a readable identifier the result is empty.
std::string Sync_Client_Lib_Impl::derive_account_secret()
{
    account::Account_Data* data = account_data();
    std::string id;
    if (data == nullptr || data->uuid(id) != account::Account_Error::no_error)
        return {};
    return encryption::derive_key_base64(id + kSecretLabel, id + kSaltLabel, encryption::kIterations);
}

// Here the text takes the identifier's place in the first input, while the second still carries
// the identifier, so the inputs differ between accounts even for the same text. With the text
// "room" and the identifier "abc" they are "roomvlm-secret1" and "abcvlm-salt-one". A text equal
// to the identifier gives the result of derive_account_secret.
std::string Sync_Client_Lib_Impl::derive_secret(const std::string& text)
{
    account::Account_Data* data = account_data();
    std::string id;
    if (data == nullptr || data->uuid(id) != account::Account_Error::no_error)
        return {};
    return encryption::derive_key_base64(text + kSecretLabel, id + kSaltLabel, encryption::kIterations);
}

}  // namespace com::velmora::sync
