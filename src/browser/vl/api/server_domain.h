// The server domain of the page's API, one part of the binding object: connecting (the identity choice, the
// name lookup on the resolver's own thread, one attempt per resolved address), disconnecting, connection
// handlers and status, server properties, channels, privilege keys, client moves with saved channel passwords,
// bans, the client database, temporary passwords and transfer limits. Requests that wait for the server's
// answer are kept under return codes tagged with their connection, so each callback is answered exactly once,
// also when the connection goes away.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "binding/vl_api_binding_base.h"
#include "sync/signing_identity.h"
#include "voice_bridge/vldns.h"

namespace com::velmora::client::ui {

class IAccountSide;
class VLBindingBrowser;

class VLBindingBrowserServer : public VLBindingBaseServer<VLBindingBrowserServer> {
 public:
  static constexpr uint16_t kDefaultPort = 9987;
  static constexpr char kDefaultNickname[] = "VelmoraUser";
  // The page's event for a connection that started without the account's proof because the account's identity
  // cannot sign now: {connectionId, reason}, the reason being the account library's name of the obstacle
  // ("key_closed", "not_valid_now", "damaged").
  static constexpr char kAccountNotProvenEvent[] = "accountNotProven";

  // What is known about the connection being set up on one handler id.
  struct PendingConnection {
    std::string address;
    std::string identity;  // the chosen identity's data (a private key: never logged)
    std::string nickname;
    std::string phoneticNickname;
    uint16_t port = kDefaultPort;
    std::string serverPassword;
    std::string defaultChannel;
    std::string defaultChannelPassword;
    uint64_t defaultChannelId = 0;
    bool sendAccountId = true;
    std::string privilegeKey;
    std::vector<vldns::VLDNSHostTuple> resolvedAddresses;
  };

  // `core` is the binding object this domain is part of (not used before its construction completed).
  explicit VLBindingBrowserServer(VLBindingBrowser* core);
  ~VLBindingBrowserServer() override;

  // Ends the name resolver (lookups under way end without effect). The binding object calls it before its own
  // members go; the domain makes no lookup afterwards.
  void stopResolver();
  // Where the resolver's DNS questions go and which CA file its HTTPS clients trust beside the system's (tests
  // and the test host); takes effect for the resolver made next (the current one is ended).
  void setResolverSettings(const ::com::velmora::vldns::VLDNSClient_Settings& settings, std::string caFile);

  // ---- connecting (UI thread unless said) ----
  void startConnection(uint64_t connectionId, PropertyMap properties) override;
  // One attempt with the next resolved address of the handler's pending connection; nothing when the handler
  // has no pending connection (it was stopped or replaced). Any thread.
  void connect(uint64_t connectionId);
  // The connect-status handling's view of the pending connections.
  bool hasPendingConnection(uint64_t connectionId) const;
  bool hasAddressesLeft(uint64_t connectionId) const;
  void removePendingConnection(uint64_t connectionId);
  // A copy of the pending connections (tests).
  std::unordered_map<uint64_t, PendingConnection> pendingConnections() const;

  // ---- handlers, disconnect and status ----
  void stopConnection(uint64_t connectionId, std::string quitMessage, Callback<uint32_t> done) override;
  void getClientId(uint64_t connectionId, Callback<uint32_t, uint32_t> done) override;
  void spawnNewServerConnectionHandler(Callback<uint32_t, uint64_t> done) override;
  // Every request still waiting on the handler is answered with 1799 once the library destroyed it.
  void destroyServerConnectionHandler(uint64_t connectionId, Callback<uint32_t> done) override;
  void getConnectionStatus(uint64_t connectionId, Callback<uint32_t> done) override;
  // No licence kinds exist here: answers 2 ("not implemented") and 0.
  void getServerLicenseType(uint64_t connectionId, Callback<uint32_t, uint32_t> done) override;

  // ---- server properties and group lists ----
  void setServerProperties(uint64_t connectionId, PropertyMap properties, bool flush, Callback<PropertyMap> done) override;
  void getServerProperties(uint64_t connectionId, Callback<uint32_t, PropertyMap> done) override;
  void requestServerGroupList(uint64_t connectionId) override;
  void requestChannelGroupList(uint64_t connectionId) override;

  // ---- requests (server_requests.cpp) ----
  void createChannel(uint64_t connectionId, std::string parentId, PropertyMap properties,
                     Callback<uint32_t, std::string> done) override;
  void deleteChannel(uint64_t connectionId, std::string channelId, bool force, Callback<uint32_t> done) override;
  void getClients(uint64_t connectionId, Callback<std::vector<PropertyMap>> done) override;
  void requestServerConnectionInfo(uint64_t connectionId, Callback<uint32_t, PropertyMap> done) override;
  void requestClientMove(uint64_t connectionId, std::vector<uint16_t> clientIds, std::string channelId,
                         std::string password, Callback<uint32_t> done) override;
  void requestServerProperties(uint64_t connectionId, Callback<uint32_t> done) override;

  // ---- addresses ----
  void parseServerAddress(std::string address, Callback<int32_t, std::string, uint16_t> done) override;
  void lookupServerAddress(std::string address, Callback<std::vector<PropertyMap>> done) override;

  // ---- administration (server_admin.cpp) ----
  void requestPrivilegeKeys(uint64_t connectionId, Callback<uint32_t, std::vector<PropertyMap>> done) override;
  void usePrivilegeKey(uint64_t connectionId, std::string key, Callback<uint32_t> done) override;
  void deletePrivilegeKey(uint64_t connectionId, std::string key, Callback<uint32_t> done) override;
  void createPrivilegeKey(uint64_t connectionId, int32_t type, std::string groupId, std::string channelId,
                          std::string description, Callback<uint32_t> done) override;
  void getBanList(uint64_t connectionId, uint32_t start, uint32_t count, Callback<uint32_t> done) override;
  void addBan(uint64_t connectionId, std::string ip, std::string name, std::string uid, std::string accountId,
              std::string time, std::string reason, Callback<uint32_t> done) override;
  void delBan(uint64_t connectionId, uint64_t banId, Callback<uint32_t> done) override;
  void deleteAllBans(uint64_t connectionId, Callback<uint32_t> done) override;
  void getAllClients(uint64_t connectionId, std::string start, uint16_t count, Callback<uint32_t, PropertyMap> done) override;
  void findClientsInDb(uint64_t connectionId, std::string pattern, bool byUid, Callback<uint32_t, PropertyMap> done) override;
  void deleteClient(uint64_t connectionId, std::string databaseId, Callback<uint32_t> done) override;
  void requestTemporaryPasswords(uint64_t connectionId, Callback<uint32_t, PropertyMap> done) override;
  // No page method: answers at once from what the record holds (1281 when nothing is collected).
  void getTemporaryPasswordList(uint64_t connectionId, Callback<uint32_t, PropertyMap> done);
  void addTemporaryPassword(uint64_t connectionId, std::string password, uint64_t duration, std::string channelId,
                            std::string channelPassword, std::string description, Callback<uint32_t> done) override;
  void delTemporaryPassword(uint64_t connectionId, std::string password, Callback<uint32_t> done) override;
  void setTransferLimit(std::string upload, std::string download, Callback<uint32_t> done) override;
  void getTransferLimit(Callback<std::string, std::string> done) override;
  void getWellKnown(uint64_t connectionId, Callback<uint32_t, std::string> done) override;
  void setTotalActiveOrPendingUiTransfers(uint64_t connectionId, uint64_t count, Callback<uint32_t> done) override;

 private:
  // One handler's connection set-up. `generation` tells a lookup's completion whether its attempt is still the
  // current one; `lookingUp` is set while a lookup is under way (nothing to connect yet).
  struct Attempt {
    PendingConnection connection;
    uint64_t generation = 0;
    bool lookingUp = false;
  };
  // The identity-choice fallbacks already taken by one start (each runs at most once).
  enum Fallback : unsigned { kCreatedDefault = 1, kFromWantedUuid = 2, kToNamedDefault = 4 };

  void startConnectionStep(uint64_t connectionId, PropertyMap properties, unsigned fallbacksTaken);
  // A start that names the bookmark `bookmark` ("uuid") gets the bookmark's server password (and, unless it
  // chose its channel by id, the default channel's) where it gave none, when it goes to the bookmark's server.
  static void addBookmarkPasswords(IAccountSide& account, const std::string& bookmark, bool toChannelId,
                                   PendingConnection& pending);
  void onLookupDone(uint64_t connectionId, uint64_t generation, bool nickname, const std::string& bookmark,
                    std::vector<vldns::VLDNSHostTuple> hosts, uint32_t error);
  // Status 0 with the error, through the binding's connect-status handling.
  void reportFailure(uint64_t connectionId, uint32_t error);
  // Whether the handler's connection is connecting or connected (logged): a start for it is refused.
  static bool connectionUnderWay(uint64_t connectionId);
  void reportAccountNotProven(uint64_t connectionId, sync::Signing_Identity::Obstacle why);
  // The resolver, made on first use; null once stopped.
  vldns::VLDNS* resolver();
  std::string hardwareId();

  VLBindingBrowser* const m_core;
  mutable std::mutex m_lock;  // guards the attempts, the generations and the hardware id
  std::unordered_map<uint64_t, Attempt> m_attempts;
  uint64_t m_nextGeneration = 0;
  std::string m_hardwareId;
  // The privilege-key list requests waiting on one answer, per connection.
  std::unordered_map<uint64_t, std::shared_ptr<std::vector<Callback<uint32_t, std::vector<PropertyMap>>>>>
      m_keyWaiters;

  std::mutex m_resolverLock;
  std::unique_ptr<vldns::VLDNS> m_resolver;
  bool m_resolverStopped = false;
  ::com::velmora::vldns::VLDNSClient_Settings m_resolverSettings;
  std::string m_resolverCaFile;
};

}  // namespace com::velmora::client::ui
