// Connecting and disconnecting: the identity choice, the name lookup, one library attempt per resolved address,
// the connection handlers and their status, and the server-address methods.
#include <string_view>

#include "api/connection_lookup.h"
#include "api/return_code_request.h"
#include "api/server_domain.h"
#include "binding/sync_redirects.h"
#include "binding/vl_binding_browser.h"
#include "cef/tasks.h"
#include "shell/app_log.h"
#include "shell/machine_queries.h"
#include "shell/main_context.h"
#include "sync/server_host.h"
#include "velmcloud_sync_client_lib/src/lib/enum_names.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"
#include "voice_bridge/md5_hex.h"

namespace com::velmora::client::ui {
namespace {

// Own-client properties set before each attempt.
constexpr size_t kClientNicknamePhonetic = 53;
constexpr size_t kClientDefaultToken = 55;
constexpr size_t kClientIntegrations = 62;

std::shared_ptr<spdlog::logger> logger() { return apiLogger(); }

template <class... Args>
void logInfo(fmt::format_string<Args...> format, Args&&... args) {
  if (auto log = logger()) log->info(format, std::forward<Args>(args)...);
}

template <class... Args>
void logWarning(fmt::format_string<Args...> format, Args&&... args) {
  if (auto log = logger()) log->warn(format, std::forward<Args>(args)...);
}

template <class... Args>
void logError(fmt::format_string<Args...> format, Args&&... args) {
  if (auto log = logger()) log->error(format, std::forward<Args>(args)...);
}

template <class... Args>
void logDebug(fmt::format_string<Args...> format, Args&&... args) {
  if (auto log = logger()) log->debug(format, std::forward<Args>(args)...);
}

// The page's boolean, or the default when the key is absent or holds another kind.
bool readBool(const PropertyMap& map, const std::string& key, bool fallback) {
  const auto it = map.find(key);
  if (it == map.end()) return fallback;
  if (const bool* value = std::get_if<bool>(&it->second.base())) return *value;
  return fallback;
}

// "198.51.100.4:9988" as one address, or nothing when it is not exactly host ":" 16-bit port.
std::optional<vldns::VLDNSHostTuple> cachedAddress(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return std::nullopt;
  const auto parsedPort = video::parse_unsigned(std::string_view(text).substr(colon + 1));
  const uint64_t port = parsedPort.first;
  const bool whole = parsedPort.second;
  if (!whole || port > 0xFFFF || colon == 0) return std::nullopt;
  return vldns::VLDNSHostTuple{text.substr(0, colon), static_cast<uint16_t>(port)};
}

}  // namespace

VLBindingBrowserServer::VLBindingBrowserServer(VLBindingBrowser* core) : m_core(core) {
  m_attempts.max_load_factor(1.0f);
}

VLBindingBrowserServer::~VLBindingBrowserServer() { stopResolver(); }

void VLBindingBrowserServer::stopResolver() {
  std::unique_ptr<vldns::VLDNS> resolver;
  {
    std::lock_guard lock(m_resolverLock);
    m_resolverStopped = true;
    resolver = std::move(m_resolver);
  }
  // Its destructor lets the lookups under way call back; they find their attempts gone or stale.
  {
    std::lock_guard lock(m_lock);
    m_attempts.clear();
  }
  resolver.reset();
}

void VLBindingBrowserServer::setResolverSettings(const ::com::velmora::vldns::VLDNSClient_Settings& settings,
                                                 std::string caFile) {
  std::unique_ptr<vldns::VLDNS> old;
  {
    std::lock_guard lock(m_resolverLock);
    m_resolverSettings = settings;
    m_resolverCaFile = std::move(caFile);
    old = std::move(m_resolver);
  }
}

vldns::VLDNS* VLBindingBrowserServer::resolver() {
  std::lock_guard lock(m_resolverLock);
  if (m_resolverStopped) return nullptr;
  if (!m_resolver) {
    const ServiceRedirects& redirects = loadSyncRedirects();
    try {
      m_resolver = std::make_unique<vldns::VLDNS>(vldns::Named_Server_Lookup_Info{redirects.named_server.url},
                                                  vldns::Named_Server_Lookup_Info{redirects.lookup_server.url},
                                                  vldns::httpClientFactory(m_resolverCaFile), m_resolverSettings);
    } catch (const std::exception& e) {
      logError("The name resolver does not start: {}", e.what());
      return nullptr;
    }
  }
  return m_resolver.get();
}

void VLBindingBrowserServer::reportFailure(uint64_t connectionId, uint32_t error) {
  m_core->onConnectStatusChanged(connectionId, 0, error, false);
}

// ---- startConnection ----

namespace {

uint16_t portOrDefault(uint16_t port) { return port == 0 ? VLBindingBrowserServer::kDefaultPort : port; }

}  // namespace

void VLBindingBrowserServer::addBookmarkPasswords(IAccountSide& account, const std::string& bookmark, bool toChannelId,
                                                  PendingConnection& pending) {
  // The page holds no bookmark's passwords: a connection from a bookmark takes them here, and only to the
  // server the bookmark names (a page cannot have them sent elsewhere). What the page gave wins.
  const AccountBookmark stored = account.getBookmark(bookmark);
  if (stored.uuid.empty() || !sync::same_host(stored.address, pending.address) ||
      portOrDefault(stored.port) != portOrDefault(pending.port))
    return;
  if (pending.serverPassword.empty()) pending.serverPassword = stored.serverPassword;
  // The channel password goes with the bookmark's own channel, not to a channel chosen by id (a reconnect).
  if (pending.defaultChannelPassword.empty() && !toChannelId && pending.defaultChannel == stored.defaultChannel)
    pending.defaultChannelPassword = stored.defaultChannelPassword;
}

bool VLBindingBrowserServer::connectionUnderWay(uint64_t connectionId) {
  int32_t status = 0;
  if (vl3client_getConnectionStatus(connectionId, &status) != 0 || status == 0) return false;
  logWarning("Connection {} is connecting or connected: a start for it is refused", connectionId);
  return true;
}

void VLBindingBrowserServer::startConnection(uint64_t connectionId, PropertyMap properties) {
  // A start for a connection under way changes nothing of it and reports nothing: its own status stands.
  if (connectionUnderWay(connectionId)) return;
  startConnectionStep(connectionId, std::move(properties), 0);
}

void VLBindingBrowserServer::startConnectionStep(uint64_t connectionId, PropertyMap properties,
                                                 unsigned fallbacksTaken) {
  PendingConnection pending;
  if (!properties.getString("address", pending.address)) {
    reportFailure(connectionId, kErrorInvalidParameter);
    return;
  }
  properties.getString("nickname", pending.nickname);
  properties.getString("phonetic_nickname", pending.phoneticNickname);
  std::string wantedUuid;
  properties.getString("identity", wantedUuid);

  const auto account = m_core->accountSide();
  if (!account) {
    reportFailure(connectionId, kErrorInvalidParameter);
    return;
  }
  auto identities = account->getIdentities();
  if (identities.empty()) {
    // The identity store is empty on a first start: make the default identity once, then choose again.
    if (!(fallbacksTaken & kCreatedDefault)) {
      account->createDefaultIdentity(kDefaultNickname, {});
      startConnectionStep(connectionId, std::move(properties), fallbacksTaken | kCreatedDefault);
      return;
    }
    // A side that can store no identity at all still lets the person connect, as who they are this run.
    AccountIdentity runOnly = account->runOnlyIdentity();
    if (runOnly.identityData.empty()) {
      logWarning("No identity could be made on connect. Giving up.");
      reportFailure(connectionId, kErrorInvalidParameter);
      return;
    }
    logWarning("No identity can be stored: connecting with an identity kept for this run only.");
    if (runOnly.nickname.empty()) runOnly.nickname = kDefaultNickname;
    identities.push_back(std::move(runOnly));
  }

  const AccountIdentity* chosen = nullptr;
  for (const auto& identity : identities) {
    if (wantedUuid.empty() ? identity.isDefault : identity.uuid == wantedUuid) {
      chosen = &identity;
      break;
    }
  }
  if (chosen) {
    pending.identity = chosen->identityData;
    if (!pending.identity.empty()) account->connectingWith(chosen->uuid);
    if (pending.nickname.empty()) {
      pending.nickname = chosen->nickname;
      if (pending.phoneticNickname.empty()) pending.phoneticNickname = chosen->phoneticNicknames;
    }
  }
  if (!chosen || pending.identity.empty()) {
    if (!wantedUuid.empty()) {
      logWarning("Invalid identity on connect. Falling back to default identity.");
      if (fallbacksTaken & kFromWantedUuid) {
        reportFailure(connectionId, kErrorInvalidParameter);
        return;
      }
      properties["identity"] = std::string();
      startConnectionStep(connectionId, std::move(properties), fallbacksTaken | kFromWantedUuid);
      return;
    }
    logWarning("No default identity found on connect.");
    const AccountIdentity* named = nullptr;
    for (const auto& identity : identities) {
      if (identity.name == "Default") {
        named = &identity;
        break;
      }
    }
    if (!named || (fallbacksTaken & kToNamedDefault)) {
      logWarning("Default identity not found on connect and no identity called 'Default' found as fallback. "
                 "Giving up.");
      reportFailure(connectionId, kErrorInvalidParameter);
      return;
    }
    logWarning("Default identity not found on connect. Falling back to identity called 'Default'.");
    properties["identity"] = named->uuid;
    startConnectionStep(connectionId, std::move(properties), fallbacksTaken | kToNamedDefault);
    return;
  }

  properties.getUInt16("port", pending.port);
  properties.getString("server_password", pending.serverPassword);
  properties.getString("default_channel", pending.defaultChannel);
  properties.getString("default_channel_password", pending.defaultChannelPassword);
  pending.sendAccountId = readBool(properties, "send_myvlid", true);
  properties.getString("token", pending.privilegeKey);
  std::string bookmark;
  properties.getString("uuid", bookmark);
  std::string channelId;
  const bool toChannelId = properties.getString("default_channel_id", channelId);
  if (toChannelId) pending.defaultChannelId = video::parse_unsigned(channelId).first;
  if (!bookmark.empty()) addBookmarkPasswords(*account, bookmark, toChannelId, pending);

  logInfo("Connecting to {}:{}", pending.address, pending.port);
  const auto kind = vldns::Address_Checker::ip_type(pending.address);
  if (kind == vldns::Address_Checker::Ip_Type::IPv4 || kind == vldns::Address_Checker::Ip_Type::IPv6) {
    pending.resolvedAddresses = {vldns::VLDNSHostTuple{pending.address, pending.port}};
    {
      std::lock_guard lock(m_lock);
      Attempt& attempt = m_attempts[connectionId];
      attempt.connection = std::move(pending);
      attempt.generation = ++m_nextGeneration;
      attempt.lookingUp = false;
    }
    connect(connectionId);
    return;
  }

  const bool nickname = vldns::Address_Checker::is_servername(pending.address);
  logInfo("Trying to resolve to {}:{}", pending.address, pending.port);
  const std::string lookupText =
      nickname ? pending.address
               : pending.address + ":" + std::to_string(pending.port == 0 ? kDefaultPort : pending.port);
  vldns::VLDNS* names = resolver();
  if (!names) {
    reportFailure(connectionId, kErrorCouldNotResolve);
    return;
  }
  uint64_t generation = 0;
  {
    std::lock_guard lock(m_lock);
    Attempt& attempt = m_attempts[connectionId];
    attempt.connection = std::move(pending);
    attempt.generation = generation = ++m_nextGeneration;
    attempt.lookingUp = true;
  }
  // The answer is taken on the UI thread, where the page's stop runs: a stop then comes wholly before the
  // attempt goes on (its generation tells) or after the connection started. And `connect`, which holds the
  // attempts' lock while it calls the library, never runs beside a stop that holds the library's lock while it
  // reports the end and asks for the attempts' lock.
  names->lookup(lookupText, [connectionId, generation, nickname, bookmark](std::vector<vldns::VLDNSHostTuple> hosts,
                                                                            std::string, uint32_t error, bool) {
    cef::post_task(cef::Thread_Id::UI, [connectionId, generation, nickname, bookmark, hosts = std::move(hosts), error] {
      if (const auto binding = VLBindingBrowser::instance()) {
        static_cast<VLBindingBrowserServer&>(*binding).onLookupDone(connectionId, generation, nickname, bookmark,
                                                                    hosts, error);
      }
    });
  });
}

void VLBindingBrowserServer::onLookupDone(uint64_t connectionId, uint64_t generation, bool nickname,
                                          const std::string& bookmark, std::vector<vldns::VLDNSHostTuple> hosts,
                                          uint32_t error) {
  std::string lookedUp;
  {
    std::lock_guard lock(m_lock);
    const auto it = m_attempts.find(connectionId);
    // A stop or a newer start made this lookup's attempt stale: it connects nothing.
    if (it == m_attempts.end() || it->second.generation != generation || !it->second.lookingUp) return;
    it->second.lookingUp = false;
    lookedUp = it->second.connection.address;
  }
  const auto account = m_core->accountSide();
  const bool bookmarked = nickname && !bookmark.empty() && account;
  // The cached address belongs to the server the bookmark names now: one repointed while the lookup ran neither
  // gets the old server's address nor hands its own to this connection.
  const auto namesLookedUp = [&](const AccountBookmark& stored) {
    return !(stored == AccountBookmark{}) && sync::same_host(stored.address, lookedUp);
  };
  if (error == 0) {
    {
      std::lock_guard lock(m_lock);
      m_attempts[connectionId].connection.resolvedAddresses = hosts;
    }
    connect(connectionId);
    if (bookmarked && !hosts.empty()) {
      AccountBookmark stored = account->getBookmark(bookmark);
      if (namesLookedUp(stored)) {
        stored.resolvedServerNickname = hosts.front().host + ":" + std::to_string(hosts.front().port);
        account->saveBookmark(stored);
      }
    }
    return;
  }
  if (bookmarked) {
    const AccountBookmark stored = account->getBookmark(bookmark);
    if (namesLookedUp(stored)) {
      if (const auto cached = cachedAddress(stored.resolvedServerNickname)) {
        {
          std::lock_guard lock(m_lock);
          m_attempts[connectionId].connection.resolvedAddresses = {*cached};
        }
        connect(connectionId);
        return;
      }
    }
  }
  removePendingConnection(connectionId);
  reportFailure(connectionId, kErrorCouldNotResolve);
}

std::string VLBindingBrowserServer::hardwareId() {
  // Under m_lock. An empty hardware address is asked again next time.
  if (m_hardwareId.empty()) {
    const std::string address = GetHardwareAddress();
    if (!address.empty()) m_hardwareId = clientlib::Md5Hex(address);
  }
  return m_hardwareId;
}

void VLBindingBrowserServer::connect(uint64_t connectionId) {
  std::unique_lock lock(m_lock);
  const auto it = m_attempts.find(connectionId);
  if (it == m_attempts.end() || it->second.lookingUp) {
    // Stopped, or replaced by a start that is still looking its name up: this attempt has nothing to do.
    logDebug("No pending connection to attempt for {}", connectionId);
    return;
  }
  PendingConnection& pending = it->second.connection;
  if (pending.resolvedAddresses.empty()) {
    logError("No resolved address found when attempting to connect to server {}", pending.address);
    lock.unlock();
    reportFailure(connectionId, kErrorCouldNotResolve);
    return;
  }
  // Nothing of the account is touched for a connection under way; the library refuses such a start too.
  if (connectionUnderWay(connectionId)) return;
  const auto account = m_core->accountSide();
  m_core->setSharesAccountIdentity(connectionId, pending.sendAccountId);
  // The identity in the form the library proves in clientinit goes to the start itself and nowhere else. The
  // proof is an extra: an identity that cannot sign now leaves the connection unproven, as a signed-out one is,
  // and the page is told why; the identity publisher proves it once a sign-in renews the identity.
  sync::Signing_Identity proof;
  if (pending.sendAccountId && account) proof = account->signingIdentity();
  const bool unproven = proof.state() == sync::Signing_Identity::State::unreadable;
  if (unproven) {
    logWarning("The account identity cannot sign now ({}): connection {} goes without the account's proof",
               signing_obstacle_name(static_cast<uint32_t>(proof.obstacle())), connectionId);
  }
  // Set at every start, so that no earlier start's value goes to a connection that shares nothing.
  const std::string integrations =
      pending.sendAccountId && account && !unproven ? account->getIntegrationsText() : std::string();
  vl3client_setClientSelfVariableAsString(connectionId, kClientIntegrations, integrations.c_str());
  if (!pending.phoneticNickname.empty()) {
    vl3client_setClientSelfVariableAsString(connectionId, kClientNicknamePhonetic, pending.phoneticNickname.c_str());
  }
  if (!pending.privilegeKey.empty()) {
    char* unescaped = nullptr;
    uint32_t error = vl3client_unescapeCommandValue(pending.privilegeKey.c_str(), &unescaped);
    if (error == 0) {
      error = vl3client_setClientSelfVariableAsString(connectionId, kClientDefaultToken, unescaped ? unescaped : "");
    }
    freeMemory(unescaped);
    if (error != 0) logError("Error applying privilege key: {}", error);
  } else if (const uint32_t error = vl3client_setClientSelfVariableAsString(connectionId, kClientDefaultToken, "");
             error != 0) {
    logDebug("Failed to clear privilege key: {}", error);
  }

  std::vector<std::string> pieces;
  bool byId = false;
  if (pending.defaultChannelId != 0) {
    pieces.push_back("/" + std::to_string(pending.defaultChannelId));
    byId = true;
  } else if (!pending.defaultChannel.empty()) {
    size_t from = 0;
    for (size_t slash; (slash = pending.defaultChannel.find('/', from)) != std::string::npos; from = slash + 1) {
      pieces.push_back(pending.defaultChannel.substr(from, slash - from));
    }
    pieces.push_back(pending.defaultChannel.substr(from));
  }
  pieces.emplace_back();
  std::vector<const char*> channelArray;
  for (const auto& piece : pieces) channelArray.push_back(piece.c_str());

  const vldns::VLDNSHostTuple target = pending.resolvedAddresses.front();
  pending.resolvedAddresses.erase(pending.resolvedAddresses.begin());
  logInfo("Connecting to resolved address {}:{}", target.host, target.port);

  std::string nickname = pending.nickname;
  if (nickname.empty() && account) account->getDefaultNickname([&](const std::string& text) { nickname = text; });
  if (nickname.empty()) nickname = kDefaultNickname;
  const std::string hardware = hardwareId();

  const auto start = [&](const sync::Signing_Identity& signing) {
    return vl3client_startConnectionProvingAccount(
        connectionId, pending.identity.c_str(), target.host.c_str(), target.port == 0 ? kDefaultPort : target.port,
        nickname.c_str(), channelArray.data(), byId ? 1 : 0, pending.defaultChannelPassword.c_str(),
        pending.serverPassword.c_str(), hardware.c_str(), signing.ready() ? signing.text().c_str() : nullptr);
  };
  uint32_t error = start(proof);
  sync::Signing_Identity::Obstacle obstacle = proof.obstacle();
  if (error == kErrorAccountIdentityUnreadable && proof.ready()) {
    // The library cannot read what the account side handed it: this identity cannot sign either.
    logWarning("The voice library could not read the account identity: connection {} goes without its proof",
               connectionId);
    obstacle = sync::Signing_Identity::Obstacle::damaged;
    error = start(sync::Signing_Identity());
  }
  lock.unlock();
  if (error != 0) {
    reportFailure(connectionId, error);
    return;
  }
  if (obstacle != sync::Signing_Identity::Obstacle::none) reportAccountNotProven(connectionId, obstacle);
}

void VLBindingBrowserServer::reportAccountNotProven(uint64_t connectionId, sync::Signing_Identity::Obstacle why) {
  PropertyMap payload;
  payload.emplace("connectionId", connectionId);
  payload.emplace("reason", std::string(signing_obstacle_name(static_cast<uint32_t>(why))));
  m_core->GetEvents().dispatchEvent(kAccountNotProvenEvent, payload);
}

bool VLBindingBrowserServer::hasPendingConnection(uint64_t connectionId) const {
  std::lock_guard lock(m_lock);
  return m_attempts.count(connectionId) != 0;
}

bool VLBindingBrowserServer::hasAddressesLeft(uint64_t connectionId) const {
  std::lock_guard lock(m_lock);
  const auto it = m_attempts.find(connectionId);
  return it != m_attempts.end() && !it->second.lookingUp && !it->second.connection.resolvedAddresses.empty();
}

void VLBindingBrowserServer::removePendingConnection(uint64_t connectionId) {
  std::lock_guard lock(m_lock);
  m_attempts.erase(connectionId);
}

std::unordered_map<uint64_t, VLBindingBrowserServer::PendingConnection> VLBindingBrowserServer::pendingConnections()
    const {
  std::lock_guard lock(m_lock);
  std::unordered_map<uint64_t, PendingConnection> out;
  for (const auto& [id, attempt] : m_attempts) out.emplace(id, attempt.connection);
  return out;
}

// ---- handlers, disconnect and status ----

void VLBindingBrowserServer::stopConnection(uint64_t connectionId, std::string quitMessage, Callback<uint32_t> done) {
  ApiReturnCodeManager& codes = m_core->getReturnCodeManager();
  const std::string key = "stopConnection" + std::to_string(connectionId);
  if (codes.contains(key)) {
    // The first stop is under way and will be answered when the connection is gone; asking the library again
    // could only answer that first call with an error while the disconnect goes on.
    done(kErrorNotPossible);
    return;
  }
  codes.add(answerError(done), key);

  bool cancelledLookup = false;
  {
    std::lock_guard lock(m_lock);
    const auto it = m_attempts.find(connectionId);
    if (it != m_attempts.end()) {
      // Addresses not tried yet are not tried after a stop, and a lookup under way connects nothing (its
      // generation is no longer the attempt's). The entry stays until the status report has seen it.
      cancelledLookup = it->second.lookingUp;
      it->second.lookingUp = false;
      it->second.generation = ++m_nextGeneration;
      it->second.connection.resolvedAddresses.clear();
    }
  }
  if (cancelledLookup) {
    // Nothing reached the library yet: the stop is the end of this connection, reported as status 0, error 0.
    m_core->onConnectStatusChanged(connectionId, 0, 0, false);
    return;
  }
  const uint32_t error = vl3client_stopConnection(connectionId, quitMessage.c_str());
  if (error != 0) codes.complete(key, error, std::string(), PropertyMap());
}

void VLBindingBrowserServer::getClientId(uint64_t connectionId, Callback<uint32_t, uint32_t> done) {
  uint16_t id = 0;
  const uint32_t error = vl3client_getOwnClientID(connectionId, &id);
  done(error, error == 0 ? id : 0);
}

void VLBindingBrowserServer::spawnNewServerConnectionHandler(Callback<uint32_t, uint64_t> done) {
  uint64_t id = 0;
  const uint32_t error = vl3client_createServerConnectionHandler(0, &id);
  done(error, error == 0 ? id : 0);
}

void VLBindingBrowserServer::destroyServerConnectionHandler(uint64_t connectionId, Callback<uint32_t> done) {
  const uint32_t error = vl3client_destroyServerConnectionHandler(connectionId);
  if (error == 0) {
    removePendingConnection(connectionId);
    // Requests that waited on the handler cannot be answered by its server any more.
    m_core->getReturnCodeManager().completeOwner(connectionId, kErrorInvalidHandler, std::string(), PropertyMap());
    const std::string stopKey = "stopConnection" + std::to_string(connectionId);
    m_core->getReturnCodeManager().complete(stopKey, kErrorInvalidHandler, std::string(), PropertyMap());
  }
  done(error);
}

void VLBindingBrowserServer::getConnectionStatus(uint64_t connectionId, Callback<uint32_t> done) {
  int32_t status = 0;
  if (vl3client_getConnectionStatus(connectionId, &status) != 0) status = 0;
  done(static_cast<uint32_t>(status));
}

void VLBindingBrowserServer::getServerLicenseType(uint64_t, Callback<uint32_t, uint32_t> done) { done(2, 0); }

// ---- addresses ----

void VLBindingBrowserServer::parseServerAddress(std::string address, Callback<int32_t, std::string, uint16_t> done) {
  const auto parsed = vldns::VLDNS::parseAddress(address);
  done(static_cast<int32_t>(parsed.type), parsed.host, parsed.port);
}

void VLBindingBrowserServer::lookupServerAddress(std::string address, Callback<std::vector<PropertyMap>> done) {
  vldns::VLDNS* names = resolver();
  if (!names) {
    done(std::vector<PropertyMap>());
    return;
  }
  names->lookup(address, [done](std::vector<vldns::VLDNSHostTuple> hosts, std::string, uint32_t error, bool) {
    std::vector<PropertyMap> out;
    if (error == 0) {
      for (const auto& host : hosts) {
        PropertyMap entry;
        entry.emplace("address", host.host);
        entry.emplace("port", static_cast<int32_t>(host.port));
        out.push_back(std::move(entry));
      }
    }
    done(out);
  });
}

}  // namespace com::velmora::client::ui
