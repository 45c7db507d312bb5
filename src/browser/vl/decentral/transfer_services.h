// The HTTPS file transfers of servers that announce them: the process-wide store of per-server transfer
// objects, and a transfer object's download. Nothing in the program fills the store until those transfers
// exist; users then refuse.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace com::velmora::client::ui::decentral {

class DecentralFiletransfer {
 public:
  // (return code, time point, size): 0 when the file is complete at the local path.
  using DoneCallback =
      std::function<void(uint32_t return_code, std::chrono::system_clock::time_point time, uint64_t size)>;
  using ProgressCallback = std::function<void(uint64_t done, uint64_t total)>;

  virtual ~DecentralFiletransfer() = default;

  // Downloads `remote_name` of the channel into `local_path`, joining a download of the same file that is
  // pending or running; `done` is called once.
  virtual void download_file(const std::string& token, const std::string& channel_unique_id,
                             const std::string& local_path, const std::string& remote_name, const void* extra,
                             DoneCallback done, ProgressCallback progress) = 0;
};

class FiletransferStore {
 public:
  virtual ~FiletransferStore() = default;

  // The process-wide store; empty while none is installed.
  static std::shared_ptr<FiletransferStore> get_instance();
  // Installs the store (empty: removes it).
  static void set_instance(std::shared_ptr<FiletransferStore> store);

  // The transfer object of the connection's server, or null (no HTTPS transfers, identity unreadable).
  virtual std::shared_ptr<DecentralFiletransfer> get_for_connection(uint64_t connection_id) = 0;
  // True when any transfer object reports an active transfer of the kinds `include_pending` selects (a store
  // that keeps no transfers has none).
  virtual bool hasActiveTransfers(bool include_pending) const { return false; }
  // Empties the store (the last browser has gone).
  virtual void clear() {}
};

}  // namespace com::velmora::client::ui::decentral
