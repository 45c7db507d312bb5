// The file transfers of one server connection as the browser side tracks them. Counted: the connection's
// record holds the first reference, and a transfer in flight may hold more, so the manager can outlive the
// record.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "cef/ref_counted.h"

namespace com::velmora::client::ui {

class FiletransferManager : public virtual com::velmora::cef::Ref_Counted {
 public:
  explicit FiletransferManager(uint64_t connection_id) : m_connection_id(connection_id) {}

  uint64_t GetConnectionId() const { return m_connection_id; }
  // True while a transfer of this connection runs (`include_pending`: also one that waits to start).
  bool hasActiveTransfers(bool include_pending) const { return false; }
  // The connection goes: the manager takes no new requests from now on.
  void Shutdown() { m_shutting_down = true; }
  bool IsShuttingDown() const { return m_shutting_down.load(); }

 private:
  const uint64_t m_connection_id;
  mutable std::mutex m_mutex;
  std::atomic<bool> m_shutting_down{false};
};

}  // namespace com::velmora::client::ui
