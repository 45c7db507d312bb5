// The HTTPS file transfers of servers that announce them (the decentral file service): the process-wide store
// of per-server transfer objects, and a transfer object's downloads, uploads, deletions, listings, byte
// counters and cancels. The main context installs the store (decentral/filetransfer_store.h); without one,
// users refuse. Every completion, progress handler and continuation may run on a thread of the transfer
// object's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/variant_type.h"

namespace com::velmora::client::ui::decentral {

class DecentralFiletransfer {
 public:
  // Whole microseconds, as the page's time points.
  using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
  // (return code, time point, size): 0 when the file is complete at the local path (or at the service).
  using DoneCallback = std::function<void(uint32_t return_code, TimePoint time, uint64_t size)>;
  // (file size, bytes transferred, start time, report time).
  using ProgressCallback = std::function<void(uint64_t size, uint64_t done, TimePoint started, TimePoint reported)>;
  using ResultCallback = std::function<void(uint32_t return_code)>;
  // (return code, the service's answer member by member); 1540 and an empty map for an answer that does not
  // parse.
  using ListCallback = std::function<void(uint32_t return_code, PropertyMap files)>;

  virtual ~DecentralFiletransfer() = default;

  // Downloads `remote_path` of the channel into `local_path` from `resume_offset` on (0: the whole file),
  // joining a download of the same file that is waiting or running; refuses a file being uploaded. `done` is
  // called once.
  virtual void download_file(const std::string& token, const std::string& channel_unique_id,
                             const std::string& local_path, const std::string& remote_path, uint64_t resume_offset,
                             DoneCallback done, ProgressCallback progress) = 0;
  // Uploads `local_path` as `remote_path`, joining an upload of the same file; refuses a file being downloaded.
  virtual void upload_file(const std::string& token, const std::string& channel_unique_id,
                           const std::string& local_path, const std::string& remote_path, uint64_t offset,
                           DoneCallback done, ProgressCallback progress) = 0;
  virtual void delete_file(const std::string& token, const std::string& channel_unique_id,
                           const std::string& remote_path, ResultCallback done) = 0;
  // The channel's files (for the icon pseudo-channel its folder "icons/").
  virtual void get_file_list(const std::string& token, const std::string& channel_unique_id, ListCallback done) = 0;
  // Cancels a running or waiting transfer of the file (a download first, then an upload): it then ends with
  // 2066, a download with `delete_file` set without its partly written local file. True when one was found.
  virtual bool cancel(const std::string& channel_unique_id, const std::string& remote_path, bool delete_file) = 0;

  // The file service's JSON documents (byte counters and file lists), each answered once through `done`
  // (1538 and an empty map when no address can be built; a service that has none answers 2).
  // The server's counters.
  virtual void request_server_meta(const std::string& token, ListCallback done) { done(2, PropertyMap()); }
  // A channel's counters (also a store of no channel: avatars, icons, chat files).
  virtual void request_channel_meta(const std::string& token, const std::string& channel_unique_id,
                                    ListCallback done) {
    done(2, PropertyMap());
  }
  // A client's counters; `client_unique_id` is the client's Base64 unique identifier.
  virtual void request_user_meta(const std::string& token, const std::string& client_unique_id, ListCallback done) {
    done(2, PropertyMap());
  }
  // The counters of a client in a channel, with the server's, the channel's and the user's.
  virtual void request_channel_user_meta(const std::string& token, const std::string& channel_unique_id,
                                         const std::string& client_unique_id, ListCallback done) {
    done(2, PropertyMap());
  }
  // The files a client keeps on the service.
  virtual void get_user_file_list(const std::string& token, const std::string& client_unique_id, ListCallback done) {
    done(2, PropertyMap());
  }

  // The upload and download bandwidth of all its transfers together, bytes per second (0: unlimited, other
  // values below 5760 count as 5760).
  virtual void set_speed_limits(uint64_t upload_bytes_per_second, uint64_t download_bytes_per_second) {}
  // True while a download (or deletion) of the file is waiting or running.
  virtual bool is_transferring(const std::string& channel_unique_id, const std::string& remote_path) const {
    return false;
  }
  // True once the service's address is known.
  virtual bool has_endpoint() const { return false; }
  // True while a transfer waits or runs; with `ignore_background` downloads of avatars and icons do not count.
  virtual bool has_transfers(bool ignore_background) const { return false; }
};

class FiletransferStore {
 public:
  virtual ~FiletransferStore() = default;

  // The process-wide store; empty while none is installed.
  static std::shared_ptr<FiletransferStore> get_instance();
  // Installs the store (empty: removes it).
  static void set_instance(std::shared_ptr<FiletransferStore> store);
  // The connection's transfer object from the process-wide store; null without a store or an object.
  static std::shared_ptr<DecentralFiletransfer> transferFor(uint64_t connection_id);

  // The transfer object of the connection's server, or null (no HTTPS transfers, identity unreadable).
  virtual std::shared_ptr<DecentralFiletransfer> get_for_connection(uint64_t connection_id) = 0;
  // True when any transfer object reports an active transfer (its has_transfers with this flag; a store that
  // keeps no transfers has none).
  virtual bool hasActiveTransfers(bool include_pending) const { return false; }
  // Empties the store (the last browser has gone); holders keep their objects.
  virtual void clear() {}
  // The bandwidth limits of every transfer object, now and for those made later.
  virtual void set_speed_limits(uint64_t upload_bytes_per_second, uint64_t download_bytes_per_second) {}
};

}  // namespace com::velmora::client::ui::decentral
