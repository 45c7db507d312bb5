// Adding items of every type, the default identity and hotkey profile, the one configuration item, contacts,
// look-ups by id, the save data and the item limits.
#include <utility>

#include "sync/collision_handler.h"
#include "sync/collision_questions.h"
#include "sync/controller_log.h"
#include "sync/sync_controller.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

namespace com::velmora::client::ui::sync {
namespace {

namespace interfaces = ::com::velmora::interfaces;
namespace lib = ::com::velmora::sync;

}  // namespace

// Shared path of the adders: type, envelope, then the body through the member function `write`,
// whose text goes to `add_item` with the item's own location. Gives the id of the new item, or
// nothing when the library side refuses it.
template <class T>
std::optional<std::string> Sync_Impl::add_of(const T& item,
                                             std::string (Item_Serialisation::*write)(Item_Data&, const T&) const) {
  Item_Data data;
  data.set_item_type(static_cast<uint32_t>(item.type()));
  write_item_envelope(item, data);
  if (!add_item((m_serialisation.*write)(data, item), item.location)) return std::nullopt;
  // Read from `data` rather than from `item`, so the caller gets the id the record was written
  // with.
  return data.item_uuid();
}

bool Sync_Impl::add_bookmark(const Bookmark& item) {
  return add_of(item, &Item_Serialisation::bookmark_to_string).has_value();
}

bool Sync_Impl::add_folder(const Folder& item) { return add_of(item, &Item_Serialisation::folder_to_string).has_value(); }

bool Sync_Impl::add_addon(const Addon& item) { return add_of(item, &Item_Serialisation::addon_to_string).has_value(); }

bool Sync_Impl::add_contact(const Contact& item) {
  return add_of(item, &Item_Serialisation::contact_to_string).has_value();
}

// Takes the list by non-const reference because a missing `list_uuid` is filled in on the caller's
// object. It stays there even when adding fails, so a second attempt uses the same id.
bool Sync_Impl::add_whisper_list(WhisperList& item) {
  if (item.list_uuid.empty()) item.list_uuid = new_uuid();
  return add_of(item, &Item_Serialisation::whisper_list_to_string).has_value();
}

std::optional<std::string> Sync_Impl::add_identity_item(const Identity& item) {
  return add_of(item, &Item_Serialisation::identity_to_string);
}

std::optional<std::string> Sync_Impl::add_hotkey_profile_item(const HotKeyProfile& item) {
  return add_of(item, &Item_Serialisation::hotkey_profile_to_string);
}

// Gives back the former default with its flag cleared, so the caller can refresh it. The result is
// empty when `item` is not marked default, when no other default exists, or when a step fails, so
// empty alone does not mean failure.
AnyItem Sync_Impl::change_default_item(const AnyItem& item) {
  AnyItem result;
  if (const Identity* next = item.get<Identity>(); next != nullptr && next->is_default) {
    for (Identity& former : list_identities()) {
      // Skips the item that is to become the default and the empty placeholder. The first
      // remaining default is treated as the former one, and each path below leaves the loop after
      // it.
      if (!former.is_default || former.uuid == next->uuid || former == empty_item<Identity>()) continue;
      if (!change_default_identity(former, *next)) return result;
      former.is_default = false;
      result.emplace(std::move(former));
      return result;
    }
  } else if (const HotKeyProfile* next_profile = item.get<HotKeyProfile>();
             next_profile != nullptr && next_profile->is_default) {
    for (HotKeyProfile& former : list_hotkey_profiles()) {
      if (!former.is_default || former.uuid == next_profile->uuid || former == empty_item<HotKeyProfile>()) continue;
      if (!change_default_hotkey_profile(former, *next_profile)) return result;
      former.is_default = false;
      // A profile's cleared flag is also written back through `update_hotkey_profile`, and the
      // profile is reported only when that succeeds.
      if (update_hotkey_profile(former)) result.emplace(std::move(former));
      return result;
    }
  }
  return result;
}

// `write` puts each item's fields over its stored record, and both records go to the library in
// one call, so this side never passes on one half of the change without the other. `word` serves
// only the log line.
template <class T>
bool Sync_Impl::change_default_of(const T& former, const T& next,
                                  std::string (Item_Serialisation::*write)(Item_Data&, const T&) const,
                                  const char* word) {
  if (m_sync_client_lib == nullptr) return false;
  Item_Data old_data, new_data;
  // Both records must load before anything is serialised; if either is missing, the library is not
  // called and the default stays as it was.
  if (!load_stored_item_data(former, old_data) || !load_stored_item_data(next, new_data)) return false;
  const std::string old_bytes = (m_serialisation.*write)(old_data, former);
  const std::string new_bytes = (m_serialisation.*write)(new_data, next);
  const Item_Error result = m_sync_client_lib->change_default_item(interfaces::Const_String_Ref(old_bytes),
                                                                  interfaces::Const_String_Ref(new_bytes));
  if (result == Item_Error::no_error) return true;
  log_error(std::string("Failed to change default ") + word + ": " + item_error_text(result));
  return false;
}

bool Sync_Impl::change_default_identity(const Identity& former, const Identity& next) {
  return change_default_of(former, next, &Item_Serialisation::identity_to_string, "identity");
}

bool Sync_Impl::change_default_hotkey_profile(const HotKeyProfile& former, const HotKeyProfile& next) {
  return change_default_of(former, next, &Item_Serialisation::hotkey_profile_to_string, "hotkeyprofile");
}

// Needs only the id: unlike `change_default_of`, no record is loaded or written on this side, and
// the former default is not named.
bool Sync_Impl::make_default_item(const std::string& id) {
  if (m_sync_client_lib == nullptr) return false;
  const Item_Error result = m_sync_client_lib->change_default_item(*uuid_of(id));
  if (result == Item_Error::no_error) return true;
  log_error(std::string("Failed to make item default: ") + item_error_text(result));
  return false;
}

// Remote contacts come first, then local ones. Entries that do not parse or hold another kind of
// content are skipped without a log line, and without a library the list is empty.
std::vector<Contact> Sync_Impl::list_contacts() {
  std::vector<Contact> out;
  if (m_sync_client_lib == nullptr) return out;
  interfaces::String_List local, remote;
  m_sync_client_lib->get_contacts(local, remote);
  for (const std::string& entry : remote.texts()) {
    Item_Data data;
    // A remote contact marked as deleted is still in the library's list and has to be filtered out
    // here.
    if (!parse_item_data(entry, data) || !data.has_contact() || data.manipulated() == Item_Data::ITEM_DELETED) continue;
    out.push_back(m_serialisation.contact_from_data(data, Sync_Location::remote));
  }
  for (const std::string& entry : local.texts()) {
    Item_Data data;
    if (!parse_item_data(entry, data) || !data.has_contact()) continue;
    out.push_back(m_serialisation.contact_from_data(data, Sync_Location::local));
  }
  return out;
}

bool Sync_Impl::update_contact(const Contact& item) {
  // The empty item is how `get_contact` reports an unknown id, so an update of a contact that does
  // not exist is refused before anything is written.
  if (get_contact(item.uuid) == empty_item<Contact>()) return false;
  return update_in_place(item, [&](Item_Data& d) { return m_serialisation.contact_to_string(d, item); });
}

Item_Data Sync_Impl::get_item_data(const std::string& id) {
  Sync_Location found = Sync_Location::local;
  Item_Data data;
  const std::string bytes = lookup_item(id, found);
  // A failed parse can leave some fields filled in, so the message is cleared. The caller sees an
  // empty message both for an unknown id and for an unreadable record.
  if (!bytes.empty() && !parse_item_data(bytes, data)) data.Clear();
  return data;
}

Config Sync_Impl::get_config() {
  if (m_sync_client_lib == nullptr) return empty_item<Config>();
  // Held through `create_default_config` as well, so that two threads finding no configuration
  // cannot both add one. The mutex is not recursive: nothing called from here may call
  // `get_config` on the same thread.
  std::lock_guard<std::mutex> lock(m_config_lock);
  // The library's look-up by id finds the configuration in either store without telling which; its lists
  // tell, remote first.
  interfaces::String_List local, remote;
  m_sync_client_lib->get_configs(local, remote);
  // The order of this list is the precedence: when both stores hold a configuration, the remote
  // one is returned and the local one is not looked at.
  for (const auto& [entries, where] : {std::make_pair(remote.texts(), Sync_Location::remote),
                                       std::make_pair(local.texts(), Sync_Location::local)}) {
    for (const std::string& entry : entries) {
      Item_Data data;
      // Only the entry with the fixed id counts; a configuration under any other id is passed
      // over, even if it is the only one.
      if (parse_item_data(entry, data) && data.item_uuid() == kConfigItemId)
        return m_serialisation.config_from_data(data, where);
    }
  }
  return create_default_config();
}

// Runs under the lock taken by `get_config`. Uses the fixed id, since the next look-up would not
// find the configuration under another and would create one again.
Config Sync_Impl::create_default_config() {
  Config config;
  config.uuid = kConfigItemId;
  config.default_subscribe_mode = 1;
  config.show_user_badges = true;
  config.location = is_sync_active() ? Sync_Location::remote : Sync_Location::local;
  log_info(std::string("Creating default config in ") + (config.is_remote() ? "remote" : "local") + " storage");
  Item_Data data;
  data.set_item_type(static_cast<uint32_t>(Item_Type::config));
  write_item_envelope(config, data);
  if (!add_item(m_serialisation.config_to_string(data, config), config.location)) {
    log_error("Failed to create default config");
    // The defaults are not handed out unless they were stored; the next `get_config` finds no
    // entry and tries again.
    return empty_item<Config>();
  }
  return config;
}

bool Sync_Impl::update_config(const Config& config) {
  return update_in_place(config, [&](Item_Data& d) { return m_serialisation.config_to_string(d, config); });
}

std::vector<ChatServerEntry> Sync_Impl::get_chat_server_entries() { return get_config().chat_servers; }

// Starts from the current configuration so that its other settings are kept. The server list is
// replaced as a whole, not merged, so an empty `entries` removes all servers.
bool Sync_Impl::set_chat_server_entries(const std::vector<ChatServerEntry>& entries) {
  Config config = get_config();
  config.chat_servers = entries;
  return update_config(config);
}

// Produces only the text and adds nothing to the library. The item is const here, so an empty
// `list_uuid` is not filled in as `add_whisper_list` does.
std::string Sync_Impl::serialize_whisper_list(const WhisperList& item) {
  Item_Data data;
  write_item_envelope(item, data);
  return m_serialisation.whisper_list_to_string(data, item);
}

// Any location other than remote is read as local, so the result carries one of these two values.
WhisperList Sync_Impl::whisper_list_from_string(const std::string& bytes, Sync_Location location) {
  return m_serialisation.whisper_list_from_string(
      bytes, location == Sync_Location::remote ? Sync_Location::remote : Sync_Location::local);
}

// Returns -1 when there is no library, when the query fails and when the type has no entry; only
// the last is logged here. Callers must treat -1 as unknown, not as a limit.
int Sync_Impl::get_item_limit(int type) {
  if (m_sync_client_lib == nullptr) return -1;
  interfaces::Std_Wrapper_IMap<Item_Type, int> limits;
  if (m_sync_client_lib->get_item_limits(limits) != Item_Error::no_error) return -1;
  const auto found = limits.map().find(static_cast<Item_Type>(type));
  if (found == limits.map().end()) {
    log_error("Invalid item type querying limits: " + std::to_string(type));
    return -1;
  }
  return found->second;
}

bool Sync_Impl::store_save_data() {
  // While `m_items_unreadable` is set, neither save function writes and `remove_stored_items`
  // removes nothing, so the stored records stay as they are.
  if (m_sync_client_lib == nullptr || m_items_unreadable) return false;
  interfaces::String_List records;
  const Item_Error result = m_sync_client_lib->get_items_for_storage(records);
  if (result != Item_Error::no_error) {
    log_error(std::string("Error getting save data: ") + item_error_text(result));
    return false;
  }
  if (!m_storage->save_items(interfaces::make_const_string_list(records.texts()))) {
    log_error("Failed to store the items");
    return false;
  }
  return true;
}

bool Sync_Impl::store_local_save_data() {
  if (m_sync_client_lib == nullptr || m_items_unreadable) return false;
  // The library's storage form is sealed per item when a local password is set; the local subset is those
  // records of the local list, in the library's order.
  interfaces::String_List local, remote;
  // The call fills both lists, but only the local one goes to the storage; the remote list is
  // dropped.
  const Item_Error result = m_sync_client_lib->get_all_items(local, remote);
  if (result != Item_Error::no_error) {
    log_error(std::string("Error getting local save data: ") + item_error_text(result));
    return false;
  }
  if (!m_storage->save_items(interfaces::make_const_string_list(local.texts()))) {
    log_error("Failed to store the items");
    return false;
  }
  return true;
}

// The flag is tested first, so the storage is not touched while it is set and the caller gets
// false. The account data below has no such condition.
bool Sync_Impl::remove_stored_items() { return !m_items_unreadable && m_storage->remove_items(); }
bool Sync_Impl::remove_stored_account_data() { return m_storage->remove_account_data(); }
bool Sync_Impl::has_stored_account_data() { return m_storage->has_account_data(); }

// Waits for a collision being handled on another thread before giving out the handler. No lock is
// held after the return; each operation of the handler takes it again.
Collision_Handler& Sync_Impl::collision_handler() {
  m_collision_handler->wait_until_idle();
  return *m_collision_handler;
}

std::vector<Sync_Question> Sync_Impl::sync_questions() {
  // An empty answer makes the question show the raw id. That covers an unknown id, an unreadable
  // record and kinds other than these three.
  const Name_Of name_of = [this](const std::string& id) {
    Sync_Location found = Sync_Location::local;
    Item_Data data;
    if (!parse_item_data(lookup_item(id, found), data)) return std::string();
    if (data.has_item_folder()) return data.item_folder().folder_name();
    if (data.has_identity()) return data.identity().id_name();
    if (data.has_bookmark()) return data.bookmark().name();
    return std::string();
  };
  // The entries belong to the handler and may be removed once `read` returns, so each collision is
  // cloned under the lock and the clones are used afterwards.
  std::vector<std::unique_ptr<lib::Collision>> waiting;
  collision_handler().read([&](const Collision_Handler::Entries& entries) {
    for (const auto& [uuid, entry] : entries)
      if (entry.collision) waiting.emplace_back(entry.collision->clone());
  });
  // Outside the handler's lock: the names are the library's items.
  std::vector<Sync_Question> questions;
  // Questions come in the order of the entries' keys. A collision that asks nothing is left out of
  // the result but stays in the handler.
  for (const auto& collision : waiting)
    if (auto question = question_of(*collision, name_of)) questions.push_back(std::move(*question));
  return questions;
}

// Returns 0 on success, otherwise an `Item_Error` as a number. `no_data` covers both an id without
// a waiting collision and a collision that asks no question.
int32_t Sync_Impl::answer_sync_question(const std::string& uuid, const std::vector<std::string>& keep_here,
                                        bool keep_item) {
  if (m_sync_client_lib == nullptr) return static_cast<int32_t>(Item_Error::not_initialized);
  std::unique_ptr<lib::Collision> waiting;
  collision_handler().read([&](const Collision_Handler::Entries& entries) {
    const auto found = entries.find(uuid);
    if (found != entries.end() && found->second.collision) waiting.reset(found->second.collision->clone());
  });
  const std::optional<Collision_Answer> answer = waiting ? answer_of(*waiting, keep_here, keep_item) : std::nullopt;
  if (!answer) return static_cast<int32_t>(Item_Error::no_data);
  const Collision_Texts asked = collision_texts(*waiting);
  // Keeps the remote text and the options that were asked and replaces only the local text by the
  // answer's, which for clashing fields is the merged copy.
  const lib::Collision decided(asked.remote, answer->local_text, asked.first, asked.second);
  const Item_Error result = m_sync_client_lib->solve_collision(decided, answer->option);
  // Leaving here keeps the entry in place, so the same question can be answered again after a
  // failure.
  if (result != Item_Error::no_error) return static_cast<int32_t>(result);
  // Removed by id, because `decided` may hold the merged text and would then no longer equal the
  // stored collision.
  m_collision_handler->remove_by_uuid(uuid);
  if (m_collision_handler->empty()) raise<EventType::collisions_cleared>();
  Item_Data data;
  parse_item_data(answer->local_text, data);
  // The answer's local text is filled for each option, even when the remote copy wins, so the type
  // can be read from it. Types without a case of their own are announced as a bookmark change.
  switch (static_cast<Item_Type>(data.item_type())) {
    case Item_Type::identity: raise<EventType::identities_changed>(); break;
    case Item_Type::whisper_list: raise<EventType::whisper_lists_changed>(); break;
    case Item_Type::hotkey_profile: raise<EventType::hotkey_profiles_changed>(); break;
    case Item_Type::contacts: raise<EventType::contacts_changed>(); break;
    default: raise<EventType::bookmarks_changed>(); break;
  }
  return 0;
}

int32_t Sync_Impl::solve_collision(const lib::IConst_Collision& collision, Collision_Options option) {
  if (m_sync_client_lib == nullptr) return static_cast<int32_t>(Item_Error::not_initialized);
  const Item_Error result = m_sync_client_lib->solve_collision(collision, option);
  if (result != Item_Error::no_error) return static_cast<int32_t>(result);
  // Here the caller's collision is passed on unaltered, so the entry is found by equality. The
  // event is raised inside the handler's lock, and also when nothing matched but no entry is left.
  m_collision_handler->remove(collision, [this] { raise<EventType::collisions_cleared>(); });
  raise<EventType::bookmarks_changed>();
  return 0;
}

}  // namespace com::velmora::client::ui::sync
