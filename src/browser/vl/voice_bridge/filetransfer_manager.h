// The channel-file transfers of one server connection through the voice library (downloads and uploads of the
// channel file areas, avatars, icons and server images): at most ten run at once and the rest wait, progress is
// polled every 500 ms while transfers run, the library's status events end them, single transfers or all of
// them are cancelled, and the library's speed limits are set. It also gathers the connection's channel file
// listings. Counted: the connection's record holds the first reference and each pending poll task one more, so
// the manager can outlive the record.
//
// Locking: one mutex guards the tables; the voice library and the handlers are always called after it is
// released, so a handler may start or cancel transfers of its own manager. Per transfer, its handlers are called
// one at a time, and no progress handler runs once its finish handlers have run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cef/ref_counted.h"
#include "shell/variant_type.h"
#include "voice_bridge/list_cap.h"

namespace com::velmora::client::ui {

// System-clock time with microsecond ticks: the times the transfer handlers receive; 0 (the epoch) is "none".
using TransferTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// Called once when a transfer ends: status 0 for success, else the library's code (2067 for a transfer stopped
// without deleting its file); the finish time (0 when the transfer never started); the remote size (0 unknown).
using TransferFinishHandler = std::function<void(uint32_t status, TransferTime finishedAt, uint64_t size)>;
// Called at every poll of a running transfer: file size, bytes done (a resumed part included), when the library
// accepted the transfer and when this poll ran.
using TransferProgressHandler =
    std::function<void(uint64_t totalSize, uint64_t bytesDone, TransferTime startedAt, TransferTime polledAt)>;

// What the manager asks of the voice library, and its clock: the library's own functions by default; tests
// put recording ones in their place.
struct FiletransferLibrary {
  std::function<uint32_t(uint64_t connectionId, uint64_t channelId, const char* password, const char* remotePath,
                         int32_t overwrite, int32_t resume, const char* localDirectory, uint16_t* transferId)>
      requestFile;
  std::function<uint32_t(uint64_t connectionId, uint64_t channelId, const char* password, const char* remotePath,
                         int32_t overwrite, int32_t resume, const char* sourceDirectory, uint16_t* transferId)>
      sendFile;
  std::function<uint32_t(uint64_t connectionId, uint16_t transferId, int32_t deleteFile)> stop;
  std::function<uint32_t(uint16_t transferId, uint64_t* size)> fileSize;
  std::function<uint32_t(uint16_t transferId, uint64_t* bytes)> bytesDone;
  std::function<uint32_t(uint64_t limit)> setUploadLimit;
  std::function<uint32_t(uint64_t limit)> setDownloadLimit;
  // Whether the connection's server lists "FILETIME" (its file-list times are then milliseconds).
  std::function<bool(uint64_t connectionId)> hasFileTime;
  std::function<TransferTime()> now;

  // The vl3client_ functions and the system clock.
  static FiletransferLibrary voiceLibrary();
};

// One transfer as the manager keeps it.
struct TransferRecord {
  uint16_t transferId = 0;          // the library's id; 0 while queued or being started
  uint64_t channelId = 0;           // 0 for icons and avatars
  std::string channelPassword;
  // Download: the target folder. Running upload: the folder of the file that is sent. Queued upload: the whole
  // local source path.
  std::filesystem::path localDirectory;
  std::filesystem::path writtenIn;  // download: the folder the library writes in, when not localDirectory
  std::string fileName;             // download: the file name; running upload: the name sent; queued upload: ""
  std::string remotePath;           // download: the remote folder without a trailing "/"; upload: the remote path
  bool overwrite = false;
  bool resume = false;
  std::vector<TransferFinishHandler> finishHandlers;
  std::vector<TransferProgressHandler> progressHandlers;
  uint64_t totalSize = 0;           // as of the last poll
  uint64_t bytesDone = 0;
  TransferTime startedAt{};         // whole milliseconds
  TransferTime lastPollAt{};        // whole milliseconds; 0 before the first poll
  bool removeLocalCopy = false;     // the file sent is a private copy under the remote name
  bool stopWithoutDelete = false;   // cancelled without deleting: its 2066 reads 2067
  bool isUpload = false;

  // Being handed to the library: it holds a slot of the running table, and requests for its key join it.
  bool starting = false;
  // A cancel that came while it was being started, applied once the library's id is known.
  bool stopRequested = false;
  bool stopDeletes = false;
  // Serialises the transfer's handler calls and marks its end.
  struct Delivery;
  std::shared_ptr<Delivery> delivery;
};

// A channel file listing as the page receives it: its key ("<channel id>:<path>") and entry name -> entry;
// `cut` when the listing held more than its ListCap admits.
struct FileListResult {
  std::string key;
  PropertyMap files;
  bool cut = false;
};

// The return code a page's listing request waits under until the bridge completes it with the listing.
std::string fileListRequestCode(uint64_t connectionId, uint64_t channelId, std::string_view path);
// The member the bridge adds to a cut listing's map (no entry's name holds a "/"); the channel domain takes it
// out again and tells the page in the listing's status.
inline constexpr char kFileListCutMember[] = "/truncated";

class FiletransferManager : public virtual com::velmora::cef::Ref_Counted {
 public:
  // At most this many transfers are handed to the library at once.
  static constexpr size_t kMaxRunning = 10;
  static constexpr std::chrono::milliseconds kPollInterval{500};

  explicit FiletransferManager(uint64_t connectionId, FiletransferLibrary library = FiletransferLibrary::voiceLibrary());

  uint64_t getConnectionId() const { return connectionId; }

  // Downloads `remoteDirectory`/`fileName` of the channel into `localDirectory`/`fileName`. A second request for
  // a local file already queued or running joins it (its handlers are added, its other arguments dropped).
  // Otherwise it runs at once, or waits while ten run. A file name that is empty, "." or "..", or holds "/" or a
  // NUL byte, ends at once with 2048; a refusal of the library with the library's code (time 0, size 0). With
  // `writtenIn` the library writes the file in that folder instead, while the transfer is still known (cancelled,
  // followed, listed) by `localDirectory`/`fileName`: the caller moves it where it belongs once it is whole.
  void startFileTransfer(uint64_t channelId, std::string channelPassword, std::string fileName,
                         std::string remoteDirectory, std::filesystem::path localDirectory, bool overwrite,
                         bool resume, TransferFinishHandler onFinish, TransferProgressHandler onProgress,
                         std::filesystem::path writtenIn = {});
  // Uploads `localFile` to `remotePath` of the channel. A remote name that is empty, "." or ".." (or a path
  // holding a NUL byte) ends with 2048, a local file that is missing or no regular file with 2051. When the
  // local name differs from the remote one, a private copy under the remote name is sent (2052 when it cannot
  // be made); the copy is removed when the transfer ends.
  void startFileUpload(uint64_t channelId, std::string channelPassword, std::filesystem::path remotePath,
                       std::filesystem::path localFile, bool overwrite, bool resume, TransferFinishHandler onFinish,
                       TransferProgressHandler onProgress);

  // Whether `directory`/`name` is the key of a queued or running transfer.
  bool isTransferring(const std::filesystem::path& directory, const std::string& name) const;
  // One queued or running transfer as a page lists it: the key it is cancelled and followed by (its local
  // file), its channel, its name on the server, its direction and its progress as of the last poll.
  struct Summary {
    std::filesystem::path key;
    uint64_t channelId = 0;
    std::string name;
    bool upload = false;
    uint64_t totalSize = 0;
    uint64_t bytesDone = 0;
  };
  // The queued and running transfers of channel files (icons and avatars of channel 0 left out), in no order.
  std::vector<Summary> channelTransfers() const;
  // Adds the handlers to the queued or running transfer of that key, as a second request for its local file
  // would; false (nothing added) when no transfer has the key. A page loaded again follows its transfers so.
  bool follow(const std::filesystem::path& key, TransferFinishHandler onFinish, TransferProgressHandler onProgress);
  // Cancels the transfer of that key: a queued one ends at once (2066 with `deleteFile`, else 2067); a running one
  // is stopped by the library and ends with its status event. False when no transfer has the key or the library
  // refuses the stop (the transfer is then unchanged).
  bool cancelTransfer(const std::filesystem::path& key, bool deleteFile);
  // The library's status event of a transfer: 2065 gives the progress handlers a last call and the finish
  // handlers 0; another status is passed on (2066 as 2067 after a cancel without deleting). Then a queued
  // transfer starts when a slot is free, downloads before uploads.
  void onTransferStatus(uint16_t transferId, uint32_t status, std::string_view message, uint64_t remoteFileSize);
  // The library's speed limits, for all connections, in bytes per second: 0 is none, 1 to 5760 become 5760.
  // Returns the download setter's code.
  uint32_t setSpeedLimits(uint64_t uploadLimit, uint64_t downloadLimit);
  // Ends every transfer with 2067: queued ones at once, running ones stopped without deleting their files;
  // private copies are removed. No progress poll runs afterwards. A status event that comes later finds nothing.
  void cancelAll();
  // Whether transfers are queued or running. With `channelFilesOnly`, downloads of channel 0 (icons, avatars)
  // are not counted; uploads are.
  bool hasActiveTransfers(bool channelFilesOnly) const;
  bool isShuttingDown() const { return shuttingDown.load(); }

  // One progress poll (the poll task runs it on the browser's background file thread): each running transfer's
  // size and bytes done are read and its progress handlers called; the next poll is posted while transfers run.
  void pollProgress();

  // One entry of a channel file listing, its time turned into seconds: milliseconds when the server lists
  // "FILETIME"; otherwise decided by its size (nanoseconds above 2^56, microseconds above 2^46, milliseconds
  // from 2^31 on). Entries of one listing keep their order; a listing keeps what its ListCap admits.
  void addFileListEntry(uint64_t channelId, std::string_view path, std::string_view name, uint64_t size,
                        uint64_t datetime, int32_t type, uint64_t incompleteSize);
  // The listing of that channel and path, taken out: the first entry of each name wins. An empty map when
  // nothing was gathered.
  FileListResult takeFileList(uint64_t channelId, std::string_view path);
  // The time stamp of a listing in seconds, as addFileListEntry stores it.
  static uint64_t normaliseFileTime(uint64_t datetime, bool serverHasFileTime);

 protected:
  // Cancels everything once more and removes what is left.
  ~FiletransferManager() override;

 private:
  struct PathHash {
    size_t operator()(const std::filesystem::path& p) const noexcept { return std::filesystem::hash_value(p); }
  };
  using Table = std::unordered_map<std::filesystem::path, TransferRecord, PathHash>;
  struct Ended;
  struct Progress;

  void beginDownload(uint64_t channelId, std::string channelPassword, std::string fileName,
                     std::string remoteDirectory, std::filesystem::path localDirectory, bool overwrite, bool resume,
                     std::vector<TransferFinishHandler> finish, std::vector<TransferProgressHandler> progress,
                     std::filesystem::path writtenIn);
  void beginUpload(uint64_t channelId, std::string channelPassword, std::filesystem::path remotePath,
                   std::filesystem::path localFile, bool overwrite, bool resume,
                   std::vector<TransferFinishHandler> finish, std::vector<TransferProgressHandler> progress);
  // Files a new request under `key` (mutex held): joins a queued or running record of the key, queues it while
  // ten run, or enters it as starting. True when the caller must hand it to the library now.
  bool admit(const std::filesystem::path& key, TransferRecord record, Table& queue);
  // After the library's start call: records the id, or ends the record with the refusal (its finish time now for
  // a failure of our own, else 0); a record that was taken away meanwhile (cancelAll) has its library transfer
  // stopped.
  void startDone(const std::filesystem::path& key, const std::shared_ptr<TransferRecord::Delivery>& delivery,
                 uint32_t result, uint16_t transferId, const std::filesystem::path& runningKey, bool copied,
                 bool localFailure);
  // Takes a running record out for its end (mutex held).
  Ended takeEnded(Table::iterator it, uint32_t status, uint64_t remoteFileSize);
  void finish(Ended ended);
  // Takes the first queued record out when a slot is free (mutex held); the caller starts it afterwards.
  std::function<void()> takeNextQueued();
  void schedulePoll();   // mutex held
  TransferRecord* find(const std::filesystem::path& key);
  const TransferRecord* find(const std::filesystem::path& key) const;
  TransferTime nowMs() const;

  const uint64_t connectionId;
  const FiletransferLibrary library;
  mutable std::mutex mutex;
  Table pendingDownloads;
  Table pendingUploads;
  Table runningTransfers;
  // Statuses of ids not yet known, kept while a start is under way (the library may report before its start
  // call has returned).
  struct EarlyStatus {
    uint32_t status;
    uint64_t size;
  };
  std::unordered_map<uint16_t, EarlyStatus> earlyStatuses;
  size_t startsUnderWay = 0;
  std::atomic<bool> pollScheduled{false};
  std::atomic<bool> shuttingDown{false};

  std::mutex fileListMutex;
  struct Listing {
    std::vector<PropertyMap> entries;   // in arrival order
    ListCap cap;
  };
  // Listing key -> what arrived of it.
  std::unordered_map<std::string, Listing> fileLists;
};

}  // namespace com::velmora::client::ui
