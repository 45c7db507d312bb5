#include "myvelmora/sync_facade.h"

#include <algorithm>

#include "api/api_log.h"
#include "myvelmora/default_identity.h"
#include "myvelmora/item_maps.h"
#include "sync/collision_handler.h"
#include "sync/collision_questions.h"
#include "sync/item_serialisation.h"
#include "sync/server_host.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "voice_bridge/identity_utilities.h"

namespace com::velmora::client::ui {
namespace {

using sync::Collision_Options;
using sync::Item_Type;
using sync::Sync_Location;

void log_error(const std::string& message) {
  if (auto log = apiLogger()) log->error(message);
}

void log_warning(const std::string& message) {
  if (auto log = apiLogger()) log->warn(message);
}

// Items that keep a sibling order: bookmarks and folders form one chain per parent, identities another.
enum class Order_Group { none, bookmarks, identities };

Order_Group order_group(Item_Type type) {
  switch (type) {
    case Item_Type::bookmark:
    case Item_Type::item_folder:
      return Order_Group::bookmarks;
    case Item_Type::identity:
      return Order_Group::identities;
    default:
      return Order_Group::none;
  }
}

enum class Action : int32_t { remove = 0, add = 1, update = 2 };

}  // namespace

std::optional<Collision_Options> automatic_collision_choice(Collision_Options first, Collision_Options second) {
  // A change on each side, or a deletion against a change: the library merged what it could, what it raises is
  // the person's (the later copy of the whole item would drop a field the person saved on the other side).
  if (first == Collision_Options::add_item && second == Collision_Options::move_to_local_item)
    return Collision_Options::add_item;
  return std::nullopt;
}

namespace {

// The sibling-chain steps of one item kind, over the controller's current lists.
class Sibling_Order {
 public:
  Sibling_Order(sync::Sync_Impl& sync, Item_Type type) : m_sync(sync), m_group(order_group(type)) {}

  // X leaves its chain: the item that named X names X's successor.
  bool take_out(const std::string& uuid, const std::string& sort_order) {
    return relink_first([&](const sync::Item& i) { return i.sort_order == uuid; }, sort_order);
  }
  // X closes its parent's chain: the former last item names X.
  bool link_at_end(const sync::Item& x) {
    return relink_first(
        [&](const sync::Item& i) { return i.uuid != x.uuid && i.parent_id == x.parent_id && i.sort_order.empty(); },
        x.uuid);
  }
  // X moved from `previous`'s place to before the item its sort order names.
  bool move(const sync::Item& previous, const sync::Item& x) {
    if (!take_out(previous.uuid, previous.sort_order)) return false;
    return relink_first(
        [&](const sync::Item& i) {
          return i.uuid != x.uuid && i.parent_id == x.parent_id && i.sort_order == x.sort_order;
        },
        x.uuid);
  }

 private:
  // The first item of the group that matches gets `sort_order` and is stored; true when none matches.
  template <class Match>
  bool relink_first(const Match& match, const std::string& sort_order) {
    if (m_group == Order_Group::bookmarks) {
      for (sync::Bookmark& b : m_sync.list_bookmarks())
        if (match(b)) return store(b, sort_order, &sync::Sync_Impl::update_bookmark);
      for (sync::Folder& f : m_sync.list_folders())
        if (match(f)) return store(f, sort_order, &sync::Sync_Impl::update_folder);
    } else if (m_group == Order_Group::identities) {
      for (sync::Identity& i : m_sync.list_identities())
        if (match(i)) return store(i, sort_order, &sync::Sync_Impl::update_identity);
    }
    return true;
  }
  template <class T>
  bool store(T& item, const std::string& sort_order, bool (sync::Sync_Impl::*update)(T&)) {
    item.sort_order = sort_order;
    return (m_sync.*update)(item);
  }

  sync::Sync_Impl& m_sync;
  Order_Group m_group;
};

}  // namespace

MyVelmora::Sync::Sync(sync::Sync* controller, MyVelmora_UI_Callbacks* ui_callbacks, MyVelmora* owner)
    : SyncEventOwner(&controller->impl().event_handler()),
      m_owner(owner),
      m_sync(controller),
      m_ui_callbacks(ui_callbacks) {
  using sync::EventType;
  listen<EventType::collision_pending>([this] { m_collisions_pending.store(true); });
  listen<EventType::collisions_cleared>([this] {
    m_collisions_pending.store(false);
    publish_questions();
  });
  listen<EventType::edit_replaced>(
      [this](const std::string& replaced, const std::string& now) { tell_edit_replaced(replaced, now); });
  listen<EventType::sync_error>([this](sync::Sync_Error_Type error) { m_last_sync_error.store(error); });
  listen<EventType::sync_status>([this](sync::Sync_Status status) { on_sync_status(status); });
  listen<EventType::bookmarks_changed>([this] {
    m_items_changed.store(true);
    notify_identities();
    notify_bookmarks();
  });
  listen<EventType::identities_changed>([this] {
    m_items_changed.store(true);
    notify_identities();
  });
  listen<EventType::hotkey_profiles_changed>([this] {
    m_items_changed.store(true);
    if (m_owner != nullptr) m_owner->reload_hotkey_profiles();
    if (m_ui_callbacks->on_hotkey_profiles_changed) m_ui_callbacks->on_hotkey_profiles_changed();
  });
  listen<EventType::whisper_lists_changed>([this] {
    m_items_changed.store(true);
    if (m_ui_callbacks->on_whisperlists_changed) m_ui_callbacks->on_whisperlists_changed();
  });
  listen<EventType::contacts_changed>([this] {
    m_items_changed.store(true);
    if (m_ui_callbacks->on_contacts_changed) m_ui_callbacks->on_contacts_changed();
  });
}

// The listeners use this object's members: out of the registry before they go.
MyVelmora::Sync::~Sync() { stop_listening(); }

// ---- events ----

void MyVelmora::Sync::notify_identities() {
  if (!m_ui_callbacks->on_identities_changed) return;
  get_identities([this](uint32_t, const std::vector<PropertyMap>& maps) { m_ui_callbacks->on_identities_changed(maps); });
}

void MyVelmora::Sync::notify_bookmarks() {
  if (!m_ui_callbacks->on_bookmarks_changed) return;
  get_bookmarks([this](uint32_t, const PropertyMap& map) { m_ui_callbacks->on_bookmarks_changed(map); });
}

void MyVelmora::Sync::on_sync_status(sync::Sync_Status status) {
  if (!impl().is_initialised()) return;
  switch (status) {
    case sync::Sync_Status::sync_deactivated:
      if (m_ui_callbacks->on_sync_deactivated) m_ui_callbacks->on_sync_deactivated();
      return;
    case sync::Sync_Status::unable_to_decrypt_remote_data:
      if (m_ui_callbacks->on_sync_ui_status)
        m_ui_callbacks->on_sync_ui_status(Sync_Ui_State::unable_to_decrypt_remote_data, m_last_sync_error.load());
      return;
    case sync::Sync_Status::idle:
      break;
    default:
      return;
  }
  if (m_ui_callbacks->on_sync_ui_status) m_ui_callbacks->on_sync_ui_status(Sync_Ui_State::idle, m_last_sync_error.load());
  if (m_collisions_pending.load()) {
    solve_waiting_collisions();
    // What is left waits for the person: the page asks with both values.
    publish_questions();
  }
  join_local_items();
  if (const auto changed = impl().default_changed_since_sign_in()) tell_default_changed(changed->first, changed->second);
  if (impl().item_count(Item_Type::identity) == 0) {
    create_sync_default_identity();
  } else if (!impl().has_default_identity()) {
    auto identities = impl().list_identities();
    if (!identities.empty()) {
      identities.front().is_default = true;
      impl().update_identity(identities.front());
    }
  }
  // What a run brought in lives in memory until a save: a process killed before its exit lost it, and later runs
  // did not bring it again. So does the confirmation of what it sent: stored still flagged as unsent, a change
  // went up again at the next start, and an item deleted elsewhere meanwhile came back. The items go first,
  // then the account record with the versions they came with.
  const uint64_t confirmed = impl().confirmed_changes();
  const bool sent = m_confirmed_changes.exchange(confirmed) != confirmed;
  if ((m_items_changed.exchange(false) || sent) && impl().is_sync_active() && impl().save()) impl().store_account_data();
}

// A sign-in leaves the local identities and the default hotkey profile for a run to bring the account's: joined
// then, none is there twice and every installation keeps the account's defaults. This installation's own
// identities, as the account holds them, are what a sign-out keeps. Only the first such run after a sign-in
// joins: a local identity that appears later (the default a collision kept here when the account's was deleted
// elsewhere) stays here.
void MyVelmora::Sync::join_local_items() {
  sync::Sync_Impl& s = impl();
  const sync::Own_Identities own = s.own_identities();
  if (!own.join_pending) return;
  const auto joined = s.join_local_identities(own.made_at_sign_out);
  if (!joined.looked) return;
  move_local_hotkey_profiles();
  const bool stored = s.change_own_identities([&](sync::Own_Identities& now) {
    now.join_pending = false;
    now.made_at_sign_out = {};
    if (joined.ran) now.in_account = joined.in_account;
  });
  if (!stored) log_error("Failed to store which identities are this installation's");
  if (!joined.ran) return;
  m_items_changed.store(true);  // saved by the idle report that called this
  notify_identities();
  notify_bookmarks();
  if (joined.kept_from_sign_out && m_ui_callbacks->on_identity_kept)
    m_ui_callbacks->on_identity_kept(*joined.kept_from_sign_out);
}

// Two identities of one name ("Default" of each installation's first start) are told apart by the start of their
// unique ids, as the settings list shows them.
void MyVelmora::Sync::tell_default_changed(const sync::Identity& before, const sync::Identity& after) {
  constexpr size_t kShownIdLength = 8;
  const std::string before_id = item_maps::identity_facts(before.identity).unique_id.substr(0, kShownIdLength);
  const std::string after_id = item_maps::identity_facts(after.identity).unique_id.substr(0, kShownIdLength);
  const auto named = [&](const sync::Identity& i, const std::string& id) {
    return "\"" + i.name + "\"" + (before.name == after.name && !id.empty() ? " (ID " + id + ")" : "");
  };
  log_warning("Signed in: connections now use the account's default identity " + named(after, after_id) +
              ", no longer " + named(before, before_id));
  if (!m_ui_callbacks->on_default_identity_changed) return;
  m_ui_callbacks->on_default_identity_changed(
      PropertyMap{{"before", before.name}, {"beforeId", before_id}, {"after", after.name}, {"afterId", after_id}});
}

// The local hotkey profiles with keys join the account at the first run after a sign-in (see
// Sync_Impl::move_local_hotkey_profiles).
void MyVelmora::Sync::move_local_hotkey_profiles() {
  if (!impl().move_local_hotkey_profiles()) return;
  m_items_changed.store(true);  // saved by the idle report that called this
  // A moved profile has a new id: the page reads the profiles again.
  if (m_ui_callbacks->on_hotkey_profiles_changed) m_ui_callbacks->on_hotkey_profiles_changed();
}

bool MyVelmora::Sync::store_hotkey_profile(sync::HotKeyProfile profile) {
  const sync::HotKeyProfile stored = impl().get_hotkey_profile(profile.uuid);
  if (stored.uuid.empty()) return false;
  const bool joins = impl().recording_joins_account(stored, profile);
  if (joins) profile.location = Sync_Location::remote;
  if (!impl().update_hotkey_profile(profile)) return false;
  // Moved into the account under a new id: the page reads the profiles again.
  if (joins && m_ui_callbacks->on_hotkey_profiles_changed) m_ui_callbacks->on_hotkey_profiles_changed();
  return true;
}

void MyVelmora::Sync::solve_waiting_collisions() {
  std::vector<std::pair<::com::velmora::sync::Collision, Collision_Options>> choices;
  impl().collision_handler().read([&choices](const sync::Collision_Handler::Entries& entries) {
    for (const auto& [uuid, entry] : entries) {
      if (!entry.collision) continue;
      if (auto choice = automatic_collision_choice(entry.first_option, entry.second_option))
        choices.emplace_back(*entry.collision, *choice);
    }
  });
  // Outside the handler's lock: solving removes the entries.
  for (const auto& [collision, choice] : choices) impl().solve_collision(collision, choice);
  // A change on both sides that leaves nothing to ask (only the siblings' links differ) keeps this side's copy.
  for (const sync::Sync_Question& q : impl().sync_questions())
    if (q.kind == sync::Sync_Question::Kind::both_changed && q.fields.empty()) impl().answer_sync_question(q.uuid, {}, false);
}

namespace {

PropertyMap question_map(const sync::Sync_Question& q) {
  std::vector<PropertyMap> fields;
  for (const sync::Field_Question& f : q.fields)
    fields.push_back(PropertyMap{{"field", f.field}, {"here", f.here}, {"there", f.there}, {"secret", f.secret}});
  return PropertyMap{{"uuid", q.uuid},
                     {"type", static_cast<int32_t>(q.type)},
                     {"name", q.name},
                     {"kind", static_cast<int32_t>(q.kind)},
                     {"fields", std::move(fields)}};
}

}  // namespace

void MyVelmora::Sync::get_sync_questions(const Maps_Callback& done) {
  if (!done) return;
  std::vector<PropertyMap> maps;
  for (const sync::Sync_Question& q : impl().sync_questions()) {
    // Nothing to ask (only the siblings' links differ): the idle report settles it.
    if (q.kind == sync::Sync_Question::Kind::both_changed && q.fields.empty()) continue;
    maps.push_back(question_map(q));
  }
  done(0, maps);
}

void MyVelmora::Sync::publish_questions() {
  if (!m_ui_callbacks->on_sync_questions) return;
  get_sync_questions([this](uint32_t, const std::vector<PropertyMap>& maps) { m_ui_callbacks->on_sync_questions(maps); });
}

uint32_t MyVelmora::Sync::answer_sync_question(const std::string& uuid, const std::vector<std::string>& keep_here,
                                               bool keep_item) {
  const int32_t result = impl().answer_sync_question(uuid, keep_here, keep_item);
  if (result == 0) impl().save();
  publish_questions();
  return static_cast<uint32_t>(result);
}

void MyVelmora::Sync::tell_edit_replaced(const std::string& replaced_text, const std::string& now_text) {
  sync::Item_Data replaced, now;
  if (!m_ui_callbacks->on_sync_edit_replaced || !sync::parse_item_data(replaced_text, replaced) ||
      !sync::parse_item_data(now_text, now))
    return;
  const std::vector<sync::Field_Question> fields = sync::replaced_fields(replaced, now);
  if (fields.empty()) return;
  std::vector<PropertyMap> maps;
  for (const sync::Field_Question& f : fields)
    maps.push_back(PropertyMap{{"field", f.field}, {"yours", f.here}, {"now", f.there}, {"secret", f.secret}});
  if (auto log = apiLogger())
    log->info("A change saved here was replaced by an answer on another installation ({} field(s))", fields.size());
  m_ui_callbacks->on_sync_edit_replaced(PropertyMap{{"uuid", now.item_uuid()},
                                                    {"type", static_cast<int32_t>(now.item_type())},
                                                    {"name", sync::item_name_of(now)},
                                                    {"fields", std::move(maps)}});
}

void MyVelmora::Sync::create_sync_default_identity() {
  const std::string data = create_identity_string();
  if (data.empty()) return;
  const std::string uuid = impl().new_uuid();
  const std::string nickname = normalised_nickname(impl().get_account_user_name());
  if (!impl().add_identity_with_default(make_default_identity(data, uuid, nickname)))
    log_error("Failed to add sync default identity");
  notify_identities();
}

// ---- listings ----

void MyVelmora::Sync::get_bookmarks(const Map_Callback& done) {
  if (!done) return;
  // Each item becomes its map as it is read, its texts moved in: no list of items is kept beside the maps.
  std::vector<PropertyMap> bookmarks, folders;
  impl().visit_bookmarks([&bookmarks](sync::Bookmark& b) { bookmarks.push_back(item_maps::bookmark_map(std::move(b))); });
  impl().visit_folders([&folders](sync::Folder& f) {
    if (f.folder_type == sync::Folder::bookmark_folder) folders.push_back(item_maps::folder_map(std::move(f)));
  });
  PropertyMap map;
  map["bookmarks"] = std::move(bookmarks);
  map["folders"] = std::move(folders);
  done(0, map);
}

void MyVelmora::Sync::get_identities(const Maps_Callback& done) {
  if (!done) return;
  std::vector<PropertyMap> maps;
  for (const sync::Identity& i : impl().list_identities())
    maps.push_back(item_maps::identity_map(i, item_maps::identity_facts(i.identity)));
  done(0, maps);
}

void MyVelmora::Sync::get_whisperlists(const Maps_Callback& done) {
  if (!done) return;
  std::vector<PropertyMap> maps;
  for (const sync::WhisperList& w : impl().list_whisper_lists()) maps.push_back(item_maps::whisper_list_map(w));
  done(0, maps);
}

void MyVelmora::Sync::get_contacts(const Maps_Callback& done) {
  if (!done) return;
  std::vector<PropertyMap> maps;
  for (const sync::Contact& c : impl().list_contacts()) maps.push_back(item_maps::contact_map(c));
  done(0, maps);
}

void MyVelmora::Sync::get_using_synchronization(const std::function<void(bool)>& done) {
  if (done) done(impl().using_synchronization());
}

// ---- identity import ----

std::pair<std::vector<sync::Identity>, std::vector<sync::Identity>> MyVelmora::Sync::add_identities(
    const std::vector<sync::Identity>& identities) {
  std::vector<sync::Identity> added, skipped;
  impl().begin_batch();
  for (const sync::Identity& identity : identities) {
    if (auto stored = add_identity_if_new(identity))
      added.push_back(std::move(*stored));
    else
      skipped.push_back(identity);
  }
  impl().end_batch();
  if (!added.empty()) notify_identities();
  return {std::move(added), std::move(skipped)};
}

std::optional<sync::Identity> MyVelmora::Sync::add_identity_if_new(const sync::Identity& identity) {
  if (!find_identity(identity.identity).uuid.empty()) return std::nullopt;
  const auto id = impl().add_identity_with_default(identity);
  if (!id) return std::nullopt;
  return impl().get_identity(*id);
}

sync::Identity MyVelmora::Sync::find_identity(const std::string& identity_data) {
  for (sync::Identity& i : impl().list_identities())
    if (i.identity == identity_data) return std::move(i);
  const auto [error, unique_id] = clientlib::getLibraryString(identity_data);
  if (error != 0) {
    log_error("Error getting public key of identity.");
    return sync::empty_item<sync::Identity>();
  }
  return find_identity_by_unique_id(unique_id);
}

sync::Identity MyVelmora::Sync::find_identity_by_unique_id(const std::string& unique_id) {
  for (sync::Identity& i : impl().list_identities()) {
    const auto [error, id] = clientlib::getLibraryString(i.identity);
    if (error != 0) {
      log_error("Error testing identity for previous existence:" + std::to_string(error));
      continue;
    }
    if (id == unique_id) return std::move(i);
  }
  return sync::empty_item<sync::Identity>();
}

// ---- item actions ----

void MyVelmora::Sync::applyItems(const std::vector<PropertyMap>& actions, const Code_Callback& done) {
  if (!impl().begin_batch()) {
    impl().end_batch();
    if (done) done(kRefused);
    return;
  }
  const Sync_Location location = impl().is_sync_active() ? Sync_Location::remote : Sync_Location::local;
  std::vector<Item_Type> touched;
  uint32_t code = 0;
  for (const PropertyMap& action : actions) {
    code = apply_action(action, location, touched);
    if (code != 0) break;
  }
  const bool closed = impl().end_batch();
  const bool saved = impl().save();
  if (done) done(code != 0 ? code : (closed && saved ? 0 : kRefused));

  const auto has = [&touched](Item_Type type) { return std::find(touched.begin(), touched.end(), type) != touched.end(); };
  if (has(Item_Type::identity)) notify_identities();
  if (has(Item_Type::bookmark) || has(Item_Type::item_folder)) notify_bookmarks();
  if (has(Item_Type::hotkey_profile) && m_ui_callbacks->on_hotkey_profiles_changed)
    m_ui_callbacks->on_hotkey_profiles_changed();
  if (has(Item_Type::contacts) && m_ui_callbacks->on_contacts_changed) m_ui_callbacks->on_contacts_changed();
}

namespace {

// What one action does with items of class T; the controller's operations per class.
template <class T>
struct Item_Ops;

// Whether two bookmarks name one server: the host (its letters in either case) and the port (0 standing for
// the default one).
bool same_server_of(const sync::Bookmark& a, const sync::Bookmark& b) {
  const auto port = [](uint32_t p) { return p == 0 ? sync::Bookmark().port : p; };
  return sync::same_host(a.address, b.address) && port(a.port) == port(b.port);
}

template <>
struct Item_Ops<sync::Bookmark> {
  static uint32_t read(const PropertyMap& m, sync::Bookmark& b) { return item_maps::read_bookmark(m, b); }
  static sync::Bookmark stored(sync::Sync_Impl& s, const std::string& id) { return s.get_bookmark(id); }
  static bool add(sync::Sync_Impl& s, sync::Bookmark& b) {
    b.subscription_mode = 1;
    return s.add_bookmark(b);
  }
  // What the map does not carry comes from the stored bookmark, the cached server address included (what
  // belongs to the old server only while the bookmark still names it).
  static bool update(sync::Sync_Impl& s, sync::Bookmark& b, const sync::Bookmark& old) {
    b.sync_version_uuid = old.sync_version_uuid;
    b.timestamp = old.timestamp;
    b.capture_profile = old.capture_profile;
    b.playback_profile = old.playback_profile;
    b.hotkey_profile = old.hotkey_profile;
    b.subscription_mode = old.subscription_mode;
    b.subscribed_channel_ids = old.subscribed_channel_ids;
    if (same_server_of(b, old)) {
      b.channel_passwords = old.channel_passwords;
      b.resolved_server_nickname = old.resolved_server_nickname;
    }
    return s.update_bookmark(b);
  }
};

template <>
struct Item_Ops<sync::Folder> {
  static uint32_t read(const PropertyMap& m, sync::Folder& f) { return item_maps::read_folder(m, f); }
  static sync::Folder stored(sync::Sync_Impl& s, const std::string& id) { return s.get_folder(id); }
  static bool add(sync::Sync_Impl& s, sync::Folder& f) { return s.add_folder(f); }
  static bool update(sync::Sync_Impl& s, sync::Folder& f, const sync::Folder& old) {
    f.sync_version_uuid = old.sync_version_uuid;
    f.timestamp = old.timestamp;
    return s.update_folder(f);
  }
};

template <>
struct Item_Ops<sync::Identity> {
  static uint32_t read(const PropertyMap& m, sync::Identity& i) { return item_maps::read_identity(m, i); }
  static sync::Identity stored(sync::Sync_Impl& s, const std::string& id) { return s.get_identity(id); }
  // The page's identity data is never taken for a new identity: it gets fresh data.
  static bool add(sync::Sync_Impl& s, sync::Identity& i) {
    i.identity = create_identity_string();
    if (i.identity.empty()) return false;
    const auto id = s.add_identity_with_default(i);
    if (!id) return false;
    i.uuid = *id;
    return true;
  }
  static bool update(sync::Sync_Impl& s, sync::Identity& i, const sync::Identity& old) {
    i.sync_version_uuid = old.sync_version_uuid;
    i.timestamp = old.timestamp;
    if (i.identity.empty()) i.identity = old.identity;
    return s.update_identity(i);
  }
};

template <>
struct Item_Ops<sync::WhisperList> {
  static uint32_t read(const PropertyMap& m, sync::WhisperList& w) { return item_maps::read_whisper_list(m, w); }
  static sync::WhisperList stored(sync::Sync_Impl& s, const std::string& id) { return s.get_whisper_list(id); }
  static bool add(sync::Sync_Impl& s, sync::WhisperList& w) { return s.add_whisper_list(w); }
  static bool update(sync::Sync_Impl& s, sync::WhisperList& w, const sync::WhisperList&) {
    return s.update_whisper_list(w);
  }
};

template <>
struct Item_Ops<sync::Contact> {
  static uint32_t read(const PropertyMap& m, sync::Contact& c) { return item_maps::read_contact(m, c); }
  static sync::Contact stored(sync::Sync_Impl& s, const std::string& id) { return s.get_contact(id); }
  static bool add(sync::Sync_Impl& s, sync::Contact& c) { return s.add_contact(c); }
  static bool update(sync::Sync_Impl& s, sync::Contact& c, const sync::Contact& old) {
    c.sync_version_uuid = old.sync_version_uuid;
    c.timestamp = old.timestamp;
    return s.update_contact(c);
  }
};

// The base keys of an action's object; false when a required uuid is missing.
bool read_base(const PropertyMap& object, Action action, sync::Sync_Impl& s, sync::Item& item) {
  object.getString("sort_order", item.sort_order);
  if (action == Action::add) {
    object.getString("parent_id", item.parent_id);
    item.uuid = s.new_uuid();
    return true;
  }
  if (action == Action::update) object.getString("parent_id", item.parent_id);
  return object.getString("uuid", item.uuid);
}

// Adds or updates an item of a stored class, then keeps its sibling chain.
template <class T>
uint32_t add_or_update(sync::Sync_Impl& s, Action action, T& item, const PropertyMap& object) {
  if (const uint32_t code = Item_Ops<T>::read(object, item); code != 0) return code;
  if constexpr (std::is_same_v<T, sync::Identity>) {
    // Only an update takes identity data from the page.
    if (action == Action::update) object.getString("unique_identity", item.identity);
  }
  Sibling_Order order(s, item.type());
  if (action == Action::add) {
    if (!Item_Ops<T>::add(s, item)) return MyVelmora::Sync::kRefused;
    const bool kept = !item.sort_order.empty() || order.link_at_end(item);
    return kept ? 0 : MyVelmora::Sync::kRefused;
  }
  const T previous = Item_Ops<T>::stored(s, item.uuid);
  if (previous.uuid.empty()) return item_maps::kInvalidParameter;
  if constexpr (std::is_same_v<T, sync::Bookmark>) {
    // The page never holds the passwords: an update that names none keeps the stored ones, but only while the
    // bookmark names the server they were typed for. Repointed, it would hand the old server's secrets to the
    // new one; they go, as does what was kept of the old server (its channels' passwords, its last address).
    const bool same_server = same_server_of(item, previous);
    if (object.find("server_password") == object.end() && same_server)
      item.server_password = previous.server_password;
    if (object.find("default_channel_password") == object.end() && same_server)
      item.default_channel_password = previous.default_channel_password;
  }
  // Offline with the stored data an account's item changed here stays the account's, sent by the next run: moved
  // to this installation's own items it became a copy under a new id and a deletion of the account's one, which a
  // change of it elsewhere met as a collision that lost one side or kept both.
  if (s.is_offline_with_stored_data()) item.location = previous.location;
  if (!Item_Ops<T>::update(s, item, previous)) return MyVelmora::Sync::kRefused;
  if (item.parent_id == previous.parent_id && item.sort_order == previous.sort_order) return 0;
  return order.move(previous, item) ? 0 : MyVelmora::Sync::kRefused;
}

// Whisper lists move only; the copy above needs a class that copies.
template <>
uint32_t add_or_update(sync::Sync_Impl& s, Action action, sync::WhisperList& item, const PropertyMap& object) {
  if (const uint32_t code = Item_Ops<sync::WhisperList>::read(object, item); code != 0) return code;
  if (action == Action::add) return s.add_whisper_list(item) ? 0 : MyVelmora::Sync::kRefused;
  if (s.get_whisper_list(item.uuid).uuid.empty()) return item_maps::kInvalidParameter;
  return s.update_whisper_list(item) ? 0 : MyVelmora::Sync::kRefused;
}

}  // namespace

uint32_t MyVelmora::Sync::apply_action(const PropertyMap& action_map, Sync_Location location,
                                       std::vector<Item_Type>& touched) {
  int32_t action_value = 0, type_value = 0;
  PropertyMap object;
  if (!sync::read_int(action_map, "action", action_value) || !sync::read_int(action_map, "object_type", type_value) ||
      !sync::read_map(action_map, "object", object))
    return item_maps::kInvalidParameter;
  if (type_value < 0 || type_value > 8 || type_value == static_cast<int32_t>(Item_Type::group_chats)) return kUnknownType;
  if (action_value < 0 || action_value > 2) return kRefused;
  const auto type = static_cast<Item_Type>(type_value);
  const auto action = static_cast<Action>(action_value);
  sync::Sync_Impl& s = impl();

  uint32_t code = 0;
  const auto run = [&](auto item) {
    if (!read_base(object, action, s, item)) return kRefused;
    if (action == Action::remove) {
      if (!Sibling_Order(s, type).take_out(item.uuid, item.sort_order)) return kRefused;
      if (!s.remove_item(item.uuid)) return kRefused;
      if (type == Item_Type::identity) {
        // Bookmarks that connected with the deleted identity fall back to the default one.
        for (sync::Bookmark& b : s.list_bookmarks()) {
          if (b.identity != item.uuid) continue;
          b.identity.clear();
          s.update_bookmark(b);
        }
        touched.push_back(Item_Type::bookmark);
      }
      return 0u;
    }
    using T = decltype(item);
    if constexpr (std::is_same_v<T, sync::HotKeyProfile> || std::is_same_v<T, sync::Addon> ||
                  std::is_same_v<T, sync::Config>) {
      return 0u;  // no map form: nothing is stored
    } else {
      item.location = location;
      return add_or_update(s, action, item, object);
    }
  };
  switch (type) {
    case Item_Type::bookmark: code = run(sync::Bookmark{}); break;
    case Item_Type::identity: code = run(sync::Identity{}); break;
    case Item_Type::whisper_list: code = run(sync::WhisperList{}); break;
    case Item_Type::hotkey_profile: code = run(sync::HotKeyProfile{}); break;
    case Item_Type::add_on: code = run(sync::Addon{}); break;
    case Item_Type::config: code = run(sync::Config{}); break;
    case Item_Type::item_folder: {
      sync::Folder folder;
      folder.folder_type = sync::Folder::bookmark_folder;
      code = run(std::move(folder));
      break;
    }
    case Item_Type::contacts: code = run(sync::Contact{}); break;
    default: return kUnknownType;
  }
  if (code == 0) touched.push_back(type);
  return code;
}

}  // namespace com::velmora::client::ui
