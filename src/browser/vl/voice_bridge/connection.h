// The browser side's record of one server connection: what the voice library's list events gather for the
// page's pending requests, the connection's file-transfer and whisper managers, the channel passwords the
// user entered, the channels the own client created, what channel subscriptions brought into view, and a few
// counters and flags. The binding's connection store owns it from the connection's
// status 1 to its status 0; users hold the store's shared lock while they use it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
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
  // What one channel subscription brought: its channels and the clients that came into view with them.
  struct SubscribeResult {
    std::vector<uint64_t> channelIds;
    std::vector<uint16_t> movedClientIds;
  };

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

  // Appends a channel the own client created; the page's create-channel request takes the oldest.
  void addCreatedChannelId(uint64_t channelId) {
    std::lock_guard lock(createdLock);
    createdChannelIds.push_back(channelId);
  }
  // The oldest created channel, removed; nothing when the queue is empty.
  std::optional<uint64_t> takeCreatedChannelId() {
    std::lock_guard lock(createdLock);
    if (createdChannelIds.empty()) return std::nullopt;
    const uint64_t id = createdChannelIds.front();
    createdChannelIds.pop_front();
    return id;
  }

  // The subscription buffers are filled and taken on the library's callback thread only.
  void addSubscribedChannel(uint64_t channelId) { subscribed.channelIds.push_back(channelId); }
  void addSubscriptionMovedClient(uint16_t clientId) { subscribed.movedClientIds.push_back(clientId); }
  // Both lists gathered since the last call; both empty afterwards.
  SubscribeResult takeSubscribeResult() { return std::exchange(subscribed, {}); }

 private:
  const uint64_t connectionId;
  PermissionStore permissionStore;
  com::velmora::cef::Ref_Ptr<FiletransferManager> filetransferManager;
  WhisperReceiveManager whisperReceiveManager;
  std::mutex createdLock;
  std::deque<uint64_t> createdChannelIds;
  std::vector<PrivilegeKeyEntry> privilegeKeys;
  std::vector<IntegrationEntry> integrations;
  std::vector<BanEntry> bans;
  std::vector<DatabaseClientEntry> databaseClients;
  uint64_t databaseClientsTotal = 0;
  std::vector<DatabaseClientEntry> databaseSearchResults;
  uint64_t activeUiTransfers = 0;
  SubscribeResult subscribed;
  std::vector<uint64_t> unsubscribedChannels;
  std::unordered_map<uint64_t, std::string> cachedPasswords;
  std::vector<PropertyMap> temporaryPasswords;
  std::string serverUniqueId;
  mutable std::mutex passwordMutex;
  bool mutedOnLock = false;
  bool initDone = false;

  friend class ConnectionTestAccess;
};

}  // namespace com::velmora::client::ui
