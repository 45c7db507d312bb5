// The audio domain of the page's API: one part of the binding object. It keeps the per-client volume
// modifiers (loaded from the "json_blobs" store when it is made, saved back when it goes), runs the capture
// level meter, and answers the device, preprocessor, playback, wave-file and device-switching methods through
// the voice library. The whisper, volume, mute and 3D methods keep their refusing defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

class VLBindingBrowser;

class VLBindingBrowserAudio : public VLBindingBaseAudio<VLBindingBrowserAudio> {
 public:
  static constexpr const char* kVolumeModifiersKey = "client_volume_modifiers";
  // The page's talk settings: {"1": {"ptt": {"active": true}}} while push to talk is its talk mode.
  static constexpr const char* kAudioSettingsKey = "audio_settings";
  static constexpr const char* kMeterEvent = "onCapturePowerDecibelMeterEvent";
  // A graceful playback close the library has not reported by then is answered 1.
  static constexpr std::chrono::seconds kPlaybackCloseTimeout{10};

  // Loads the volume modifiers: a stored JSON object becomes the document (a member holding a floating
  // number, the older form, becomes {"volume": number}); anything else leaves it null. `binding` sends the
  // meter's events and keeps the pending playback closes (null: no events, closes answered at once).
  explicit VLBindingBrowserAudio(I_Json_Blob_Owner* owner, VLBindingBrowser* binding = nullptr);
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

  // Capture (which != 0) closes at once. Playback closes gracefully: answered 0 when the library reports
  // the close (at once when no playback device is open), 1796 while a close of the connection is pending, 1
  // when the report has not come after kPlaybackCloseTimeout, else the library's refusal.
  void closeAudioDevice(uint64_t connection, int32_t which, Callback<uint32_t> done) override;
  void setLocalTestMode(uint64_t connection, int32_t mode, Callback<uint32_t> done) override;
  void getEncodeConfigValue(uint64_t connection, std::string identifier, Callback<uint32_t, std::string> done) override;

  // The level meter: the first start starts its thread, which sends "onCapturePowerDecibelMeterEvent" with
  // the capture level (dB, at least -50, three samples 20 ms apart averaged, changes above 0.01 only) of the
  // first connection whose input hardware is on; with none it sleeps. Starts answer 0 (1796 when no thread
  // can be made); a stop answers 0 when it ends the thread (the count was 1), else 3.
  void startPowerDbMeter(Callback<uint32_t> done) override;
  void stopPowerDbMeter(Callback<uint32_t> done) override;
  // Ends the power meter: when it has users, signals its thread to stop and joins it. The binding object
  // calls it before its domain parts are destroyed.
  void stopPowerDbMeterThread();
  // A connection's status or devices changed: a waiting meter looks for a capture connection again. Any thread.
  void captureMayHaveChanged();

  // A built-in sound by name (".wav" added when it has no extension) below the web UI's "sound/default".
  void playWaveFile(uint64_t connection, std::string name, Callback<uint32_t> done) override;
  // A sound file by path: the code and the library's handle (0 when none).
  void playWaveFileHandle(uint64_t connection, std::string path, bool loop, Callback<uint32_t, uint64_t> done) override;
  void pauseWaveFileHandle(uint64_t connection, uint64_t handle, bool pause, Callback<uint32_t> done) override;
  void closeWaveFileHandle(uint64_t connection, uint64_t handle, Callback<uint32_t> done) override;

  // Switches the devices of "0" (playback) and "1" (capture) ({"mode", "deviceId"}), sets the playback
  // levels "masterLevel" and "notificationLevel" and applies each side's "dsp" switches; answers per side
  // {"device": code, <dsp key>: code...} for the sides present.
  void setAudio(uint64_t connection, PropertyMap settings, Callback<PropertyMap> done) override;
  // Role 4 (the pages' own sound): the page's devices and levels on the connection the pages' sound plays on
  // (its bridge made when there is none); other roles answer an empty map.
  void setAudioForRole(int32_t role, PropertyMap settings, Callback<PropertyMap> done) override;

  // ---- whisper, volume, mute, recording and 3D ----
  void setVoiceRecording(uint64_t connection, bool on, Callback<uint32_t> done) override;
  // Allows (or stops allowing) a client's whispers; client 0 stands for everybody.
  void setAllowanceWhispersFrom(uint64_t connection, uint16_t client, bool allow, Callback<uint32_t> done) override;
  // Sends the microphone to the channels (decimal ids; others and 0 dropped) and clients instead of the own
  // channel, the input opened (voice activation stays as it is); two empty lists clear the list.
  void setWhisperList(uint64_t connection, std::vector<std::string> channels, std::vector<uint16_t> clients,
                      Callback<uint32_t> done) override;
  // Types 0-3, target modes 0-6; a server or channel group needs its id: else 1538.
  void setGroupWhisperTarget(uint64_t connection, int32_t type, int32_t mode, std::string target,
                             Callback<uint32_t> done) override;
  // Ends the whisper of that connection (0 at once when it has none; another connection's goes on): both
  // targets cleared, and with push to talk the input shut again.
  void clearWhisperList(uint64_t connection, Callback<uint32_t> done) override;
  // The connection's whisper receive mode: 0, or 1 (logged) without the connection's record.
  void setWhisperReceiveMode(uint64_t connection, int32_t mode, Callback<uint32_t> done) override;
  // Sets the client's playback volume; with `persist` it is kept under the client's unique identifier (0
  // removes it).
  void setClientVolumeModifier(uint64_t connection, uint16_t client, double value, bool persist) override;
  // The stored volume (0 when none), not the library's current one.
  void getClientVolumeModifier(uint64_t connection, uint16_t client, Callback<uint32_t, float> done) override;
  // Mutes the clients locally, answered when the library completes the request; the stored mute of every
  // client whose identifier can be read follows. 1538 for an empty list.
  void requestSetClientsMute(uint64_t connection, std::vector<uint16_t> clients, bool mute, Callback<uint32_t> done) override;
  void set3DListenerAttributes(uint64_t connection, PropertyMap position, PropertyMap forward, PropertyMap up) override;
  void set3DWaveAttributes(uint64_t connection, uint64_t handle, PropertyMap position) override;
  void set3DSettings(uint64_t connection, double distanceFactor, double rolloffScale, Callback<uint32_t> done) override;
  void set3DClientAttributes(uint64_t connection, uint16_t client, PropertyMap position) override;

  // What is stored for a client: the identifier's read code, the volume (0) and the mute (false).
  struct StoredClientAudio {
    uint32_t error = 0;
    float volume = 0;
    bool mute = false;
  };
  StoredClientAudio getStoredClientAudio(uint64_t connection, uint16_t client) const;
  // Gives clients that came into view their stored volume and, where it differs, their stored mute.
  void applyStoredClientAudio(uint64_t connection, const std::vector<uint16_t>& clients);
  // Notes that the connection whispers, before its target is set.
  void prepareWhisperInput(uint64_t connection);
  bool isWhispering(uint64_t connection) const { return m_whispering.count(connection) != 0; }
  // The connection ended, and the library dropped its whisper target with it.
  void whisperConnectionEnded(uint64_t connection);
  // The page loaded again and knows of no whisper: every running one ends as clearWhisperList ends it.
  void endAllWhispers();

  // The built-in sound's path for a name.
  static std::filesystem::path builtInSoundPath(const std::string& name);

  // A copy of the volume-modifier document.
  nlohmann::json volumeModifiers() const;

  // The microphone test of a connection: operation 0 to 5 (the low 8 bits) of the recorder; its result code.
  void audioTest(uint64_t connection, int32_t operation, Callback<uint32_t> done) override;
  AudioTestRecorder& audioTestRecorder() { return m_audioTestRecorder; }

  // The pages' sound (any thread).
  std::shared_ptr<AudioBridge> audioBridge() const;
  void setAudioBridge(std::shared_ptr<AudioBridge> bridge);

 protected:
  // The devices, levels and voice processing of `settings` applied to a connection; the answer setAudio gives.
  PropertyMap applyAudio(uint64_t connection, const PropertyMap& settings);
  // Changes the document under the modifiers lock; the change is saved at shutdown.
  void changeVolumeModifiers(const std::function<void(nlohmann::json&)>& change);

  // "1" -> "ptt" -> "active" of the page's "audio_settings", false when absent or not a boolean.
  bool isPushToTalkActive() const;
  // Clears a whisper's targets and, with push to talk, shuts the input; the larger of the two codes.
  uint32_t endWhisper(uint64_t connection);

  // The meter thread's loop: until endMeterThread.
  void powerDbMeterThread();
  // Signals the meter thread to stop and joins it.
  void endMeterThread();
  // One side's "dsp" switches; their codes by key.
  PropertyMap applyDsp(bool capture, uint64_t connection, const PropertyMap& dsp);

  // The power meter's state, for the meter methods.
  std::thread m_meterThread;
  std::mutex m_meterLock;
  std::condition_variable m_meterWake;
  bool m_meterStopping = false;
  bool m_meterCaptureChanged = false;
  float m_level = -127.0f;
  uint8_t m_meterUsers = 0;
  boost::circular_buffer<float> m_recentLevels{3};

 private:
  AudioTestRecorder m_audioTestRecorder;
  mutable std::mutex m_audioBridgeLock;
  std::shared_ptr<AudioBridge> m_audioBridge;
  I_Json_Blob_Owner* const m_owner;
  VLBindingBrowser* const m_binding;
  std::map<uint64_t, uint64_t> m_closeRequests;   // connection -> the number of its last playback close
  std::set<uint64_t> m_whispering;     // the connections whose whisper is not cleared yet
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);   // gone with the domain: its timers do nothing
  mutable std::mutex m_modifiersLock;
  nlohmann::json m_volumeModifiers;       // null, or an object of per-client members
  bool m_storedTextRejected = false;     // a stored text existed that was not a JSON object
  bool m_modifiersChanged = false;
};

}  // namespace com::velmora::client::ui
