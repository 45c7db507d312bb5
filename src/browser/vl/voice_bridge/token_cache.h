// The chat-media token cache of the HTTPS file transfers: tokens for downloading a channel's files from the
// server's transfer endpoint. The program holds none until those transfers exist; users then refuse. The event
// handlers tell it of token requests the server refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace com::velmora::client::ui::decentral {

class TokenCache {
 public:
  // (return code, token text): 0 with a token; 1538 and an empty text when the endpoint data is missing.
  using TokenCallback = std::function<void(uint32_t return_code, const std::string& token)>;

  virtual ~TokenCache() = default;

  // A download token for the connection's channel; `callback` is called once, maybe at once, maybe later on
  // the cache's thread.
  virtual void request_download_token(uint64_t connection_id, uint64_t channel_id, const std::string& text,
                                      bool flag1, bool flag2, TokenCallback callback) = 0;

  // Every request waiting for the token of (connection, channel, request number) gets `error` and no token.
  virtual void reportRequestError(uint64_t connectionId, uint64_t channelId, int32_t requestNumber,
                                  int32_t error) = 0;

  // The client's cached tokens of that connection are no longer valid (its channel group changed); a cache
  // that keeps none ignores it.
  virtual void invalidateClientTokens(uint64_t connectionId, uint16_t clientId) {}
  // The token of (server UUID, client unique identifier, channel identifier) is no longer valid.
  virtual void invalidateToken(const std::string& serverUuid, const std::string& clientUid,
                               const std::string& channelUid) {}
  // The server's answer to the token request (connection, channel, request number): every request waiting for
  // it gets the token, which the cache keeps for `lifetimeSeconds`.
  virtual void storeChannelToken(uint64_t connectionId, uint64_t channelId, int32_t requestNumber,
                                 const std::string& token, uint64_t lifetimeSeconds) {}
  // The channel's file permissions changed: its cached token is no longer valid.
  virtual void invalidateChannelToken(uint64_t connectionId, uint64_t channelId) {}
};

// The process's token cache, or none; safe from any thread.
std::shared_ptr<TokenCache> getTokenCache();
// Replaces the process's token cache (none to remove it).
void setTokenCache(std::shared_ptr<TokenCache> cache);

}  // namespace com::velmora::client::ui::decentral
