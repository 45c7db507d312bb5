// Who may whisper to the user on one server connection: the receive mode chosen by the page drives the
// voice library's whisper whitelist of the connection (mode 0 and 2 let everybody whisper, 1 and 3 only
// the listed clients).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace com::velmora::client::ui {

class WhisperReceiveManager {
 public:
  // Mode 1, no contacts; the whitelist is not touched.
  explicit WhisperReceiveManager(uint64_t connection_id) : m_connection_id(connection_id) {}

  // Empties the library's whitelist and applies the mode: 0 and 2 add the allow-all entry (client id 0), 1
  // and 3 remove it, other numbers neither. The same mode again changes nothing. Failing library calls are
  // logged as warnings; the mode is stored in every case.
  void setReceiveMode(int32_t mode);
  int32_t getReceiveMode() const { return m_mode.load(); }
  uint64_t GetConnectionId() const { return m_connection_id; }
  // The clients allowed to whisper while the list modes apply: a client that left the view is removed
  // ("Whisper Receive Manager: Client already removed." at debug level when it was not listed).
  void addClient(uint16_t client_id);
  void removeClient(uint16_t client_id);
  bool hasClient(uint16_t client_id) const;

 private:
  const uint64_t m_connection_id;
  std::atomic<int32_t> m_mode{1};
  std::vector<std::string> m_contact_identities;
  mutable std::mutex m_clients_lock;
  std::vector<uint16_t> m_clients;
};

}  // namespace com::velmora::client::ui
