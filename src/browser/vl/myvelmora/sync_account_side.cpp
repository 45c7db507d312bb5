/*
 * Answers requests for account data by passing them to the sync facade, the controller and the
 * other account features. Most methods run their work through `with`, which holds the lock shared,
 * checks that the owner and its parts are there and otherwise returns a fallback. Detaching takes
 * the same lock exclusively, so it waits for running calls, and later calls find no owner. Methods
 * that change items save through the controller only after the change was accepted.
 */
#include "myvelmora/sync_account_side.h"

#include <mutex>

#include "myvelmora/integrations.h"
#include "myvelmora/myvelmora.h"
#include "myvelmora/sync_facade.h"
#include "myvelmora/vlchat_facade.h"

namespace com::velmora::client::ui {
namespace {

using sync::Sync_Location;

// Every number other than 1 means local, not just 0.
Sync_Location location_of(int32_t storage) { return storage == 1 ? Sync_Location::remote : Sync_Location::local; }

// Includes the identity data itself, unlike the map made for a page.
AccountIdentity account_identity(const sync::Identity& item) {
  AccountIdentity identity;
  identity.uuid = item.uuid;
  identity.name = item.name;
  identity.nickname = item.nickname;
  identity.phoneticNicknames = item.phonetic_nickname;
  identity.isDefault = item.is_default;
  identity.identityData = item.identity;
  identity.storage = item.location == Sync_Location::remote ? 1 : 0;
  return identity;
}

// The members an account identity carries, written over `item`; empty identity data keeps the item's.
void write_identity(const AccountIdentity& identity, sync::Identity& item) {
  // The uuid is not touched: an update keeps that of the item it looked up, and a new item goes to
  // the store with an empty one.
  item.name = identity.name;
  item.nickname = identity.nickname;
  item.phonetic_nickname = identity.phoneticNicknames;
  item.is_default = identity.isDefault;
  if (!identity.identityData.empty()) item.identity = identity.identityData;
  item.location = location_of(identity.storage);
}

}  // namespace

SyncAccountSide::SyncAccountSide(MyVelmora& owner, std::shared_ptr<Avatar_Cache> avatars)
    : m_owner(&owner), m_avatars(std::move(avatars)) {}

// Must not be called from work running inside `with` on the same thread, since the exclusive lock
// would wait for the shared one that thread holds.
void SyncAccountSide::detach() {
  std::unique_lock lock(m_lock);
  m_owner = nullptr;
}

// The type of `fallback` fixes the result type, and what `work` returns has to convert to it. The
// lock is held until `work` returns, so the owner cannot be detached meanwhile; `work` must not
// call back into this object, as a thread may not take a std::shared_mutex twice.
template <class R, class Work>
R SyncAccountSide::with(R fallback, Work&& work) {
  std::shared_lock lock(m_lock);
  // The facade can be gone while the owner is still attached: MyVelmora::shutdown releases it, and
  // calls get the fallback from then on.
  if (m_owner == nullptr || m_owner->sync() == nullptr || m_owner->sync_controller() == nullptr) return fallback;
  return work(*m_owner->sync(), m_owner->sync_controller()->impl());
}

using Facade = MyVelmora::Sync;
using Controller = sync::Sync_Impl;

std::vector<AccountIdentity> SyncAccountSide::getIdentities() {
  return with(std::vector<AccountIdentity>(), [](Facade& facade, Controller&) {
    std::vector<AccountIdentity> out;
    for (const sync::Identity& item : facade.list_identities()) out.push_back(account_identity(item));
    return out;
  });
}

AccountIdentity SyncAccountSide::getIdentity(const std::string& uuid) {
  return with(AccountIdentity(), [&](Facade& facade, Controller&) {
    const sync::Identity item = facade.get_identity(uuid);
    // The facade answers with an item whose uuid is empty when it has none to give; the other
    // lookups here test for the same thing.
    return item.uuid.empty() ? AccountIdentity() : account_identity(item);
  });
}

bool SyncAccountSide::updateIdentity(const AccountIdentity& identity) {
  return with(false, [&](Facade& facade, Controller& controller) {
    sync::Identity item = facade.get_identity(identity.uuid);
    if (item.uuid.empty()) return false;
    // The person chose this default: no later change of it is the account's to tell.
    if (identity.isDefault && !item.is_default) controller.end_default_watch();
    // Has to follow the comparison above. Once written, the item's default flag equals the
    // incoming one and the change could no longer be seen.
    write_identity(identity, item);
    return facade.update_identity(item) && controller.save();
  });
}

AddedIdentities SyncAccountSide::addIdentities(const std::vector<AccountIdentity>& identities) {
  // With no owner the whole input comes back as refused, so the caller can still account for each
  // identity.
  return with(AddedIdentities{{}, identities}, [&](Facade& facade, Controller& controller) {
    AddedIdentities result;
    controller.begin_batch();
    for (const AccountIdentity& identity : identities) {
      sync::Identity item;
      write_identity(identity, item);
      // An identity without data is refused without asking the store. Each input ends in exactly
      // one list: of three, one without data and one the store declines, one is added and two are
      // refused.
      const auto stored = item.identity.empty() ? std::nullopt : facade.add_identity_if_new(item);
      if (stored) {
        // Reports the stored item and not the input, so the caller sees what the store filled in.
        result.added.push_back(account_identity(*stored));
      } else {
        result.refused.push_back(identity);
      }
    }
    // Inside the batch: the save runs as it closes.
    if (!result.added.empty()) controller.save();
    // Pairs with begin_batch above; an early return from the loop would leave the batch open.
    controller.end_batch();
    return result;
  });
}

int32_t SyncAccountSide::storageForNewItems() {
  return with(int32_t{0}, [this](Facade&, Controller&) {
    // The set-up needs no null check of its own: MyVelmora builds it before the facade and
    // releases it after, and `with` has already found a facade.
    return m_owner->account_setup()->current_location() == Sync_Location::remote ? int32_t{1} : int32_t{0};
  });
}

void SyncAccountSide::createDefaultIdentity(const std::string& nickname, std::function<void(uint32_t)> done) {
  const uint32_t code = with(kErrorCurrentlyNotPossible, [&](Facade&, Controller&) {
    uint32_t result = kErrorCurrentlyNotPossible;
    std::string used = nickname;
    // The callback writes to a local variable, so it has to run before this call returns. If it
    // does not run, the initial error code is what `done` receives.
    m_owner->account_setup()->setup_offline_account(used, [&result](uint32_t c) { result = c; });
    return result;
  });
  // Outside the lock: the caller may come back into the side.
  if (done) done(code);
}

AccountBookmark SyncAccountSide::getBookmark(const std::string& uuid) {
  return with(AccountBookmark(), [&](Facade& facade, Controller&) {
    const sync::Bookmark item = facade.get_bookmark(uuid);
    if (item.uuid.empty()) return AccountBookmark();
    // A port beyond 16 bits becomes 0 instead of being cut: 65535 is kept, while a plain cast
    // would turn 65537 into 1.
    const uint16_t port = item.port <= 65535 ? static_cast<uint16_t>(item.port) : uint16_t{0};
    return AccountBookmark{item.uuid,           item.resolved_server_nickname, item.address, port,
                           item.server_password, item.default_channel,       item.default_channel_password};
  });
}

void SyncAccountSide::saveBookmark(const AccountBookmark& bookmark) {
  // The result is dropped; `true` is there only to give `with` a type.
  with(true, [&](Facade& facade, Controller& controller) {
    sync::Bookmark item = facade.get_bookmark(bookmark.uuid);
    // Only the resolved nickname is taken from the caller. An unchanged one ends here, which
    // spares an update and a save.
    if (item.uuid.empty() || item.resolved_server_nickname == bookmark.resolvedServerNickname) return true;
    item.resolved_server_nickname = bookmark.resolvedServerNickname;
    return controller.update_bookmark(item) && controller.save();
  });
}

void SyncAccountSide::getDefaultNickname(const std::function<void(const std::string&)>& done) {
  // There is no default nickname to offer, so the answer is an empty text, given at once and
  // without the lock.
  if (done) done(std::string());
}

namespace {

bool cloud_connected(Controller& controller) {
  const auto state = static_cast<sync::Account_Status>(controller.account_connection_state());
  // A pseudo connection counts as connected here.
  return state == sync::Account_Status::connected || state == sync::Account_Status::pseudo_connected;
}

}  // namespace

// The identity is the signed-in account's whatever its session is doing: a sign-in again (after the identity
// was made or renewed, after a key change) or an outage leaves it stored and valid, and a connection started
// then proves the account as at any other time. Signed out there is none to give.
sync::Signing_Identity SyncAccountSide::signingIdentity() {
  return with(sync::Signing_Identity(), [](Facade&, Controller& controller) {
    const auto state = static_cast<sync::Account_Status>(controller.account_connection_state());
    return state != sync::Account_Status::disconnected ? controller.signing_identity() : sync::Signing_Identity();
  });
}

void SyncAccountSide::connectingWith(const std::string& identityUuid) {
  with(true, [&](Facade&, Controller& controller) {
    controller.note_connecting_with(identityUuid);
    return true;
  });
}

bool SyncAccountSide::has_cloud_connection() {
  return with(false, [](Facade&, Controller& controller) { return cloud_connected(controller); });
}

std::string SyncAccountSide::getIntegrationsText() {
  // Takes the lock itself because it depends on the integrations and not on the facade that `with`
  // insists on.
  std::shared_lock lock(m_lock);
  if (m_owner == nullptr || m_owner->integration() == nullptr) return {};
  return m_owner->integration()->get_client_integrations_value();
}

void SyncAccountSide::requestIdentifierToken(std::function<void(const std::string&)> done) {
  {
    // The lock lives only in this block, so the fallback answer below runs without it.
    std::shared_lock lock(m_lock);
    if (m_owner != nullptr && m_owner->vlchat() != nullptr) {
      m_owner->vlchat()->get_identifier_list_token(std::move(done));
      return;
    }
  }
  // Reached only when `done` was not handed on, so it has not been moved from.
  if (done) done(std::string());
}

bool SyncAccountSide::checkUserTag(const std::string& accountId, const std::string& tag, const std::string& token) {
  std::shared_lock lock(m_lock);
  // Without an owner or chat part the tag counts as unverified.
  return m_owner != nullptr && m_owner->vlchat() != nullptr &&
         m_owner->vlchat()->verify_identifier_token(accountId, tag, token);
}

std::vector<sync::HotKeyProfile> SyncAccountSide::list_hotkey_profiles() {
  return with(std::vector<sync::HotKeyProfile>(), [](Facade& facade, Controller&) { return facade.list_hotkey_profiles(); });
}

sync::HotKeyProfile SyncAccountSide::find_hotkey_profile(const std::string& uuid) {
  return with(sync::HotKeyProfile(), [&](Facade& facade, Controller&) { return facade.get_hotkey_profile(uuid); });
}

bool SyncAccountSide::insert_hotkey_profile(const sync::HotKeyProfile& profile) {
  // The store gives an empty item uuid a fresh one and a remote profile a fresh version; a refusal is logged.
  return with(false, [&](Facade& facade, Controller& controller) {
    // Saves only after a successful add, so false can mean a refused profile as well as a failed
    // save.
    return facade.add_hotkey_profile_with_default(profile) && controller.save();
  });
}

bool SyncAccountSide::replace_hotkey_profile(const sync::HotKeyProfile& profile) {
  return with(false, [&](Facade& facade, Controller& controller) {
    return facade.store_hotkey_profile(profile) && controller.save();
  });
}

bool SyncAccountSide::remove_item(const std::string& uuid) {
  return with(false, [&](Facade& facade, Controller& controller) { return facade.remove_item(uuid) && controller.save(); });
}

std::string SyncAccountSide::make_uuid() {
  return with(std::string(), [](Facade& facade, Controller&) { return facade.new_uuid(); });
}

void SyncAccountSide::begin_batch() {
  // The lock is not held between this call and end_batch. If the owner is detached in between,
  // end_batch does nothing.
  with(true, [](Facade& facade, Controller&) { return facade.begin_batch(); });
}

void SyncAccountSide::end_batch() {
  with(true, [](Facade& facade, Controller&) { return facade.end_batch(); });
}

void SyncAccountSide::refresh_account_data() {
  with(true, [](Facade&, Controller& controller) {
    // Without synchronisation there is nothing to store, which counts as success.
    return !controller.using_synchronization() || controller.store_account_data();
  });
}

AccountIdentity SyncAccountSide::runOnlyIdentity() {
  // The lock taken for the question is free again before the run-only identity is fetched. With no
  // owner the question is answered false, and the result is an empty identity.
  return storedItemsUnreadable() ? m_runOnly.runOnlyIdentity() : AccountIdentity();
}

bool SyncAccountSide::storedItemsUnreadable() {
  return with(false, [](Facade&, Controller& controller) { return controller.stored_items_unreadable(); });
}

std::string SyncAccountSide::storedItemsSetAside() {
  return with(std::string(), [](Facade&, Controller& controller) { return controller.stored_items_set_aside(); });
}

bool SyncAccountSide::requestAvatar(const std::string& property, std::function<void(std::vector<PropertyMap>)> done) {
  // The avatar cache is shared and independent of the owner, so requests work after a detach too.
  // On false, `done` is never called.
  if (!m_avatars) return false;
  requestAvatarsFromCache(*m_avatars, property, std::move(done));
  return true;
}

}  // namespace com::velmora::client::ui
