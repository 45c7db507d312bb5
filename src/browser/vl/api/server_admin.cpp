// Server administration: privilege keys, bans, the client database, temporary passwords, transfer limits, the
// well-known document and the page's transfer count. Keys and passwords pass through here but are never logged.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "api/connection_lookup.h"
#include "api/return_code_request.h"
#include "api/server_domain.h"
#include "api/transfer_limits.h"
#include "binding/vl_binding_browser.h"
#include "decentral/well_known_cache.h"
#include "shell/app_log.h"
#include "shell/main_context.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"
#include "voice_bridge/capabilities.h"
#include "voice_bridge/filetransfer_manager.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui {
namespace {

constexpr uint32_t kOkNoUpdate = 3;
constexpr uint32_t kDatabaseEmptyResult = 1281;
// The library sends list lengths as 16-bit values: a larger count asks for the most it can say.
constexpr uint32_t kLargestCount = 0xFFFF;
constexpr uint64_t kSmallestLimit = 5760;
constexpr char kTransferLimits[] = "filetransfer";
constexpr size_t kServerAdministrativeDomain = 92;

const char* absentWhenEmpty(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

uint64_t raiseLimit(uint64_t value) { return value > 0 && value < kSmallestLimit ? kSmallestLimit : value; }

// The stored limits' object (an empty one for a missing, broken or non-object text).
nlohmann::json storedLimits(VLBindingBrowser& core) {
  const auto text = static_cast<BindingJsonBlobs&>(core).readJsonBlob("json_blobs", kTransferLimits);
  if (!text) return nlohmann::json::object();
  auto value = nlohmann::json::parse(*text, nullptr, false);
  return value.is_object() ? value : nlohmann::json::object();
}

std::optional<uint64_t> limitMember(const nlohmann::json& limits, const char* key) {
  const auto it = limits.find(key);
  if (it == limits.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

}  // namespace

// ---- privilege keys ----

void VLBindingBrowserServer::requestPrivilegeKeys(uint64_t connectionId,
                                                  Callback<uint32_t, std::vector<PropertyMap>> done) {
  const std::string code = "privilege_keys:" + std::to_string(connectionId);
  VLBindingBrowser* core = m_core;
  // Joined requests wait on the first one's answer; that answer takes the keys once and gives each the list.
  auto waiting = std::make_shared<std::vector<Callback<uint32_t, std::vector<PropertyMap>>>>();
  {
    std::lock_guard lock(m_lock);
    auto& shared = m_keyWaiters[connectionId];
    if (shared) {
      shared->push_back(std::move(done));
      if (auto log = apiLogger()) log->debug("Not requesting privilege keys, as they're already being requested.");
      return;
    }
    waiting->push_back(std::move(done));
    shared = waiting;
  }
  joinOrSendWithReturnCode(
      core->getReturnCodeManager(), connectionId, code,
      [this, core, connectionId, waiting](uint32_t error, const std::string&, const PropertyMap&) {
        {
          std::lock_guard lock(m_lock);
          m_keyWaiters.erase(connectionId);
        }
        std::vector<PropertyMap> keys;
        if (error == 0 &&
            !withConnection(core->GetConnectionStore(), "requestPrivilegeKeys", connectionId,
                            [&](Connection& record) { keys = record.takePrivilegeKeyList(); })) {
          error = kErrorNotConnected;
        }
        for (const auto& callback : *waiting) callback(error, keys);
      },
      [&](const char* returnCode) { return vl3client_tokenList(connectionId, returnCode); });
}

void VLBindingBrowserServer::usePrivilegeKey(uint64_t connectionId, std::string key, Callback<uint32_t> done) {
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)),
                     [&](const char* code) { return vl3client_tokenUse(connectionId, key.c_str(), code); });
}

void VLBindingBrowserServer::deletePrivilegeKey(uint64_t connectionId, std::string key, Callback<uint32_t> done) {
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)),
                     [&](const char* code) { return vl3client_tokenDelete(connectionId, key.c_str(), code); });
}

void VLBindingBrowserServer::createPrivilegeKey(uint64_t connectionId, int32_t type, std::string groupId,
                                                std::string channelId, std::string description,
                                                Callback<uint32_t> done) {
  const auto parsedGroup = video::parse_unsigned(groupId);
  const uint64_t group = parsedGroup.first;
  const bool groupWhole = parsedGroup.second;
  if (!groupWhole) {
    done(kErrorInvalidParameter);
    return;
  }
  const auto parsedChannel = video::parse_unsigned(channelId);
  const uint64_t channel = parsedChannel.first;
  const bool channelWhole = parsedChannel.second;
  if (!channelWhole && !channelId.empty()) {
    done(kErrorInvalidChannelId);
    return;
  }
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)), [&](const char* code) {
    return vl3client_tokenAdd(connectionId, type, group, channelWhole ? channel : 0, description.c_str(), code);
  });
}

// ---- bans ----

void VLBindingBrowserServer::getBanList(uint64_t connectionId, uint32_t start, uint32_t count, Callback<uint32_t> done) {
  withConnection(m_core->GetConnectionStore(), "getBanList", connectionId, [](Connection& record) { record.clearBans(); });
  const int32_t duration = static_cast<int32_t>(std::min(count, kLargestCount));
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)),
                     [&](const char* code) { return vl3client_banList(connectionId, start, duration, code); });
}

void VLBindingBrowserServer::addBan(uint64_t connectionId, std::string ip, std::string name, std::string uid,
                                    std::string accountId, std::string time, std::string reason,
                                    Callback<uint32_t> done) {
  const auto parsedSeconds = video::parse_unsigned(time);
  const uint64_t seconds = parsedSeconds.first;
  const bool whole = parsedSeconds.second;
  if (!whole) {
    done(kErrorConvert);
    return;
  }
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)), [&](const char* code) {
    return vl3client_banAdd(connectionId, absentWhenEmpty(ip), absentWhenEmpty(name), absentWhenEmpty(uid),
                            absentWhenEmpty(accountId), seconds, absentWhenEmpty(reason), code);
  });
}

void VLBindingBrowserServer::delBan(uint64_t connectionId, uint64_t banId, Callback<uint32_t> done) {
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)),
                     [&](const char* code) { return vl3client_banDel(connectionId, banId, code); });
}

void VLBindingBrowserServer::deleteAllBans(uint64_t connectionId, Callback<uint32_t> done) {
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)),
                     [&](const char* code) { return vl3client_banDelAll(connectionId, code); });
}

// ---- client database ----

void VLBindingBrowserServer::getAllClients(uint64_t connectionId, std::string start, uint16_t count,
                                           Callback<uint32_t, PropertyMap> done) {
  const auto parsedFrom = video::parse_unsigned(start);
  const uint64_t from = parsedFrom.first;
  const bool whole = parsedFrom.second;
  if (!whole) {
    done(kErrorInvalidParameter, PropertyMap());
    return;
  }
  ConnectionTable& table = m_core->GetConnectionStore();
  withConnection(table, "getAllClients", connectionId, [](Connection& record) { record.clearDatabaseClients(); });
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId,
      [&table, connectionId, done](uint32_t error, const std::string&, const PropertyMap&) {
        PropertyMap result;
        if (error == 0 && !withConnection(table, "requestClientDbList", connectionId, [&](Connection& record) {
              auto [total, clients] = record.buildDatabaseClientList();
              result.emplace("totalClients", total);
              result.emplace("clients", std::move(clients));
              result.emplace("truncated", record.databaseClientsCut());
            })) {
          error = kErrorNotConnected;
        }
        if (error != 0) result = PropertyMap();
        done(error, result);  // (a conditional expression here would copy every row)
      },
      [&](const char* code) { return vl3client_clientDbList(connectionId, from, count, code); });
}

void VLBindingBrowserServer::findClientsInDb(uint64_t connectionId, std::string pattern, bool byUid,
                                             Callback<uint32_t, PropertyMap> done) {
  if (pattern.empty()) pattern = "%";
  if (pattern.front() != '%') pattern.insert(pattern.begin(), '%');
  if (pattern.back() != '%') pattern.push_back('%');
  ConnectionTable& table = m_core->GetConnectionStore();
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId,
      [&table, connectionId, done](uint32_t error, const std::string&, const PropertyMap&) {
        PropertyMap result;
        if (error == 0 && !withConnection(table, "searchClientDb", connectionId, [&](Connection& record) {
              result.emplace("result", record.buildDatabaseSearchResultList());
              result.emplace("truncated", record.databaseSearchResultsCut());
              record.clearDatabaseSearchResults();
            })) {
          error = kErrorNotConnected;
        }
        if (error != 0) result = PropertyMap();
        done(error, result);  // (a conditional expression here would copy every row)
      },
      [&](const char* code) { return vl3client_clientDbFind(connectionId, pattern.c_str(), byUid ? 1 : 0, code); });
}

void VLBindingBrowserServer::deleteClient(uint64_t connectionId, std::string databaseId, Callback<uint32_t> done) {
  const auto parsedId = video::parse_unsigned(databaseId);
  const uint64_t id = parsedId.first;
  const bool whole = parsedId.second;
  if (!whole) {
    done(kErrorInvalidParameter);
    return;
  }
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)),
                     [&](const char* code) { return vl3client_clientDbDelete(connectionId, id, code); });
}

// ---- temporary passwords ----

void VLBindingBrowserServer::requestTemporaryPasswords(uint64_t connectionId, Callback<uint32_t, PropertyMap> done) {
  ConnectionTable& table = m_core->GetConnectionStore();
  withConnection(table, "requestTemporaryPasswords", connectionId,
                 [](Connection& record) { record.clearTemporaryPasswords(); });
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId,
      [&table, connectionId, done](uint32_t error, const std::string&, const PropertyMap&) {
        PropertyMap result;
        if (error == 0 && !withConnection(table, "requestTemporaryPasswords", connectionId, [&](Connection& record) {
              result.emplace("passwords", record.getTemporaryPasswordList());
              result.emplace("truncated", record.temporaryPasswordsCut());
            })) {
          error = kErrorNotConnected;
        }
        if (error != 0) result = PropertyMap();
        done(error, result);  // (a conditional expression here would copy every row)
      },
      [&](const char* code) { return vl3client_serverTempPasswordList(connectionId, code); });
}

void VLBindingBrowserServer::getTemporaryPasswordList(uint64_t connectionId, Callback<uint32_t, PropertyMap> done) {
  std::vector<PropertyMap> list;
  if (!withConnection(m_core->GetConnectionStore(), "getTemporaryPasswordList", connectionId,
                      [&](Connection& record) { list = record.getTemporaryPasswordList(); })) {
    done(kErrorNotConnected, PropertyMap());
    return;
  }
  const uint32_t error = list.empty() ? kDatabaseEmptyResult : 0;
  PropertyMap result;
  result.emplace("passwords", std::move(list));
  done(error, result);
}

void VLBindingBrowserServer::addTemporaryPassword(uint64_t connectionId, std::string password, uint64_t duration,
                                                  std::string channelId, std::string channelPassword,
                                                  std::string description, Callback<uint32_t> done) {
  const auto parsedChannel = video::parse_unsigned(channelId);
  const uint64_t channel = parsedChannel.first;
  const bool whole = parsedChannel.second;
  if (!whole && !channelId.empty()) {
    done(kErrorConvert);
    return;
  }
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)), [&](const char* code) {
    return vl3client_serverTempPasswordAdd(connectionId, password.c_str(), description.c_str(), duration,
                                           whole ? channel : 0, channelPassword.c_str(), code);
  });
}

void VLBindingBrowserServer::delTemporaryPassword(uint64_t connectionId, std::string password, Callback<uint32_t> done) {
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)),
      [&](const char* code) { return vl3client_serverTempPasswordDel(connectionId, password.c_str(), code); });
}

// ---- transfers ----

void VLBindingBrowserServer::setTransferLimit(std::string upload, std::string download, Callback<uint32_t> done) {
  const auto parsedDownloadValue = video::parse_unsigned(download);
  const uint64_t downloadValue = parsedDownloadValue.first;
  const bool downloadWhole = parsedDownloadValue.second;
  const auto parsedUploadValue = video::parse_unsigned(upload);
  const uint64_t uploadValue = parsedUploadValue.first;
  const bool uploadWhole = parsedUploadValue.second;
  if (!downloadWhole || !uploadWhole) {
    done(kErrorConvert);
    return;
  }
  const uint64_t up = raiseLimit(uploadValue);
  const uint64_t down = raiseLimit(downloadValue);
  nlohmann::json limits = storedLimits(*m_core);
  if (limitMember(limits, "download_speed") == down && limitMember(limits, "upload_speed") == up) {
    done(kOkNoUpdate);
    return;
  }
  limits["download_speed"] = down;
  limits["upload_speed"] = up;
  static_cast<BindingJsonBlobs&>(*m_core).saveJsonBlob(kTransferLimits, limits.dump());
  m_core->GetConnectionStore().for_each([&](uint64_t, Connection& record) {
    record.getFiletransferManager().setSpeedLimits(up, down);
  });
  applyHttpsTransferLimits(up, down);
  done(0);
}

void VLBindingBrowserServer::getTransferLimit(Callback<std::string, std::string> done) {
  const nlohmann::json limits = storedLimits(*m_core);
  const uint64_t up = raiseLimit(limitMember(limits, "upload_speed").value_or(0));
  const uint64_t down = raiseLimit(limitMember(limits, "download_speed").value_or(0));
  done(std::to_string(up), std::to_string(down));
}

void VLBindingBrowserServer::getWellKnown(uint64_t connectionId, Callback<uint32_t, std::string> done) {
  MainContext* context = MainContext::Get();
  if (context && context->IsShuttingDown()) return;
  if (!clientlib::serverHasCapability(connectionId, clientlib::ServerCapability::HttpFileTransfer) &&
      !clientlib::serverHasCapability(connectionId, clientlib::ServerCapability::Chat)) {
    done(ERROR_not_implemented, std::string());
    return;
  }
  const auto [readError, domain] = clientlib::queryServerText(connectionId, kServerAdministrativeDomain);
  const auto cache = context ? context->GetWellKnownCache() : nullptr;
  if (!cache) {
    done(kErrorNotPossible, std::string());
    return;
  }
  cache->get_or_request_well_known(readError == 0 ? domain : std::string(), [done](const std::string& document) {
    if (document.empty()) return done(kErrorNotPossible, std::string());
    done(0u, document);
  });
}

void VLBindingBrowserServer::setTotalActiveOrPendingUiTransfers(uint64_t connectionId, uint64_t count,
                                                                Callback<uint32_t> done) {
  const bool found = withConnection(m_core->GetConnectionStore(), "setTotalActiveOrPendingUiTransfers", connectionId,
                                    [&](Connection& record) { record.setActiveUiTransfers(count); });
  done(found ? 0 : kErrorInvalidParameter);
}

}  // namespace com::velmora::client::ui
