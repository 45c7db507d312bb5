#include "decentral/token_cache.h"

#include <cctype>
#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "decentral/well_known_cache.h"
#include "shell/utilities.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmprotobufrpc/http/http_client.h"
#include "voice_bridge/capabilities.h"
#include "voice_bridge/channel_token_code.h"
#include "voice_bridge/identifiers.h"

namespace com::velmora::client::ui::decentral {
namespace {

constexpr uint32_t kErrorUndefined = 1;
constexpr uint32_t kErrorCanceled = 7;
constexpr uint32_t kErrorInvalidParameter = 1538;
constexpr uint32_t kErrorNotPossible = 1796;
constexpr size_t kClientUniqueIdentifier = 0;
// A token is handed out no later than this many seconds before it expires.
constexpr uint64_t kExpiryMargin = 5;

uint64_t systemSeconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

uint64_t expiryOf(uint64_t from, uint64_t lifetime) {
  return lifetime > kExpiryMargin ? from + lifetime - kExpiryMargin : from;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The lifetime a "Cache-Control" value gives: the first directive that begins with "max-age" decides; only a
// plain unsigned number after its "=" counts.
std::optional<uint64_t> maxAgeOf(std::string_view header) {
  while (true) {
    const size_t comma = header.find(',');
    const std::string_view directive = trimmed(header.substr(0, comma));
    if (directive.substr(0, 7) == "max-age") {
      const size_t equals = directive.find('=');
      if (equals == std::string_view::npos) return std::nullopt;
      const std::string_view value = directive.substr(equals + 1);
      if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
      }
      return std::stoull(std::string(value));
    }
    if (comma == std::string_view::npos) return std::nullopt;
    header.remove_prefix(comma + 1);
  }
}

}  // namespace

TokenCache_Impl::TokenCache_Impl(http_v2::Http_Client* http, WellKnownProvider wellKnown, PasswordLookup passwords,
                                 std::shared_ptr<spdlog::logger> logger, Clock now)
    : m_http(http),
      m_wellKnown(std::move(wellKnown)),
      m_passwords(std::move(passwords)),
      m_logger(std::move(logger)),
      m_now(now ? std::move(now) : Clock(systemSeconds)) {}

TokenCache_Impl::~TokenCache_Impl() {
  std::unordered_map<std::string, std::vector<TokenCallback>> waiting;
  {
    std::lock_guard<std::mutex> lock(m_pendingLock);
    waiting.swap(m_pending);
    m_inFlight.clear();
  }
  for (auto& [key, callbacks] : waiting) {
    for (auto& callback : callbacks) callback(kErrorCanceled, std::string());
  }
}

// ---- the tables ----

std::optional<std::string> TokenCache_Impl::cached(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_tokenLock);
  const auto it = m_tokens.find(key);
  if (it == m_tokens.end() || m_now() >= it->second.expiry) return std::nullopt;
  return it->second.token;
}

bool TokenCache_Impl::hasValidToken(const std::string& key) const { return cached(key).has_value(); }

size_t TokenCache_Impl::pendingCount() const {
  std::lock_guard<std::mutex> lock(m_pendingLock);
  return m_pending.size();
}

bool TokenCache_Impl::join(const std::string& key, TokenCallback callback) {
  std::lock_guard<std::mutex> lock(m_pendingLock);
  auto& waiting = m_pending[key];
  waiting.push_back(std::move(callback));
  return waiting.size() == 1;
}

void TokenCache_Impl::answer(const std::string& key, uint32_t code, const std::string& token) {
  std::vector<TokenCallback> waiting;
  {
    std::lock_guard<std::mutex> lock(m_pendingLock);
    const auto it = m_pending.find(key);
    if (it == m_pending.end()) return;
    waiting = std::move(it->second);
    m_pending.erase(it);
  }
  for (auto& callback : waiting) callback(code, code == 0 ? token : std::string());
}

void TokenCache_Impl::keep(const std::string& key, uint64_t expiry, const std::string& token) {
  std::lock_guard<std::mutex> lock(m_tokenLock);
  m_tokens[key] = Entry{expiry, token};
}

// ---- channel-file tokens ----

void TokenCache_Impl::request_download_token(uint64_t connection_id, uint64_t channel_id, const std::string& text,
                                             bool, bool, TokenCallback callback) {
  getToken(connection_id, channel_id, text, channel_id == 0 ? TokenKind::Icons : TokenKind::Channel,
           std::move(callback));
}

void TokenCache_Impl::getChannelToken(const std::string& serverUuid, const std::string& clientUid, TokenKind kind,
                                      const std::string& channelUid, const std::string& password,
                                      TokenCallback callback) {
  const std::string key = serverUuid + clientUid + channelUid;
  if (const auto token = cached(key)) return callback(0, *token);
  {
    std::lock_guard<std::mutex> lock(m_pendingLock);
    const auto it = m_pending.find(key);
    if (it != m_pending.end()) {
      it->second.push_back(std::move(callback));
      return;
    }
  }
  const auto connection = clientlib::findConnectionByServerUuid(serverUuid, clientUid);
  if (connection.first != 0) return callback(connection.first, std::string());
  const auto channel = clientlib::findChannelByUniqueId(connection.second, channelUid);
  if (channel.first != 0) return callback(channel.first, std::string());
  std::string sent = password;
  if (sent.empty() && kind == TokenKind::Channel && m_passwords) {
    if (auto kept = m_passwords(connection.second, channel.second)) sent = std::move(*kept);
  }
  {
    std::lock_guard<std::mutex> lock(m_pendingLock);
    auto& waiting = m_pending[key];
    waiting.push_back(std::move(callback));
    // Another caller got here first: its request answers this one too.
    if (waiting.size() != 1) return;
    m_inFlight[{connection.second, channel.second, static_cast<int32_t>(kind)}] = key;
  }
  const std::string code = clientlib::makeChannelTokenCode(channel.second, static_cast<int32_t>(kind));
  const uint32_t sendError = vl3client_getChannelFileHttpToken(connection.second, static_cast<uint32_t>(kind),
                                                               channel.second, sent.empty() ? nullptr : sent.c_str(),
                                                               code.c_str());
  if (sendError != 0) reportRequestError(connection.second, channel.second, static_cast<int32_t>(kind),
                                         static_cast<int32_t>(sendError));
}

std::optional<std::string> TokenCache_Impl::answeredKey(uint64_t connectionId, uint64_t channelId, int32_t kind) {
  {
    std::lock_guard<std::mutex> lock(m_pendingLock);
    const auto it = m_inFlight.find({connectionId, channelId, kind});
    if (it != m_inFlight.end()) {
      std::string key = std::move(it->second);
      m_inFlight.erase(it);
      return key;
    }
  }
  const auto parts = tokenKeyParts(connectionId, channelId, static_cast<TokenKind>(kind));
  if (!parts) return std::nullopt;
  return parts->key();
}

void TokenCache_Impl::storeChannelToken(uint64_t connectionId, uint64_t channelId, int32_t kind,
                                        const std::string& token, uint64_t lifetimeSeconds) {
  const auto key = answeredKey(connectionId, channelId, kind);
  if (!key) return;
  if (!token.empty()) keep(*key, expiryOf(m_now(), lifetimeSeconds), token);
  // A notice without a token answers its waiting callers with an error rather than leaving them waiting.
  answer(*key, token.empty() ? kErrorUndefined : 0, token);
}

void TokenCache_Impl::reportRequestError(uint64_t connectionId, uint64_t channelId, int32_t kind, int32_t error) {
  if (const auto key = answeredKey(connectionId, channelId, kind)) answer(*key, static_cast<uint32_t>(error), {});
}

void TokenCache_Impl::invalidateClientTokens(uint64_t connectionId, uint16_t clientId) {
  if (!clientlib::serverHasCapability(connectionId, clientlib::ServerCapability::HttpFileTransfer)) {
    return;
  }
  const auto server = clientlib::getServerUuid(connectionId);
  const auto client = clientlib::queryLibraryText(connectionId, clientId, kClientUniqueIdentifier);
  if (server.first != 0 || server.second.empty() || client.first != 0 || client.second.empty()) return;
  const std::string prefix = server.second + client.second;
  std::lock_guard<std::mutex> lock(m_tokenLock);
  for (auto it = m_tokens.begin(); it != m_tokens.end();) {
    it = it->first.compare(0, prefix.size(), prefix) == 0 ? m_tokens.erase(it) : std::next(it);
  }
}

void TokenCache_Impl::invalidateToken(const std::string& serverUuid, const std::string& clientUid,
                                      const std::string& channelUid) {
  std::lock_guard<std::mutex> lock(m_tokenLock);
  m_tokens.erase(serverUuid + clientUid + channelUid);
}

void TokenCache_Impl::invalidateChannelToken(uint64_t connectionId, uint64_t channelId) {
  if (channelId == 0 ||
      !clientlib::serverHasCapability(connectionId, clientlib::ServerCapability::HttpFileTransfer)) {
    return;
  }
  if (const auto parts = tokenKeyParts(connectionId, channelId, TokenKind::Channel)) {
    std::lock_guard<std::mutex> lock(m_tokenLock);
    m_tokens.erase(parts->key());
  }
}

// ---- chat tokens ----

void TokenCache_Impl::get_or_request_token(const std::string& firstPart, const std::string& room,
                                           const std::string& item, const std::string& body, TokenCallback callback) {
  downloadToken(firstPart, room, item, body, std::move(callback), false);
}

void TokenCache_Impl::get_or_request_token(std::string_view domain, const std::string& identity,
                                           const std::string& body, TokenCallback callback) {
  uploadToken(std::string(domain), identity, body, std::move(callback), false);
}

std::string TokenCache_Impl::serviceBase(const std::string& domain, bool fetched, const TokenCallback& callback,
                                         std::function<void()> retry) {
  const auto wellKnown = m_wellKnown ? m_wellKnown() : nullptr;
  if (!wellKnown) {
    callback(kErrorNotPossible, std::string());
    return {};
  }
  std::string base = wellKnown->get_service_entry(domain, WellKnownService::Authorization);
  if (!base.empty()) return base;
  // A document that is there but names no usable token service is answered once, not fetched again.
  if (fetched || wellKnown->has_well_known(domain)) {
    callback(kErrorNotPossible, std::string());
    return {};
  }
  wellKnown->get_or_request_well_known(domain, [callback, retry = std::move(retry)](const std::string& document) {
    if (document.empty()) return callback(kErrorNotPossible, std::string());
    retry();
  });
  return {};
}

void TokenCache_Impl::downloadToken(const std::string& firstPart, const std::string& room, const std::string& item,
                                    const std::string& body, TokenCallback callback, bool fetched) {
  const std::string key = firstPart + room + item;
  if (const auto token = cached(key)) return callback(0, *token);
  const size_t colon = room.find(':');
  if (colon == std::string::npos) return callback(kErrorInvalidParameter, std::string());
  const std::string domain = room.substr(colon + 1);
  std::weak_ptr<TokenCache_Impl> weak = weak_from_this();
  const std::string base = serviceBase(domain, fetched, callback, [weak, firstPart, room, item, body, callback] {
    if (const auto self = weak.lock()) self->downloadToken(firstPart, room, item, body, callback, true);
  });
  if (base.empty()) return;
  if (!join(key, std::move(callback))) return;
  postTokenRequest(base + "/v1/matrix_downloadtoken/" + UrlEncodePath(room) + "/" + UrlEncodePath(item), body, key);
}

void TokenCache_Impl::uploadToken(const std::string& domain, const std::string& identity, const std::string& body,
                                  TokenCallback callback, bool fetched) {
  const std::string key = domain + identity;
  if (const auto token = cached(key)) return callback(0, *token);
  std::weak_ptr<TokenCache_Impl> weak = weak_from_this();
  const std::string base = serviceBase(domain, fetched, callback, [weak, domain, identity, body, callback] {
    if (const auto self = weak.lock()) self->uploadToken(domain, identity, body, callback, true);
  });
  if (base.empty()) return;
  if (!join(key, std::move(callback))) return;
  postTokenRequest(base + "/v1/matrix_uploadtoken", body, key);
}

void TokenCache_Impl::postTokenRequest(const std::string& url, const std::string& body, const std::string& key) {
  const uint64_t requested = m_now();
  std::weak_ptr<TokenCache_Impl> weak = weak_from_this();
  const bool accepted =
      m_http && m_http->post(url, {}, body, "application/json", [weak, key, requested](const http_v2::Http_Reply& reply) {
        const auto self = weak.lock();
        if (!self) return;
        if (!reply.succeeded() || reply.status_code() != 200) {
          if (self->m_logger) self->m_logger->error("Endpoint connection failed ({})", reply.status_code());
          return self->answer(key, kErrorUndefined, std::string());
        }
        const nlohmann::json document = nlohmann::json::parse(reply.body(), nullptr, false);
        const auto token = document.is_object() ? document.find("token") : document.end();
        if (!document.is_object() || token == document.end() || !token->is_string()) {
          if (self->m_logger) self->m_logger->error("Received invalid data from endpoint");
          return self->answer(key, kErrorUndefined, std::string());
        }
        // Without a usable max-age the token serves the callers waiting now and is asked for anew next time.
        const auto maxAge = maxAgeOf(reply.header("cache-control"));
        const uint64_t expiry = maxAge ? expiryOf(requested, *maxAge) : requested;
        self->keep(key, expiry, token->get<std::string>());
        self->answer(key, 0, token->get<std::string>());
      });
  // A request the client refuses never calls back: its callers are answered now, and the key is free again.
  if (!accepted) answer(key, kErrorUndefined, std::string());
}

}  // namespace com::velmora::client::ui::decentral
