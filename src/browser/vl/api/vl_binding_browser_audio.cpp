/*
 * Carries the page's audio calls to the voice library and hands codes and values back through
 * callbacks. Two jobs outlast their call: a graceful playback close waits in the return-code
 * manager until a report or a timer completes it, and a meter thread runs while it has users,
 * sending events through the binding. setAudio and setAudioForRole share applyAudio, the latter
 * running it inside the playback bridge's configure. Stored volume modifiers are read at
 * construction and written back at destruction. Separate mutexes guard the modifiers, the bridge
 * pointer and the meter's flags.
 */
#include "api/vl_binding_browser_audio.h"

#include "handlers/playback_audio_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "api/api_log.h"
#include "api/return_code_request.h"
#include "api/sound_side.h"
#include "binding/vl_binding_browser.h"
#include "cef/tasks.h"
#include "handlers/playback_audio_bridge.h"
#include "shell/app_log.h"
#include "shell/directories.h"
#include "shell/main_context.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/audio_operations.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui {
namespace {

constexpr uint32_t kErrorUndefined = 1;
constexpr uint32_t kErrorCurrentlyNotPossible = 1796;
constexpr uint32_t kErrorNoPlaybackDevice = 2309;
constexpr float kMeterFloor = -50.0f;
// An average must differ from the last one sent by more than this: after -30.0, an average of
// -30.005 stays unsent and -30.02 goes out.
constexpr float kMeterThreshold = 0.01f;
// While something is captured the meter samples every 20 ms and reports averages of three samples (at most
// about 16 a second, the page's rate); with nothing to meter it waits to be told, looking again every 250 ms
// in case a change went unsaid. A meter that shows empty over a silent microphone (an idle connection with
// voice activation, nobody talking: most of the day) looks only every 100 ms until the level rises, still in
// time for a person watching the bar, at a fifth of the wake-ups.
constexpr auto kMeterSample = std::chrono::milliseconds(20);
constexpr auto kMeterQuiet = std::chrono::milliseconds(100);
constexpr auto kMeterIdle = std::chrono::milliseconds(250);
constexpr int32_t kPageSoundRole = 4;

// The voice-processing names the page uses for library settings; other keys are the library's own.
const std::string& dspName(const std::string& key) {
  // The result refers to this map or to the caller's key, so the key has to outlive its use.
  static const std::map<std::string, std::string> names{
      {"aec", "echo_canceling"}, {"echoReductionLevel", "echo_reduction_ducking"}, {"vadLevel", "voiceactivation_level"}};
  const auto it = names.find(key);
  return it == names.end() ? key : it->second;
}

// An integer of any width, or a double, as a number; nothing for other kinds.
std::optional<double> numberOf(const VariantType& value) {
  return std::visit(
      [](const auto& v) -> std::optional<double> {
        using T = std::decay_t<decltype(v)>;
        // bool counts as arithmetic, so it has to be ruled out first; otherwise true would pass as
        // 1.0.
        if constexpr (std::is_same_v<T, bool>) return std::nullopt;
        else if constexpr (std::is_arithmetic_v<T>) return static_cast<double>(v);
        else return std::nullopt;
      },
      value.base());
}

// Null stands both for a missing key and for a value of another kind, so a malformed entry is
// treated like an absent one. The pointer reaches into the map and lasts only while that entry
// does.
const PropertyMap* mapAt(const PropertyMap& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : std::get_if<PropertyMap>(&it->second.base());
}

const std::string* textAt(const PropertyMap& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : std::get_if<std::string>(&it->second.base());
}

// A text the library hands out, copied and released: empty when the read failed.
template <class Read>
std::pair<uint32_t, std::string> libraryText(Read&& read) {
  char* text = nullptr;
  const uint32_t error = read(&text);
  std::string value = error == 0 && text ? std::string(text) : std::string();
  if (text) freeMemory(text);
  return {error, std::move(value)};
}

// One key per connection allows one pending close on each: connection 7 gives
// closePlaybackDevice7. Whatever completes the request has to form the same text.
std::string closeKey(uint64_t connection) { return "closePlaybackDevice" + std::to_string(connection); }

}  // namespace

VLBindingBrowserAudio::VLBindingBrowserAudio(I_Json_Blob_Owner* owner, VLBindingBrowser* binding)
    : m_owner(owner), m_binding(binding) {
  const auto text = m_owner ? m_owner->readJsonBlob("json_blobs", kVolumeModifiersKey) : std::nullopt;
  if (!text) return;
  // With exceptions off, a malformed text yields a discarded value, which is no object, so broken
  // text and valid JSON of another kind both end up rejected.
  auto document = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (!document.is_object()) {
    m_storedTextRejected = true;
    return;
  }
  // A bare floating-point entry is brought to the object form: -3.5 becomes {"volume": -3.5}.
  // Integers and objects stay as they are.
  for (auto& [client, value] : document.items())
    if (value.is_number_float()) value = nlohmann::json{{"volume", value.get<double>()}};
  m_volumeModifiers = std::move(document);
}

VLBindingBrowserAudio::~VLBindingBrowserAudio() {
  // The meter thread uses this object's members and the binding, so it is joined before they are
  // torn down.
  stopPowerDbMeterThread();
  std::lock_guard<std::mutex> lock(m_modifiersLock);
  // A stored text that was rejected stays in place unless the modifiers were changed since; then
  // the new ones replace it.
  if (!m_owner || (m_storedTextRejected && !m_modifiersChanged)) return;
  // The replace handler substitutes invalid UTF-8; the default one would throw, and an exception
  // leaving a destructor ends the process.
  m_owner->saveJsonBlob(kVolumeModifiersKey, m_volumeModifiers.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Ends the meter however many users remain, unlike stopPowerDbMeter, which takes off one.
void VLBindingBrowserAudio::stopPowerDbMeterThread() {
  if (m_meterUsers == 0) return;
  endMeterThread();
  m_meterUsers = 0;
}

// The lock is let go before the join because the thread needs it to leave its wait; holding it
// would deadlock. The stop flag is cleared only after the join, so the running thread cannot miss
// it and the next one does not stop at once.
void VLBindingBrowserAudio::endMeterThread() {
  {
    std::lock_guard<std::mutex> lock(m_meterLock);
    m_meterStopping = true;
  }
  m_meterWake.notify_all();
  if (m_meterThread.joinable()) m_meterThread.join();
  std::lock_guard<std::mutex> lock(m_meterLock);
  m_meterStopping = false;
}

// Cuts the meter's current wait short. The flag is set under the lock, so a change told while the
// thread is sampling is not lost: its next wait returns at once.
void VLBindingBrowserAudio::captureMayHaveChanged() {
  {
    std::lock_guard<std::mutex> lock(m_meterLock);
    m_meterCaptureChanged = true;
  }
  m_meterWake.notify_all();
}

void VLBindingBrowserAudio::audioTest(uint64_t connection, int32_t operation, Callback<uint32_t> done) {
  // Only the low byte of the operation is passed on: 257 arrives as 1 and -1 as 255.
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

// Runs the change with the lock held, so it must not call volumeModifiers or this method: the
// mutex is not recursive. A completed call counts as a change even if it alters nothing, and lets
// the destructor overwrite a rejected text.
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
  auto [error, value] = libraryText([&](char** text) { return vl3client_getPreProcessorConfigValue(connection, identifier.c_str(), text); });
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

// ---- devices ----

void VLBindingBrowserAudio::closeAudioDevice(uint64_t connection, int32_t which, Callback<uint32_t> done) {
  if (which != kPlaybackSide) return done(vl3client_closeCaptureDevice(connection));
  // The library reports a graceful close only for a device it has open: without one there is nothing to
  // wait for (and a report that never comes would block every later close).
  const auto current = clientlib::getCurrentDevice(false, connection);
  if (current.error == kErrorNoPlaybackDevice) return done(0u);
  if (current.error != 0) return done(current.error);
  if (!m_binding) return done(vl3client_closePlaybackDevice(connection));
  auto& pending = m_binding->getReturnCodeManager();
  const std::string key = closeKey(connection);
  if (pending.contains(key)) return done(kErrorCurrentlyNotPossible);
  // Numbers this close for the timer below. The timer uses m_closeRequests on the UI thread
  // without a lock, so this method has to run there too.
  const uint64_t request = ++m_closeRequests[connection];
  // Registered before the shutdown is asked for, so that a report arriving early finds its
  // request.
  pending.add(answerError(done), key);
  const uint32_t code = vl3client_shutdownPlaybackGracefully(connection);
  // A refusal completes the request at once; left pending, it would turn away later closes until
  // the timer ran.
  if (code != 0) return pending.complete(key, code, std::string(), PropertyMap());
  // Only this request's timer may end it: a later close of the connection has its own.
  cef::post_delayed_task(
      cef::Thread_Id::UI,
      [this, alive = std::weak_ptr<int>(m_alive), connection, request, key] {
        // The alive test comes first, since the object may be gone. If close 1 was answered and
        // close 2 is pending when the first timer fires, 2 differs from 1 and the second close
        // goes on waiting.
        if (alive.expired() || m_closeRequests[connection] != request) return;
        if (!m_binding->getReturnCodeManager().contains(key)) return;
        if (auto log = apiLogger()) log->warn("The playback of connection {} did not report its close", connection);
        m_binding->getReturnCodeManager().complete(key, kErrorUndefined, std::string(), PropertyMap());
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(kPlaybackCloseTimeout));
}

void VLBindingBrowserAudio::setLocalTestMode(uint64_t connection, int32_t mode, Callback<uint32_t> done) {
  done(vl3client_setLocalTestMode(connection, static_cast<uint32_t>(mode)));
}

void VLBindingBrowserAudio::getEncodeConfigValue(uint64_t connection, std::string identifier,
                                                 Callback<uint32_t, std::string> done) {
  auto [error, value] = libraryText([&](char** text) { return vl3client_getEncodeConfigValue(connection, identifier.c_str(), text); });
  done(error, value);
}

// ---- the level meter ----

void VLBindingBrowserAudio::startPowerDbMeter(Callback<uint32_t> done) {
  // The first user starts the thread. If that fails the count stays at zero, so a later call tries
  // again.
  if (m_meterUsers == 0) {
    try {
      m_meterThread = std::thread(&VLBindingBrowserAudio::powerDbMeterThread, this);
    } catch (const std::system_error& e) {
      if (auto log = apiLogger()) log->error("The level meter does not start: {}", e.what());
      return done(kErrorCurrentlyNotPossible);
    }
  }
  if (m_meterUsers < 255) ++m_meterUsers;
  done(0u);
}

void VLBindingBrowserAudio::stopPowerDbMeter(Callback<uint32_t> done) {
  // Only the call that ends the thread answers 0: after two starts the first stop gives
  // kNothingToDo and the second 0. A stop without users gives kNothingToDo as well.
  uint32_t code = clientlib::kNothingToDo;
  if (m_meterUsers == 1) {
    endMeterThread();
    code = 0;
  }
  if (m_meterUsers > 0) --m_meterUsers;
  done(code);
}

void VLBindingBrowserAudio::powerDbMeterThread() {
  com::velmora::set_current_thread_name("vl-level-meter");
  // Waits `wait`, or until told that the capture may have changed; false once the meter ends.
  const auto pause = [this](std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_meterLock);
    // Testing both flags under the lock covers spurious wake-ups and a notice given before the
    // wait began. The change flag is used up here; the stop flag is left for endMeterThread to
    // clear.
    m_meterWake.wait_for(lock, wait, [&] { return m_meterStopping || m_meterCaptureChanged; });
    m_meterCaptureChanged = false;
    return !m_meterStopping;
  };
  while (true) {
    // Looked up afresh on each pass, so the meter follows the capture from one connection to
    // another without a restart.
    const uint64_t connection = clientlib::findCaptureConnection();
    if (connection == 0) {
      m_recentLevels.clear();
      if (!pause(kMeterIdle)) return;
      continue;
    }
    float level = 0;
    bool quiet = false;
    if (vl3client_getPreProcessorInfoValue(connection, "decibel_last_period", &level) == 0) {
      // Readings of -80, -50 and -20 become -50, -50 and -20, which average to -40.
      const float clamped = std::max(level, kMeterFloor);
      m_recentLevels.push_back(clamped);
      if (m_recentLevels.full()) {
        float sum = 0;
        for (float sample : m_recentLevels) sum += sample;
        const float average = sum / static_cast<float>(m_recentLevels.capacity());
        m_recentLevels.clear();
        if (std::fabs(average - m_level) > kMeterThreshold) {
          // m_level moves only when the threshold is passed, so a slow drift adds up until it is
          // sent instead of being swallowed step by step.
          m_level = average;
          if (m_binding) m_binding->sendEventValue(kMeterEvent, average);
        } else {
          // The next average comes after two new samples, weighing this one 1 to 2.
          for (size_t i = 0; i + 2 < m_recentLevels.capacity(); ++i) m_recentLevels.push_back(average);
        }
      }
      // Both have to be at the floor: the sample shows that the microphone is silent now, m_level
      // that the last average was too. Until then the fast rate goes on, so the bar falls without
      // delay.
      quiet = clamped <= kMeterFloor && m_level <= kMeterFloor;
    }
    if (!pause(quiet ? kMeterQuiet : kMeterSample)) return;
  }
}

// ---- wave files ----

std::filesystem::path VLBindingBrowserAudio::builtInSoundPath(const std::string& name) {
  std::filesystem::path path = GetExecutableDirectory() / "html" / "client_ui" / "sound" / "default" / name;
  // The += extends the last path component, where / would add a new one: ping becomes ping.wav,
  // while ping.ogg stays.
  if (!path.has_extension()) path += ".wav";
  return path;
}

void VLBindingBrowserAudio::playWaveFile(uint64_t connection, std::string name, Callback<uint32_t> done) {
  done(vl3client_playWaveFile(connection, builtInSoundPath(name).c_str()));
}

void VLBindingBrowserAudio::playWaveFileHandle(uint64_t connection, std::string path, bool loop,
                                               Callback<uint32_t, uint64_t> done) {
  uint64_t handle = 0;
  const uint32_t error = vl3client_playWaveFileHandle(connection, path.c_str(), loop ? 1 : 0, &handle);
  done(error, error == 0 ? handle : 0);
}

void VLBindingBrowserAudio::pauseWaveFileHandle(uint64_t connection, uint64_t handle, bool pause,
                                                Callback<uint32_t> done) {
  done(vl3client_pauseWaveFileHandle(connection, handle, pause ? 1 : 0));
}

void VLBindingBrowserAudio::closeWaveFileHandle(uint64_t connection, uint64_t handle, Callback<uint32_t> done) {
  done(vl3client_closeWaveFileHandle(connection, handle));
}

// ---- device switching and voice processing ----

PropertyMap VLBindingBrowserAudio::applyDsp(bool capture, uint64_t connection, const PropertyMap& dsp) {
  // Codes are filed under the page's names, not the library's, so an answer is found under the key
  // that was sent: aec, not echo_canceling. Values that are neither flag nor number get no code.
  PropertyMap codes;
  if (capture) {
    const uint32_t code = clientlib::setAudioConfigValue(true, connection, "vad_extrabuffersize", "1");
    if (code != 0 && code != clientlib::kNothingToDo) codes["vad_extrabuffersize"] = code;
  }
  for (const auto& [key, value] : dsp) {
    if (const bool* flag = std::get_if<bool>(&value.base())) {
      // Echo cancelling works on what the microphone hears, whichever side the page put it on.
      codes[key] = clientlib::setAudioConfigValue(capture || key == "aec", connection, dspName(key), *flag ? "true" : "false");
    } else if (const auto number = numberOf(value)) {
      // The range is checked before the cast, because casting a double that does not fit is
      // undefined. 3.9 gives 3 and -2.7 gives -2, while 3e9, infinity and NaN give 0.
      const double truncated = std::trunc(*number);
      const int32_t whole = std::isfinite(truncated) && truncated >= -2147483648.0 && truncated <= 2147483647.0
                                ? static_cast<int32_t>(truncated)
                                : 0;
      codes[key] = clientlib::setAudioConfigValue(capture, connection, dspName(key), std::to_string(whole));
    }
  }
  return codes;
}

void VLBindingBrowserAudio::setAudio(uint64_t connection, PropertyMap settings, Callback<PropertyMap> done) {
  done(applyAudio(connection, settings));
}

PropertyMap VLBindingBrowserAudio::applyAudio(uint64_t connection, const PropertyMap& settings) {
  // The side values serve as the map's keys, in decimal, and as indexes into these arrays of two,
  // so they have to be 0 and 1.
  const std::string keys[2] = {std::to_string(kPlaybackSide), std::to_string(kCaptureSide)};
  const PropertyMap* sides[2] = {mapAt(settings, keys[kPlaybackSide]), mapAt(settings, keys[kCaptureSide])};
  uint32_t deviceCodes[2] = {clientlib::kNothingToDo, clientlib::kNothingToDo};
  // Both devices are reopened before any setting is sent, so an aec flag on the playback side,
  // which goes to the capture side, follows the capture device's reopening. A side without both
  // mode and deviceId keeps kNothingToDo.
  for (const SoundSide side : {kPlaybackSide, kCaptureSide}) {
    if (!sides[side]) continue;
    const std::string* mode = textAt(*sides[side], "mode");
    const std::string* device = textAt(*sides[side], "deviceId");
    if (mode && device) deviceCodes[side] = clientlib::reopenDevice(side == kCaptureSide, connection, *mode, *device);
  }
  PropertyMap result;
  if (const PropertyMap* playback = sides[kPlaybackSide]) {
    // Sends one volume if the page gave a number for it. A failure is only logged and does not
    // appear in the result.
    auto level = [&](const char* key, const char* name, const char* warning, bool acceptNothingToDo) {
      const auto it = playback->find(key);
      const auto number = it == playback->end() ? std::nullopt : numberOf(it->second);
      if (!number) return;
      char text[64];
      std::snprintf(text, sizeof text, "%f", *number);
      const uint32_t code = clientlib::setAudioConfigValue(false, connection, name, text);
      if (code != 0 && !(acceptNothingToDo && code == clientlib::kNothingToDo)) {
        if (auto log = apiLogger()) log->warn(warning);
      }
    };
    level("masterLevel", "volume_modifier", "Failed to set volume modifier", true);
    level("notificationLevel", "volume_factor_wave", "Failed to set volume_factor", false);
    const PropertyMap* dsp = mapAt(*playback, "dsp");
    PropertyMap side = dsp ? applyDsp(false, connection, *dsp) : PropertyMap();
    // Written after the dsp codes, so a dsp key called device cannot hide the device's own code.
    side["device"] = deviceCodes[kPlaybackSide];
    result[keys[kPlaybackSide]] = std::move(side);
  }
  if (const PropertyMap* capture = sides[kCaptureSide]) {
    const PropertyMap* dsp = mapAt(*capture, "dsp");
    PropertyMap side = dsp ? applyDsp(true, connection, *dsp) : PropertyMap();
    side["device"] = deviceCodes[kCaptureSide];
    result[keys[kCaptureSide]] = std::move(side);
  }
  return result;
}

void VLBindingBrowserAudio::setAudioForRole(int32_t role, PropertyMap settings, Callback<PropertyMap> done) {
  if (auto log = apiLogger()) log->trace("VLBindingBrowserAudio::setAudioForRole");
  if (role != kPageSoundRole) return done(PropertyMap());
  // The device goes on the connection the pages' sound plays on.
  std::shared_ptr<PlaybackAudioBridge> bridge;
  {
    std::lock_guard<std::mutex> lock(m_audioBridgeLock);
    // The cast gives null for no bridge and for one of another kind; either is replaced. Test and
    // replacement share one lock, so two callers cannot each install their own.
    bridge = std::dynamic_pointer_cast<PlaybackAudioBridge>(m_audioBridge);
    if (!bridge) m_audioBridge = bridge = std::make_shared<PlaybackAudioBridge>();
  }
  PropertyMap result;
  // The callback fills result by reference, so it has to run before configure returns. Its return
  // value says whether a playback device is open afterwards; settings without a playback side
  // leave that as it was.
  const bool made = bridge->configure([&](uint64_t connection, bool deviceOpen) {
    result = applyAudio(connection, settings);
    const PropertyMap* playback = mapAt(result, std::to_string(kPlaybackSide));
    const auto device = playback ? playback->find("device") : result.end();
    if (!playback || device == playback->end()) return deviceOpen;
    const auto code = numberOf(device->second);
    // 0 means the device was opened. kNothingToDo means nothing changed, so it counts as open only
    // if it was open before. Other codes count as not open, even if a device was open before the
    // attempt.
    return code == 0.0 || (deviceOpen && code == static_cast<double>(clientlib::kNothingToDo));
  });
  if (!made) {
    if (auto log = apiLogger()) log->error("No connection for the pages' own sound");
    return;
  }
  if (auto log = apiLogger()) log->info("set device for AudioBridge.");
  done(std::move(result));
}

}  // namespace com::velmora::client::ui
