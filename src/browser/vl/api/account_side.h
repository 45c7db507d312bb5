// What the API domains ask of the account side (the signed-in account, its synchronised identities, bookmarks
// and hotkey profiles, its integrations and its token service). The program's side lies over the synchronised
// items (myvelmora/sync_account_side.h); while those cannot be made the program has the refusing side below.
// The tests' in-memory side is api/mock/in_memory_account_side.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/variant_type.h"
#include "sync/signing_identity.h"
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
// ("address:port"), and reads the server it names with its passwords (a connection from the bookmark takes
// them here: the page never holds them; secrets, never logged).
struct AccountBookmark {
  std::string uuid;
  std::string resolvedServerNickname;
  std::string address;
  uint16_t port = 0;  // 0: the default port
  std::string serverPassword;
  std::string defaultChannel;
  std::string defaultChannelPassword;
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
  // Stores a changed bookmark's cached address (one with a uuid that has no bookmark is ignored).
  virtual void saveBookmark(const AccountBookmark& bookmark) = 0;
  // Calls `done` at once, on the calling thread, with the synchronised default nickname ("" when none).
  virtual void getDefaultNickname(const std::function<void(const std::string&)>& done) = 0;
  // The signed-in account's identity in the form that proves it to a voice server (its private key open):
  // `none` when no account is signed in or it has no identity yet, `unreadable` when its identity cannot be
  // read or checked (a connect that should prove it fails with the program's own error).
  virtual sync::Signing_Identity signingIdentity() = 0;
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
  // A connection starts with the stored identity of that uuid: a voice server sees it from now on, so it is the
  // person's identity in use (one a sign-out made is no longer a stand-in a sign-in may drop).
  virtual void connectingWith(const std::string& identityUuid) { (void)identityUuid; }
  // An identity to connect with while the side can store none at all: made once and kept in memory for the
  // run, never listed among the identities. An empty identity from a side that stores identities.
  virtual AccountIdentity runOnlyIdentity() { return {}; }
  // Whether items are stored that this run could not read (a keyring out of reach, damaged records): the
  // side then stores nothing, so that they stay for a later start, and the settings page says so.
  virtual bool storedItemsUnreadable() { return false; }
  // The copy of the settings file that keeps the items a start found stored under a secret no keyring holds any
  // more (they cannot be opened by any later start; the side stores anew without them); empty when none.
  virtual std::string storedItemsSetAside() { return {}; }
};

// Whether every ";"-separated entry of a client's avatar property is a decimal number, a comma and a text.
bool wellFormedAvatarProperty(const std::string& property);

// Whether an avatar address a voice server announces for a client may be fetched: an https address on the
// account services' avatar host (the scheme, host and port of the "API" "bucket" of "sync_redirect.json",
// else of the default services host). Any other (another scheme or host, loopback, the local network) is
// never asked for: the server chose it.
bool serverAvatarAddressAllowed(const std::string& url);

// Hands the (number, address) entries of a client's avatar property to the cache; `done` gets a map per avatar
// had, its "url" the cache's local address and "size" the entry's number, on the cache's thread. A malformed
// property gives an empty list at once; an address serverAvatarAddressAllowed refuses is not had.
void requestAvatarsFromCache(Avatar_Cache& cache, const std::string& property,
                             std::function<void(std::vector<PropertyMap>)> done);

// The program's side while the synchronised items could not be made (no settings database, or their start
// failed): nothing can be stored, so every write is refused as a failing store refuses it (the domains tell
// the page), reads find nothing, and there is neither an account nor a cloud connection. Other server
// clients' avatars are no account data: they still come through the avatar cache. Connections get the run's
// own identity, so the voice servers stay reachable. Any thread.
class UnavailableAccountSide : public IAccountSide {
 public:
  // `avatars` may be null (no avatars).
  explicit UnavailableAccountSide(std::shared_ptr<Avatar_Cache> avatars);

  std::vector<AccountIdentity> getIdentities() override;
  AccountIdentity getIdentity(const std::string& uuid) override;
  bool updateIdentity(const AccountIdentity& identity) override;
  AddedIdentities addIdentities(const std::vector<AccountIdentity>& identities) override;
  int32_t storageForNewItems() override;
  // Stores nothing: 1796, logged.
  void createDefaultIdentity(const std::string& nickname, std::function<void(uint32_t)> done) override;
  AccountBookmark getBookmark(const std::string& uuid) override;
  void saveBookmark(const AccountBookmark& bookmark) override;
  void getDefaultNickname(const std::function<void(const std::string&)>& done) override;
  sync::Signing_Identity signingIdentity() override;
  std::string getIntegrationsText() override;
  void requestIdentifierToken(std::function<void(const std::string&)> done) override;
  bool checkUserTag(const std::string& accountId, const std::string& tag, const std::string& token) override;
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
  bool requestAvatar(const std::string& property, std::function<void(std::vector<PropertyMap>)> done) override;
  // Made by the voice library at the first connection ("Default", marked default, no nickname); empty when
  // the library cannot make one.
  AccountIdentity runOnlyIdentity() override;

 private:
  const std::shared_ptr<Avatar_Cache> m_avatars;
  std::mutex m_lock;
  std::string m_runIdentity;  // under m_lock; a private key: never logged
};

}  // namespace com::velmora::client::ui
