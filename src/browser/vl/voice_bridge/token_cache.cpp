#include "voice_bridge/token_cache.h"

#include <mutex>
#include <utility>

namespace com::velmora::client::ui::decentral {
namespace {

std::mutex cacheLock;
std::shared_ptr<TokenCache> processCache;

constexpr uint32_t kInvalidParameter = 1538;

}  // namespace

void TokenCache::getToken(uint64_t connectionId, uint64_t channelId, const std::string& password, TokenKind kind,
                          TokenCallback callback) {
  const auto server = clientlib::getServerUuid(connectionId);
  const auto own = clientlib::getOwnClientUid(connectionId);
  std::string channel;
  switch (kind) {
    case TokenKind::Channel: {
      auto read = clientlib::getChannelUniqueId(connectionId, channelId);
      if (read.first != 0 || read.second.empty()) return callback(kInvalidParameter, std::string());
      channel = std::move(read.second);
      break;
    }
    case TokenKind::Avatars:
    case TokenKind::Icons:
    case TokenKind::Chat:
    case TokenKind::UserFiles:
      channel = clientlib::kNoChannelIds[static_cast<size_t>(kind) - 1];
      break;
    default:
      return callback(kInvalidParameter, std::string());
  }
  if (server.first != 0 || server.second.empty() || own.first != 0 || own.second.empty()) {
    return callback(kInvalidParameter, std::string());
  }
  getChannelToken(server.second, own.second, kind, channel, password, std::move(callback));
}

std::shared_ptr<TokenCache> getTokenCache() {
  std::lock_guard lock(cacheLock);
  return processCache;
}

void setTokenCache(std::shared_ptr<TokenCache> cache) {
  std::lock_guard lock(cacheLock);
  processCache = std::move(cache);
}

}  // namespace com::velmora::client::ui::decentral
