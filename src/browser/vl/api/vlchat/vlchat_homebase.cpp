// The chat homebase: where the user's chat account lives when someone writes to them, the account's central
// chat, the chat server of a voice server (also registered on that voice server), or none. The choice is the
// first record of the account's synchronised homebase list. Also the credentials text the page hands to the
// homebase's chat server, the voice server's homebase list, and private chat requests.
//
// The order of effects of a change: the voice server (decentral only), the stored record, the chat library,
// the chat service. A failure of the last two is logged and does not undo the earlier ones; the chat service's
// answer is the page's.
#include <cctype>

#include <nlohmann/json.hpp>

#include "api/return_code_request.h"
#include "api/vlchat/vlchat_domain.h"
#include "api/vlchat/vlchat_internal.h"
#include "binding/vl_binding_browser.h"
#include "decentral/well_known_cache.h"
#include "shell/main_context.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/identifiers.h"
#include "voice_bridge/library_queries.h"

#ifndef VELMORA_CHAT_AUTH_SERVICE_ID
#define VELMORA_CHAT_AUTH_SERVICE_ID "vlchat0homebase0service0"
#endif

namespace com::velmora::client::ui {
namespace {

// The chat service, as the account's authentication tokens name it.
constexpr char kChatServiceId[] = VELMORA_CHAT_AUTH_SERVICE_ID;
static_assert(sizeof(kChatServiceId) == 25, "the chat service's identifier has 24 characters");

constexpr size_t kServerName = 1;
constexpr size_t kServerPort = 55;
constexpr size_t kServerAdministrativeDomain = 92;

constexpr uint32_t kUndefined = 1;
constexpr uint32_t kOkNoUpdate = 3;
constexpr uint32_t kNoHomebase = 4;
constexpr uint32_t kCanceled = 7;
constexpr uint32_t kTokenInProgress = 9;
constexpr uint32_t kNoVoiceConnection = 12;
constexpr uint32_t kDatabaseEmptyResult = 1281;
constexpr uint32_t kMyvlidNeeded = 4610;

std::mutex g_wellKnownLock;
std::shared_ptr<decentral::WellKnownCache> g_wellKnownForTesting;

std::shared_ptr<decentral::WellKnownCache> wellKnownCache() {
  {
    std::lock_guard<std::mutex> lock(g_wellKnownLock);
    if (g_wellKnownForTesting) return g_wellKnownForTesting;
  }
  MainContext* context = MainContext::Get();
  return context ? context->GetWellKnownCache() : nullptr;
}

// The chat log's lines from threads where the domain may be gone (the log lives for the process).
template <class... A>
void logAt(spdlog::level::level_enum level, spdlog::format_string_t<A...> format, A&&... values) {
  if (auto log = vlchat_domain::chatLogger()) log->log(level, format, std::forward<A>(values)...);
}

sync::VLCHAT_DE_Data centralRecord() {
  sync::VLCHAT_DE_Data record;
  record.url = vlchat_domain::kCentralEndpoint;
  return record;
}

std::string matrixUserId(const sync::Chat_Credentials& credentials) {
  return "@" + credentials.username + ":" + credentials.domain;
}

// 0 none, 1 decentral, 2 central.
int32_t homebaseType(const sync::VLCHAT_DE_Data& record) {
  if (record.url == vlchat_domain::kCentralEndpoint) return 2;
  return record.server_id.empty() ? 0 : 1;
}

// The leading digits' value; 0 for a text with a minus sign, without leading digits or above 65535.
uint16_t portNumber(const std::string& text) {
  if (text.find('-') != std::string::npos) return 0;
  uint32_t value = 0;
  size_t at = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = value * 10 + static_cast<uint32_t>(text[at] - '0');
    if (value > 65535) return 0;
  }
  return static_cast<uint16_t>(value);
}

// Compact JSON, members in key order ("d" before "m"); a token that is not UTF-8 has its bad bytes replaced.
std::string credentialsText(const std::string& loginToken, const std::string& authToken) {
  nlohmann::json text = nlohmann::json::object();
  if (!loginToken.empty()) text["d"] = loginToken;
  text["m"] = authToken;
  return text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Tells the chat library of the new home connection (0: the central chat), only while it is there.
void updateHomebase(int32_t chatId) {
  int32_t error = 0;
  vlchat_domain::withActive([&](VLBindingBrowserVLChat& domain) {
    const auto update = reinterpret_cast<vlchat_updateHomebase_fn>(domain.libraryFunction("vlchat_updateHomebase"));
    if (update) error = update(chatId);
  });
  if (error != 0) logAt(spdlog::level::err, "Failed to update homebase: {}", error);
}

// Has the chat service move the user's home and answers what it answered: the record is written already, but
// a page told 0 would believe the chat service sends there. A chat service gone since the session check (signed
// out meanwhile) answers 4610, the record kept.
void moveHome(const myvelmora::VLChat_Account_Services& services, const std::string& matrixId, const char* where,
              Callback<uint32_t> done) {
  if (!services.chat || !services.chat->check_session()) return done(kMyvlidNeeded);
  services.chat->move_home(matrixId, [where, done](int32_t result) {
    if (result == 0) return done(0u);
    logAt(spdlog::level::err, "Failed to move homebase to {}: {}", where, result);
    done(result > 0 ? static_cast<uint32_t>(result) : kUndefined);
  });
}

void moveHomeToCentral(const myvelmora::VLChat_Account_Services& services, const std::string& matrixId,
                       Callback<uint32_t> done) {
  services.sync->set_homebases({centralRecord()});
  updateHomebase(0);
  moveHome(services, matrixId, "central", std::move(done));
}

void setCentralHomebase(const myvelmora::VLChat_Account_Services& services, Callback<uint32_t> done) {
  const auto credentials = services.sync->get_vlchat_credentials();
  if (!credentials.domain.empty()) return moveHomeToCentral(services, matrixUserId(credentials), std::move(done));
  services.sync->check_for_vlchat_credentials([services, done](bool stored) {
    if (!stored) {
      logAt(spdlog::level::err, "Failed to create central matrix account");
      return done(kCanceled);
    }
    const auto created = services.sync->get_vlchat_credentials();
    if (created.username.empty() || created.domain.empty()) {
      logAt(spdlog::level::err, "Missing central credentials after creating central account");
      return done(kCanceled);
    }
    moveHomeToCentral(services, matrixUserId(created), done);
  });
}

// The chat domain the voice server's well-known document names: (0, domain), 1540 when the document is not
// JSON or has no "chat"."domain" text, 1538 for an empty one.
std::pair<uint32_t, std::string> chatDomainOf(const std::string& document) {
  const auto parsed = nlohmann::json::parse(document, nullptr, false, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {kErrorConvert, {}};
  const auto chat = parsed.find("chat");
  if (chat == parsed.end() || !chat->is_object()) return {kErrorConvert, {}};
  const auto domain = chat->find("domain");
  if (domain == chat->end() || !domain->is_string()) return {kErrorConvert, {}};
  auto text = domain->get<std::string>();
  if (text.empty()) return {kErrorInvalidParameter, {}};
  return {0, std::move(text)};
}

// What the decentral homebase carries from the page's request to the stored record and the move.
struct Decentral_Request {
  myvelmora::VLChat_Account_Services services;
  Callback<uint32_t> done;
  uint64_t connectionId = 0;
  int32_t chatId = 0;
  std::string matrixId;
  sync::VLCHAT_DE_Data record;   // all but url, filled in as the steps read them
};

void storeDecentralHomebase(const std::shared_ptr<Decentral_Request>& request, const std::string& document) {
  if (document.empty()) return request->done(kUndefined);
  auto [error, domain] = chatDomainOf(document);
  if (error != 0) return request->done(error);
  auto record = request->record;
  record.url = std::move(domain);
  request->services.sync->set_homebases({record});
  updateHomebase(request->chatId);
  moveHome(request->services, request->matrixId, "decentral", request->done);
}

// The voice server registered the homebase: read what the record needs of the server, then its well-known
// document.
void onHomebaseRegistered(const std::shared_ptr<Decentral_Request>& request, uint32_t code) {
  if (code != 0 && code != kOkNoUpdate) return request->done(code);
  const auto cache = wellKnownCache();
  if (!cache) return request->done(kErrorNotPossible);
  const uint64_t connection = request->connectionId;
  const auto administrative = clientlib::queryServerText(connection, kServerAdministrativeDomain);
  if (administrative.first != 0) return request->done(administrative.first);
  // All three are read before any result is looked at.
  const auto name = clientlib::queryServerText(connection, kServerName);
  const auto port = clientlib::queryServerText(connection, kServerPort);
  const auto address = clientlib::getServerIp(connection);
  if (name.first != 0 || port.first != 0 || address.first != 0) return request->done(kUndefined);
  request->record.name = name.second;
  request->record.port = port.second;
  request->record.address = address.second;
  cache->get_or_request_well_known(administrative.second,
                                   [request](const std::string& document) { storeDecentralHomebase(request, document); });
}

}  // namespace

void VLBindingBrowserVLChat::setWellKnownCacheForTesting(std::shared_ptr<decentral::WellKnownCache> cache) {
  std::lock_guard<std::mutex> lock(g_wellKnownLock);
  g_wellKnownForTesting = std::move(cache);
}

void VLBindingBrowserVLChat::vlchat_getHomebaseData(Callback<PropertyMap> done) {
  const auto sync = accountServices().sync;
  std::vector<sync::VLCHAT_DE_Data> list = sync ? sync->get_homebases() : std::vector<sync::VLCHAT_DE_Data>{};
  if (list.empty() && sync) {
    // A central chat login from before homebases were kept makes the central chat the homebase.
    const bool central = !sync->get_vlchat_credentials().domain.empty();
    if (central) {
      sync->set_homebases({centralRecord()});
      list = sync->get_homebases();
      if (list.empty()) log().debug("No extra data after setting extra data");
    }
  }
  PropertyMap data;
  if (list.empty()) {
    data["type"] = int32_t{0};
    return done(data);
  }
  const auto& first = list.front();
  data["type"] = homebaseType(first);
  data["url"] = first.url;
  data["identity"] = first.identity;
  data["username"] = first.username;
  data["serverId"] = first.server_id;
  data["display_name"] = first.name;
  data["address"] = first.address;
  data["port"] = portNumber(first.port);
  done(data);
}

void VLBindingBrowserVLChat::homebase_set(PropertyMap request, Callback<uint32_t> done) {
  int64_t type = 0;
  if (!request.getNumber("type", type)) return done(kErrorInvalidParameter);
  const auto services = accountServices();
  if (!services.sync || !services.account) return done(kErrorNotPossible);
  if (!services.chat || !services.chat->check_session()) return done(kMyvlidNeeded);
  std::string username = services.account->get_username();
  if (username.empty()) return done(kErrorInvalidParameter);
  switch (type) {
    case 0:
      services.sync->set_homebases({sync::VLCHAT_DE_Data{}});
      updateHomebase(0);
      return done(0u);
    case 1:
      return setDecentralHomebase(std::move(request), std::move(username), std::move(done));
    case 2:
      return setCentralHomebase(services, std::move(done));
    default:
      return done(kErrorInvalidParameter);
  }
}

void VLBindingBrowserVLChat::setDecentralHomebase(PropertyMap request, std::string username, Callback<uint32_t> done) {
  auto state = std::make_shared<Decentral_Request>();
  int64_t connection = 0;
  int64_t clientDatabaseId = 0;
  const bool complete = request.getString("matrixId", state->matrixId) &&
                        request.getNumber("vlChatId", state->chatId) && request.getNumber("scHandlerId", connection) &&
                        request.getNumber("clientDatabaseId", clientDatabaseId) &&
                        request.getString("identity", state->record.identity) &&
                        request.getString("serverId", state->record.server_id);
  if (!complete) return done(kErrorInvalidParameter);
  if (!m_owner) return done(kErrorNotPossible);
  state->services = accountServices();
  state->done = std::move(done);
  state->connectionId = static_cast<uint64_t>(connection);
  state->record.username = std::move(username);
  // A refused send completes the code at once: the page gets the library's error.
  sendWithReturnCode(
      m_owner->getReturnCodeManager(), state->connectionId,
      [state](uint32_t code, const std::string&, const PropertyMap&) { onHomebaseRegistered(state, code); },
      [&](const char* code) {
        return vl3client_homebaseSet(state->connectionId, static_cast<uint64_t>(clientDatabaseId), code);
      });
}

void VLBindingBrowserVLChat::homebase_is_set(uint64_t connectionId, uint64_t clientDatabaseId,
                                             Callback<uint32_t, bool> done) {
  if (!m_owner) return done(kErrorNotPossible, false);
  sendWithReturnCode(
      m_owner->getReturnCodeManager(), connectionId,
      [done](uint32_t code, const std::string&, const PropertyMap&) {
        // The server's "nothing found" means not set, without an error.
        if (code == kDatabaseEmptyResult) return done(0u, false);
        done(code, code == 0);
      },
      [&](const char* code) { return vl3client_homebaseIsSet(connectionId, clientDatabaseId, code); });
}

void VLBindingBrowserVLChat::homebase_del(uint64_t connectionId, uint64_t clientDatabaseId, Callback<uint32_t> done) {
  if (!m_owner) return done(kErrorNotPossible);
  sendWithReturnCode(m_owner->getReturnCodeManager(), connectionId, answerError(std::move(done)),
                     [&](const char* code) { return vl3client_homebaseDel(connectionId, clientDatabaseId, code); });
}

void VLBindingBrowserVLChat::homebase_list(uint64_t connectionId, Callback<uint32_t, PropertyMap> done) {
  if (!m_owner) return done(kErrorNotPossible, PropertyMap());
  sendWithReturnCode(
      m_owner->getReturnCodeManager(), connectionId,
      [done](uint32_t code, const std::string&, const PropertyMap& list) { done(code, list); },
      [&](const char* code) { return vl3client_homebaseList(connectionId, code); });
}

void VLBindingBrowserVLChat::request_private_chat(uint64_t connectionId, uint16_t clientId, Callback<uint32_t> done) {
  if (!m_owner) return done(kErrorNotPossible);
  sendWithReturnCode(m_owner->getReturnCodeManager(), connectionId, answerError(std::move(done)),
                     [&](const char* code) { return vl3client_requestChat(connectionId, "private", clientId, code); });
}

// ---- credentials ----

namespace {

// Asks the account for its authentication token for the chat service and answers the credentials text.
void answerCredentials(const myvelmora::VLChat_Account_Services& services, std::string loginToken,
                       Callback<uint32_t, std::string> done) {
  auto withToken = [loginToken = std::move(loginToken), done](const std::string& authToken) {
    if (authToken.empty()) {
      logAt(spdlog::level::debug, "No myvl authentication token getting homebase credentials");
      return done(kUndefined, std::string());
    }
    done(0u, credentialsText(loginToken, authToken));
  };
  if (!services.account) return withToken(std::string());
  services.account->request_auth_token(kChatServiceId, std::move(withToken));
}

}  // namespace

void VLBindingBrowserVLChat::get_homebase_credentials(uint64_t connectionId, Callback<uint32_t, std::string> done) {
  const auto services = accountServices();
  const auto list = services.sync ? services.sync->get_homebases() : std::vector<sync::VLCHAT_DE_Data>{};
  if (list.empty()) {
    log().debug("No extra data getting homebase credentials");
    return done(kNoHomebase, std::string());
  }
  if (list.front().url == vlchat_domain::kCentralEndpoint) return answerCredentials(services, {}, std::move(done));
  if (connectionId == 0) {
    log().debug("No scHandlerID getting homebase credentials");
    return done(kNoVoiceConnection, std::string());
  }
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> lock(m_waiterLock);
    if (m_tokenWaiters.count(connectionId)) {
      log().warn("Get chat login token already in progress for scHandlerID {} while getting homebase credentials",
                 connectionId);
      return done(kTokenInProgress, std::string());
    }
    // Entered before the request goes out (and the lock left: the token may arrive on the library's thread
    // while it holds the connection), so that a token answered at once finds it.
    serial = ++m_waiterSerial;
    m_tokenWaiters[connectionId] = Token_Waiter{done, vlchat_domain::domainNow(), serial};
  }
  const uint32_t sent = vl3client_chatLoginToken(connectionId);
  if (sent != 0) {
    {
      std::lock_guard<std::mutex> lock(m_waiterLock);
      auto it = m_tokenWaiters.find(connectionId);
      if (it == m_tokenWaiters.end() || it->second.serial != serial) return;   // answered meanwhile
      m_tokenWaiters.erase(it);
    }
    log().error("Failed to get chat login token while getting homebase credentials: {}", sent);
    return done(kUndefined, std::string());
  }
  log().debug("Requested chat login token, waiting for callback");
}

std::optional<VLBindingBrowserVLChat::Token_Waiter> VLBindingBrowserVLChat::takeTokenWaiter(uint64_t connectionId) {
  std::lock_guard<std::mutex> lock(m_waiterLock);
  auto it = m_tokenWaiters.find(connectionId);
  if (it == m_tokenWaiters.end()) return std::nullopt;
  Token_Waiter waiter = std::move(it->second);
  m_tokenWaiters.erase(it);
  return waiter;
}

void VLBindingBrowserVLChat::handOverToken(uint64_t connectionId, const std::string& token) {
  const auto waiter = takeTokenWaiter(connectionId);
  if (!waiter) return;
  if (token.empty()) {
    log().error("Got empty token getting homebase credentials");
    return waiter->done(kUndefined, std::string());
  }
  answerCredentials(accountServices(), token, waiter->done);
}

void VLBindingBrowserVLChat::dropTokenWaiter(uint64_t connectionId) {
  const auto waiter = takeTokenWaiter(connectionId);
  if (!waiter) return;
  log().warn("The voice connection {} went before its chat login token came", connectionId);
  waiter->done(kErrorNotConnected, std::string());
}

void VLBindingBrowserVLChat::expireTokenWaiters(std::chrono::steady_clock::time_point at) {
  std::vector<Token_Waiter> expired;
  {
    std::lock_guard<std::mutex> lock(m_waiterLock);
    for (auto it = m_tokenWaiters.begin(); it != m_tokenWaiters.end();) {
      if (at - it->second.since >= kTokenWait) {
        expired.push_back(std::move(it->second));
        it = m_tokenWaiters.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& waiter : expired) {
    log().warn("No chat login token came for the homebase credentials, aborting");
    waiter.done(kUndefined, std::string());
  }
}

}  // namespace com::velmora::client::ui
