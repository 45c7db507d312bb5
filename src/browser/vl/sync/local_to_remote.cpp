// After a login: every local bookmark, folder, identity, hotkey profile, whisper list and add-on moves into
// the account's remote store under a new id, and the references between the items of one group (parent
// folder, sort neighbour) are rewritten to the new ids, as is the identity a bookmark connects with. A sign-in
// leaves the identities and the default hotkey profile until a run brought the account's, which they join then.
#include <algorithm>
#include <type_traits>
#include <unordered_map>

#include "sync/controller_log.h"
#include "sync/sync_controller.h"

namespace com::velmora::client::ui::sync {
namespace {

using Id_Map = std::unordered_map<std::string, std::string>;

const std::string& naming_text(const Addon& item) { return item.addon_uuid; }
template <class T>
const std::string& naming_text(const T& item) {
  return item.name;
}

template <class T>
bool movable(const T&) {
  return true;
}
bool movable(const HotKeyProfile& profile) { return !profile.hotkeys.empty(); }

// One type of a group: its fetched list, its update and the word its log lines name it by.
template <class T>
struct Group_Type {
  std::vector<T> items;
  bool (Sync_Impl::*update)(T&);
  const char* word;
};

}  // namespace

Own_Identities Sync_Impl::own_identities() {
  std::lock_guard lock(m_own_identities_lock);
  return m_storage->get_own_identities();
}

bool Sync_Impl::change_own_identities(const std::function<void(Own_Identities&)>& change) {
  std::lock_guard lock(m_own_identities_lock);
  Own_Identities own = m_storage->get_own_identities();
  const Own_Identities before = own;
  change(own);
  return own == before || m_storage->set_own_identities(own);
}

void Sync_Impl::note_connecting_with(const std::string& uuid) {
  if (uuid.empty()) return;
  change_own_identities([&](Own_Identities& own) {
    if (own.made_at_sign_out.uuid == uuid) own.made_at_sign_out.connected = true;
  });
}

void Sync_Impl::note_account_status(Account_Status status) {
  if (status != Account_Status::connected) m_account_items_in.store(false);
  if (status == Account_Status::disconnected) end_default_watch();
  if (status != Account_Status::connecting) return;
  // The identity this installation connects with as the sign-in begins: the account's default taking its place
  // is said (see default_changed_since_sign_in).
  Identity current;
  for (Identity& i : list_identities())
    if (i.is_default) current = std::move(i);
  std::lock_guard lock(m_sign_in_default_lock);
  m_sign_in_default = std::move(current);
}

void Sync_Impl::end_default_watch() {
  std::lock_guard lock(m_sign_in_default_lock);
  m_sign_in_default = Identity();
}

std::optional<std::pair<Identity, Identity>> Sync_Impl::default_changed_since_sign_in() {
  if (!account_items_in()) return std::nullopt;
  std::optional<Identity> now;
  for (Identity& i : list_identities())
    if (i.is_default) now = std::move(i);
  std::lock_guard lock(m_sign_in_default_lock);
  // The same key under a new id (moved into the account) is still the identity it connected with.
  if (!now || m_sign_in_default.identity.empty() || same_identity_key(now->identity, m_sign_in_default.identity))
    return std::nullopt;
  std::pair<Identity, Identity> changed(std::move(m_sign_in_default), std::move(*now));
  m_sign_in_default = Identity();
  return changed;
}

bool Sync_Impl::account_items_in() { return is_sync_active() && m_account_items_in.load(); }

bool Sync_Impl::move_local_items_to_remote(Join when) {
  if (!using_synchronization() || synchronization_user_mode() != 0) return false;
  bool success = true;
  // The move runs inside a listener on the account manager's thread, with the registry's lock held there;
  // a caller elsewhere takes it here. Either way the closing raise walks under that one hold.
  Raise_Scope hold(*this);
  const bool batch = m_sync_client_lib != nullptr;
  if (batch) begin_batch();

  auto move = [&](auto& type, Id_Map& ids) {
    for (auto& item : type.items) {
      if constexpr (std::is_same_v<std::decay_t<decltype(item)>, HotKeyProfile>) {
        if (when == Join::later && item.is_default && item.location == Sync_Location::local) continue;
      }
      if (item.location == Sync_Location::local && movable(item)) {
        const std::string old_id = item.uuid;
        item.location = Sync_Location::remote;
        if ((this->*type.update)(item)) {
          ids.emplace(old_id, item.uuid);
        } else {
          log_warning(std::string("Failed to move ") + type.word + " from local to remote storage: " +
                      naming_text(item));
          success = false;
        }
      }
      if constexpr (std::is_same_v<std::decay_t<decltype(item)>, HotKeyProfile>) {
        if (item.hotkeys.empty()) remove_item(item.uuid);
      }
    }
  };
  // `identities`: the identities' new ids, for the bookmarks' identity.
  auto fix = [&](auto& type, const Id_Map& ids, const Id_Map* identities = nullptr) {
    for (auto& item : type.items) {
      bool changed = false;
      if constexpr (std::is_same_v<std::decay_t<decltype(item)>, Bookmark>) {
        if (auto found = identities->find(item.identity); !item.identity.empty() && found != identities->end()) {
          item.identity = found->second;
          changed = true;
        }
      }
      if (!item.sort_order.empty()) {
        if (auto found = ids.find(item.sort_order); found != ids.end()) {
          item.sort_order = found->second;
          changed = true;
        }
      }
      if (!item.parent_id.empty()) {
        if (auto found = ids.find(item.parent_id); found != ids.end()) {
          item.parent_id = found->second;
          changed = true;
        }
      }
      if (changed && !(this->*type.update)(item)) {
        log_warning(std::string("Failed to update ") + type.word + " after fixing sort order or parent: " +
                    naming_text(item));
        success = false;
      }
    }
  };
  auto single = [&](auto type) {
    Id_Map ids;
    move(type, ids);
    fix(type, ids);
    return ids;
  };

  // The identities go first: a bookmark that named a moved identity names its new id, else it would connect
  // with the default identity and show that server another one.
  const Id_Map identities = when == Join::now
                                ? single(Group_Type<Identity>{list_identities(), &Sync_Impl::update_identity, "identity"})
                                : Id_Map{};
  {
    // Folders and bookmarks form one group: the bookmarks are fetched once the folders moved.
    Id_Map ids;
    Group_Type<Folder> folders{list_folders(), &Sync_Impl::update_folder, "folder"};
    move(folders, ids);
    Group_Type<Bookmark> bookmarks{list_bookmarks(), &Sync_Impl::update_bookmark, "bookmark"};
    move(bookmarks, ids);
    fix(folders, ids);
    fix(bookmarks, ids, &identities);
  }
  single(Group_Type<HotKeyProfile>{list_hotkey_profiles(), &Sync_Impl::update_hotkey_profile, "hotkeyprofile"});
  single(Group_Type<WhisperList>{list_whisper_lists(), &Sync_Impl::update_whisper_list, "whisperlist"});
  single(Group_Type<Addon>{list_addons(), &Sync_Impl::update_addon, "addon"});

  if (batch) end_batch();
  raise<EventType::local_items_moved>();
  return success;
}

bool Sync_Impl::move_local_hotkey_profiles() {
  if (!account_items_in()) return false;
  bool moved = false;
  for (HotKeyProfile& profile : list_hotkey_profiles()) {
    if (profile.location != Sync_Location::local || !movable(profile)) continue;
    profile.location = Sync_Location::remote;
    if (update_hotkey_profile(profile))
      moved = true;
    else
      log_warning("Failed to move hotkeyprofile from local to remote storage: " + profile.name);
  }
  return moved;
}

bool Sync_Impl::named_by_a_bookmark(const std::string& identity_uuid) {
  bool named = false;
  visit_bookmarks([&](Bookmark& b) { named = named || b.identity == identity_uuid; });
  return named;
}

bool Sync_Impl::recording_joins_account(const HotKeyProfile& stored, const HotKeyProfile& next) {
  return account_items_in() && stored.location == Sync_Location::local && stored.is_default && next.is_default &&
         next.location == Sync_Location::local && movable(next) && next.hotkeys != stored.hotkeys;
}

Sync_Impl::Joined_Identities Sync_Impl::join_local_identities(const Sign_Out_Identity& made_at_sign_out) {
  Joined_Identities out;
  if (!account_items_in()) return out;
  out.looked = true;
  std::vector<Identity> remote, local;
  for (Identity& i : list_identities()) (i.location == Sync_Location::remote ? remote : local).push_back(std::move(i));
  if (local.empty()) return out;
  out.ran = true;
  const auto account_default = std::find_if(remote.begin(), remote.end(), [](const Identity& i) { return i.is_default; });
  Raise_Scope hold(*this);
  const bool batch = m_sync_client_lib != nullptr;
  if (batch) begin_batch();
  Id_Map renamed;  // a local id -> the account's id it became ("" when dropped)
  for (Identity& item : local) {
    const auto twin = std::find_if(remote.begin(), remote.end(), [&](const Identity& r) {
      return same_identity_key(r.identity, item.identity);
    });
    const bool from_sign_out = !made_at_sign_out.uuid.empty() && item.uuid == made_at_sign_out.uuid && !remote.empty();
    // No digest to compare (an earlier build's record): taken as used, so it stays. So does one a bookmark names:
    // dropped, that bookmark would connect with the account's default, and the server see another identity.
    const bool untouched = from_sign_out && !made_at_sign_out.connected && !made_at_sign_out.digest.empty() &&
                           identity_digest(item) == made_at_sign_out.digest && !named_by_a_bookmark(item.uuid);
    if (twin != remote.end() || untouched) {
      // The library keeps one default: it goes to the account's (an account without one gets it on the identity
      // that stays), so that a sign-in never moves the account's default.
      const Identity& keeper = account_default != remote.end() ? *account_default
                               : twin != remote.end()           ? *twin
                                                                : remote.front();
      if (item.is_default && !make_default_item(keeper.uuid)) continue;
      // A level raised here stays: of two copies of one key, the larger counter is the later search's.
      if (twin != remote.end() && identity_counter(item.identity) > identity_counter(twin->identity)) {
        Identity raised = get_identity(twin->uuid);
        raised.identity = item.identity;
        if (!update_identity(raised)) log_warning("Failed to raise the account's copy of an identity: " + item.name);
      }
      if (!remove_item(item.uuid)) {
        log_warning("Failed to drop a local identity the account holds: " + item.name);
        continue;
      }
      renamed.emplace(item.uuid, twin != remote.end() ? twin->uuid : std::string());
      if (twin != remote.end()) out.in_account.push_back(twin->uuid);
      continue;
    }
    const std::string old_id = item.uuid;
    // An account with a default keeps it: an arriving default took the flag, and a second one is not sent.
    if (account_default != remote.end()) item.is_default = false;
    item.location = Sync_Location::remote;
    if (!update_identity(item)) {
      log_warning("Failed to move identity from local to remote storage: " + item.name);
      continue;
    }
    renamed.emplace(old_id, item.uuid);
    out.in_account.push_back(item.uuid);
    if (from_sign_out) out.kept_from_sign_out = item.name;
  }
  // The moved identities name their new neighbours; the bookmarks the identities they became.
  for (Identity& i : list_identities()) {
    const auto found = renamed.find(i.sort_order);
    if (i.sort_order.empty() || found == renamed.end()) continue;
    i.sort_order = found->second;
    update_identity(i);
  }
  for (Bookmark& b : list_bookmarks()) {
    const auto found = renamed.find(b.identity);
    if (b.identity.empty() || found == renamed.end()) continue;
    b.identity = found->second;
    if (!update_bookmark(b)) log_warning("Failed to update bookmark after moving its identity: " + b.name);
  }
  if (batch) end_batch();
  raise<EventType::local_items_moved>();
  return out;
}

}  // namespace com::velmora::client::ui::sync
