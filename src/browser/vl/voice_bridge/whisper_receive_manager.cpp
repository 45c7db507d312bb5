#include "voice_bridge/whisper_receive_manager.h"

#include "shell/app_log.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/audio_operations.h"

namespace com::velmora::client::ui {
namespace {

void warn(const char* text) {
  if (auto log = AppLogger()) log->warn(text);
}

}  // namespace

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
