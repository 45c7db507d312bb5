// Avatars of a connection's clients: fetched into the cache (a copy whose MD5 equals the client's avatar flag is
// current), the own one checked, shrunk where needed, uploaded and published by its digest, and removed from
// the server. Files lie in cache / <server uid hex> / "clients" / "avatar_<letters>" (on servers with the HTTPS
// file service: the identifier in hexadecimal). Servers that keep avatars on the HTTPS file service or in the
// object store are told apart by their capabilities and reached through those transfer services (with a token
// of the avatar store for the former); where the process has no such service, these calls answer "currently not
// possible".

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

#include "api/api_log.h"
#include "api/client_domain.h"
#include "api/connection_lookup.h"
#include "api/return_code_request.h"
#include "api/temporary_upload.h"
#include "binding/vl_binding_browser.h"
#include "decentral/s3_file_transfer.h"
#include "decentral/transfer_services.h"
#include "resources/avatar_image_check.h"
#include "resources/resource_environment.h"
#include "shell/directories.h"
#include "shell/utilities.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/capabilities.h"
#include "voice_bridge/filetransfer_manager.h"
#include "voice_bridge/identifiers.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/md5_hex.h"
#include "voice_bridge/token_cache.h"

namespace com::velmora::client::ui {
namespace {

namespace fs = std::filesystem;

constexpr size_t kClientUniqueIdentifier = 0;
constexpr size_t kClientFlagAvatar = 41;
constexpr int32_t kMaxAvatarSide = 320;
constexpr char kAvatarPrefix[] = "avatar_";
constexpr char kAvatarSizePermission[] = "i_client_max_avatar_filesize";
// The permission's "no limit".
constexpr uint64_t kUnlimitedAvatarBytes = std::numeric_limits<int32_t>::max();
// A picture file larger than this is refused unread: no photo a person picks as avatar comes near it.
constexpr uint64_t kMaxAvatarSourceBytes = uint64_t{10} << 20;

using clientlib::FileStorage;

fs::path cacheDirectory() {
  if (auto environment = GetResourceEnvironment()) return environment->GetCacheDirectory();
  return GetCacheDirectory(*ProcessCommandLine());
}

fs::path avatarFolder(const std::string& serverFolder) { return cacheDirectory() / serverFolder / "clients"; }

// The client's avatar name in the cache and on the server: its identifier in hexadecimal on the HTTPS file
// service, "avatar_" and its letters elsewhere.
clientlib::LibraryResult<std::string> avatarName(uint64_t connectionId, uint16_t clientId, FileStorage storage) {
  if (storage == FileStorage::HttpsFiles) return {0, clientlib::getClientUidHex(connectionId, clientId)};
  auto letters = clientlib::getClientAvatarId(connectionId, clientId);
  if (letters.first != 0) return {letters.first, std::string()};
  return {0, kAvatarPrefix + letters.second};
}

const std::string& avatarStore() {
  static const std::string store(decentral::kAvatarPseudoChannel);
  return store;
}

bool entryExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// One requestAvatar call; each continuation holds its own copy.
struct AvatarRequest {
  std::string serverFolder;
  Callback<uint32_t, std::string> done;
  std::string avatarName;

  // The transfer's code with the copy's path below the cache folder, whatever the code.
  void answer(uint32_t error) const { done(error, (fs::path(serverFolder) / "clients" / avatarName).string()); }
};

// What the connection's record gives an avatar upload, read under the connection table's lock.
struct UploadTerms {
  std::optional<uint64_t> byteLimit;  // none: the server did not list the permission
  cef::Ref_Ptr<FiletransferManager> manager;
};

UploadTerms uploadTerms(Connection& connection) {
  UploadTerms terms;
  terms.manager = cef::Ref_Ptr<FiletransferManager>(&connection.getFiletransferManager());
  PermissionStore& permissions = connection.getPermissionStore();
  const auto id = permissions.findPermissionId(kAvatarSizePermission);
  if (!id.first) return terms;
  const auto needed = permissions.neededPermissions();
  const auto it = needed.find(id.second);
  const int32_t value = it == needed.end() ? 0 : it->second;
  // Any negative value reads as "no limit"; as unsigned it would exceed even that.
  terms.byteLimit = value < 0 ? kUnlimitedAvatarBytes : static_cast<uint64_t>(value);
  return terms;
}

// Why a picture that failed both the check and the shrinking is refused.
uint32_t refusal(const AvatarImageCheck& check, uint64_t fileSize, uint64_t byteLimit) {
  if (!check.isKnownFormat()) return ERROR_file_invalid_name;
  if (!check.isDecoded()) return ERROR_file_invalid_size;
  if (!check.dimensionsAccepted()) return ERROR_file_invalid_dimension;
  return fileSize > byteLimit ? ERROR_file_invalid_size : static_cast<uint32_t>(ERROR_undefined);
}

// One setServerAvatar call past its checks; each continuation holds a copy.
struct AvatarUpload {
  fs::path cacheFile;
  Callback<uint32_t, std::string> done;
  uint64_t connectionId = 0;

  // The end of the upload: on success the cache copy, then the flag, then the temporary copy goes.
  void finish(const std::optional<TemporaryUpload>& temporary, const fs::path& source, uint32_t error) const {
    if (error != 0) {
      if (temporary) temporary->remove();
      done(error, std::string());
      return;
    }
    std::error_code fileError;
    if (fs::is_regular_file(fs::symlink_status(cacheFile, fileError))) fs::remove(cacheFile, fileError);
    const bool copied = fs::copy_file(source, cacheFile, fileError) && !fileError;
    const std::string digest = clientlib::fileMd5Hex(source.string());
    const uint32_t set = clientlib::setOwnClientText(connectionId, kClientFlagAvatar, digest, true);
    if (temporary) temporary->remove();
    if (set != 0) {
      done(set, std::string());
      return;
    }
    done(0u, copied ? cacheFile.string() : std::string());
  }
};

}  // namespace

void VLBindingBrowserClient::requestAvatar(uint64_t connectionId, uint16_t clientId,
                                           Callback<uint32_t, std::string> done) {
  const std::string serverFolder = clientlib::getServerUidHex(connectionId).second;
  const FileStorage storage = clientlib::fileStorageOf(connectionId);
  const auto name = avatarName(connectionId, clientId, storage);
  if (name.first != 0) return done(name.first, std::string());
  if (name.second.empty()) return done(static_cast<uint32_t>(ERROR_client_invalid_id), std::string());
  const auto flag = clientlib::queryLibraryText(connectionId, clientId, kClientFlagAvatar);
  if (flag.first != 0) return done(flag.first, std::string());

  const AvatarRequest request{serverFolder, std::move(done), name.second};
  const fs::path folder = avatarFolder(serverFolder);
  const fs::path file = folder / name.second;
  if (entryExists(file) && clientlib::fileMd5Hex(file.string()) == flag.second) return request.answer(0);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return request.done(ERROR_file_io_error, std::string());

  const auto finished = [request](uint32_t status, TimePoint, uint64_t) { request.answer(status); };
  if (storage == FileStorage::HttpsFiles) {
    auto transfer = decentral::FiletransferStore::transferFor(connectionId);
    const auto tokens = decentral::getTokenCache();
    if (!transfer || !tokens) return request.done(kErrorNotPossible, std::string());
    tokens->getToken(connectionId, 0, std::string(), decentral::TokenKind::Avatars,
                     [request, transfer, file, finished](uint32_t error, const std::string& token) {
                       if (error != 0) return request.answer(error);
                       transfer->download_file(token, avatarStore(), file.string(), request.avatarName, 0, finished,
                                               nullptr);
                     });
    return;
  }
  if (storage == FileStorage::ObjectStore) {
    const auto service = s3::S3FileTransfer::instance();
    if (!service) return request.done(kErrorNotPossible, std::string());
    service->download(connectionId, "0", std::string(), file.string(), request.avatarName, 0, finished, nullptr);
    return;
  }
  const auto manager = transferManagerOf(m_core->GetConnectionStore(), "requestAvatar", connectionId);
  if (!manager) return request.done(kErrorInvalidHandler, std::string());
  manager->startFileTransfer(
      0, std::string(), name.second, "/", folder, true, false,
      [request](uint32_t status, TransferTime, uint64_t) { request.answer(status); }, nullptr);
}

void VLBindingBrowserClient::setServerAvatar(uint64_t connectionId, std::string filePath,
                                             Callback<uint32_t, std::string> done) {
  std::error_code fileError;
  fs::path source = fs::absolute(filePath, fileError);
  if (fileError || filePath.empty() || !entryExists(source)) return done(ERROR_file_not_found, std::string());
  const auto own = clientlib::getOwnClientId(connectionId);
  if (own.first != 0) return done(own.first, std::string());
  const auto serverFolder = clientlib::getServerUidHex(connectionId);
  if (serverFolder.first != 0) return done(serverFolder.first, std::string());
  const fs::path folder = avatarFolder(serverFolder.second);
  if (!fs::is_directory(folder, fileError)) {
    fs::create_directories(folder, fileError);
    if (fileError) return done(ERROR_file_io_error, std::string());
  }
  const FileStorage storage = clientlib::fileStorageOf(connectionId);
  const auto name = avatarName(connectionId, own.second, storage);
  if (name.first != 0) return done(name.first, std::string());

  const AvatarUpload upload{folder / name.second, std::move(done), connectionId};
  // Only the limit and the manager are read under the connection table's lock; the picture is read after it.
  UploadTerms terms;
  if (!withConnection(m_core->GetConnectionStore(), "setServerAvatar", connectionId,
                      [&](Connection& connection) { terms = uploadTerms(connection); })) {
    return upload.done(static_cast<uint32_t>(ERROR_undefined), std::string());
  }
  if (!terms.byteLimit) return upload.done(kErrorNotPossible, std::string());
  const uint64_t limit = *terms.byteLimit;

  // Only a file beyond any picture's size is refused unread; one over the server's limit is shrunk, and
  // refused only when the shrunk picture still exceeds it.
  const uint64_t size = fs::file_size(source, fileError);
  if (!fileError && size > kMaxAvatarSourceBytes) return upload.done(ERROR_file_invalid_size, std::string());
  AvatarImageCheck check(limit, kMaxAvatarSide, kMaxAvatarSide);
  if (!check.loadFile(source.string()) && !check.prepare()) {
    return upload.done(refusal(check, size, limit), std::string());
  }
  std::optional<TemporaryUpload> temporary;
  if (check.isReencoded()) {
    temporary = TemporaryUpload::write(check.acceptedData(), kAvatarPrefix);
    if (!temporary) return upload.done(ERROR_file_io_error, std::string());
    source = temporary->file();
  }
  const uint64_t sentSize = fs::file_size(source, fileError);
  if (fileError || sentSize > limit) return upload.finish(temporary, source, ERROR_file_exceeds_file_system_maximum_size);

  const auto finished = [upload, temporary, source](uint32_t status, TimePoint, uint64_t) {
    upload.finish(temporary, source, status);
  };
  if (storage == FileStorage::HttpsFiles) {
    auto transfer = decentral::FiletransferStore::transferFor(connectionId);
    if (!transfer) return upload.finish(temporary, source, kErrorInvalidParameter);
    const auto tokens = decentral::getTokenCache();
    if (!tokens) return upload.finish(temporary, source, kErrorNotPossible);
    tokens->getToken(connectionId, 0, std::string(), decentral::TokenKind::Avatars,
                     [upload, temporary, source, transfer, remote = name.second, finished](uint32_t error,
                                                                                            const std::string& token) {
                       if (error != 0) return upload.finish(temporary, source, error);
                       transfer->upload_file(token, avatarStore(), source.string(), remote, 0, finished, nullptr);
                     });
    return;
  }
  if (storage == FileStorage::ObjectStore) {
    const auto service = s3::S3FileTransfer::instance();
    if (!service) return upload.finish(temporary, source, kErrorNotPossible);
    service->upload(connectionId, "0", std::string(), source.string(), "/" + name.second, finished, nullptr);
    return;
  }
  terms.manager->startFileUpload(
      0, std::string(), "/avatar_", source, true, false,
      [upload, temporary, source](uint32_t status, TransferTime, uint64_t) { upload.finish(temporary, source, status); },
      nullptr);
}

void VLBindingBrowserClient::deleteServerAvatar(uint64_t connectionId, std::string uniqueIdentifier,
                                                Callback<uint32_t> done) {
  const auto own = clientlib::getOwnClientId(connectionId);
  if (own.first != 0) return done(own.first);
  const auto ownIdentifier = clientlib::queryLibraryText(connectionId, own.second, kClientUniqueIdentifier);
  if (ownIdentifier.first != 0) return done(ownIdentifier.first);
  const bool ownAvatar = ownIdentifier.second == uniqueIdentifier;

  const FileStorage storage = clientlib::fileStorageOf(connectionId);
  if (storage != FileStorage::VoiceServer) {
    std::string name;
    if (storage == FileStorage::ObjectStore) {
      const auto letters = clientlib::uidToAvatarId(uniqueIdentifier);
      if (letters.first != 0) return done(letters.first);
      name = kAvatarPrefix + letters.second;
    } else {
      name = HexEncode(Base64DecodeToBytes(uniqueIdentifier));
    }
    const auto serverFolder = clientlib::getServerUidHex(connectionId);
    if (serverFolder.first != 0) return done(serverFolder.first);
    // Once the server's copy is gone, the local one goes, and the own flag is cleared (sent with the next
    // flush) or the server told that another client's avatar was deleted.
    const auto finished = [done, connectionId, ownAvatar, uniqueIdentifier,
                           cacheCopy = avatarFolder(serverFolder.second) / name](uint32_t error) {
      if (error != 0) return done(error);
      std::error_code removeError;
      if (entryExists(cacheCopy)) fs::remove(cacheCopy, removeError);
      if (ownAvatar) return done(vl3client_setClientSelfVariableAsString(connectionId, kClientFlagAvatar, ""));
      const char* identifiers[] = {uniqueIdentifier.c_str()};
      done(vl3client_clientAvatarDeleted(connectionId, identifiers, 1, nullptr));
    };
    if (storage == FileStorage::ObjectStore) {
      const auto service = s3::S3FileTransfer::instance();
      if (!service) return done(kErrorNotPossible);
      service->remove(connectionId, "0", std::string(), "/" + name, finished);
      return;
    }
    auto transfer = decentral::FiletransferStore::transferFor(connectionId);
    const auto tokens = decentral::getTokenCache();
    if (!transfer || !tokens) return done(kErrorNotPossible);
    tokens->getToken(connectionId, 0, std::string(), decentral::TokenKind::Avatars,
                     [transfer, name, finished](uint32_t error, const std::string& token) {
                       if (error != 0) return finished(error);
                       transfer->delete_file(token, avatarStore(), name, finished);
                     });
    return;
  }
  // The server names another client's avatar by the identifier text itself.
  const std::string file = ownAvatar ? std::string("/avatar_") : "/avatar_" + uniqueIdentifier;
  sendForCode(connectionId, std::move(done), [&](const char* code) {
    const char* files[] = {file.c_str(), nullptr};
    return vl3client_ftDeleteFile(connectionId, 0, "", files, code);
  });
}

}  // namespace com::velmora::client::ui
