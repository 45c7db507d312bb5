// The process's object-store transfers: each transfer asks the voice server (a JSON message through the voice
// library) for a presigned URL, then moves the bytes with the HTTPS transfer client under the shared rate limits;
// a burst of uploads into one channel is told to the server once, when the last one is done; deletions are
// messages too. Callers' handlers are called exactly once for their result, never with the manager's lock held.
// Always shared; installed by the main context as S3FileTransfer's instance.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json_fwd.hpp>
#include <spdlog/logger.h>

#include "decentral/s3_file_transfer.h"
#include "decentral/s3_transfer_handler.h"

namespace com::velmora::client::ui::s3 {

class S3FileTransfer_Impl final : public S3FileTransfer, public std::enable_shared_from_this<S3FileTransfer_Impl> {
 public:
  // Posts a message to the voice library with its return code; answers the library's refusal (0: handed on).
  using Poster = std::function<uint32_t(const std::string& message, const std::string& returnCode)>;
  using Clock = std::function<TimePoint()>;

  enum class TransferState : int32_t { Waiting = 0, InProgress = 1, Confirming = 2, Finished = 3, Error = 4 };

  // HTTPS transfers run on `ioc`; `poster` defaults to vl3client_postMessage, `now` to the system clock.
  S3FileTransfer_Impl(boost::asio::io_context& ioc, std::shared_ptr<spdlog::logger> logger, Poster poster = {},
                      Clock now = {});
  // Running transfers are cancelled (they end on their own, reaching nobody).
  ~S3FileTransfer_Impl() override;

  // Transfers accepted before a registry was set start once it is.
  void setReturnCodeManager(ApiReturnCodeManager* codes) override;
  // 768 for a channel id that is not a whole unsigned decimal number (blanks and "+" before it pass); 2052 when
  // the local folder can neither be used nor made (nor the downloads folder stand in).
  void download(uint64_t connection_id, const std::string& channel_id, const std::string& password,
                const std::string& local_path, const std::string& object_key, uint64_t resume_offset,
                DoneCallback done, ProgressCallback progress) override;
  // 768 as above; 2051 for a source that is missing, not a regular file or unreadable.
  void upload(uint64_t connection_id, const std::string& channel_id, const std::string& password,
              const std::string& local_path, const std::string& object_key, DoneCallback done,
              ProgressCallback progress) override;
  // The server's answer; a message the library refuses answers its code, a missing registry 1796.
  void remove(uint64_t connection_id, const std::string& channel_id, const std::string& password,
              const std::string& object_key, ResultCallback done) override;
  // An upload whose bytes are on the server (Confirming) is not cancelled: false, and the server's answer to
  // the upload-done notice ends it.
  bool cancel(uint64_t connection_id, const std::string& channel_id, const std::string& object_key,
              bool delete_file) override;
  void setTransferLimits(uint64_t upload_bytes_per_second, uint64_t download_bytes_per_second) override;
  bool isTransferActive(const std::string& channel_id, const std::string& local_path) const override;

  // ---- for tests ----
  size_t size() const;
  std::pair<uint64_t, uint64_t> limits() const;
  // The state of the first listed transfer of that object key; nothing when none is listed.
  std::optional<TransferState> stateOf(const std::string& objectKey) const;
  // Runs the scheduling pass (the one that also removes entries 5 s after they ended).
  void processQueue();
  // The deadlines each new HTTPS transfer gets.
  void setDeadlines(const decentral::TransferDeadlines& deadlines);

 private:
  struct TransferInfo {
    std::string transferId;
    uint64_t connectionId = 0;
    std::string channelId;
    std::string channelPassword;
    std::string localPath;
    std::string objectKey;
    uint64_t resumeOffset = 0;
    uint64_t contentLength = 0;
    bool isUpload = false;
    TransferState state = TransferState::Waiting;
    DoneCallback onDone;
    ProgressCallback onProgress;
    std::string returnCode;
    uint32_t error = 0;
    std::shared_ptr<TransferHandler> handler;
    TimePoint startTime{};
    TimePoint lastProgressTime{};
    TimePoint stateChangedTime{};
  };
  using Calls = std::vector<std::function<void()>>;

  TransferInfo* find(const std::string& transferId);
  // A waiting download's entry; the caller marks uploads.
  static TransferInfo newEntry(uint64_t connectionId, const std::string& channelId, const std::string& password,
                               const std::string& localPath, const std::string& objectKey, DoneCallback done,
                               ProgressCallback progress);
  void accept(TransferInfo entry);
  void requestPresignedUrls(const std::string& transferId);
  void onPresignedUrlResponse(const std::string& code, const nlohmann::json& reply);
  // With the lock held: the entry ends with `code`; its caller's answer is added to `calls`.
  void fail(TransferInfo& entry, uint32_t code, Calls& calls);
  void startTransfer(const std::string& transferId, const std::string& url);
  void onDownloadDone(const std::string& transferId, uint32_t code, TimePoint at, uint64_t size);
  void onUploadDone(const std::string& transferId, uint32_t code, TimePoint at, uint64_t size);
  void onProgress(const std::string& transferId, uint64_t total, uint64_t done, TimePoint started, TimePoint now);
  void onUploadSucceeded(const std::string& transferId);
  void notifyUploadDone(const std::string& transferId);
  void sendDeferredUploadDone();
  // With the lock held.
  void applyRateLimits();
  bool uploadsUnfinished(uint64_t connectionId, const std::string& channelId, const std::string& except) const;
  // Registers `reply` under a new code for the connection and posts the message; a refusal completes the code
  // at once with the library's error. False without a registry.
  bool post(uint64_t connectionId, const std::string& code, const std::string& message,
            std::function<void(uint32_t, const PropertyMap&)> reply);
  static void run(Calls& calls);

  boost::asio::io_context& m_ioc;
  std::shared_ptr<spdlog::logger> m_logger;
  Poster m_poster;
  Clock m_now;
  mutable std::mutex m_lock;
  std::list<TransferInfo> m_transfers;
  std::vector<std::pair<uint64_t, std::string>> m_pendingUploadDone;
  ApiReturnCodeManager* m_codes = nullptr;
  uint64_t m_uploadLimit = 0;
  uint64_t m_downloadLimit = 0;
  decentral::TransferDeadlines m_deadlines;
};

}  // namespace com::velmora::client::ui::s3
