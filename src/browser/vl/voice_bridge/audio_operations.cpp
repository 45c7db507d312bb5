/*
 * Wraps the client library's C calls for sound modes, devices, processing settings, muting and
 * whispering in functions that return C++ values. A `capture` flag picks the microphone or the
 * playback variant of a call, so one function serves both directions. Most getters return the
 * library's error code beside the value, and the value means something only when the code is 0.
 * Lists and texts the library hands out are copied and given back here, so callers own plain
 * strings and vectors. reopenDevice builds on the others: it compares, saves settings, closes,
 * opens and restores.
 */
#include "voice_bridge/audio_operations.h"

#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/library_memory.h"

namespace com::velmora::client::ui::clientlib {

namespace {

// The capture processing's settings a person chooses: when the microphone's voice goes out (the detector and its
// level) and what is done to it (echo cancelling, noise suppression, gain).
constexpr const char* kCaptureSettings[] = {"vad",     "voiceactivation_level", "vad_mode", "vad_likelihood", "vad_extrabuffersize",
                                            "echo_canceling", "denoise", "denoiser_level", "agc", "typing_suppression"};

// {"id": second text, "name": first text} of a device the library hands out as `texts` (name, id[, ...]),
// releasing its first `count` texts and the array.
PropertyMap takeDevice(char** texts, int count) {
  // Both keys are present also for a null device, with empty texts, so callers need not test for
  // them. The texts are copied before they are released.
  PropertyMap device;
  device.emplace("id", texts ? std::string(texts[1] ? texts[1] : "") : std::string());
  device.emplace("name", texts ? std::string(texts[0] ? texts[0] : "") : std::string());
  if (texts) {
    // `count` must match the number of texts in the library's array: too small a count leaks the
    // rest, too large a one reads past the end. The texts go before the array, because their
    // pointers are read from it.
    for (int i = 0; i < count; ++i) freeMemory(texts[i]);
  }
  freeMemory(texts);
  return device;
}

}  // namespace

LibraryResult<std::vector<std::string>> getModeList(bool capture) {
  char** modes = nullptr;
  const uint32_t error = capture ? vl3client_getCaptureModeList(&modes) : vl3client_getPlaybackModeList(&modes);
  std::vector<std::string> out;
  if (error == 0 && modes) {
    // The array ends with a null pointer. An empty list gives an empty vector, and the array
    // itself is still released below.
    for (char** mode = modes; *mode; ++mode) out.push_back(takeLibraryText(*mode));
    freeMemory(modes);
  }
  return {error, std::move(out)};
}

LibraryResult<std::string> getDefaultMode(bool capture) {
  char* mode = nullptr;
  const uint32_t error = capture ? vl3client_getDefaultCaptureMode(&mode) : vl3client_getDefaultPlaybackMode(&mode);
  // On an error the pointer is ignored and null is passed on, which gives the text that goes with
  // a failed call.
  std::string text = takeLibraryText(error == 0 ? mode : nullptr);
  return {error, std::move(text)};
}

LibraryResult<PropertyMap> getDefaultDevice(bool capture, const std::string& mode) {
  char** device = nullptr;
  const uint32_t error = capture ? vl3client_getDefaultCaptureDevice(mode.c_str(), &device)
                                 : vl3client_getDefaultPlaybackDevice(mode.c_str(), &device);
  // A default device comes as two texts, name and id, unlike the three of a list entry.
  return {error, takeDevice(error == 0 ? device : nullptr, 2)};
}

LibraryResult<std::vector<PropertyMap>> getDeviceList(bool capture, const std::string& mode) {
  char*** devices = nullptr;
  const uint32_t error = capture ? vl3client_getCaptureDeviceList(mode.c_str(), &devices)
                                 : vl3client_getPlaybackDeviceList(mode.c_str(), &devices);
  std::vector<PropertyMap> out;
  if (error == 0 && devices) {
    // Each entry holds three texts: the name, the id and one more the bridge does not use.
    for (char*** device = devices; *device; ++device) out.push_back(takeDevice(*device, 3));
    // takeDevice has released the entries and their texts; what remains is the outer array.
    freeMemory(devices);
  }
  return {error, std::move(out)};
}

LibraryResult<std::string> getCurrentMode(bool capture, uint64_t connectionId) {
  char* mode = nullptr;
  const uint32_t error = capture ? vl3client_getCurrentCaptureMode(connectionId, &mode)
                                 : vl3client_getCurrentPlaybackMode(connectionId, &mode);
  std::string text = takeLibraryText(error == 0 ? mode : nullptr);
  return {error, std::move(text)};
}

CurrentDevice getCurrentDevice(bool capture, uint64_t connectionId) {
  char* device = nullptr;
  int32_t isDefault = 0;
  CurrentDevice out;
  out.error = capture ? vl3client_getCurrentCaptureDevice(connectionId, &device, &isDefault)
                      : vl3client_getCurrentPlaybackDevice(connectionId, &device, &isDefault);
  // On an error the device and the default flag keep the values CurrentDevice starts with, so
  // callers look at `error` first.
  if (out.error == 0) {
    out.device = takeLibraryText(device);
    out.isDefault = isDefault != 0;
  }
  return out;
}

uint32_t openDevice(bool capture, uint64_t connectionId, const std::string& mode, const std::string& deviceId) {
  return capture ? vl3client_openCaptureDevice(connectionId, mode.c_str(), deviceId.c_str())
                 : vl3client_openPlaybackDevice(connectionId, mode.c_str(), deviceId.c_str());
}

uint32_t closeDevice(bool capture, uint64_t connectionId) {
  return capture ? vl3client_closeCaptureDevice(connectionId) : vl3client_closePlaybackDevice(connectionId);
}

// Switches a connection to another mode or device, or returns kNothingToDo when exactly that pair
// is open already, which spares an interruption of the sound. If either query fails, the pair
// counts as different and the opening goes ahead.
uint32_t reopenDevice(bool capture, uint64_t connectionId, const std::string& mode, const std::string& deviceId) {
  const auto currentMode = getCurrentMode(capture, connectionId);
  const CurrentDevice currentDevice = getCurrentDevice(capture, connectionId);
  if (currentMode.first == 0 && currentDevice.error == 0 && currentMode.second == mode &&
      currentDevice.device == deviceId) {
    return kNothingToDo;
  }
  // The new capture's voice processing starts with the library's defaults: without the settings of the one it
  // replaces, a person on voice activation would send all the new microphone hears, and the echo cancelling,
  // noise suppression and gain the sound settings show would be off.
  std::vector<std::pair<std::string, std::string>> chosen;
  // Read while the old device is still open, since closing it ends the processing that holds these
  // values. Playback has none to carry over, so `chosen` stays empty there.
  if (capture && currentDevice.error == 0) {
    for (const char* name : kCaptureSettings) {
      auto value = getPreProcessorConfigText(connectionId, name);
      // A setting the library does not return is left out rather than stopping the switch.
      if (value.first == 0) chosen.emplace_back(name, std::move(value.second));
    }
  }
  // A failed query is taken to mean that no device is open, so there is nothing to close.
  if (currentDevice.error == 0) closeDevice(capture, connectionId);
  const uint32_t opened = openDevice(capture, connectionId, mode, deviceId);
  if (opened == 0) {
    // Results are not looked at: the device is open, and one setting refused does not turn that
    // into a failure. Values equal to the new device's defaults are skipped inside
    // setAudioConfigValue.
    for (const auto& [name, value] : chosen) setAudioConfigValue(true, connectionId, name, value);
  }
  return opened;
}

LibraryResult<std::string> getPreProcessorConfigText(uint64_t connectionId, const std::string& name) {
  char* text = nullptr;
  const uint32_t error = vl3client_getPreProcessorConfigValue(connectionId, name.c_str(), &text);
  std::string value = takeLibraryText(error == 0 ? text : nullptr);
  return {error, std::move(value)};
}

// 0 is also a possible real value, so only the error code tells a failure from a setting of 0.
LibraryResult<float> getPlaybackConfigNumber(uint64_t connectionId, const std::string& name) {
  float value = 0.0f;
  const uint32_t error = vl3client_getPlaybackConfigValue(connectionId, name.c_str(), &value);
  return {error, error == 0 ? value : 0.0f};
}

// For capture, an unchanged value is answered with kNothingToDo instead of being set again. The
// comparison is by text: "1" against a current "1.0" counts as a change and is sent. If the
// current value cannot be read, the set call is made and its own error is returned.
uint32_t setAudioConfigValue(bool capture, uint64_t connectionId, const std::string& name, const std::string& text) {
  if (!capture) return vl3client_setPlaybackConfigValue(connectionId, name.c_str(), text.c_str());
  const auto current = getPreProcessorConfigText(connectionId, name);
  if (current.first == 0 && current.second == text) return kNothingToDo;
  return vl3client_setPreProcessorConfigValue(connectionId, name.c_str(), text.c_str());
}

uint32_t setClientsMuted(uint64_t connectionId, std::vector<uint16_t> clientIds, bool mute,
                         const std::string& returnCode) {
  // Must come before back(), which is undefined on an empty vector.
  if (clientIds.empty()) return kErrorInvalidParameter;
  // The library reads the ids up to a 0: {5, 7} becomes {5, 7, 0}, while {5, 0} is passed as it
  // is. The vector is taken by value, so the caller's list does not change.
  if (clientIds.back() != 0) clientIds.push_back(0);
  return mute ? vl3client_clientMute(connectionId, clientIds.data(), returnCode.c_str())
              : vl3client_clientUnmute(connectionId, clientIds.data(), returnCode.c_str());
}

uint32_t setWhisperTargets(uint64_t connectionId, std::vector<uint64_t> channelIds, std::vector<uint16_t> clientIds,
                           const std::string& returnCode) {
  // Both lists get their closing 0 unconditionally, so an empty one is passed as {0}, a valid
  // pointer to an empty list. Unlike setClientsMuted, empty lists are accepted here.
  channelIds.push_back(0);
  clientIds.push_back(0);
  return vl3client_setWhisperList(connectionId, 0, channelIds.data(), clientIds.data(), returnCode.c_str());
}

std::vector<uint16_t> getWhisperWhitelist(uint64_t connectionId) {
  uint16_t* ids = nullptr;
  vl3client_getWhisperWhitelist(connectionId, &ids);
  return takeLibraryIds(ids);
}

LibraryResult<bool> isInWhisperWhitelist(uint64_t connectionId, uint16_t clientId) {
  int32_t flag = 0;
  const uint32_t error = vl3client_isInWhisperWhitelist(connectionId, clientId, &flag);
  // The library's integer flag becomes a bool; on an error the answer is false, whatever the flag
  // holds.
  return {error, error == 0 && flag != 0};
}

}  // namespace com::velmora::client::ui::clientlib
