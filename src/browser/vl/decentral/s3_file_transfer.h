// The object-store transfers of servers that keep channel files in an object store reached through presigned
// URLs: downloads, uploads, deletions and cancels of objects, each request for a URL or a deletion travelling as
// a message through the voice library. The main context installs the process's service (S3FileTransfer_Impl,
// decentral/s3_file_transfer_impl.h); without one, users refuse. Completions and progress handlers may run on the
// service's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "binding/api_return_codes.h"

namespace com::velmora::client::ui::s3 {

class S3FileTransfer {
 public:
  // Whole microseconds, as the page's time points.
  using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
  // (return code, time point, size), called once.
  using DoneCallback = std::function<void(uint32_t return_code, TimePoint time, uint64_t size)>;
  // (object size, bytes transferred, start time, report time).
  using ProgressCallback = std::function<void(uint64_t size, uint64_t done, TimePoint started, TimePoint reported)>;
  using ResultCallback = std::function<void(uint32_t return_code)>;

  virtual ~S3FileTransfer() = default;

  // The process-wide service; empty while none is installed.
  static std::shared_ptr<S3FileTransfer> instance();
  // Installs the service (empty: removes it).
  static void set_instance(std::shared_ptr<S3FileTransfer> service);

  // The registry under which the service's own voice-server messages wait for their replies (not owned; null
  // forgets it).
  virtual void setReturnCodeManager(ApiReturnCodeManager* codes) = 0;
  // Downloads the object into `local_path` from `resume_offset` on. The service parses the channel id (768
  // through `done`) and prepares the local folder (2052 when neither it nor the downloads folder can be used).
  virtual void download(uint64_t connection_id, const std::string& channel_id, const std::string& password,
                        const std::string& local_path, const std::string& object_key, uint64_t resume_offset,
                        DoneCallback done, ProgressCallback progress) = 0;
  // Uploads `local_path` as the object (768 for a channel id that does not parse, 2051 for a missing file).
  virtual void upload(uint64_t connection_id, const std::string& channel_id, const std::string& password,
                      const std::string& local_path, const std::string& object_key, DoneCallback done,
                      ProgressCallback progress) = 0;
  // Deletes the object; `done` gets the server's code.
  virtual void remove(uint64_t connection_id, const std::string& channel_id, const std::string& password,
                      const std::string& object_key, ResultCallback done) = 0;
  // Cancels the transfer of that object which has neither finished nor failed: it ends with 2066 (a running one
  // stopped with `delete_file` passed on). True when one was found.
  virtual bool cancel(uint64_t connection_id, const std::string& channel_id, const std::string& object_key,
                      bool delete_file) = 0;
  // The upload and download rates all transfers share, bytes per second (0: unlimited; 1 to 5759 count as 5760).
  virtual void setTransferLimits(uint64_t upload_bytes_per_second, uint64_t download_bytes_per_second) {}
  // True while a transfer of that channel into or from that local file has neither finished nor failed.
  virtual bool isTransferActive(const std::string& channel_id, const std::string& local_path) const { return false; }
};

}  // namespace com::velmora::client::ui::s3
