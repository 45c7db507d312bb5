#include "voice_bridge/token_cache.h"

#include <mutex>
#include <utility>

namespace com::velmora::client::ui::decentral {
namespace {

std::mutex cacheLock;
std::shared_ptr<TokenCache> processCache;

constexpr uint32_t kInvalidParameter = 1538;

}  // namespace

std::optional<TokenKeyParts> tokenKeyParts(uint64_t connectionId, uint64_t channelId, TokenKind kind) {
  TokenKeyParts parts;
  switch (kind) {
    case TokenKind::Channel: {
      auto read = clientlib::getChannelUniqueId(connectionId, channelId);
      if (read.first != 0 || read.second.empty()) return std::nullopt;
      parts.channel = std::move(read.second);
      break;
    }
    case TokenKind::Avatars:
    case TokenKind::Icons:
    case TokenKind::Chat:
    case TokenKind::UserFiles:
      parts.channel = clientlib::kNoChannelIds[static_cast<size_t>(kind) - 1];
      break;
    default:
      return std::nullopt;
  }
  auto server = clientlib::getServerUuid(connectionId);
  auto own = clientlib::getOwnClientUid(connectionId);
  if (server.first != 0 || server.second.empty() || own.first != 0 || own.second.empty()) return std::nullopt;
  parts.server = std::move(server.second);
  parts.client = std::move(own.second);
  return parts;
}

void TokenCache::getToken(uint64_t connectionId, uint64_t channelId, const std::string& password, TokenKind kind,
                          TokenCallback callback) {
  const auto parts = tokenKeyParts(connectionId, channelId, kind);
  if (!parts) return callback(kInvalidParameter, std::string());
  getChannelToken(parts->server, parts->client, kind, parts->channel, password, std::move(callback));
}

std::shared_ptr<TokenCache> getTokenCache() {
  std::lock_guard lock(cacheLock);
  return processCache;
}

void setTokenCache(std::shared_ptr<TokenCache> cache) {
  std::shared_ptr<TokenCache> old;
  std::lock_guard lock(cacheLock);
  old = std::exchange(processCache, std::move(cache));
}

}  // namespace com::velmora::client::ui::decentral
