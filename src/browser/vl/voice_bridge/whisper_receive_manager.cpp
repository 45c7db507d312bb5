#include "voice_bridge/whisper_receive_manager.h"

#include <algorithm>
#include <vector>

#include "shell/app_log.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/audio_operations.h"

namespace com::velmora::client::ui {
namespace {

void warn(const char* text) {
  if (auto log = AppLogger()) log->warn(text);
}

}  // namespace

void WhisperReceiveManager::addClient(uint16_t client_id) {
  std::lock_guard<std::mutex> lock(m_clients_lock);
  if (std::find(m_clients.begin(), m_clients.end(), client_id) == m_clients.end()) m_clients.push_back(client_id);
}

void WhisperReceiveManager::removeClient(uint16_t client_id) {
  std::lock_guard<std::mutex> lock(m_clients_lock);
  auto it = std::find(m_clients.begin(), m_clients.end(), client_id);
  if (it == m_clients.end()) {
    if (auto log = AppLogger()) log->debug("Whisper Receive Manager: Client already removed.");
    return;
  }
  m_clients.erase(it);
}

bool WhisperReceiveManager::hasClient(uint16_t client_id) const {
  std::lock_guard<std::mutex> lock(m_clients_lock);
  return std::find(m_clients.begin(), m_clients.end(), client_id) != m_clients.end();
}

void WhisperReceiveManager::setReceiveMode(int32_t mode) {
  if (mode == m_mode.load()) return;
  for (uint16_t client : clientlib::getWhisperWhitelist(m_connection_id)) {
    if (vl3client_removeFromWhisperWhitelist(m_connection_id, client) != 0) {
      warn("Couldn't remove client from whisper whitelist.");
    }
  }
  if (mode == 0 || mode == 2) {
    if (vl3client_addToWhisperWhitelist(m_connection_id, 0) != 0) warn("Couldn't add client to whisper whitelist.");
  } else if (mode == 1 || mode == 3) {
    if (vl3client_removeFromWhisperWhitelist(m_connection_id, 0) != 0) {
      warn("Couldn't remove client from whisper whitelist.");
    }
  }
  m_mode = mode;
}

}  // namespace com::velmora::client::ui
