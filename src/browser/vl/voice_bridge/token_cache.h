// The token cache of the HTTPS file transfers: short-lived tokens for a channel's files, the server's icons or
// avatars, chat files and a user's file list at the server's file service, asked of the voice server over the
// connection and kept until shortly before they expire (decentral/token_cache.h is the process's cache). The
// event handlers hand it the server's answers and tell it of tokens that are no longer valid.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "voice_bridge/identifiers.h"

namespace com::velmora::client::ui::decentral {

// What a token is for: a channel's files, or a store of files that belong to no channel.
enum class TokenKind : int32_t { Channel = 0, Avatars = 1, Icons = 2, Chat = 3, UserFiles = 4 };

// The identifiers under which the stores of no channel lie (avatars, icons).
inline constexpr std::string_view kAvatarPseudoChannel = clientlib::kNoChannelIds[0];
inline constexpr std::string_view kIconPseudoChannel = clientlib::kNoChannelIds[1];

// The three texts a token is kept under: the server's UUID, the own client's unique identifier and the
// channel's unique identifier (or the store's).
struct TokenKeyParts {
  std::string server;
  std::string client;
  std::string channel;

  std::string key() const { return server + client + channel; }
};
// The parts for the connection's channel (a kind other than Channel names its store and ignores the channel);
// nothing when the connection is not connected, a text cannot be read or the kind is above 4.
std::optional<TokenKeyParts> tokenKeyParts(uint64_t connectionId, uint64_t channelId, TokenKind kind);

class TokenCache {
 public:
  // (return code, token text): called once; 0 with a token, else an error code and an empty text.
  using TokenCallback = std::function<void(uint32_t return_code, const std::string& token)>;

  virtual ~TokenCache() = default;

  // A download token for the connection's channel as the server-image handler asks for one: the server's
  // icons for channel 0, the channel's files otherwise.
  virtual void request_download_token(uint64_t connection_id, uint64_t channel_id, const std::string& text,
                                      bool flag1, bool flag2, TokenCallback callback) = 0;

  // The token of `kind` for the connection's channel: the key from tokenKeyParts, then getChannelToken. Key
  // parts that cannot be read answer (1538, "") at once.
  virtual void getToken(uint64_t connectionId, uint64_t channelId, const std::string& password, TokenKind kind,
                        TokenCallback callback);
  // The token of the key: a cached one at once while it has not expired, else the answer of the voice server's
  // "ftgetchannelfilehttptoken" (requests of one key share one). A cache that cannot ask the server answers 2.
  virtual void getChannelToken(const std::string& serverUuid, const std::string& clientUid, TokenKind kind,
                               const std::string& channelUid, const std::string& password, TokenCallback callback) {
    callback(2, std::string());
  }

  // Every request waiting for the token of (connection, channel, kind) gets `error` and no token.
  virtual void reportRequestError(uint64_t connectionId, uint64_t channelId, int32_t kind, int32_t error) = 0;

  // The client's cached tokens of that connection are no longer valid (its channel group changed); a cache
  // that keeps none ignores it.
  virtual void invalidateClientTokens(uint64_t connectionId, uint16_t clientId) {}
  // The token of (server UUID, client unique identifier, channel identifier) is no longer valid.
  virtual void invalidateToken(const std::string& serverUuid, const std::string& clientUid,
                               const std::string& channelUid) {}
  // The server's answer to the token request (connection, channel, kind): every request waiting for it gets
  // the token, which the cache keeps for `lifetimeSeconds` less a margin. An empty token is kept by nobody.
  virtual void storeChannelToken(uint64_t connectionId, uint64_t channelId, int32_t kind, const std::string& token,
                                 uint64_t lifetimeSeconds) {}
  // The channel's file permissions changed: its cached token is no longer valid.
  virtual void invalidateChannelToken(uint64_t connectionId, uint64_t channelId) {}
};

// The process's token cache, or none; safe from any thread.
std::shared_ptr<TokenCache> getTokenCache();
// Replaces the process's token cache (none to remove it).
void setTokenCache(std::shared_ptr<TokenCache> cache);

}  // namespace com::velmora::client::ui::decentral
