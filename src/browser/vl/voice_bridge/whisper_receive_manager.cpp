#include "voice_bridge/whisper_receive_manager.h"

#include <vector>

#include "shell/app_log.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {
namespace {

void warn(const char* text) {
  if (auto log = AppLogger()) log->warn(text);
}

// The connection's whitelist as the library lists it (empty when it cannot be read).
std::vector<uint16_t> whitelist_of(uint64_t connection_id) {
  std::vector<uint16_t> ids;
  uint16_t* list = nullptr;
  if (vl3client_getWhisperWhitelist(connection_id, &list) != 0 || !list) return ids;
  for (uint16_t* p = list; *p; ++p) ids.push_back(*p);
  freeMemory(list);
  return ids;
}

}  // namespace

void WhisperReceiveManager::setReceiveMode(int32_t mode) {
  if (mode == m_mode.load()) return;
  for (uint16_t client : whitelist_of(m_connection_id)) {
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
