#include "voice_bridge/connection.h"

#include <atomic>
#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#include "api/transfer_limits.h"
#include "voice_bridge/bridge_log.h"
#include "shell/main_context.h"
#include "shell/settings_database.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"
#include "voice_bridge/channel_password_vault.h"
#include "voice_bridge/json_property_map.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui {
namespace {

using json = nlohmann::json;

constexpr size_t kServerUniqueIdentifier = 0;
constexpr size_t kChannelFlagPassword = 12;
constexpr std::chrono::milliseconds kKeyWait{2000};

std::atomic<SettingsDatabase*> g_settings_override{nullptr};

SettingsDatabase* settingsDatabase() {
  if (SettingsDatabase* db = g_settings_override.load()) return db;
  MainContext* context = MainContext::Get();
  return context ? &context->GetSettingsDatabase() : nullptr;
}

// The channel passwords a server's stored record holds, as stored (plain or protected), by channel; nothing when
// it holds one that is no text (a record of another shape: none of it is taken).
std::optional<std::vector<std::pair<uint64_t, std::string>>> savedPasswords(const std::string& text) {
  std::vector<std::pair<uint64_t, std::string>> saved;
  const json record = json::parse(text, nullptr, false);
  if (!record.is_object()) return saved;
  const auto channels = record.find("channels");
  if (channels == record.end() || !channels->is_object()) return saved;
  for (const auto& [name, entry] : channels->items()) {
    if (!entry.is_object()) continue;
    const auto password = entry.find("password");
    if (password == entry.end()) continue;
    const auto [channelId, numeric] = video::parse_unsigned(name);
    if (!numeric) continue;
    if (!password->is_string()) return std::nullopt;
    saved.emplace_back(channelId, password->get_ref<const std::string&>());
  }
  return saved;
}

template <class... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
  if (auto log = clientlib::bridgeLogger()) log->warn(format, std::forward<Args>(args)...);
}

// A speed limit of the blob: a number as unsigned 64 bits (a double truncated), a missing member 0; nothing
// for any other value.
std::optional<uint64_t> speedLimit(const json& blob, const char* name) {
  const auto it = blob.find(name);
  if (it == blob.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer()) return static_cast<uint64_t>(it->get<int64_t>());
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (!(d >= 0.0) || d >= 18446744073709551616.0) return 0;
    return static_cast<uint64_t>(d);
  }
  return std::nullopt;
}

PropertyMap databaseClientMap(const DatabaseClientEntry& e, bool search) {
  PropertyMap m;
  m["id"] = e.id;
  m["uid"] = e.uid;
  m["lastNickname"] = e.lastNickname;
  m["lastConnected"] = e.lastConnected;
  m["totalConnections"] = e.totalConnections;
  m["ip"] = e.ip;
  if (!search) {
    m["created"] = e.created;
    m["description"] = e.description;
  }
  return m;
}

}  // namespace

Connection::Connection(uint64_t connection_id)
    : connectionId(connection_id),
      filetransferManager(new FiletransferManager(connection_id)),
      whisperReceiveManager(connection_id),
      passwords(std::make_shared<Passwords>()) {
  passwords->cached.max_load_factor(1.0f);
  whisperReceiveManager.setReceiveMode(2);
}

Connection::~Connection() {
  try {
    saveCachedPasswords();
  } catch (const std::exception& e) {
    if (auto log = clientlib::bridgeLogger()) log->error("Channel passwords were not saved: {}", e.what());
  }
  if (filetransferManager) filetransferManager->cancelAll();
}

void Connection::useSettingsDatabase(SettingsDatabase* database) { g_settings_override = database; }

std::optional<std::vector<Protected_Password>> Connection::storedProtectedPasswords() {
  SettingsDatabase* settings = settingsDatabase();
  if (!settings) return std::nullopt;
  return storedProtectedPasswords(*settings);
}

std::vector<Protected_Password> Connection::storedProtectedPasswords(SettingsDatabase& settings) {
  std::vector<Protected_Password> found;
  for (const auto& [serverId, value] : settings.GetAllValues(kPasswordStore)) {
    const auto* text = std::get_if<std::string>(&value);
    if (!text) continue;
    for (auto& [channelId, stored] : savedPasswords(*text).value_or(std::vector<std::pair<uint64_t, std::string>>{})) {
      if (ChannelPasswordVault::isProtectedForm(stored)) found.push_back({serverId, channelId, std::move(stored)});
    }
  }
  return found;
}

bool Connection::rewriteProtectedPasswords(const std::vector<Protected_Password>& changed) {
  SettingsDatabase* settings = settingsDatabase();
  return settings && rewriteProtectedPasswords(*settings, changed);
}

bool Connection::rewriteProtectedPasswords(SettingsDatabase& settings, const std::vector<Protected_Password>& changed) {
  std::map<std::string, std::vector<const Protected_Password*>> byServer;
  for (const Protected_Password& p : changed) byServer[p.serverId].push_back(&p);
  bool written = true;
  for (const auto& [serverId, passwords] : byServer) {
    const auto text = settings.TryGetValue(kPasswordStore, serverId);
    if (!text) continue;
    // The record comes from the settings file, which may have been copied from elsewhere: bounded like any other text.
    json record;
    if (clientlib::parseBoundedJson(*text, record) != clientlib::Json_Parse::Ok) continue;
    if (!record.is_object() || !record.contains("channels") || !record["channels"].is_object()) continue;
    for (auto& [name, entry] : record["channels"].items()) {
      const auto [channelId, numeric] = video::parse_unsigned(name);
      if (!numeric || !entry.is_object()) continue;
      for (const Protected_Password* p : passwords) {
        if (p->channelId != channelId) continue;
        if (p->stored.empty())
          entry.erase("password");
        else
          entry["password"] = p->stored;
      }
    }
    written = settings.SetValueTx(kPasswordStore, serverId, record.dump(-1, ' ', false, json::error_handler_t::replace)) &&
              written;
  }
  return written;
}

std::string Connection::recordWithPasswords(const std::optional<std::string>& text, const ChannelPasswordVault::Key& key,
                                            const std::string& serverId,
                                            const std::unordered_map<uint64_t, std::string>& passwords) {
  // What parsed of the record stays; what does not fit its shape is replaced by a fresh object.
  json record = text ? json::parse(*text, nullptr, false) : json(nullptr);
  if (!record.is_object()) record = json::object();
  auto channels = record.find("channels");
  if (channels == record.end() || !channels->is_object()) {
    record["channels"] = json::object();
  } else {
    for (auto& [name, entry] : channels->items()) {
      if (entry.is_object()) entry.erase("password");
    }
  }
  json& channelObjects = record["channels"];
  for (const auto& [channelId, password] : passwords) {
    json& entry = channelObjects[std::to_string(channelId)];
    if (!entry.is_object()) entry = json::object();
    entry["password"] = ChannelPasswordVault::protect(key, serverId, channelId, password);
  }
  return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool Connection::isInitDone() const {
  std::lock_guard lock(recordMutex);
  return initDone;
}
void Connection::setActiveUiTransfers(uint64_t count) {
  std::lock_guard lock(recordMutex);
  activeUiTransfers = count;
}
uint64_t Connection::getActiveUiTransfers() const {
  std::lock_guard lock(recordMutex);
  return activeUiTransfers;
}
void Connection::setMutedOnLock(bool muted) {
  std::lock_guard lock(recordMutex);
  mutedOnLock = muted;
}
bool Connection::isMutedOnLock() const {
  std::lock_guard lock(recordMutex);
  return mutedOnLock;
}
std::string Connection::getServerUniqueId() const {
  std::lock_guard lock(recordMutex);
  return serverUniqueId;
}

void Connection::addCreatedChannelId(uint64_t channelId) {
  std::lock_guard lock(recordMutex);
  createdChannelIds.push_back(channelId);
}

std::optional<uint64_t> Connection::takeCreatedChannelId() {
  std::lock_guard lock(recordMutex);
  if (createdChannelIds.empty()) return std::nullopt;
  const uint64_t id = createdChannelIds.front();
  createdChannelIds.pop_front();
  return id;
}

void Connection::addPrivilegeKey(const std::string& key, int32_t type, uint64_t groupId, uint64_t channelId,
                                 uint64_t created, const std::string& description) {
  std::lock_guard lock(recordMutex);
  if (!privilegeKeysCap.admit({key, description})) return;
  privilegeKeys.push_back({key, type, groupId, channelId, created, description});
}

std::vector<PropertyMap> Connection::takePrivilegeKeyList() {
  std::vector<PrivilegeKeyEntry> taken;
  {
    std::lock_guard lock(recordMutex);
    taken.swap(privilegeKeys);
    privilegeKeysCap.reset();
  }
  std::vector<PropertyMap> out;
  out.reserve(taken.size());
  for (const auto& e : taken) {
    PropertyMap m;
    m["key"] = e.key;
    m["type"] = e.type;
    m["groupId"] = std::to_string(e.groupId);
    m["channelId"] = std::to_string(e.channelId);
    m["created"] = e.created;
    m["description"] = e.description;
    out.push_back(std::move(m));
  }
  return out;
}

void Connection::addIntegration(int32_t type, std::string_view, std::string_view info) {
  std::lock_guard lock(recordMutex);
  if (integrationsFinished) {
    integrations.clear();
    integrationsCap.reset();
    integrationsFinished = false;
  }
  if (!integrationsCap.admit({info})) return;
  integrations.push_back({type, std::string(info)});
}

void Connection::finishIntegrationList() {
  std::lock_guard lock(recordMutex);
  integrationsFinished = true;
}

std::vector<PropertyMap> Connection::buildIntegrationList() const {
  std::lock_guard lock(recordMutex);
  std::vector<PropertyMap> out;
  out.reserve(integrations.size());
  for (const auto& e : integrations) {
    std::vector<int32_t> bytes;
    bytes.reserve(e.info.size());
    for (char c : e.info) bytes.push_back(static_cast<int8_t>(c));
    PropertyMap m;
    m["type"] = e.type;
    m["info"] = std::move(bytes);
    out.push_back(std::move(m));
  }
  return out;
}

void Connection::addBan(const BanEntry& ban) {
  std::lock_guard lock(recordMutex);
  if (!bansCap.admit({ban.ip, ban.name, ban.uid, ban.myvlId, ban.creatorName, ban.creatorUid, ban.reason,
                      ban.lastNickname})) {
    return;
  }
  bans.push_back(ban);
}

std::pair<std::vector<PropertyMap>, bool> Connection::takeBanList() {
  std::vector<BanEntry> taken;
  bool cut = false;
  {
    std::lock_guard lock(recordMutex);
    taken.swap(bans);
    cut = bansCap.cut();
    bansCap.reset();
  }
  std::vector<PropertyMap> out;
  out.reserve(taken.size());
  for (const auto& e : taken) {
    PropertyMap m;
    m["id"] = e.id;
    m["ip"] = e.ip;
    m["name"] = e.name;
    m["uid"] = e.uid;
    m["myvlId"] = e.myvlId;
    m["created"] = e.created;
    m["duration"] = e.duration;
    m["creatorName"] = e.creatorName;
    m["creatorUid"] = e.creatorUid;
    m["reason"] = e.reason;
    m["enforcedCount"] = e.enforcedCount;
    m["lastNickname"] = e.lastNickname;
    out.push_back(std::move(m));
  }
  return {std::move(out), cut};
}

void Connection::clearBans() {
  std::lock_guard lock(recordMutex);
  bans.clear();
  bansCap.reset();
}

void Connection::addDatabaseClient(uint64_t id, const std::string& uid, const std::string& nickname, uint64_t created,
                                   uint64_t lastConnected, uint64_t totalConnections, const std::string& description,
                                   const std::string& ip) {
  std::lock_guard lock(recordMutex);
  if (!databaseClientsCap.admit({uid, nickname, description, ip})) return;
  databaseClients.push_back({id, uid, nickname, created, lastConnected, totalConnections, description, ip});
}

void Connection::setDatabaseClientsTotal(uint64_t total) {
  std::lock_guard lock(recordMutex);
  databaseClientsTotal = total;
}

std::pair<uint64_t, std::vector<PropertyMap>> Connection::buildDatabaseClientList() const {
  std::lock_guard lock(recordMutex);
  std::vector<PropertyMap> out;
  out.reserve(databaseClients.size());
  for (const auto& e : databaseClients) out.push_back(databaseClientMap(e, false));
  return {databaseClientsTotal, std::move(out)};
}

void Connection::clearDatabaseClients() {
  std::lock_guard lock(recordMutex);
  databaseClients.clear();
  databaseClientsCap.reset();
}

bool Connection::databaseClientsCut() const {
  std::lock_guard lock(recordMutex);
  return databaseClientsCap.cut();
}

void Connection::addDatabaseSearchResult(uint64_t id, const std::string& uid, const std::string& nickname,
                                         uint64_t lastConnected, uint64_t totalConnections, const std::string& ip) {
  std::lock_guard lock(recordMutex);
  if (!databaseSearchResultsCap.admit({uid, nickname, ip})) return;
  databaseSearchResults.push_back({id, uid, nickname, 0, lastConnected, totalConnections, {}, ip});
}

std::vector<PropertyMap> Connection::buildDatabaseSearchResultList() const {
  std::lock_guard lock(recordMutex);
  std::vector<PropertyMap> out;
  out.reserve(databaseSearchResults.size());
  for (const auto& e : databaseSearchResults) out.push_back(databaseClientMap(e, true));
  return out;
}

void Connection::clearDatabaseSearchResults() {
  std::lock_guard lock(recordMutex);
  databaseSearchResults.clear();
  databaseSearchResultsCap.reset();
}

bool Connection::databaseSearchResultsCut() const {
  std::lock_guard lock(recordMutex);
  return databaseSearchResultsCap.cut();
}

void Connection::addSubscribedChannel(uint64_t channelId) {
  std::lock_guard lock(recordMutex);
  subscribedChannels.push_back(channelId);
}

void Connection::addSubscriptionMovedClient(uint16_t clientId) {
  std::lock_guard lock(recordMutex);
  subscriptionMovedClients.push_back(clientId);
}

Connection::SubscribeResult Connection::takeSubscribeResult() {
  std::lock_guard lock(recordMutex);
  return {std::exchange(subscribedChannels, {}), std::exchange(subscriptionMovedClients, {})};
}

void Connection::addUnsubscribedChannel(uint64_t channelId) {
  std::lock_guard lock(recordMutex);
  unsubscribedChannels.push_back(channelId);
}

std::vector<uint64_t> Connection::takeUnsubscribedChannels() {
  std::lock_guard lock(recordMutex);
  return std::exchange(unsubscribedChannels, {});
}

void Connection::addTemporaryPassword(const std::string& nickname, const std::string& uid, uint64_t channelId,
                                      const std::string& description, const std::string& password,
                                      const std::string& channelPassword, uint64_t start, uint64_t end) {
  PropertyMap m;
  m["creator_nickname"] = nickname;
  m["creator_uid"] = uid;
  m["channel_id"] = std::to_string(channelId);
  m["description"] = description;
  m["password"] = password;
  m["channel_pw"] = channelPassword;
  m["start"] = start;
  m["end"] = end;
  std::lock_guard lock(recordMutex);
  if (!temporaryPasswordsCap.admit({nickname, uid, description, password, channelPassword})) return;
  temporaryPasswords.push_back(std::move(m));
}

std::vector<PropertyMap> Connection::getTemporaryPasswordList() const {
  std::lock_guard lock(recordMutex);
  return temporaryPasswords;
}

void Connection::clearTemporaryPasswords() {
  std::lock_guard lock(recordMutex);
  temporaryPasswords.clear();
  temporaryPasswordsCap.reset();
}

bool Connection::temporaryPasswordsCut() const {
  std::lock_guard lock(recordMutex);
  return temporaryPasswordsCap.cut();
}

std::optional<std::string> Connection::getCachedPassword(uint64_t channelId) const {
  const auto [code, flag] = clientlib::queryChannelText(connectionId, channelId, kChannelFlagPassword);
  if (code != 0 || flag != "1") return std::nullopt;
  std::lock_guard lock(passwords->mutex);
  const auto it = passwords->cached.find(channelId);
  return it == passwords->cached.end() ? std::string() : it->second;
}

void Connection::setCachedPassword(uint64_t channelId, const std::string& password) {
  if (password.empty()) return;
  bool save = false;
  {
    std::lock_guard lock(passwords->mutex);
    if (passwords->loading > 0) passwords->changedWhileLoading.insert(channelId);
    auto [it, added] = passwords->cached.try_emplace(channelId, password);
    if (!added && it->second == password) return;   // each join with it sets it again
    it->second = password;
    passwords->changed = true;
    save = passwords->established;
  }
  if (save) saveCachedPasswords();
}

void Connection::removeCachedPassword(uint64_t channelId) {
  bool save = false;
  {
    std::lock_guard lock(passwords->mutex);
    if (passwords->loading > 0) passwords->changedWhileLoading.insert(channelId);
    if (passwords->cached.erase(channelId) == 0) return;
    passwords->changed = true;
    save = passwords->established;
  }
  if (save) saveCachedPasswords();
}

void Connection::onEstablished() {
  bool save = false;
  {
    std::lock_guard lock(passwords->mutex);
    passwords->established = true;
    save = passwords->changed;
  }
  if (save) saveCachedPasswords();
}

void Connection::onConnected(bool value) {
  SettingsDatabase* settings = settingsDatabase();
  if (settings) applySpeedLimits(*settings);
  const auto [code, serverId] = clientlib::queryServerText(connectionId, kServerUniqueIdentifier);
  if (code == 0) {
    {
      std::lock_guard lock(recordMutex);
      serverUniqueId = serverId;
    }
    if (settings) loadCachedPasswords(*settings, serverId);
  }
  std::lock_guard lock(recordMutex);
  initDone = value;
}

void Connection::applySpeedLimits(SettingsDatabase& settings) {
  const auto text = settings.TryGetValue("json_blobs", "filetransfer");
  if (!text) return;
  uint64_t upload = 0;
  uint64_t download = 0;
  const json blob = json::parse(*text, nullptr, false);
  if (blob.is_object()) {
    if (auto up = speedLimit(blob, "upload_speed")) {
      upload = *up;
      download = speedLimit(blob, "download_speed").value_or(0);
    }
  }
  filetransferManager->setSpeedLimits(upload, download);
  applyHttpsTransferLimits(upload, download);
}

void Connection::loadCachedPasswords(SettingsDatabase& settings, const std::string& serverId) {
  const auto text = settings.TryGetValue(kPasswordStore, serverId);
  if (!text) return;
  const std::optional<std::vector<std::pair<uint64_t, std::string>>> saved = savedPasswords(*text);
  if (!saved) {
    warn("Channel passwords of this server: the record holds a password that is no text; none is loaded");
    return;
  }
  std::unordered_map<uint64_t, std::string> plain;
  std::vector<std::pair<uint64_t, std::string>> sealed;
  for (const auto& [channelId, stored] : *saved) {
    if (ChannelPasswordVault::isProtectedForm(stored)) {
      sealed.emplace_back(channelId, stored);
    } else {
      plain.emplace(channelId, stored);
    }
  }
  {
    std::lock_guard lock(passwords->mutex);
    // Plain passwords are written back protected at the next save.
    if (!plain.empty()) passwords->changed = true;
    for (auto& [channelId, password] : plain) passwords->cached.emplace(channelId, std::move(password));
    if (sealed.empty()) return;
    ++passwords->loading;
  }
  getChannelPasswordVault()->withKey(
      [state = passwords, serverId, sealed = std::move(sealed)](const std::optional<ChannelPasswordVault::Key>& key) {
        std::unordered_map<uint64_t, std::string> opened;
        for (const auto& [channelId, stored] : sealed) {
          if (!key) break;
          if (auto clear = ChannelPasswordVault::unprotect(*key, serverId, channelId, stored)) {
            opened.emplace(channelId, std::move(*clear));
          } else {
            warn("Channel passwords of this server: the saved password of channel {} does not authenticate; it is "
                 "dropped",
                 channelId);
          }
        }
        std::lock_guard lock(state->mutex);
        if (!key) state->storedUnread = true;
        for (auto& [channelId, password] : opened) {
          if (!state->changedWhileLoading.count(channelId)) state->cached.emplace(channelId, std::move(password));
        }
        if (--state->loading == 0) state->changedWhileLoading.clear();
      },
      kKeyWait);
}

void Connection::saveCachedPasswords() {
  const std::string serverId = getServerUniqueId();
  if (serverId.empty()) return;
  SettingsDatabase* settings = settingsDatabase();
  if (!settings) return;
  {
    // One save at a time is queued; it takes what is cached when it runs.
    std::lock_guard lock(passwords->mutex);
    if (!passwords->changed || passwords->savePending) return;
    passwords->savePending = true;
  }
  // After any load of this record (the vault's worker runs its tasks in order), with the key.
  getChannelPasswordVault()->withKey(
      [state = passwords, serverId, settings, id = connectionId](const std::optional<ChannelPasswordVault::Key>& key) {
        std::unordered_map<uint64_t, std::string> cached;
        {
          std::lock_guard lock(state->mutex);
          state->savePending = false;
          if (state->storedUnread || !state->changed) return;
          state->changed = false;
          cached = state->cached;
        }
        const auto text = settings->TryGetValue(kPasswordStore, serverId);
        if (!text && cached.empty()) return;
        // Without the key nothing can be written protected: the record stays as it is and the passwords entered
        // in this session are forgotten.
        if (!key) return;

        const std::string written = recordWithPasswords(text, *key, serverId, cached);
        if (!settings->SetValueTx(kPasswordStore, serverId, written)) {
          if (auto log = clientlib::bridgeLogger()) log->error("Channel passwords of connection {} were not saved", id);
          std::lock_guard lock(state->mutex);
          state->changed = true;   // the record's end tries again
        }
      },
      kKeyWait);
}

}  // namespace com::velmora::client::ui
