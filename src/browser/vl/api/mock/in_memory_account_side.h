// The in-memory account side of the tests, the benchmarks and the API shell, which install it themselves
// (the program never does).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/account_side.h"

namespace com::velmora::client::ui {

// What it holds lives in memory for the run. Every call is written down (without the identity data, which is
// a private key) so that tests can compare what a domain asked; any thread.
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
  sync::Signing_Identity signingIdentity() override;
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
  // stored: an empty list), given on the calling thread. Else false (no avatars).
  bool requestAvatar(const std::string& property, std::function<void(std::vector<PropertyMap>)> done) override;

  // ---- what tests set and read ----
  void setIdentities(std::vector<AccountIdentity> identities);
  void addBookmark(AccountBookmark bookmark);
  void setDefaultNickname(std::string nickname);
  // The identity text signingIdentity hands out ("" none), or an identity that cannot be read.
  void setSigningIdentity(std::string text);
  void setSigningIdentityUnreadable(sync::Signing_Identity::Obstacle why = sync::Signing_Identity::Obstacle::damaged);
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
  std::optional<sync::Signing_Identity::Obstacle> m_identityUnreadable;
  std::string m_integrations;
  uint32_t m_defaultIdentityError = 0;
  bool m_failIdentityWrites = false;
  int m_imported = 0;
  std::vector<sync::HotKeyProfile> m_hotkeyProfiles;
  bool m_cloudConnection = false;
  bool m_failHotkeyProfileWrites = false;
  std::optional<std::map<std::string, std::vector<PropertyMap>>> m_avatars;
  std::vector<std::string> m_calls;
};

}  // namespace com::velmora::client::ui
