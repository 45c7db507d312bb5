#include "voice_bridge/identifiers.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <vector>

#include "shell/utilities.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/library_memory.h"

namespace com::velmora::client::ui::clientlib {

namespace {

constexpr size_t kServerUniqueIdentifier = 0;   // virtualserver_unique_identifier
constexpr size_t kChannelUniqueIdentifier = 17;  // channel_unique_identifier
constexpr size_t kClientUniqueIdentifier = 0;    // client_unique_identifier
constexpr size_t kConnectionServerIp = 6;        // connection_server_ip
constexpr uint32_t kUndefinedError = 1;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16 bytes of a UUID text; all zero for a text that is no UUID.
std::array<uint8_t, 16> uuidBytes(std::string_view text) {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  for (size_t i = 0; i + 1 < text.size() && filled < bytes.size();) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes[filled++] = static_cast<uint8_t>(high << 4 | low);
    i += 2;
  }
  return filled == bytes.size() ? bytes : std::array<uint8_t, 16>{};
}

}  // namespace

std::string nameBasedUuid(std::string_view namespaceUuid, std::string_view name) {
  const auto space = uuidBytes(namespaceUuid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok = context && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
                  EVP_DigestUpdate(context, space.data(), space.size()) == 1 &&
                  EVP_DigestUpdate(context, name.data(), name.size()) == 1 &&
                  EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  if (!ok || length < 16) return {};
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  const std::string hex = HexEncode(digest, 16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

std::string serverUuidOf(std::string_view serverUniqueIdentifier) {
  return nameBasedUuid(kServerUuidNamespace, serverUniqueIdentifier);
}

LibraryResult<std::string> getServerUuid(uint64_t connectionId) {
  const auto uid = queryServerText(connectionId, kServerUniqueIdentifier);
  if (uid.first != 0) return {uid.first, {}};
  return {0, serverUuidOf(uid.second)};
}

LibraryResult<uint64_t> findConnectionByServerUuid(const std::string& uuid, const std::string& ownUniqueIdentifier) {
  const auto connections = getServerConnectionHandlerList(false);
  if (connections.first != 0) return {connections.first, 0};
  for (const uint64_t id : connections.second) {
    const auto uid = queryServerText(id, kServerUniqueIdentifier);
    if (uid.first != 0 || serverUuidOf(uid.second) != uuid) continue;
    if (ownUniqueIdentifier.empty()) return {0, id};
    const auto own = getOwnClientId(id);
    if (own.first != 0) continue;
    const auto ownUid = queryLibraryText(id, own.second, kClientUniqueIdentifier);
    if (ownUid.first == 0 && ownUid.second == ownUniqueIdentifier) return {0, id};
  }
  return {kErrorNotConnected, 0};
}

LibraryResult<uint64_t> findConnectionByServerUid(const std::string& uid) {
  const auto connections = getServerConnectionHandlerList(false);
  if (connections.first != 0) return {connections.first, 0};
  for (const uint64_t id : connections.second) {
    const auto read = queryServerText(id, kServerUniqueIdentifier);
    if (read.first == 0 && read.second == uid) return {0, id};
  }
  return {kErrorNotConnected, 0};
}

LibraryResult<uint64_t> findChannelByUniqueId(uint64_t connectionId, const std::string& text) {
  if (std::find(std::begin(kNoChannelIds), std::end(kNoChannelIds), text) != std::end(kNoChannelIds)) return {0, 0};
  const auto channels = getChannelIds(connectionId);
  if (channels.first != 0) return {channels.first, 0};
  for (const uint64_t channelId : channels.second) {
    const auto identifier = getChannelUniqueId(connectionId, channelId);
    if (identifier.first != 0) return {identifier.first, 0};
    if (!identifier.second.empty() && identifier.second == text) return {0, channelId};
  }
  return {kErrorInvalidChannelId, 0};
}

LibraryResult<std::string> getChannelUniqueId(uint64_t connectionId, uint64_t channelId) {
  return queryChannelText(connectionId, channelId, kChannelUniqueIdentifier);
}

LibraryResult<std::string> getServerUidHex(uint64_t connectionId) {
  const auto uid = queryServerText(connectionId, kServerUniqueIdentifier);
  if (uid.first != 0) return {uid.first, {}};
  return {0, HexEncode(reinterpret_cast<const uint8_t*>(uid.second.data()), uid.second.size())};
}

std::string getClientUidHex(uint64_t connectionId, uint16_t clientId) {
  const auto uid = queryLibraryText(connectionId, clientId, kClientUniqueIdentifier);
  if (uid.first != 0) return {};
  return HexEncode(Base64DecodeToBytes(uid.second));
}

LibraryResult<std::string> getServerIp(uint64_t connectionId) {
  uint16_t own = 0;
  const uint32_t error = vl3client_getOwnClientID(connectionId, &own);
  if (own == 0) return {kErrorNotConnected, {}};
  if (error != 0) return {error, {}};
  char* text = nullptr;
  if (vl3client_getConnectionVariableAsString(connectionId, own, kConnectionServerIp, &text) != 0) {
    return {kUndefinedError, {}};
  }
  return {0, takeLibraryText(text)};
}

}  // namespace com::velmora::client::ui::clientlib
