// What the API domains ask of the account side (the signed-in account, its synchronised identities, bookmarks
// and hotkey profiles, its integrations and its token service). The program's side lies over the synchronised
// items (myvelmora/sync_account_side.h); the in-memory stand-in below keeps everything for one run and writes
// down every call, for the tests of the domains.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/variant_type.h"
#include "sync/sync_items.h"

namespace com::velmora::client::ui {

class Avatar_Cache;

// One identity to connect with. `identityData` is the text the voice library takes as the identity (its
// private key: never logged). An empty identity is a default-made one.
struct AccountIdentity {
  std::string uuid;
  std::string name;
  std::string nickname;
  std::string phoneticNicknames;
  bool isDefault = false;
  std::string identityData;
  int32_t storage = 0;   // 0 this device, 1 the account's synchronised store
  bool operator==(const AccountIdentity&) const = default;
};

// What adding identities did: the added ones with the uuids they were given, and the refused ones as given.
struct AddedIdentities {
  std::vector<AccountIdentity> added;
  std::vector<AccountIdentity> refused;
};

// One bookmark, of which the server domain reads and writes the cached address of a server nickname
// ("address:port").
struct AccountBookmark {
  std::string uuid;
  std::string resolvedServerNickname;
  bool operator==(const AccountBookmark&) const = default;
};

class IAccountSide {
 public:
  virtual ~IAccountSide() = default;

  // The stored identities in stored order.
  virtual std::vector<AccountIdentity> getIdentities() = 0;
  // The identity stored under the uuid, or an empty identity.
  virtual AccountIdentity getIdentity(const std::string& uuid) = 0;
  // Writes the changed identity under its uuid; false (nothing written) when no identity has that uuid.
  virtual bool updateIdentity(const AccountIdentity& identity) = 0;
  // Stores each identity, in order, under a new uuid unless a stored one has the same identity text (then, or
  // when its write fails, it is refused).
  virtual AddedIdentities addIdentities(const std::vector<AccountIdentity>& identities) = 0;
  // Where new identities go: 1 while the account's synchronisation is on and signed in, else 0.
  virtual int32_t storageForNewItems() = 0;
  // Makes an identity named "Default" with the nickname (the default nickname when empty), stores it and
  // calls `done` with 0, or with the failing step's error after logging it.
  virtual void createDefaultIdentity(const std::string& nickname, std::function<void(uint32_t)> done) = 0;
  // The bookmark with that uuid, or an empty bookmark (equal to a default-made one) when there is none.
  virtual AccountBookmark getBookmark(const std::string& uuid) = 0;
  // Stores a changed bookmark (one with a uuid that has no bookmark is ignored).
  virtual void saveBookmark(const AccountBookmark& bookmark) = 0;
  // Calls `done` at once, on the calling thread, with the synchronised default nickname ("" when none).
  virtual void getDefaultNickname(const std::function<void(const std::string&)>& done) = 0;
  // The signed-in account's id ("" when there is none).
  virtual std::string getAccountId() = 0;
  // The text the own client announces as its integrations.
  virtual std::string getIntegrationsText() = 0;
  // Calls `done` with the account's identifier token ("" when the token service is gone).
  virtual void requestIdentifierToken(std::function<void(const std::string&)> done) = 0;
  // Whether `tag` is a valid user tag of the account `accountId`, checked with `token`.
  virtual bool checkUserTag(const std::string& accountId, const std::string& tag, const std::string& token) = 0;

  // ---- hotkey profiles, synchronised items of the sync side ----
  // All stored profiles, local and remote, in stored order.
  virtual std::vector<sync::HotKeyProfile> list_hotkey_profiles() = 0;
  // The profile with that item uuid, or the empty profile.
  virtual sync::HotKeyProfile find_hotkey_profile(const std::string& uuid) = 0;
  // Stores a new profile: an empty item uuid gets a fresh one, a remote profile a fresh version; one marked
  // default becomes the only default. False (logged) when the store refuses it.
  virtual bool insert_hotkey_profile(const sync::HotKeyProfile& profile) = 0;
  // Stores a new version of the profile with that item uuid (one becoming default unmarks the previous
  // default); false when there is none.
  virtual bool replace_hotkey_profile(const sync::HotKeyProfile& profile) = 0;
  // Deletes the item; false when nothing was deleted.
  virtual bool remove_item(const std::string& uuid) = 0;
  virtual std::string make_uuid() = 0;
  // A counted batch of item writes: the synchronisation asked for inside it runs at the last end.
  virtual void begin_batch() = 0;
  virtual void end_batch() = 0;
  // Hands the account's data to the sync side again (or tells it that sync is off).
  virtual void refresh_account_data() = 0;
  // Whether the account's cloud connection is connected (or pseudo-connected).
  virtual bool has_cloud_connection() = 0;
  // Hands a client's avatar property (";"-separated entries of a number, a comma and a text) to the avatar
  // cache. `done` gets one property map per avatar, its "url" "vlic://avatar/" and the image's path below
  // the cache's "avatar" folder, possibly on another thread; a malformed property gives an empty list at once.
  // False when the side has no avatars: `done` is then not called.
  virtual bool requestAvatar(const std::string& property, std::function<void(std::vector<PropertyMap>)> done) = 0;
};

// Hands the (number, address) entries of a client's avatar property to the cache; `done` gets a map per avatar
// had, its "url" the cache's local address and "size" the entry's number, on the cache's thread. A malformed
// property gives an empty list at once.
void requestAvatarsFromCache(Avatar_Cache& cache, const std::string& property,
                             std::function<void(std::vector<PropertyMap>)> done);

// The stand-in: what it holds lives in memory for the run. Every call is written down (without the identity
// data, which is a private key) so that tests can compare what a domain asked; any thread.
class InMemoryAccountSide : public IAccountSide {
 public:
  std::vector<AccountIdentity> getIdentities() override;
  AccountIdentity getIdentity(const std::string& uuid) override;
  bool updateIdentity(const AccountIdentity& identity) override;
  // New uuids are "imported-<n>".
  AddedIdentities addIdentities(const std::vector<AccountIdentity>& identities) override;
  // 0: the stand-in knows no account.
  int32_t storageForNewItems() override;
  // Makes the identity with the voice library (its error is logged and answered when that fails).
  void createDefaultIdentity(const std::string& nickname, std::function<void(uint32_t)> done) override;
  AccountBookmark getBookmark(const std::string& uuid) override;
  void saveBookmark(const AccountBookmark& bookmark) override;
  void getDefaultNickname(const std::function<void(const std::string&)>& done) override;
  std::string getAccountId() override;
  std::string getIntegrationsText() override;
  void requestIdentifierToken(std::function<void(const std::string&)> done) override;
  bool checkUserTag(const std::string& accountId, const std::string& tag, const std::string& token) override;
  // Profiles are kept for the run; there is no cloud connection unless a test says so.
  std::vector<sync::HotKeyProfile> list_hotkey_profiles() override;
  sync::HotKeyProfile find_hotkey_profile(const std::string& uuid) override;
  bool insert_hotkey_profile(const sync::HotKeyProfile& profile) override;
  bool replace_hotkey_profile(const sync::HotKeyProfile& profile) override;
  bool remove_item(const std::string& uuid) override;
  std::string make_uuid() override;
  void begin_batch() override;
  void end_batch() override;
  void refresh_account_data() override;
  bool has_cloud_connection() override;
  // With avatars given by setAvatars: a well-formed property's list is the one stored under its text (none
  // stored: an empty list), given on the calling thread. Else, with an avatar cache (the program's): the
  // property's (number, address) entries go to the cache, and `done` gets a map per avatar had, its "url" the
  // cache's local address and "size" the entry's number, on the cache's thread (a malformed property: an
  // empty list at once). Else false (no avatars).
  bool requestAvatar(const std::string& property, std::function<void(std::vector<PropertyMap>)> done) override;
  // The cache the avatars of a server client's property are fetched through (as the account facade does).
  void useAvatarCache(std::shared_ptr<Avatar_Cache> cache);

  // ---- what tests set and read ----
  void setIdentities(std::vector<AccountIdentity> identities);
  void addBookmark(AccountBookmark bookmark);
  void setDefaultNickname(std::string nickname);
  void setAccountId(std::string id);
  void setIntegrationsText(std::string text);
  // When set, createDefaultIdentity stores nothing and answers this error (a failing identity store).
  void failDefaultIdentity(uint32_t error);
  // When set, updateIdentity and addIdentities write nothing (a failing store): false, everything refused.
  void failIdentityWrites(bool fail);
  void setHotkeyProfiles(std::vector<sync::HotKeyProfile> profiles);
  void setCloudConnection(bool connected);
  // When set, inserting and replacing hotkey profiles is refused (a failing store).
  void failHotkeyProfileWrites(bool fail);
  // The avatar lists by property text.
  void setAvatars(std::map<std::string, std::vector<PropertyMap>> avatars);
  // The calls so far, one line each ("getIdentities", "createDefaultIdentity VelmoraUser", "getBookmark b1",
  // "saveBookmark b1 198.51.100.4:9988", "getIdentity u1", "updateIdentity u1", "addIdentities 2",
  // "replace_hotkey_profile p1", "begin_batch", "requestAvatar 1,a", ...).
  std::vector<std::string> calls() const;

 private:
  void note(std::string line);

  mutable std::mutex m_lock;
  std::vector<AccountIdentity> m_identities;
  std::vector<AccountBookmark> m_bookmarks;
  std::string m_defaultNickname;
  std::string m_accountId;
  std::string m_integrations;
  uint32_t m_defaultIdentityError = 0;
  bool m_failIdentityWrites = false;
  int m_imported = 0;
  std::vector<sync::HotKeyProfile> m_hotkeyProfiles;
  bool m_cloudConnection = false;
  bool m_failHotkeyProfileWrites = false;
  std::optional<std::map<std::string, std::vector<PropertyMap>>> m_avatars;
  std::shared_ptr<Avatar_Cache> m_avatarCache;
  std::vector<std::string> m_calls;
};

}  // namespace com::velmora::client::ui
