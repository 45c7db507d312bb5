// The voice server's channel file transfers: downloads into a local folder, uploads of a local file or of a
// data URL (server icons named by the CRC-32 of their bytes), and cancelling, all through the connection's
// FiletransferManager. The manager may call the handlers on its own threads; the page's continuations send from
// any thread and the list of downloaded files has its own lock.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "api/channel_domain.h"
#include "api/connection_lookup.h"
#include "api/return_code_request.h"
#include "api/temporary_upload.h"
#include "api/upload_source.h"
#include "binding/vl_binding_browser.h"
#include "shell/directories.h"
#include "shell/utilities.h"
#include "voice_bridge/filetransfer_manager.h"

namespace com::velmora::client::ui {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kInvalidServerId = 1024;
constexpr uint32_t kInvalidFileName = 2048;
constexpr uint32_t kInvalidTransferId = 2053;
constexpr uint32_t kInvalidFilePath = 2054;

// A data URL's bytes: ("data:<type>;<encoding>,<payload>") decoded when the encoding is "base64" and the payload
// decodes; nothing otherwise.
std::optional<std::string> dataUrlBytes(const std::string& source) {
  const size_t semicolon = source.find(';');
  const size_t comma = source.find(',');
  if (comma == std::string::npos || comma < semicolon) return std::nullopt;
  if (source.compare(semicolon + 1, comma - semicolon - 1, "base64") != 0) return std::nullopt;
  const std::string payload = source.substr(comma + 1);
  std::string bytes = Base64Decode(payload.data(), payload.size());
  if (bytes.empty() && !payload.empty()) return std::nullopt;
  return bytes;
}

bool isDataUrl(const std::string& source) { return source.rfind("data:", 0) == 0 && source.find(';') != std::string::npos; }

// The most numbered names tried for a download that keeps the person's file of its name.
constexpr int kMostFreeNames = 9999;

bool taken(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found || (error && error != std::errc::no_such_file_or_directory);
}

// A private folder in `folder` for a download that must not take the name of a file there; empty when none can
// be made.
fs::path stagingFolderIn(const fs::path& folder) {
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path staging = folder / (".velmora-download-" + std::to_string(random()) + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(staging, error) && !error) {
      fs::permissions(staging, fs::perms::owner_all, error);
      return staging;
    }
  }
  return {};
}

// Moves the whole download to the first free name of `folder` ("film (1).mkv"), never over a file that is there:
// where the file is then, or empty when it stays where it was.
fs::path moveToFreeName(const fs::path& written, const fs::path& folder, const std::string& fileName) {
  const fs::path name(fileName);
  const std::string stem = name.stem().string(), extension = name.extension().string();
  for (int n = 1; n <= kMostFreeNames; ++n) {
    const fs::path target = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    if (taken(target)) continue;
    // No replace: another program may have made that name since.
    if (::renameat2(AT_FDCWD, written.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    // A file system that cannot refuse to replace: the hard link cannot replace either.
    if (errno == EINVAL && ::link(written.c_str(), target.c_str()) == 0) {
      ::unlink(written.c_str());
      return target;
    }
    if (errno == EEXIST) continue;
    return {};
  }
  return {};
}

}  // namespace

cef::Ref_Ptr<FiletransferManager> VLBindingBrowserChannel::transferManager(const char* operation,
                                                                          uint64_t connectionId) const {
  return transferManagerOf(m_core->GetConnectionStore(), operation, connectionId);
}

fs::path VLBindingBrowserChannel::downloadFolder(const std::string& requested) const {
  if (!requested.empty()) return requested;
  return m_core->GetDownloadLocation();
}

void VLBindingBrowserChannel::downloadFile(uint64_t connectionId, std::string channelId, std::string password,
                                           std::string remotePath, std::string localFolder, bool overwrite,
                                           bool resume, ChannelTransferDone done, ChannelTransferProgress progress) {
  auto answer = std::make_shared<TransferAnswer>(std::move(done), std::move(progress));
  const auto channel = readChannelId(channelId);
  if (!channel.second) return answer->answer(kErrorInvalidChannelId, {}, 0);
  const std::string sent = passwordToSend(connectionId, channel.first, password);
  const size_t slash = remotePath.rfind('/');
  const std::string fileName = slash == std::string::npos ? remotePath : remotePath.substr(slash + 1);
  const std::string remoteFolder = slash == std::string::npos ? std::string() : remotePath.substr(0, slash);
  if (fileName.empty()) return answer->answer(kInvalidFileName, {}, 0);

  fs::path folder = downloadFolder(localFolder);
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder, error)) {
      const fs::path downloads = GetDownloadsDirectory();
      if (!fs::is_directory(downloads, error)) return answer->answer(kInvalidFilePath, {}, 0);
      folder = downloads;
    }
  }

  const auto manager = transferManager("downloadFile", connectionId);
  if (!manager) return answer->releaseThenAnswer(kErrorInvalidHandler);
  const fs::path localFile = folder / fileName;
  // The person's file of that name stays, unless they asked to replace or resume it; a download of it that runs
  // is joined (its file is the one there).
  fs::path staging;
  if (!overwrite && !resume && taken(localFile) && !manager->isTransferring(folder, fileName)) {
    staging = stagingFolderIn(folder);
    if (staging.empty()) return answer->answer(kErrorFileIo, transferNow(), 0);
  }
  manager->startFileTransfer(
      channel.first, sent, fileName, remoteFolder, folder, overwrite, resume,
      [this, connectionId, channel, sent, localFile, staging, folder, fileName, answer](uint32_t code, TransferTime at,
                                                                                        uint64_t size) {
        notePasswordAnswer(connectionId, channel.first, sent, code);
        fs::path saved = localFile;
        if (!staging.empty()) {
          saved = code == 0 ? moveToFreeName(staging / fileName, folder, fileName) : fs::path();
          std::error_code ignored;
          if (code == 0 && saved.empty()) {
            // Whole, but no free name took it: it stays in its private folder, and the page hears of the failure.
            code = kErrorFileIo;
          } else {
            fs::remove_all(staging, ignored);
          }
          if (code == 0) {
            m_core->sendEventToFrame(kSavedAsEvent, PropertyMap{{"connectionId", connectionId},
                                                                {"key", localFile.string()}, {"path", saved.string()}});
          }
        }
        if (code == 0) m_core->addDownloadedFile(saved);
        answer->answer(code, at, size);
      },
      progressTo(answer), staging);
}

void VLBindingBrowserChannel::uploadFile(uint64_t connectionId, std::string channelId, std::string password,
                                         std::string localSource, std::string remotePath, bool overwrite, bool resume,
                                         ChannelTransferDone done, ChannelTransferProgress progress) {
  auto answer = std::make_shared<TransferAnswer>(std::move(done), std::move(progress));
  const auto channel = readChannelId(channelId);
  if (!channel.second) return answer->answer(kErrorInvalidChannelId, {}, 0);
  const std::string sent = passwordToSend(connectionId, channel.first, password);
  if (remotePath.empty()) return answer->releaseThenAnswer(kErrorInvalidParameter);

  // A data URL is decoded before anything else, so that no half-read source is sent.
  std::optional<std::string> bytes;
  if (isDataUrl(localSource)) {
    bytes = dataUrlBytes(localSource);
    if (!bytes) return answer->releaseThenAnswer(kErrorInvalidParameter, transferNow());
  }
  if (isServerIconPath(channel.first, remotePath)) {
    // The server's name of an icon: "/icon_" and the CRC-32 of its bytes.
    auto [code, crc] = iconCrcOf(bytes, localSource);
    if (code != 0) return answer->releaseThenAnswer(code);
    remotePath = "/icon_" + crc;
  }
  std::optional<TemporaryUpload> temporary;
  if (bytes) {
    // Named as the remote file, so the manager sends it without a second copy.
    temporary = TemporaryUpload::write(*bytes, fs::path(remotePath).filename().string());
    if (!temporary) return answer->releaseThenAnswer(kErrorFileIo, transferNow());
  }

  const auto manager = transferManager("uploadFile", connectionId);
  if (!manager) {
    if (temporary) temporary->remove();
    return answer->releaseThenAnswer(kErrorInvalidHandler);
  }
  const fs::path localFile = temporary ? temporary->file() : fs::path(localSource);
  manager->startFileUpload(
      channel.first, sent, remotePath, localFile, overwrite, resume,
      [this, connectionId, channel, sent, temporary, answer](uint32_t code, TransferTime at, uint64_t size) {
        notePasswordAnswer(connectionId, channel.first, sent, code);
        if (temporary) temporary->remove();
        answer->answer(code, at, size);
      },
      progressTo(answer));
}

void VLBindingBrowserChannel::cancelFile(uint64_t connectionId, std::string channelId, std::string localPath,
                                         bool deleteFile, Callback<uint32_t> done) {
  if (!readChannelId(channelId).second) return done(kErrorInvalidChannelId);
  const auto manager = transferManager("cancelFileTransfer", connectionId);
  if (!manager) return done(kInvalidServerId);
  // A download started without a folder went to the download folder and is known by its path there; the page
  // names it by the file name it asked for.
  const fs::path local(localPath);
  const std::string key = !local.empty() && !local.has_parent_path() ? (downloadFolder("") / local).string() : localPath;
  done(manager->cancelTransfer(key, deleteFile) ? 0u : kInvalidTransferId);
}

void VLBindingBrowserChannel::getFileTransfers(uint64_t connectionId,
                                               Callback<uint32_t, std::vector<PropertyMap>> done) {
  const auto manager = transferManager("getFileTransfers", connectionId);
  if (!manager) return done(kInvalidServerId, {});
  std::vector<PropertyMap> list;
  for (const FiletransferManager::Summary& transfer : manager->channelTransfers()) {
    PropertyMap entry;
    entry.emplace("key", transfer.key.string());
    entry.emplace("channelId", std::to_string(transfer.channelId));
    entry.emplace("name", transfer.name);
    entry.emplace("upload", transfer.upload);
    entry.emplace("size", transfer.totalSize);
    entry.emplace("done", transfer.bytesDone);
    list.push_back(std::move(entry));
  }
  done(0, list);
}

void VLBindingBrowserChannel::followFileTransfer(uint64_t connectionId, std::string localPath,
                                                 ChannelTransferDone done, ChannelTransferProgress progress) {
  auto answer = std::make_shared<TransferAnswer>(std::move(done), std::move(progress));
  const auto manager = transferManager("followFileTransfer", connectionId);
  if (!manager) return answer->releaseThenAnswer(kInvalidServerId);
  const bool followed = manager->follow(
      localPath, [answer](uint32_t code, TransferTime at, uint64_t size) { answer->answer(code, at, size); },
      progressTo(answer));
  if (!followed) answer->releaseThenAnswer(kInvalidTransferId);
}

}  // namespace com::velmora::client::ui
