// The layer every item operation rests on: single adds, updates, look-ups and removals, new ids, the
// envelope, the lists per type and the per-type updates, which also move an item between the local and the
// remote store when its location changed.
#include <functional>
#include <utility>

#include "sync/controller_log.h"
#include "sync/sync_controller.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

namespace com::velmora::client::ui::sync {
namespace {

namespace interfaces = ::com::velmora::interfaces;
namespace lib = ::com::velmora::sync;

using List_Request = lib::Item_Error (lib::ISync_Client_Lib::*)(lib::IString_List&, lib::IString_List&);

// The two lists of a list request: local entries, remote entries.
std::pair<std::vector<std::string>, std::vector<std::string>> fetch(lib::ISync_Client_Lib* library,
                                                                    List_Request request) {
  // Without a library both lists stay empty, so each list_ method built on this returns an empty
  // vector. The texts are taken out of the library's list type here, and the rest of the code
  // works on plain strings.
  interfaces::String_List local, remote;
  if (library != nullptr) (library->*request)(local, remote);
  return {local.take_texts(), remote.take_texts()};
}

// Remote entries not marked deleted, then local ones (or local first for hotkey profiles), each of the body
// `body` read by `reader` with its location and handed to `sink`.
template <class Reader, class Sink>
void read_lists(const std::pair<std::vector<std::string>, std::vector<std::string>>& lists,
                Item_Data::ItemContentCase body, Reader reader, Sink sink, bool local_first) {
  // The two passes differ in two points: the location given to the reader, which ends up in the
  // item, and the deleted test. An entry that does not parse, or whose body is of another type, is
  // skipped without a message and the pass goes on.
  auto remote_pass = [&] {
    for (const std::string& entry : lists.second) {
      Item_Data data;
      if (!parse_item_data(entry, data) || data.item_content_case() != body) continue;
      // A remote entry can still be listed after it was marked deleted. Dropping it here also
      // keeps it out of has_remote_items and has_default_identity, which both build on these
      // lists.
      if (data.manipulated() == Item_Data::ITEM_DELETED) continue;
      sink(reader(data, Sync_Location::remote));
    }
  };
  auto local_pass = [&] {
    for (const std::string& entry : lists.first) {
      Item_Data data;
      if (!parse_item_data(entry, data) || data.item_content_case() != body) continue;
      sink(reader(data, Sync_Location::local));
    }
  };
  // The order is visible to callers, since items come out in exactly this sequence. With local
  // entries A, B and remote entry C the result is C, A, B, or A, B, C when local_first is set.
  if (local_first) {
    local_pass();
    remote_pass();
  } else {
    remote_pass();
    local_pass();
  }
}

// The same, collected into a list.
template <class T, class Reader>
std::vector<T> read_lists(const std::pair<std::vector<std::string>, std::vector<std::string>>& lists,
                          Item_Data::ItemContentCase body, Reader reader, bool local_first) {
  std::vector<T> out;
  // An entry yields at most one item, so the sum is an upper bound: 3 local and 2 remote entries
  // reserve 5 places, and skipped entries leave some unused.
  out.reserve(lists.first.size() + lists.second.size());
  // The five-argument overload above does the work. The sink takes an rvalue and moves it on,
  // which is needed for WhisperList, a type that cannot be copied.
  read_lists(lists, body, reader, [&out](T&& item) { out.push_back(std::move(item)); }, local_first);
  return out;
}

}  // namespace

// Turns the text form of an id into the library's id object. The caller owns the result and has to
// hold it in a variable for as long as the library calls use the reference. m_cloud_factory must
// be set before this is called.
std::unique_ptr<lib::UUID> Sync_Impl::uuid_of(const std::string& id) {
  std::unique_ptr<lib::UUID> uuid(m_cloud_factory->create_uuid());
  uuid->from_string(interfaces::Const_String_Ref(id));
  return uuid;
}

// Makes a fresh id in text form. Moving an item between the stores depends on it, because the new
// copy must not share its id with the old one.
std::string Sync_Impl::new_uuid() {
  std::unique_ptr<lib::UUID> uuid(m_cloud_factory->create_uuid());
  uuid->generate();
  return uuid->to_string();
}

// Finds the stored bytes of an id, trying the remote store before the local one, so an id held in
// both gives the remote record. An empty result means that neither store has it. In that case
// location says local, or is unchanged when there is no library, so callers must test the bytes
// and not the location.
std::string Sync_Impl::lookup_item(const std::string& id, Sync_Location& location) {
  if (m_sync_client_lib == nullptr) return {};
  const auto uuid = uuid_of(id);
  std::string bytes;
  // The library writes through this wrapper into bytes, so bytes has to outlive both look-ups.
  interfaces::String_Ref out(bytes);
  location = Sync_Location::remote;
  if (m_sync_client_lib->get_item(Sync_Location::remote, *uuid, out) == Item_Error::no_error) return bytes;
  location = Sync_Location::local;
  // Discards whatever the failed remote look-up may have left behind, so that the local result
  // starts from an empty string.
  bytes.clear();
  if (m_sync_client_lib->get_item(Sync_Location::local, *uuid, out) == Item_Error::no_error) return bytes;
  return {};
}

// Removes one copy per call: the local store is tried only when the remote removal did not
// succeed. If an id were in both stores, the remote copy would go and the local one would stay, a
// rule that relocate has to respect.
bool Sync_Impl::remove_item(const std::string& id) {
  if (m_sync_client_lib == nullptr) return false;
  const auto uuid = uuid_of(id);
  if (m_sync_client_lib->remove_item(Sync_Location::remote, *uuid) == Item_Error::no_error) return true;
  return m_sync_client_lib->remove_item(Sync_Location::local, *uuid) == Item_Error::no_error;
}

// A missing library gives false without a log entry, while a refusal by the library is logged with
// its error text.
bool Sync_Impl::add_item(const std::string& bytes, Sync_Location storage) {
  if (m_sync_client_lib == nullptr) return false;
  const Item_Error result = m_sync_client_lib->add_item(storage, interfaces::Const_String_Ref(bytes));
  if (result == Item_Error::no_error) return true;
  log_error(std::string("Failed to add item: ") + item_error_text(result));
  return false;
}

bool Sync_Impl::update_item(const std::string& bytes, Sync_Location storage) {
  if (m_sync_client_lib == nullptr) return false;
  const Item_Error result = m_sync_client_lib->update_item(storage, interfaces::Const_String_Ref(bytes));
  // Storing content equal to what is already there is reported as no_changes. That counts as
  // success, because the store then holds what the caller asked for.
  if (result == Item_Error::no_error || result == Item_Error::no_changes) return true;
  log_error(std::string("Failed to update item: ") + item_error_text(result));
  return false;
}

void Sync_Impl::write_item_envelope(const Item& item, Item_Data& data) {
  m_serialisation.write_item_envelope(item, data);
}

// Reads the stored message as the base for an update, so fields that the item structs do not carry
// survive the rewrite. Only the parent and the sort order are taken from item here; the body
// follows in the caller. The stored id and sync version are left as they are.
bool Sync_Impl::load_stored_item_data(const Item& item, Item_Data& data) {
  Sync_Location found = Sync_Location::local;
  const std::string bytes = lookup_item(item.uuid, found);
  // Empty bytes are tested on their own because protobuf can accept an empty text as a message
  // with no fields set, which would make an unknown id look like a found item.
  if (bytes.empty() || !parse_item_data(bytes, data)) return false;
  data.set_parent(item.parent_id);
  data.set_sort_order(item.sort_order);
  return true;
}

std::vector<Bookmark> Sync_Impl::list_bookmarks() {
  std::vector<Bookmark> out;
  // Moving out of the visited item is fine, as it is a temporary that read_lists built for this
  // one call.
  visit_bookmarks([&out](Bookmark& item) { out.push_back(std::move(item)); });
  return out;
}

std::vector<Folder> Sync_Impl::list_folders() {
  std::vector<Folder> out;
  visit_folders([&out](Folder& item) { out.push_back(std::move(item)); });
  return out;
}

// Visits the bookmarks one at a time without collecting them. The item lives only for the length
// of the call, so a visitor that wants to keep it must move or copy it. Both lists are fetched
// before the first visit, so changes a visitor makes to the store do not alter the running pass.
void Sync_Impl::visit_bookmarks(const std::function<void(Bookmark&)>& visit) {
  read_lists(fetch(m_sync_client_lib, &lib::ISync_Client_Lib::get_bookmarks), Item_Data::kBookmark,
             [this](const Item_Data& d, Sync_Location l) { return m_serialisation.bookmark_from_data(d, l); },
             [&visit](Bookmark&& item) { visit(item); }, false);
}

void Sync_Impl::visit_folders(const std::function<void(Folder&)>& visit) {
  read_lists(fetch(m_sync_client_lib, &lib::ISync_Client_Lib::get_item_folders), Item_Data::kItemFolder,
             [this](const Item_Data& d, Sync_Location l) { return m_serialisation.folder_from_data(d, l); },
             [&visit](Folder&& item) { visit(item); }, false);
}

std::vector<Identity> Sync_Impl::list_identities() {
  return read_lists<Identity>(fetch(m_sync_client_lib, &lib::ISync_Client_Lib::get_identities), Item_Data::kIdentity,
                              [this](const Item_Data& d, Sync_Location l) { return m_serialisation.identity_from_data(d, l); },
                              false);
}

std::vector<HotKeyProfile> Sync_Impl::list_hotkey_profiles() {
  // The final true puts local profiles ahead of remote ones; the other lists here pass false.
  return read_lists<HotKeyProfile>(
      fetch(m_sync_client_lib, &lib::ISync_Client_Lib::get_hotkey_profiles), Item_Data::kHotkeyprofile,
      [this](const Item_Data& d, Sync_Location l) { return m_serialisation.hotkey_profile_from_data(d, l); }, true);
}

std::vector<WhisperList> Sync_Impl::list_whisper_lists() {
  return read_lists<WhisperList>(
      fetch(m_sync_client_lib, &lib::ISync_Client_Lib::get_whisper_lists), Item_Data::kWhisperlist,
      [this](const Item_Data& d, Sync_Location l) { return m_serialisation.whisper_list_from_data(d, l); }, false);
}

std::vector<Addon> Sync_Impl::list_addons() {
  return read_lists<Addon>(fetch(m_sync_client_lib, &lib::ISync_Client_Lib::get_add_ons), Item_Data::kAddOn,
                           [this](const Item_Data& d, Sync_Location l) { return m_serialisation.addon_from_data(d, l); },
                           false);
}

// Shared body of the get_ methods: looks up the bytes and passes them to the given reader together
// with the store they were found in. That store becomes the item's location, which the update
// methods compare with the wanted one.
template <class T>
T Sync_Impl::found_item(const std::string& id, T (Item_Serialisation::*read)(const std::string&, Sync_Location) const) {
  Sync_Location found = Sync_Location::local;
  const std::string bytes = lookup_item(id, found);
  // A whisper list's empty item is a new one: the class moves, never copies.
  if (bytes.empty()) return T();
  return (m_serialisation.*read)(bytes, found);
}

// For an unknown id the get_ methods return an empty item rather than an error, so callers have to
// compare the result before using it.
Bookmark Sync_Impl::get_bookmark(const std::string& id) { return found_item(id, &Item_Serialisation::bookmark_from_string); }
Folder Sync_Impl::get_folder(const std::string& id) { return found_item(id, &Item_Serialisation::folder_from_string); }
Identity Sync_Impl::get_identity(const std::string& id) { return found_item(id, &Item_Serialisation::identity_from_string); }
HotKeyProfile Sync_Impl::get_hotkey_profile(const std::string& id) {
  return found_item(id, &Item_Serialisation::hotkey_profile_from_string);
}
WhisperList Sync_Impl::get_whisper_list(const std::string& id) {
  return found_item(id, &Item_Serialisation::whisper_list_from_string);
}
Addon Sync_Impl::get_addon(const std::string& id) { return found_item(id, &Item_Serialisation::addon_from_string); }
Contact Sync_Impl::get_contact(const std::string& id) {
  return found_item(id, &Item_Serialisation::contact_from_string);
}

// Rewrites an item in the store it is already in: load the stored message, let write put the new
// body into it, store the bytes. item.location must be the store that holds the item; the update
// methods make sure of that by sending a changed location elsewhere first. write is not called
// when the item is missing or does not parse.
bool Sync_Impl::update_in_place(const Item& item, const std::function<std::string(Item_Data&)>& write) {
  Item_Data data;
  if (!load_stored_item_data(item, data)) return false;
  return update_item(write(data), item.location);
}

// Moves an item to the store named in item.location by adding a copy there and removing the old
// entry. After a successful add, item carries the new id, so callers that hold the old id have to
// read it again.
template <class T, class Add>
bool Sync_Impl::relocate(T& item, Add add) {
  // The old entry goes only once the new one is stored: a refused add keeps the item where it was.
  const std::string old_id = item.uuid;
  // The new id is what makes the removal below hit the right entry. remove_item tries the remote
  // store first, so after a move from local to remote under the same id it would delete the new
  // copy and leave the old one.
  item.uuid = new_uuid();
  // std::invoke accepts a member function pointer such as &Sync_Impl::add_bookmark as well as a
  // static function such as Defaultable's add. The result only has to be testable as a bool, so an
  // optional id works too.
  if (!std::invoke(add, *this, item)) {
    item.uuid = old_id;
    return false;
  }
  // The result is that of the removal alone; by now the new copy is stored.
  return remove_item(old_id);
}

// Fails for an unknown id, moves the item when the location changed, and otherwise rewrites it in
// place. With the stored bookmark local and item.location remote, a copy is added remotely under a
// new id and the local entry is removed. The parameter is not const because of that new id.
bool Sync_Impl::update_bookmark(Bookmark& item) {
  const Bookmark stored = get_bookmark(item.uuid);
  if (stored == empty_item<Bookmark>()) return false;
  if (stored.location != item.location) return relocate<Bookmark>(item, &Sync_Impl::add_bookmark);
  return update_in_place(item, [&](Item_Data& d) { return m_serialisation.bookmark_to_string(d, item); });
}

bool Sync_Impl::update_folder(Folder& item) {
  const Folder stored = get_folder(item.uuid);
  if (stored == empty_item<Folder>()) return false;
  if (stored.location != item.location) return relocate<Folder>(item, &Sync_Impl::add_folder);
  return update_in_place(item, [&](Item_Data& d) { return m_serialisation.folder_to_string(d, item); });
}

bool Sync_Impl::update_whisper_list(WhisperList& item) {
  const WhisperList stored = get_whisper_list(item.uuid);
  // A default-constructed list serves as the empty item, the same value that
  // whisper_list_from_string returns for bytes that do not parse.
  if (stored == WhisperList()) return false;
  if (stored.location != item.location) return relocate(item, &Sync_Impl::add_whisper_list);
  return update_in_place(item, [&](Item_Data& d) { return m_serialisation.whisper_list_to_string(d, item); });
}

bool Sync_Impl::update_addon(Addon& item) {
  const Addon stored = get_addon(item.uuid);
  if (stored == empty_item<Addon>()) return false;
  if (stored.location != item.location) return relocate<Addon>(item, &Sync_Impl::add_addon);
  return update_in_place(item, [&](Item_Data& d) { return m_serialisation.addon_to_string(d, item); });
}

namespace {

// Gives the two types that can be a default, identities and hotkey profiles, one common set of
// functions so that update_defaultable and add_defaultable are written once. The general template
// has no body, so using it with another type fails to compile.
template <class T>
struct Defaultable;
template <>
struct Defaultable<Identity> {
  // Returns the id under which the item was stored, or nothing if the add was refused.
  static std::optional<std::string> add(Sync_Impl& s, const Identity& i) { return s.add_identity_item(i); }
  static bool change(Sync_Impl& s, const Identity& a, const Identity& b) { return s.change_default_identity(a, b); }
  static Identity get(Sync_Impl& s, const std::string& id) { return s.get_identity(id); }
  static std::string write(const Item_Serialisation& z, Item_Data& d, const Identity& i) {
    return z.identity_to_string(d, i);
  }
};
template <>
struct Defaultable<HotKeyProfile> {
  static std::optional<std::string> add(Sync_Impl& s, const HotKeyProfile& i) { return s.add_hotkey_profile_item(i); }
  static bool change(Sync_Impl& s, const HotKeyProfile& a, const HotKeyProfile& b) {
    return s.change_default_hotkey_profile(a, b);
  }
  static HotKeyProfile get(Sync_Impl& s, const std::string& id) { return s.get_hotkey_profile(id); }
  static std::string write(const Item_Serialisation& z, Item_Data& d, const HotKeyProfile& i) {
    return z.hotkey_profile_to_string(d, i);
  }
};

}  // namespace

// Updates an item that may be the default of its type. The default change runs first, then the
// location is compared, then the item is moved or rewritten in place. The order matters because
// the result of the default change decides whether a move is considered at all.
template <class T>
bool Sync_Impl::update_defaultable(T& item) {
  using D = Defaultable<T>;
  const T stored = D::get(*this, item.uuid);
  if (stored == empty_item<T>()) return false;
  AnyItem held;
  // The holder gets its own copy, so item keeps the caller's values for the steps below.
  held.emplace<T>(item);
  const bool demoted = change_default_item(held).has_value();
  // When change_default_item returned a value, a differing location is not acted on here and the
  // item goes straight to the in-place update.
  if (!demoted && stored.location != item.location) {
    if (stored.is_default) {
      // The new copy is stored as a non-default item first and becomes the default through the library's
      // change; the old default goes last, so a refused step leaves the old default in place.
      item.is_default = false;
      const std::string old_id = item.uuid;
      item.uuid = new_uuid();
      if (!D::add(*this, item)) {
        item.uuid = old_id;
        item.is_default = true;
        return false;
      }
      if (!D::change(*this, stored, item)) return false;
      item.is_default = true;
      // item.uuid already names the new copy, so the old entry has to be removed through the id
      // kept in stored.
      return remove_item(stored.uuid);
    }
    return relocate(item, &D::add);
  }
  return update_in_place(item, [&](Item_Data& d) { return D::write(m_serialisation, d, item); });
}

// Adds an item that may be flagged as the default and returns its new id, or nothing if the add
// was refused. There are three paths: a plain item is added as it is, a first default is added
// with its flag set, and a further default is added plain and then promoted.
template <class T>
std::optional<std::string> Sync_Impl::add_defaultable(const T& item) {
  using D = Defaultable<T>;
  if (!item.is_default) return D::add(*this, item);
  // With no default of its type yet there is no former default to change from: the library's change would
  // leave the new item a plain one, so it is stored as the default directly.
  bool default_exists = false;
  // The test covers both stores for both types, so a default held locally also counts when the new
  // item goes to the remote store.
  if constexpr (std::is_same_v<T, Identity>) {
    default_exists = has_default_identity();
  } else {
    for (const HotKeyProfile& p : list_hotkey_profiles()) default_exists = default_exists || p.is_default;
  }
  if (!default_exists) return D::add(*this, item);
  // Stored as a non-default item first; the library's change then makes it the default.
  T copy = item;
  copy.is_default = false;
  const auto added = D::add(*this, copy);
  if (added) {
    // The change has to name the entry just stored, and its id is known only from the result of
    // the add.
    copy.uuid = *added;
    copy.is_default = true;
    AnyItem held;
    held.emplace(std::move(copy));
    change_default_item(held);
  }
  return added;
}

std::optional<std::string> Sync_Impl::add_identity_with_default(const Identity& item) { return add_defaultable(item); }

bool Sync_Impl::add_hotkey_profile_with_default(const HotKeyProfile& item) { return add_defaultable(item).has_value(); }

bool Sync_Impl::update_identity(Identity& item) { return update_defaultable(item); }

bool Sync_Impl::update_hotkey_profile(HotKeyProfile& item) { return update_defaultable(item); }

// Tells whether the remote store holds an item of the six listed types; contacts and the settings
// item are not looked at. The chain stops at the first hit, so one remote bookmark is enough to
// skip fetching the other five lists.
bool Sync_Impl::has_remote_items() {
  auto remote = [](const auto& items) {
    for (const auto& item : items)
      if (item.location == Sync_Location::remote) return true;
    return false;
  };
  return remote(list_bookmarks()) || remote(list_folders()) || remote(list_identities()) ||
         remote(list_hotkey_profiles()) || remote(list_whisper_lists()) || remote(list_addons());
}

// Looks at identities from both stores. One that is marked deleted remotely does not count, since
// the list leaves it out.
bool Sync_Impl::has_default_identity() {
  for (const Identity& identity : list_identities())
    if (identity.is_default) return true;
  return false;
}

}  // namespace com::velmora::client::ui::sync
