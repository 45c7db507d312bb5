#include "api/vl_binding_browser_audio.h"

#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {

VLBindingBrowserAudio::VLBindingBrowserAudio(I_Json_Blob_Owner* owner) : m_owner(owner) {
  const auto text = m_owner ? m_owner->readJsonBlob("json_blobs", kVolumeModifiersKey) : std::nullopt;
  if (!text) return;
  auto document = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (!document.is_object()) {
    m_storedTextRejected = true;
    return;
  }
  for (auto& [client, value] : document.items())
    if (value.is_number_float()) value = nlohmann::json{{"volume", value.get<double>()}};
  m_volumeModifiers = std::move(document);
}

VLBindingBrowserAudio::~VLBindingBrowserAudio() {
  stopMeterThread();
  std::lock_guard<std::mutex> lock(m_modifiersLock);
  if (!m_owner || (m_storedTextRejected && !m_modifiersChanged)) return;
  m_owner->saveJsonBlob(kVolumeModifiersKey, m_volumeModifiers.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void VLBindingBrowserAudio::stopMeterThread() {
  if (m_meterUsers == 0) return;
  try {
    m_meterStop.set_value();
  } catch (const std::future_error&) {
    // already signalled
  }
  if (m_meterThread.joinable()) m_meterThread.join();
  m_meterUsers = 0;
}

void VLBindingBrowserAudio::audioTest(uint64_t connection, int32_t operation, Callback<uint32_t> done) {
  m_audioTestRecorder.control(connection, static_cast<uint8_t>(operation & 0xFF), [&done](uint32_t result) { done(result); });
}

std::shared_ptr<AudioBridge> VLBindingBrowserAudio::audioBridge() const {
  std::lock_guard<std::mutex> lock(m_audioBridgeLock);
  return m_audioBridge;
}

void VLBindingBrowserAudio::setAudioBridge(std::shared_ptr<AudioBridge> bridge) {
  std::lock_guard<std::mutex> lock(m_audioBridgeLock);
  m_audioBridge = std::move(bridge);
}

nlohmann::json VLBindingBrowserAudio::volumeModifiers() const {
  std::lock_guard<std::mutex> lock(m_modifiersLock);
  return m_volumeModifiers;
}

void VLBindingBrowserAudio::changeVolumeModifiers(const std::function<void(nlohmann::json&)>& change) {
  std::lock_guard<std::mutex> lock(m_modifiersLock);
  change(m_volumeModifiers);
  m_modifiersChanged = true;
}

void VLBindingBrowserAudio::activateCaptureDevice(uint64_t connection, Callback<uint32_t> done) {
  done(vl3client_activateCaptureDevice(connection));
}

void VLBindingBrowserAudio::getPreProcessorInfoValue(uint64_t connection, std::string identifier,
                                                     Callback<uint32_t, float> done) {
  float value = 0;
  const uint32_t error = vl3client_getPreProcessorInfoValue(connection, identifier.c_str(), &value);
  done(error, error == 0 ? value : 0.0f);
}

void VLBindingBrowserAudio::getPreProcessorConfigValue(uint64_t connection, std::string identifier,
                                                       Callback<uint32_t, std::string> done) {
  char* text = nullptr;
  const uint32_t error = vl3client_getPreProcessorConfigValue(connection, identifier.c_str(), &text);
  std::string value = error == 0 && text ? std::string(text) : std::string();
  if (text) freeMemory(text);
  done(error, value);
}

void VLBindingBrowserAudio::setPreProcessorConfigValue(uint64_t connection, std::string identifier, std::string value,
                                                       Callback<uint32_t> done) {
  done(vl3client_setPreProcessorConfigValue(connection, identifier.c_str(), value.c_str()));
}

void VLBindingBrowserAudio::getPlaybackConfigValue(uint64_t connection, std::string identifier,
                                                   Callback<uint32_t, float> done) {
  float value = 0;
  const uint32_t error = vl3client_getPlaybackConfigValue(connection, identifier.c_str(), &value);
  done(error, error == 0 ? value : 0.0f);
}

void VLBindingBrowserAudio::setPlaybackConfigValue(uint64_t connection, std::string identifier, std::string value,
                                                   Callback<uint32_t> done) {
  done(vl3client_setPlaybackConfigValue(connection, identifier.c_str(), value.c_str()));
}

}  // namespace com::velmora::client::ui
