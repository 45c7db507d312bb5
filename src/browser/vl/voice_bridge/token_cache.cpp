#include "voice_bridge/token_cache.h"

#include <mutex>

namespace com::velmora::client::ui::decentral {
namespace {

std::mutex cacheLock;
std::shared_ptr<TokenCache> processCache;

}  // namespace

std::shared_ptr<TokenCache> getTokenCache() {
  std::lock_guard lock(cacheLock);
  return processCache;
}

void setTokenCache(std::shared_ptr<TokenCache> cache) {
  std::lock_guard lock(cacheLock);
  processCache = std::move(cache);
}

}  // namespace com::velmora::client::ui::decentral
