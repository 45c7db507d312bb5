// The audio domain of the page's API: one part of the binding object. It keeps the per-client volume
// modifiers (loaded from the "json_blobs" store when it is made, saved back when it goes), the power meter's
// state and the role audio, and answers the capture, preprocessor and playback methods through the voice
// library. The other audio methods come with the audio API.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/circular_buffer.hpp>
#include <nlohmann/json.hpp>

#include "binding/vl_api_binding_base.h"
#include "handlers/audio_bridge.h"
#include "handlers/audio_test_recorder.h"

namespace com::velmora::client::ui {

// What the audio domain needs of the rest of the binding object: the settings database's "json_blobs" store
// (through the general domain, which tells the page "jsonBlobSaved" after a save).
class I_Json_Blob_Owner {
 public:
  virtual ~I_Json_Blob_Owner() = default;
  // The text stored under the key, nothing when the key is absent or its text empty.
  virtual std::optional<std::string> readJsonBlob(const std::string& store, const std::string& key) = 0;
  // Writes the text under the key (insert or update, one transaction).
  virtual void saveJsonBlob(const std::string& key, const std::string& text) = 0;
};

class VLBindingBrowserAudio : public VLBindingBaseAudio<VLBindingBrowserAudio> {
 public:
  static constexpr const char* kVolumeModifiersKey = "client_volume_modifiers";

  // Loads the volume modifiers: a stored JSON object becomes the document (a member holding a floating
  // number, the older form, becomes {"volume": number}); anything else leaves it null.
  explicit VLBindingBrowserAudio(I_Json_Blob_Owner* owner);
  // Saves the document as compact JSON (null when there is none). A stored text that could not be loaded
  // is kept unless a volume method changed the document since.
  ~VLBindingBrowserAudio() override;

  // Each answers once, before it returns, with the library's error code (0 = success) and the value read
  // (0 or empty when the read failed).
  void activateCaptureDevice(uint64_t connection, Callback<uint32_t> done) override;
  void getPreProcessorInfoValue(uint64_t connection, std::string identifier, Callback<uint32_t, float> done) override;
  void getPreProcessorConfigValue(uint64_t connection, std::string identifier, Callback<uint32_t, std::string> done) override;
  void setPreProcessorConfigValue(uint64_t connection, std::string identifier, std::string value, Callback<uint32_t> done) override;
  void getPlaybackConfigValue(uint64_t connection, std::string identifier, Callback<uint32_t, float> done) override;
  void setPlaybackConfigValue(uint64_t connection, std::string identifier, std::string value, Callback<uint32_t> done) override;

  // Ends the power meter: when it has users, signals its thread to stop and joins it. The binding object
  // calls it before its domain parts are destroyed.
  void stopMeterThread();

  // A copy of the volume-modifier document.
  nlohmann::json volumeModifiers() const;

  // The microphone test of a connection: operation 0 to 5 (the low 8 bits) of the recorder; its result code.
  void audioTest(uint64_t connection, int32_t operation, Callback<uint32_t> done) override;
  AudioTestRecorder& audioTestRecorder() { return m_audioTestRecorder; }

  // The pages' sound device; none until the page chose one (any thread).
  std::shared_ptr<AudioBridge> audioBridge() const;
  void setAudioBridge(std::shared_ptr<AudioBridge> bridge);

 protected:
  // Changes the document under the modifiers lock; the change is saved at shutdown.
  void changeVolumeModifiers(const std::function<void(nlohmann::json&)>& change);

  // The power meter's state, for the meter methods.
  std::thread m_meterThread;
  std::promise<void> m_meterStop;
  float m_level = -127.0f;
  uint8_t m_meterUsers = 0;
  boost::circular_buffer<float> m_recentLevels{6};

 private:
  AudioTestRecorder m_audioTestRecorder;
  mutable std::mutex m_audioBridgeLock;
  std::shared_ptr<AudioBridge> m_audioBridge;
  I_Json_Blob_Owner* const m_owner;
  mutable std::mutex m_modifiersLock;
  nlohmann::json m_volumeModifiers;       // null, or an object of per-client members
  bool m_storedTextRejected = false;     // a stored text existed that was not a JSON object
  bool m_modifiersChanged = false;
};

}  // namespace com::velmora::client::ui
