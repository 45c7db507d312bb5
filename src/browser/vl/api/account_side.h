// What the API domains ask of the account side (the signed-in account, its synchronised identities and
// bookmarks, its integrations and its token service). The account and sync subsystems will implement it; until
// then the program holds an in-memory stand-in that makes one identity for the run, keeps no bookmarks, knows no
// account and accepts no user tag, so a connection can still be made.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/variant_type.h"

namespace com::velmora::client::ui {

// One identity to connect with. `identityData` is the text the voice library takes as the identity.
struct AccountIdentity {
  std::string uuid;
  std::string name;
  std::string nickname;
  std::string phoneticNicknames;
  bool isDefault = false;
  std::string identityData;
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
  // Hands a client's avatar property (";"-separated entries of a number, a comma and a text) to the avatar
  // cache. `done` gets one property map per avatar, its "url" "vlic://avatar/" and the image's path below
  // the cache's "avatar" folder, possibly on another thread; a malformed property gives an empty list at once.
  // False when the side has no avatars: `done` is then not called.
  virtual bool requestAvatar(const std::string& property, std::function<void(std::vector<PropertyMap>)> done) = 0;
};

// The stand-in: what it holds lives in memory for the run. Every call is written down (without the identity
// data, which is a private key) so that tests can compare what a domain asked; any thread.
class InMemoryAccountSide : public IAccountSide {
 public:
  std::vector<AccountIdentity> getIdentities() override;
  // Makes the identity with the voice library (its error is logged and answered when that fails).
  void createDefaultIdentity(const std::string& nickname, std::function<void(uint32_t)> done) override;
  AccountBookmark getBookmark(const std::string& uuid) override;
  void saveBookmark(const AccountBookmark& bookmark) override;
  void getDefaultNickname(const std::function<void(const std::string&)>& done) override;
  std::string getAccountId() override;
  std::string getIntegrationsText() override;
  void requestIdentifierToken(std::function<void(const std::string&)> done) override;
  bool checkUserTag(const std::string& accountId, const std::string& tag, const std::string& token) override;
  // False (no avatars) until tests give it some with setAvatars; then a well-formed property's list is the one
  // stored under its text (none stored: an empty list), given on the calling thread.
  bool requestAvatar(const std::string& property, std::function<void(std::vector<PropertyMap>)> done) override;

  // ---- what tests set and read ----
  void setIdentities(std::vector<AccountIdentity> identities);
  void addBookmark(AccountBookmark bookmark);
  void setDefaultNickname(std::string nickname);
  void setAccountId(std::string id);
  void setIntegrationsText(std::string text);
  // When set, createDefaultIdentity stores nothing and answers this error (a failing identity store).
  void failDefaultIdentity(uint32_t error);
  // The avatar lists by property text.
  void setAvatars(std::map<std::string, std::vector<PropertyMap>> avatars);
  // The calls so far, one line each ("getIdentities", "createDefaultIdentity VelmoraUser", "getBookmark b1",
  // "saveBookmark b1 198.51.100.4:9988", "requestAvatar 1,a", ...).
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
  std::optional<std::map<std::string, std::vector<PropertyMap>>> m_avatars;
  std::vector<std::string> m_calls;
};

}  // namespace com::velmora::client::ui
