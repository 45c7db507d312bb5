// The process's token cache: the voice servers' channel-file tokens (asked with "ftgetchannelfilehttptoken"
// over the connection, answered through the bridge's token events) and the chat domains' download and upload
// tokens (posted to the token service the domain's well-known document names). Tokens are kept until 5 s before
// they expire; callers of one key share one request. Callbacks are called exactly once and never with the
// cache's locks held; replies that arrive after the cache is gone touch nothing. Always shared.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <spdlog/logger.h>

#include "voice_bridge/token_cache.h"

namespace com::velmora::http_v2 {
class Http_Client;
}

namespace com::velmora::client::ui::decentral {

class WellKnownCache;

class TokenCache_Impl final : public TokenCache, public std::enable_shared_from_this<TokenCache_Impl> {
 public:
  // Whole seconds of the wall clock.
  using Clock = std::function<uint64_t()>;
  // The password kept for a channel of a connection (none: the connection or its record was not found, or the
  // channel has no password flag).
  using PasswordLookup = std::function<std::optional<std::string>(uint64_t connectionId, uint64_t channelId)>;
  using WellKnownProvider = std::function<std::shared_ptr<WellKnownCache>()>;

  // `http` (not owned, may be null) posts the chat token requests and must outlive them.
  TokenCache_Impl(http_v2::Http_Client* http, WellKnownProvider wellKnown, PasswordLookup passwords,
                  std::shared_ptr<spdlog::logger> logger, Clock now = {});
  // Callers still waiting get (7, "").
  ~TokenCache_Impl() override;

  // ---- channel-file tokens ----
  void request_download_token(uint64_t connection_id, uint64_t channel_id, const std::string& text, bool flag1,
                              bool flag2, TokenCallback callback) override;
  // A cached token at once; else the first caller of the key finds the connection of the server (and own
  // client) (1794 when there is none), the channel (768 when it has none of that identifier), the channel's
  // password when none is given, and sends the request; a refused send answers its code.
  void getChannelToken(const std::string& serverUuid, const std::string& clientUid, TokenKind kind,
                       const std::string& channelUid, const std::string& password, TokenCallback callback) override;
  void reportRequestError(uint64_t connectionId, uint64_t channelId, int32_t kind, int32_t error) override;
  void storeChannelToken(uint64_t connectionId, uint64_t channelId, int32_t kind, const std::string& token,
                         uint64_t lifetimeSeconds) override;
  // Only on servers with the HTTPS file service.
  void invalidateClientTokens(uint64_t connectionId, uint16_t clientId) override;
  void invalidateToken(const std::string& serverUuid, const std::string& clientUid,
                       const std::string& channelUid) override;
  // Only on servers with the HTTPS file service; channel 0 has no token of its own.
  void invalidateChannelToken(uint64_t connectionId, uint64_t channelId) override;

  // ---- chat tokens ----
  // A download token of the chat domain named after the first ':' of `room` (1538 without one; 1796 when the
  // domain's document or its token service cannot be had; 1 when the service fails or answers no token).
  void get_or_request_token(const std::string& firstPart, const std::string& room, const std::string& item,
                            const std::string& body, TokenCallback callback);
  // An upload token of the domain for `identity` (failures as above).
  void get_or_request_token(std::string_view domain, const std::string& identity, const std::string& body,
                            TokenCallback callback);

  // For tests: whether a token is kept (and valid) under the key, and how many keys wait.
  bool hasValidToken(const std::string& key) const;
  size_t pendingCount() const;

 private:
  struct Entry {
    uint64_t expiry = 0;
    std::string token;
  };
  using InFlight = std::tuple<uint64_t, uint64_t, int32_t>;  // connection, channel, kind

  std::optional<std::string> cached(const std::string& key) const;
  // Enters the callback under the key; true when it is the first (whose caller sends the request).
  bool join(const std::string& key, TokenCallback callback);
  void answer(const std::string& key, uint32_t code, const std::string& token);
  void keep(const std::string& key, uint64_t expiry, const std::string& token);
  // The key the request of (connection, channel, kind) was sent for, else the one they give now.
  std::optional<std::string> answeredKey(uint64_t connectionId, uint64_t channelId, int32_t kind);
  void downloadToken(const std::string& firstPart, const std::string& room, const std::string& item,
                     const std::string& body, TokenCallback callback, bool fetched);
  void uploadToken(const std::string& domain, const std::string& identity, const std::string& body,
                   TokenCallback callback, bool fetched);
  // The token service's base address of the domain, fetching the document first when needed (`retry` runs
  // again once it is there); empty with the callback answered when there is none.
  std::string serviceBase(const std::string& domain, bool fetched, const TokenCallback& callback,
                          std::function<void()> retry);
  void postTokenRequest(const std::string& url, const std::string& body, const std::string& key);

  http_v2::Http_Client* m_http;
  WellKnownProvider m_wellKnown;
  PasswordLookup m_passwords;
  std::shared_ptr<spdlog::logger> m_logger;
  Clock m_now;
  mutable std::mutex m_tokenLock;
  std::unordered_map<std::string, Entry> m_tokens;
  mutable std::mutex m_pendingLock;
  std::unordered_map<std::string, std::vector<TokenCallback>> m_pending;
  std::map<InFlight, std::string> m_inFlight;  // under the pending lock
};

}  // namespace com::velmora::client::ui::decentral
