// The cache of channel HTTPS file-transfer tokens, as the event handlers reach it: they report failed token
// requests to it. The process has none until the HTTPS file transfers exist; tests install a recording one.
#pragma once

#include <cstdint>
#include <memory>

namespace com::velmora::client::ui::decentral {

class TokenCache {
 public:
  virtual ~TokenCache() = default;
  // Every request waiting for the token of (connection, channel, request number) gets `error` and no token.
  virtual void reportRequestError(uint64_t connectionId, uint64_t channelId, int32_t requestNumber,
                                  int32_t error) = 0;
};

// The process's token cache, or none; safe from any thread.
std::shared_ptr<TokenCache> getTokenCache();
// Replaces the process's token cache (none to remove it).
void setTokenCache(std::shared_ptr<TokenCache> cache);

}  // namespace com::velmora::client::ui::decentral
