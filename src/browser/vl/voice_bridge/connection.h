// The browser side's record of one server connection: what the voice library's list events gather for the
// page's pending requests, the connection's file-transfer and whisper managers, the channel passwords the
// user entered, the channels the own client created, what channel subscriptions brought into view, and a few
// counters and flags. The binding's connection store owns it from the connection's
// status 1 to its status 0; users hold the store's shared lock while they use it, and the record's own
// locks make it safe to use from the library's callback thread and the UI thread at once.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cef/ref_counted.h"
#include "shell/variant_type.h"
#include "voice_bridge/channel_password_vault.h"
#include "voice_bridge/filetransfer_manager.h"
#include "voice_bridge/list_cap.h"
#include "voice_bridge/permission_store.h"
#include "voice_bridge/whisper_receive_manager.h"

namespace com::velmora::client::ui {

struct PrivilegeKeyEntry {
  std::string key;
  int32_t type = 0;
  uint64_t groupId = 0;
  uint64_t channelId = 0;
  uint64_t created = 0;
  std::string description;
};

struct IntegrationEntry {
  int32_t type = 0;
  std::string info;
};

struct BanEntry {
  uint64_t id = 0;
  std::string ip, name, uid, myvlId;
  uint64_t created = 0;
  uint64_t duration = 0;
  std::string creatorName, creatorUid, reason;
  int32_t enforcedCount = 0;
  std::string lastNickname;
};

struct DatabaseClientEntry {
  uint64_t id = 0;
  std::string uid, lastNickname;
  uint64_t created = 0;
  uint64_t lastConnected = 0;
  uint64_t totalConnections = 0;
  std::string description, ip;
};

class SettingsDatabase;

class Connection {
 public:
  // What one channel subscription brought: its channels and the clients that came into view with them.
  struct SubscribeResult {
    std::vector<uint64_t> channelIds;
    std::vector<uint16_t> movedClientIds;
  };
  static constexpr char kPasswordStore[] = "cache_servers";

  // Builds the record in member order, then sets the whisper receive mode 2 (everybody may whisper, the
  // whitelist emptied). Throws what the file-transfer manager's allocation or the whisper step throws;
  // nothing is left half-built then.
  explicit Connection(uint64_t connection_id);
  // Saves the channel passwords that changed since the last save (see saveCachedPasswords), ends the
  // file-transfer manager's transfers and releases the record. UI thread, outside the store's lock. As the
  // passwords are saved when they change on an established connection, the end of a connection (a connection
  // loss among them) has normally nothing left to save and does not reach the keyring.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The settings database the records read and write in place of the main context's (tests); null goes back.
  static void useSettingsDatabase(SettingsDatabase* database);
  // Every protected channel password the records of `settings` hold, with its server and channel (what the vault
  // asks before it makes a key).
  static std::vector<Protected_Password> storedProtectedPasswords(SettingsDatabase& settings);
  // Those of the records' settings database (the main context's, or the one of useSettingsDatabase); nothing
  // without one.
  static std::optional<std::vector<Protected_Password>> storedProtectedPasswords();
  // Writes each of `changed` into its server's record in `settings`: the channel's saved password becomes its
  // `stored` (a protected form), or goes where that is empty; what else the records hold stays. True when every
  // record was written.
  static bool rewriteProtectedPasswords(SettingsDatabase& settings, const std::vector<Protected_Password>& changed);
  // The same in the records' settings database; false without one.
  static bool rewriteProtectedPasswords(const std::vector<Protected_Password>& changed);
  // The server's stored record `record` (nothing for none; a text that is no record counts as none) with its
  // channels' passwords replaced by `passwords`, each protected under `key`; what else the record holds stays.
  static std::string recordWithPasswords(const std::optional<std::string>& record, const ChannelPasswordVault::Key& key,
                                         const std::string& serverId,
                                         const std::unordered_map<uint64_t, std::string>& passwords);

  uint64_t getConnectionId() const { return connectionId; }
  // The connection reached status 2: applies the saved file-transfer speed limits, makes the server's unique
  // identifier the record's key, loads the channel passwords saved under it, then sets the init-done flag.
  // Plain saved passwords are there at once; protected ones once the vault's worker has opened them.
  void onConnected(bool value);
  bool isInitDone() const;
  // The connection reached status 4 (established): a calm moment. Saves what changed before (plain saved
  // passwords to protect, ones set during the set-up); from here on each change is saved as it comes.
  void onEstablished();
  void setActiveUiTransfers(uint64_t count);
  uint64_t getActiveUiTransfers() const;
  void setMutedOnLock(bool muted);
  bool isMutedOnLock() const;
  std::string getServerUniqueId() const;
  FiletransferManager& getFiletransferManager() const { return *filetransferManager; }
  WhisperReceiveManager& getWhisperReceiveManager() { return whisperReceiveManager; }
  PermissionStore& getPermissionStore() { return permissionStore; }

  // Appends a channel the own client created; the page's create-channel request takes the oldest.
  void addCreatedChannelId(uint64_t channelId);
  // The oldest created channel, removed; nothing when the queue is empty.
  std::optional<uint64_t> takeCreatedChannelId();

  // List buffers: items are appended on the library's callback thread, the API domains clear and read them
  // on the UI thread. A build leaves its buffer as it is; a take empties it. Each buffer holds at most what
  // its ListCap admits; the items beyond are dropped and the list counts as cut until it is emptied.
  void addPrivilegeKey(const std::string& key, int32_t type, uint64_t groupId, uint64_t channelId, uint64_t created,
                       const std::string& description);
  std::vector<PropertyMap> takePrivilegeKeyList();
  // Keeps `type` and the second block; the first is not kept.
  void addIntegration(int32_t type, std::string_view first, std::string_view info);
  std::vector<PropertyMap> buildIntegrationList() const;
  // The integration list being gathered is finished: the next item starts a new one.
  void finishIntegrationList();
  void addBan(const BanEntry& ban);
  // The bans gathered since the last take, and whether some were dropped; the buffer is empty afterwards, so
  // bans the server sends again without being asked do not pile up.
  std::pair<std::vector<PropertyMap>, bool> takeBanList();
  void clearBans();
  void addDatabaseClient(uint64_t id, const std::string& uid, const std::string& nickname, uint64_t created,
                         uint64_t lastConnected, uint64_t totalConnections, const std::string& description,
                         const std::string& ip);
  void setDatabaseClientsTotal(uint64_t total);
  std::pair<uint64_t, std::vector<PropertyMap>> buildDatabaseClientList() const;
  void clearDatabaseClients();
  void addDatabaseSearchResult(uint64_t id, const std::string& uid, const std::string& nickname,
                               uint64_t lastConnected, uint64_t totalConnections, const std::string& ip);
  std::vector<PropertyMap> buildDatabaseSearchResultList() const;
  void clearDatabaseSearchResults();
  // Whether the client database list, its search results or the temporary passwords were cut.
  bool databaseClientsCut() const;
  bool databaseSearchResultsCut() const;
  bool temporaryPasswordsCut() const;
  void addSubscribedChannel(uint64_t channelId);
  void addSubscriptionMovedClient(uint16_t clientId);
  // Both lists gathered since the last call; both empty afterwards.
  SubscribeResult takeSubscribeResult();
  void addUnsubscribedChannel(uint64_t channelId);
  std::vector<uint64_t> takeUnsubscribedChannels();
  void addTemporaryPassword(const std::string& nickname, const std::string& uid, uint64_t channelId,
                            const std::string& description, const std::string& password,
                            const std::string& channelPassword, uint64_t start, uint64_t end);
  std::vector<PropertyMap> getTemporaryPasswordList() const;
  void clearTemporaryPasswords();

  // The password cached for a channel whose password flag reads "1" (an empty text when none is cached);
  // nothing when the flag reads otherwise or cannot be read.
  std::optional<std::string> getCachedPassword(uint64_t channelId) const;
  // Caches a non-empty password for the channel, replacing one cached before; an empty one changes nothing.
  // A change on an established connection is saved at once (on the vault's worker).
  void setCachedPassword(uint64_t channelId, const std::string& password);
  void removeCachedPassword(uint64_t channelId);

 private:
  void applySpeedLimits(SettingsDatabase& settings);
  void loadCachedPasswords(SettingsDatabase& settings, const std::string& serverId);
  // Saves the cached channel passwords in protected form under the server's identifier, once the vault's
  // worker has the key; nothing without an identifier, when nothing changed since the last save, without a
  // reachable secret store (the record stays as it is), or when nothing is cached and nothing stored. A save
  // already queued takes the later changes too.
  void saveCachedPasswords();

  const uint64_t connectionId;
  PermissionStore permissionStore;
  com::velmora::cef::Ref_Ptr<FiletransferManager> filetransferManager;
  WhisperReceiveManager whisperReceiveManager;
  // Guards the buffers, counters and flags below (not the passwords, which have their own mutex). Taken
  // after the connection store's shared lock and before the permission store's and the passwords' locks.
  mutable std::mutex recordMutex;
  std::deque<uint64_t> createdChannelIds;
  std::vector<PrivilegeKeyEntry> privilegeKeys;
  ListCap privilegeKeysCap;
  std::vector<IntegrationEntry> integrations;
  ListCap integrationsCap;
  bool integrationsFinished = false;
  std::vector<BanEntry> bans;
  ListCap bansCap;
  std::vector<DatabaseClientEntry> databaseClients;
  ListCap databaseClientsCap;
  uint64_t databaseClientsTotal = 0;
  std::vector<DatabaseClientEntry> databaseSearchResults;
  ListCap databaseSearchResultsCap;
  uint64_t activeUiTransfers = 0;
  std::vector<uint64_t> subscribedChannels;
  std::vector<uint64_t> unsubscribedChannels;
  std::vector<uint16_t> subscriptionMovedClients;
  std::vector<PropertyMap> temporaryPasswords;
  ListCap temporaryPasswordsCap;
  std::string serverUniqueId;
  bool mutedOnLock = false;
  bool initDone = false;
  // The channel passwords, shared with the tasks that open and save the protected ones on the vault's worker
  // (the keyring may hold the key back behind its unlock prompt): this thread never waits for it.
  struct Passwords {
    std::mutex mutex;
    std::unordered_map<uint64_t, std::string> cached;
    // Protected passwords were stored but could not be read (no key in time): the record must not be rewritten.
    bool storedUnread = false;
    // What is cached differs from what was last saved; a save is queued on the vault's worker; the connection
    // is established (changes are saved as they come).
    bool changed = false;
    bool savePending = false;
    bool established = false;
    // Loads under way, and the channels whose password the user set or removed meanwhile (a load leaves them).
    int loading = 0;
    std::unordered_set<uint64_t> changedWhileLoading;
  };
  std::shared_ptr<Passwords> passwords;

  friend class ConnectionTestAccess;
};

}  // namespace com::velmora::client::ui
