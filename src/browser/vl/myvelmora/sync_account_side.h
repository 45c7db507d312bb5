// The account side of the program: the identities, bookmarks and hotkey profiles the API domains read and
// write are the synchronised items of the account-service object (its sync facade, default-item set-up and
// controller), so they are stored in "settings.db" and, signed in, synchronised. Every write is followed by a
// save (inside a batch the save waits for the batch's end), so a write that was answered survives a killed
// process. Avatars of other clients go through the avatar cache, the integrations text comes from the
// integration facade; the identifier token and other clients' user tags go to the account's chat service
// (an empty token and no tag accepted while there is none).
//
// Any thread. The binding detaches the side before the account-service object goes; a detached side holds
// nothing and refuses every write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "api/account_side.h"

namespace com::velmora::client::ui {

class MyVelmora;

class SyncAccountSide : public IAccountSide {
 public:
  // `owner` is not owned and must be initialised; `avatars` may be null (no avatars).
  SyncAccountSide(MyVelmora& owner, std::shared_ptr<Avatar_Cache> avatars);
  // After this returns no call reaches the account-service object.
  void detach();

  std::vector<AccountIdentity> getIdentities() override;
  AccountIdentity getIdentity(const std::string& uuid) override;
  bool updateIdentity(const AccountIdentity& identity) override;
  // An identity the account holds already, by its data or by its unique id, is refused.
  AddedIdentities addIdentities(const std::vector<AccountIdentity>& identities) override;
  int32_t storageForNewItems() override;
  // The default-item set-up: "Default", marked default, and a default hotkey profile when none exists; 0 or
  // 1796. An empty nickname takes the account's user name.
  void createDefaultIdentity(const std::string& nickname, std::function<void(uint32_t)> done) override;
  AccountBookmark getBookmark(const std::string& uuid) override;
  void saveBookmark(const AccountBookmark& bookmark) override;
  // "" until the account facade keeps the synchronised default nickname.
  void getDefaultNickname(const std::function<void(const std::string&)>& done) override;
  // The account's id while its connection is connected or pseudo-connected, else "".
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
  // With synchronisation on, the account manager's account data is stored again; else nothing.
  void refresh_account_data() override;
  bool has_cloud_connection() override;
  bool requestAvatar(const std::string& property, std::function<void(std::vector<PropertyMap>)> done) override;
  // While the stored items cannot be read nothing can be stored: connections then get the run's own identity,
  // as the refusing side's.
  AccountIdentity runOnlyIdentity() override;
  bool storedItemsUnreadable() override;
  std::string storedItemsSetAside() override;
  void connectingWith(const std::string& identityUuid) override;

 private:
  // `work(facade, controller)` under the shared lock, or `fallback` once detached.
  template <class R, class Work>
  R with(R fallback, Work&& work);

  std::shared_mutex m_lock;  // shared by every call, exclusive for detach
  MyVelmora* m_owner;
  const std::shared_ptr<Avatar_Cache> m_avatars;
  UnavailableAccountSide m_runOnly{nullptr};  // the run's own identity while nothing can be stored
};

}  // namespace com::velmora::client::ui
