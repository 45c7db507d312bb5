/*
 * Turns variables the client library holds for a server, a channel or a client into plain answers.
 * The server's capability text steers two of them: it selects where files are kept, with the HTTPS
 * service ahead of the object store, and it selects which group of quota keys gets filled. Quota
 * reads share one failure flag, so callers get a complete map or an empty one. Library error codes
 * stop here and become false, 0 or an empty map.
 */
#include "voice_bridge/capabilities.h"

#include <string_view>
#include <utility>

#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui::clientlib {
namespace {

constexpr size_t kServerCapabilities = 87;
constexpr size_t kServerDownloadQuota = 49;
constexpr size_t kServerUploadQuota = 50;
constexpr size_t kServerMonthDownloaded = 51;
constexpr size_t kServerMonthUploaded = 52;
constexpr size_t kServerStorageQuota = 88;
constexpr size_t kServerHomebaseStorageQuota = 96;
constexpr size_t kChannelStorageQuota = 35;
constexpr size_t kClientMonthUploaded = 47;
constexpr size_t kClientMonthDownloaded = 48;

}  // namespace

bool serverHasCapability(uint64_t connectionId, int32_t capability) {
  static constexpr std::string_view kNames[] = {"HTTPFT", "s3", "MATRIXCHAT", "FILETIME"};
  const auto text = queryServerText(connectionId, kServerCapabilities);
  // The range test comes before kNames is indexed, so a number outside 0 to 3 cannot read past the
  // table.
  if (text.first != 0 || capability < 0 || capability > 3) return false;
  return text.second.find(kNames[capability]) != std::string::npos;
}

FileStorage fileStorageOf(uint64_t connectionId) {
  if (serverHasCapability(connectionId, ServerCapability::HttpFileTransfer)) return FileStorage::HttpsFiles;
  if (serverHasCapability(connectionId, ServerCapability::ObjectStore)) return FileStorage::ObjectStore;
  return FileStorage::VoiceServer;
}

// For counts below 2^32 this is a plain multiplication: 5 gives 5242880. A 32-bit -1 widened with
// its sign has all bits set, meets the first test and comes back as no limit.
uint64_t mebibytesToBytes(uint64_t mebibytes) {
  if (mebibytes >= 0xFFFFFFFF00001000ull) return ~uint64_t{0};
  return (mebibytes & 0xFFFFFFFF00000000ull) + (mebibytes & 0xFFFFFFFFull) * 1048576u;
}

std::unordered_map<std::string, uint64_t> buildQuotas(uint64_t connectionId, uint64_t channelId, uint16_t clientId) {
  std::unordered_map<std::string, uint64_t> quotas;
  bool failed = false;
  // `value` is read after the library call that fills it (an argument would be taken before the call).
  const auto read = [&](const char* key, uint32_t error, const uint64_t& value, bool inMebibytes) {
    // The first error sticks: later values are not stored, even when their own read succeeded.
    if (failed || error != 0) {
      failed = true;
      return;
    }
    quotas.emplace(key, inMebibytes ? mebibytesToBytes(value) : value);
  };
  const auto server = [&](const char* key, size_t property, bool inMebibytes) {
    if (failed) return;
    uint64_t value = 0;
    read(key, vl3client_getServerVariableAsUInt64(connectionId, property, &value), value, inMebibytes);
  };
  server("server_upload_quota", kServerUploadQuota, true);
  server("server_download_quota", kServerDownloadQuota, true);
  // An unreadable capability text counts as no HTTPS file transfer, so the month's totals are read
  // in that case.
  if (serverHasCapability(connectionId, ServerCapability::HttpFileTransfer)) {
    server("server_storage_quota", kServerStorageQuota, true);
    server("homebase_storage_quota", kServerHomebaseStorageQuota, true);
    if (channelId != 0 && !failed) {
      uint64_t value = 0;
      read("channel_storage_quota",
           vl3client_getChannelVariableAsUInt64(connectionId, channelId, kChannelStorageQuota, &value), value, true);
    }
  } else {
    server("used_server_downloaded", kServerMonthDownloaded, false);
    server("used_server_uploaded", kServerMonthUploaded, false);
    if (clientId != 0) {
      for (const auto& [key, property] : {std::pair{"used_client_downloaded", kClientMonthDownloaded},
                                          std::pair{"used_client_uploaded", kClientMonthUploaded}}) {
        if (failed) break;
        uint64_t value = 0;
        read(key, vl3client_getClientVariableAsUInt64(connectionId, clientId, property, &value), value, false);
      }
    }
  }
  // Values read before the failure are dropped too, so a caller never takes a partial map for the
  // whole.
  if (failed) quotas.clear();
  return quotas;
}

uint64_t getChannelOfClient(uint64_t connectionId, uint16_t clientId) {
  // The own client id is written into the by-value parameter, so the channel read below serves
  // both cases.
  if (clientId == 0 && vl3client_getOwnClientID(connectionId, &clientId) != 0) return 0;
  uint64_t channel = 0;
  if (vl3client_getChannelOfClient(connectionId, clientId, &channel) != 0) return 0;
  return channel;
}

int32_t getServerProtocolVersion(uint64_t connectionId) {
  int32_t version = 0;
  if (vl3client_getServerProtocolVersion(connectionId, &version) != 0 || version < 0) return 0;
  return version;
}

}  // namespace com::velmora::client::ui::clientlib
