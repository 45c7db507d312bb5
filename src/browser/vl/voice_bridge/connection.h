// The browser side's record of one server connection: what the voice library's list events gather for the
// page's pending requests, the connection's file-transfer and whisper managers, the channel passwords the
// user entered, and a few counters and flags. The binding's connection store owns it from the connection's
// status 1 to its status 0; users hold the store's shared lock while they use it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cef/ref_counted.h"
#include "shell/variant_type.h"
#include "voice_bridge/filetransfer_manager.h"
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

class Connection {
 public:
  // Builds the record in member order, then sets the whisper receive mode 2 (everybody may whisper, the
  // whitelist emptied). Throws what the file-transfer manager's allocation or the whisper step throws;
  // nothing is left half-built then.
  explicit Connection(uint64_t connection_id);
  // Shuts the file-transfer manager down and releases the record's reference to it.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  uint64_t getConnectionId() const { return connectionId; }
  // The connection reached status 2: the server's unique identifier becomes the record's key, then the
  // init-done flag takes `value`.
  void onConnected(bool value);
  bool isInitDone() const { return initDone; }
  void setActiveUiTransfers(uint64_t count) { activeUiTransfers = count; }
  uint64_t getActiveUiTransfers() const { return activeUiTransfers; }
  void setMutedOnLock(bool muted) { mutedOnLock = muted; }
  bool isMutedOnLock() const { return mutedOnLock; }
  const std::string& getServerUniqueId() const { return serverUniqueId; }
  FiletransferManager& getFiletransferManager() const { return *filetransferManager; }
  WhisperReceiveManager& getWhisperReceiveManager() { return whisperReceiveManager; }
  PermissionStore& getPermissionStore() { return permissionStore; }

 private:
  const uint64_t connectionId;
  PermissionStore permissionStore;
  com::velmora::cef::Ref_Ptr<FiletransferManager> filetransferManager;
  WhisperReceiveManager whisperReceiveManager;
  std::deque<uint64_t> createdChannelIds;
  std::vector<PrivilegeKeyEntry> privilegeKeys;
  std::vector<IntegrationEntry> integrations;
  std::vector<BanEntry> bans;
  std::vector<DatabaseClientEntry> databaseClients;
  uint64_t databaseClientsTotal = 0;
  std::vector<DatabaseClientEntry> databaseSearchResults;
  uint64_t activeUiTransfers = 0;
  std::vector<uint64_t> subscribedChannels;
  std::vector<uint64_t> unsubscribedChannels;
  std::vector<uint16_t> subscriptionMovedClients;
  std::unordered_map<uint64_t, std::string> cachedPasswords;
  std::vector<PropertyMap> temporaryPasswords;
  std::string serverUniqueId;
  mutable std::mutex passwordMutex;
  bool mutedOnLock = false;
  bool initDone = false;

  friend class ConnectionTestAccess;
};

}  // namespace com::velmora::client::ui
