#include "voice_bridge/filetransfer_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "cef/tasks.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/bridge_log.h"
#include "voice_bridge/capabilities.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;
namespace fs = std::filesystem;
using clientlib::bridgeLogger;

// One transfer's handler calls happen under its mutex (recursive: a handler may end the transfer it is being
// called for); `finished` is set once its finish handlers are being called.
struct TransferRecord::Delivery {
  std::recursive_mutex mutex;
  bool finished = false;
};

namespace {

constexpr uint32_t kInvalidFileName = 2048;
constexpr uint32_t kFileNotFound = 2051;
constexpr uint32_t kFileIoError = 2052;
constexpr uint32_t kTransferComplete = 2065;
constexpr uint32_t kTransferCanceled = 2066;
constexpr uint32_t kTransferInterrupted = 2067;
constexpr uint64_t kNoLimit = ~uint64_t{0};
constexpr uint64_t kSmallestLimit = 5760;

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A name that stays inside the folder it is joined to.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !holdsNul(name);
}

template <class Handler, class... Args>
void callHandler(const Handler& handler, Args... args) {
  if (!handler) return;
  try {
    handler(args...);
  } catch (const std::exception& e) {
    bridgeLogger()->error("File transfer handler failed: {}", e.what());
  } catch (...) {
    bridgeLogger()->error("File transfer handler failed");
  }
}

std::vector<TransferFinishHandler> oneOf(TransferFinishHandler handler) {
  std::vector<TransferFinishHandler> out;
  if (handler) out.push_back(std::move(handler));
  return out;
}
std::vector<TransferProgressHandler> oneOf(TransferProgressHandler handler) {
  std::vector<TransferProgressHandler> out;
  if (handler) out.push_back(std::move(handler));
  return out;
}

// A folder of the user's own (mode 0700, a name nobody can guess) in the temporary folder; empty on failure.
fs::path makePrivateDirectory() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return {};
  std::string pattern = (base / "velmora-upload-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Copies `source` into `target`, a new file (mode 0600) that must not exist yet, not even as a link.
bool copyExclusively(const fs::path& source, const fs::path& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buffer(size_t{64} << 10);
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
  }
  if (::close(out) != 0) ok = false;
  ::close(in);
  return ok;
}

// Removes a private copy's folder with everything in it.
void removePrivateDirectory(const fs::path& directory) {
  std::error_code ec;
  if (!directory.empty()) fs::remove_all(directory, ec);
}

}  // namespace

// What ends a transfer: its handlers and the values they are called with, and the copy to remove first.
struct FiletransferManager::Ended {
  std::shared_ptr<TransferRecord::Delivery> delivery;
  std::vector<TransferFinishHandler> finish;
  uint32_t status = 0;
  bool finishedNow = false;   // the finish time is now; else 0
  uint64_t size = 0;
  // A completed transfer: its progress handlers get a last call with the library's final figures.
  bool lastProgress = false;
  std::vector<TransferProgressHandler> progress;
  uint16_t transferId = 0;
  uint64_t totalSize = 0;
  uint64_t bytesDone = 0;
  TransferTime startedAt{};
  TransferTime lastPollAt{};
  // The private copy of an upload.
  bool removeCopy = false;
  fs::path copyDirectory;
};

// One running transfer's figures for a poll.
struct FiletransferManager::Progress {
  fs::path key;
  uint16_t transferId = 0;
  std::shared_ptr<TransferRecord::Delivery> delivery;
  std::vector<TransferProgressHandler> handlers;
  uint64_t totalSize = 0;
  uint64_t bytesDone = 0;
  TransferTime startedAt{};
  TransferTime polledAt{};
};

FiletransferLibrary FiletransferLibrary::voiceLibrary() {
  FiletransferLibrary library;
  library.requestFile = [](uint64_t connectionId, uint64_t channelId, const char* password, const char* remotePath,
                           int32_t overwrite, int32_t resume, const char* directory, uint16_t* transferId) {
    return vl3client_ftRequestFile(connectionId, channelId, password, remotePath, overwrite, resume, directory,
                                   transferId, nullptr);
  };
  library.sendFile = [](uint64_t connectionId, uint64_t channelId, const char* password, const char* remotePath,
                        int32_t overwrite, int32_t resume, const char* directory, uint16_t* transferId) {
    return vl3client_ftSendFile(connectionId, channelId, password, remotePath, overwrite, resume, directory,
                                transferId, nullptr);
  };
  library.stop = [](uint64_t connectionId, uint16_t transferId, int32_t deleteFile) {
    return vl3client_ftStop(connectionId, transferId, deleteFile, "");
  };
  library.fileSize = &vl3client_getTransferFileSize;
  library.bytesDone = &vl3client_getTransferBytesDone;
  library.setUploadLimit = &vl3client_setInstanceUploadLimit;
  library.setDownloadLimit = &vl3client_setInstanceDownloadLimit;
  library.hasFileTime = [](uint64_t connectionId) {
    return clientlib::serverHasCapability(connectionId, clientlib::ServerCapability::FileTime);
  };
  library.now = [] { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); };
  return library;
}

FiletransferManager::FiletransferManager(uint64_t connectionId, FiletransferLibrary library)
    : connectionId(connectionId), library(std::move(library)) {
  pendingDownloads.max_load_factor(1.0f);
  pendingUploads.max_load_factor(1.0f);
  runningTransfers.max_load_factor(1.0f);
}

FiletransferManager::~FiletransferManager() { cancelAll(); }

TransferTime FiletransferManager::nowMs() const {
  return std::chrono::time_point_cast<std::chrono::milliseconds>(library.now());
}

TransferRecord* FiletransferManager::find(const fs::path& key) {
  for (Table* table : {&runningTransfers, &pendingDownloads, &pendingUploads}) {
    auto it = table->find(key);
    if (it != table->end()) return &it->second;
  }
  return nullptr;
}

const TransferRecord* FiletransferManager::find(const fs::path& key) const {
  return const_cast<FiletransferManager*>(this)->find(key);
}

void FiletransferManager::startFileTransfer(uint64_t channelId, std::string channelPassword, std::string fileName,
                                            std::string remoteDirectory, fs::path localDirectory, bool overwrite,
                                            bool resume, TransferFinishHandler onFinish,
                                            TransferProgressHandler onProgress, fs::path writtenIn) {
  beginDownload(channelId, std::move(channelPassword), std::move(fileName), std::move(remoteDirectory),
                std::move(localDirectory), overwrite, resume, oneOf(std::move(onFinish)), oneOf(std::move(onProgress)),
                std::move(writtenIn));
}

void FiletransferManager::startFileUpload(uint64_t channelId, std::string channelPassword, fs::path remotePath,
                                          fs::path localFile, bool overwrite, bool resume,
                                          TransferFinishHandler onFinish, TransferProgressHandler onProgress) {
  beginUpload(channelId, std::move(channelPassword), std::move(remotePath), std::move(localFile), overwrite, resume,
              oneOf(std::move(onFinish)), oneOf(std::move(onProgress)));
}

bool FiletransferManager::admit(const fs::path& key, TransferRecord record, Table& queue) {
  if (TransferRecord* existing = find(key)) {
    existing->finishHandlers.insert(existing->finishHandlers.end(), record.finishHandlers.begin(),
                                    record.finishHandlers.end());
    existing->progressHandlers.insert(existing->progressHandlers.end(), record.progressHandlers.begin(),
                                      record.progressHandlers.end());
    return false;
  }
  if (runningTransfers.size() >= kMaxRunning) {
    queue.emplace(key, std::move(record));
    return false;
  }
  record.starting = true;
  ++startsUnderWay;
  runningTransfers.emplace(key, std::move(record));
  return true;
}

void FiletransferManager::beginDownload(uint64_t channelId, std::string channelPassword, std::string fileName,
                                        std::string remoteDirectory, fs::path localDirectory, bool overwrite,
                                        bool resume, std::vector<TransferFinishHandler> finishHandlers,
                                        std::vector<TransferProgressHandler> progressHandlers, fs::path writtenIn) {
  // A name like "../x" from a listing would write outside the target folder; a NUL byte would cut the text the
  // library receives.
  if (!isPlainName(fileName) || holdsNul(remoteDirectory)) {
    Ended refused;
    refused.finish = std::move(finishHandlers);
    refused.status = kInvalidFileName;
    finish(std::move(refused));
    return;
  }
  if (!remoteDirectory.empty() && remoteDirectory.back() == '/') remoteDirectory.pop_back();
  const fs::path key = localDirectory / fileName;
  const std::string remote = remoteDirectory + "/" + fileName;
  const std::string local = (writtenIn.empty() ? localDirectory : writtenIn).string() + "/";

  TransferRecord record;
  record.channelId = channelId;
  record.channelPassword = channelPassword;
  record.localDirectory = localDirectory;
  record.writtenIn = writtenIn;
  record.fileName = fileName;
  record.remotePath = remoteDirectory;
  record.overwrite = overwrite;
  record.resume = resume;
  record.finishHandlers = std::move(finishHandlers);
  record.progressHandlers = std::move(progressHandlers);
  record.delivery = std::make_shared<TransferRecord::Delivery>();
  const auto delivery = record.delivery;
  {
    std::lock_guard lock(mutex);
    if (!admit(key, std::move(record), pendingDownloads)) return;
  }
  uint16_t transferId = 0;
  uint32_t result = 0;
  bool localFailure = false;
  try {
    result = library.requestFile(connectionId, channelId, channelPassword.c_str(), remote.c_str(), overwrite, resume,
                                 local.c_str(), &transferId);
  } catch (const std::exception& e) {
    bridgeLogger()->error("Starting the download of {} failed: {}", fileName, e.what());
    result = kFileIoError;
    localFailure = true;
  }
  startDone(key, delivery, result, transferId, key, false, localFailure);
}

void FiletransferManager::beginUpload(uint64_t channelId, std::string channelPassword, fs::path remotePath,
                                      fs::path localFile, bool overwrite, bool resume,
                                      std::vector<TransferFinishHandler> finishHandlers,
                                      std::vector<TransferProgressHandler> progressHandlers) {
  const auto refuse = [&](uint32_t status, bool now) {
    Ended refused;
    refused.finish = std::move(finishHandlers);
    refused.status = status;
    refused.finishedNow = now;
    finish(std::move(refused));
  };
  const std::string remoteName = remotePath.filename().string();
  if (remoteName.empty() || remoteName == "." || remoteName == ".." || holdsNul(remotePath.native())) {
    refuse(kInvalidFileName, false);
    return;
  }
  std::error_code ec;
  if (!fs::is_regular_file(localFile, ec) || ec) {
    refuse(kFileNotFound, false);
    return;
  }

  TransferRecord record;
  record.channelId = channelId;
  record.channelPassword = channelPassword;
  record.localDirectory = localFile;
  record.remotePath = remotePath.string();
  record.overwrite = overwrite;
  record.resume = resume;
  record.finishHandlers = std::move(finishHandlers);
  record.progressHandlers = std::move(progressHandlers);
  record.isUpload = true;
  record.delivery = std::make_shared<TransferRecord::Delivery>();
  const auto delivery = record.delivery;
  {
    std::lock_guard lock(mutex);
    if (!admit(localFile, std::move(record), pendingUploads)) return;
  }

  // Another remote name: a private copy under that name is sent, made outside the lock.
  fs::path sent = localFile;
  bool copied = false;
  if (localFile.filename().string() != remoteName) {
    const fs::path directory = makePrivateDirectory();
    if (directory.empty() || !copyExclusively(localFile, directory / remoteName)) {
      removePrivateDirectory(directory);
      startDone(localFile, delivery, kFileIoError, 0, localFile, false, true);
      return;
    }
    sent = directory / remoteName;
    copied = true;
  }
  const fs::path sourceDirectory = fs::absolute(sent, ec).parent_path();
  uint16_t transferId = 0;
  uint32_t result = 0;
  bool localFailure = false;
  if (ec) {
    result = kFileIoError;
    localFailure = true;
  } else {
    try {
      result = library.sendFile(connectionId, channelId, channelPassword.c_str(), remotePath.c_str(), overwrite, resume,
                                sourceDirectory.c_str(), &transferId);
    } catch (const std::exception& e) {
      bridgeLogger()->error("Starting the upload of {} failed: {}", remoteName, e.what());
      result = kFileIoError;
      localFailure = true;
    }
  }
  startDone(localFile, delivery, result, transferId, sent, copied, localFailure);
}

void FiletransferManager::startDone(const fs::path& key, const std::shared_ptr<TransferRecord::Delivery>& delivery,
                                    uint32_t result, uint16_t transferId, const fs::path& runningKey, bool copied,
                                    bool localFailure) {
  std::optional<Ended> ended;
  std::function<void()> next;
  bool stopNow = false;
  bool stopDeletes = false;
  bool orphanCopy = false;
  {
    std::lock_guard lock(mutex);
    --startsUnderWay;
    auto it = runningTransfers.find(key);
    const bool ours = it != runningTransfers.end() && it->second.delivery == delivery;
    if (!ours) {
      // cancelAll ended it meanwhile: what the library started must not go on.
      stopNow = result == 0;
      orphanCopy = copied;
    } else if (result != 0) {
      TransferRecord record = std::move(it->second);
      runningTransfers.erase(it);
      Ended refused;
      refused.delivery = record.delivery;
      refused.finish = std::move(record.finishHandlers);
      refused.status = result;
      refused.finishedNow = localFailure;
      refused.removeCopy = copied;
      refused.copyDirectory = runningKey.parent_path();
      ended = std::move(refused);
      next = takeNextQueued();
    } else {
      TransferRecord record = std::move(it->second);
      runningTransfers.erase(it);
      record.starting = false;
      record.transferId = transferId;
      record.startedAt = nowMs();
      if (record.isUpload) {
        record.localDirectory = runningKey.parent_path();
        record.fileName = runningKey.filename().string();
        record.removeLocalCopy = copied;
      }
      auto placed = runningTransfers.insert_or_assign(runningKey, std::move(record)).first;
      const auto early = earlyStatuses.find(transferId);
      if (early != earlyStatuses.end()) {
        const EarlyStatus status = early->second;
        earlyStatuses.erase(early);
        ended = takeEnded(placed, status.status, status.size);
        next = takeNextQueued();
      } else {
        TransferRecord& running = placed->second;
        if (running.stopRequested) {
          stopNow = true;
          stopDeletes = running.stopDeletes;
          running.stopWithoutDelete = !running.stopDeletes;
        }
        if (!pollScheduled.load()) schedulePoll();
      }
    }
    if (startsUnderWay == 0) earlyStatuses.clear();
  }
  if (stopNow) library.stop(connectionId, transferId, stopDeletes ? 1 : 0);
  if (orphanCopy) removePrivateDirectory(runningKey.parent_path());
  if (ended) finish(std::move(*ended));
  if (next) next();
}

FiletransferManager::Ended FiletransferManager::takeEnded(Table::iterator it, uint32_t status,
                                                          uint64_t remoteFileSize) {
  TransferRecord record = std::move(it->second);
  runningTransfers.erase(it);
  Ended ended;
  ended.delivery = record.delivery;
  ended.finish = std::move(record.finishHandlers);
  ended.size = remoteFileSize;
  ended.removeCopy = record.removeLocalCopy;
  ended.copyDirectory = record.localDirectory;
  if (status == kTransferComplete) {
    ended.status = 0;
    ended.finishedNow = true;
    ended.lastProgress = true;
    ended.progress = std::move(record.progressHandlers);
    ended.transferId = record.transferId;
    ended.totalSize = record.totalSize;
    ended.bytesDone = record.bytesDone;
    ended.startedAt = record.startedAt;
    ended.lastPollAt = record.lastPollAt;
  } else {
    ended.status = status == kTransferCanceled && record.stopWithoutDelete ? kTransferInterrupted : status;
  }
  return ended;
}

void FiletransferManager::finish(Ended ended) {
  if (ended.removeCopy) removePrivateDirectory(ended.copyDirectory);
  if (ended.lastProgress) {
    uint64_t value = 0;
    if (library.fileSize(ended.transferId, &value) == 0) ended.totalSize = value;
    if (library.bytesDone(ended.transferId, &value) == 0) ended.bytesDone = value;
  }
  const TransferTime at = ended.finishedNow ? nowMs() : TransferTime{};
  const auto delivery = ended.delivery ? ended.delivery : std::make_shared<TransferRecord::Delivery>();
  std::lock_guard lock(delivery->mutex);
  if (delivery->finished) return;
  if (ended.lastProgress) {
    for (const auto& handler : ended.progress) {
      callHandler(handler, ended.totalSize, ended.bytesDone, ended.startedAt, ended.lastPollAt);
    }
  }
  delivery->finished = true;
  for (const auto& handler : ended.finish) callHandler(handler, ended.status, at, ended.size);
}

std::function<void()> FiletransferManager::takeNextQueued() {
  if (runningTransfers.size() >= kMaxRunning) return {};
  Table* queue = !pendingDownloads.empty() ? &pendingDownloads : !pendingUploads.empty() ? &pendingUploads : nullptr;
  if (!queue) return {};
  const bool download = queue == &pendingDownloads;
  auto first = queue->begin();
  TransferRecord record = std::move(first->second);
  queue->erase(first);
  return [this, download, record = std::move(record)]() mutable {
    if (download) {
      beginDownload(record.channelId, std::move(record.channelPassword), std::move(record.fileName),
                    std::move(record.remotePath), std::move(record.localDirectory), record.overwrite, record.resume,
                    std::move(record.finishHandlers), std::move(record.progressHandlers), std::move(record.writtenIn));
    } else {
      beginUpload(record.channelId, std::move(record.channelPassword), record.remotePath,
                  std::move(record.localDirectory), record.overwrite, record.resume,
                  std::move(record.finishHandlers), std::move(record.progressHandlers));
    }
  };
}

bool FiletransferManager::isTransferring(const fs::path& directory, const std::string& name) const {
  std::lock_guard lock(mutex);
  return find(directory / name) != nullptr;
}

std::vector<FiletransferManager::Summary> FiletransferManager::channelTransfers() const {
  std::vector<Summary> out;
  std::lock_guard lock(mutex);
  for (const Table* table : {&runningTransfers, &pendingDownloads, &pendingUploads}) {
    for (const auto& [key, record] : *table) {
      if (record.channelId == 0) continue;
      // An upload's name is its remote one (a queued upload keeps no name of its own yet).
      const std::string name = record.isUpload ? fs::path(record.remotePath).filename().string() : record.fileName;
      out.push_back({key, record.channelId, name, record.isUpload, record.totalSize, record.bytesDone});
    }
  }
  return out;
}

bool FiletransferManager::follow(const fs::path& key, TransferFinishHandler onFinish,
                                 TransferProgressHandler onProgress) {
  std::lock_guard lock(mutex);
  TransferRecord* record = find(key);
  if (!record) return false;
  if (onFinish) record->finishHandlers.push_back(std::move(onFinish));
  if (onProgress) record->progressHandlers.push_back(std::move(onProgress));
  return true;
}

bool FiletransferManager::cancelTransfer(const fs::path& key, bool deleteFile) {
  std::optional<Ended> ended;
  uint16_t transferId = 0;
  bool before = false;
  {
    std::lock_guard lock(mutex);
    for (Table* queue : {&pendingDownloads, &pendingUploads}) {
      auto it = queue->find(key);
      if (it == queue->end()) continue;
      Ended cancelled;
      cancelled.delivery = it->second.delivery;
      cancelled.finish = std::move(it->second.finishHandlers);
      cancelled.status = deleteFile ? kTransferCanceled : kTransferInterrupted;
      cancelled.finishedNow = true;
      queue->erase(it);
      ended = std::move(cancelled);
      break;
    }
    if (!ended) {
      auto it = runningTransfers.find(key);
      if (it == runningTransfers.end()) return false;
      TransferRecord& running = it->second;
      if (running.starting) {
        running.stopRequested = true;
        running.stopDeletes = deleteFile;
        return true;
      }
      before = running.stopWithoutDelete;
      running.stopWithoutDelete = !deleteFile;
      transferId = running.transferId;
    }
  }
  if (ended) {
    finish(std::move(*ended));
    return true;
  }
  const uint32_t result = library.stop(connectionId, transferId, deleteFile ? 1 : 0);
  if (result != 0) {
    std::lock_guard lock(mutex);
    auto it = runningTransfers.find(key);
    if (it != runningTransfers.end() && it->second.transferId == transferId) it->second.stopWithoutDelete = before;
  }
  return result == 0;
}

void FiletransferManager::onTransferStatus(uint16_t transferId, uint32_t status, std::string_view,
                                           uint64_t remoteFileSize) {
  std::optional<Ended> ended;
  std::function<void()> next;
  {
    std::lock_guard lock(mutex);
    auto it = std::find_if(runningTransfers.begin(), runningTransfers.end(), [&](const auto& entry) {
      return !entry.second.starting && entry.second.transferId == transferId;
    });
    if (it != runningTransfers.end()) {
      ended = takeEnded(it, status, remoteFileSize);
    } else if (startsUnderWay > 0) {
      earlyStatuses.insert_or_assign(transferId, EarlyStatus{status, remoteFileSize});
    }
    next = takeNextQueued();
  }
  if (ended) finish(std::move(*ended));
  if (next) next();
}

uint32_t FiletransferManager::setSpeedLimits(uint64_t uploadLimit, uint64_t downloadLimit) {
  const auto mapped = [](uint64_t limit) {
    return limit == 0 ? kNoLimit : std::max(limit, kSmallestLimit);
  };
  library.setUploadLimit(mapped(uploadLimit));
  return library.setDownloadLimit(mapped(downloadLimit));
}

void FiletransferManager::cancelAll() {
  std::vector<Ended> ended;
  std::vector<uint16_t> stops;
  {
    std::lock_guard lock(mutex);
    shuttingDown = true;
    for (Table* table : {&pendingDownloads, &pendingUploads, &runningTransfers}) {
      for (auto& [key, record] : *table) {
        if (table == &runningTransfers && !record.starting) stops.push_back(record.transferId);
        Ended cancelled;
        cancelled.delivery = record.delivery;
        cancelled.finish = std::move(record.finishHandlers);
        cancelled.status = kTransferInterrupted;
        cancelled.finishedNow = true;
        cancelled.removeCopy = record.removeLocalCopy;
        cancelled.copyDirectory = record.localDirectory;
        ended.push_back(std::move(cancelled));
      }
      table->clear();
    }
  }
  for (uint16_t transferId : stops) library.stop(connectionId, transferId, 0);
  for (auto& cancelled : ended) finish(std::move(cancelled));
}

bool FiletransferManager::hasActiveTransfers(bool channelFilesOnly) const {
  std::lock_guard lock(mutex);
  if (!channelFilesOnly) return !pendingUploads.empty() || !pendingDownloads.empty() || !runningTransfers.empty();
  const auto ofChannel = [](const auto& entry) { return entry.second.channelId != 0; };
  if (std::any_of(pendingDownloads.begin(), pendingDownloads.end(), ofChannel)) return true;
  if (std::any_of(runningTransfers.begin(), runningTransfers.end(),
                  [](const auto& entry) { return entry.second.channelId != 0 || entry.second.isUpload; })) {
    return true;
  }
  return !pendingUploads.empty();
}

void FiletransferManager::schedulePoll() {
  if (shuttingDown.load()) return;
  pollScheduled = true;
  cef::Ref_Ptr<FiletransferManager> self(this);
  if (!cef::post_delayed_task(cef::Thread_Id::File_Background, [self] { self->pollProgress(); }, kPollInterval)) {
    pollScheduled = false;
  }
}

void FiletransferManager::pollProgress() {
  if (shuttingDown.load()) return;
  std::vector<Progress> polls;
  {
    std::lock_guard lock(mutex);
    for (const auto& [key, record] : runningTransfers) {
      if (record.starting) continue;
      polls.push_back(Progress{key, record.transferId, record.delivery, record.progressHandlers, record.totalSize,
                               record.bytesDone, record.startedAt, {}});
    }
  }
  for (Progress& poll : polls) {
    uint64_t value = 0;
    if (library.fileSize(poll.transferId, &value) == 0) poll.totalSize = value;
    if (library.bytesDone(poll.transferId, &value) == 0) poll.bytesDone = value;
    poll.polledAt = nowMs();
  }
  {
    std::lock_guard lock(mutex);
    for (const Progress& poll : polls) {
      auto it = runningTransfers.find(poll.key);
      if (it == runningTransfers.end() || it->second.delivery != poll.delivery) continue;
      it->second.totalSize = poll.totalSize;
      it->second.bytesDone = poll.bytesDone;
      it->second.lastPollAt = poll.polledAt;
    }
  }
  for (const Progress& poll : polls) {
    // A transfer whose end is being reported right now gets no progress any more.
    std::unique_lock lock(poll.delivery->mutex, std::try_to_lock);
    if (!lock.owns_lock()) continue;
    for (const auto& handler : poll.handlers) {
      if (poll.delivery->finished) break;
      callHandler(handler, poll.totalSize, poll.bytesDone, poll.startedAt, poll.polledAt);
    }
  }
  std::lock_guard lock(mutex);
  if (!runningTransfers.empty()) {
    schedulePoll();
  } else {
    pollScheduled = false;
  }
}

}  // namespace com::velmora::client::ui
