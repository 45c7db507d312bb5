// The audio domain's thin operations over the voice library: sound modes and devices of playback (false) or
// capture (true), a connection's devices, playback and capture-preprocessor settings, local muting of other
// clients, whisper targets and the whisper allow set. Each copies what the library hands out and releases the
// library's memory; library codes pass through unchanged; none logs or keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/variant_type.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui::clientlib {

// "ok": the answer of the operations that find nothing to do.
inline constexpr uint32_t kNothingToDo = 3;

// The modes of that side in the library's order; empty on failure.
LibraryResult<std::vector<std::string>> getModeList(bool capture);
LibraryResult<std::string> getDefaultMode(bool capture);
// {"id", "name"} of the mode's default device; both texts empty when the call fails.
LibraryResult<PropertyMap> getDefaultDevice(bool capture, const std::string& mode);
// {"id", "name"} per device of the mode, in the library's order; empty on failure.
LibraryResult<std::vector<PropertyMap>> getDeviceList(bool capture, const std::string& mode);

// The mode and device a connection has open on that side (the library's 2308/2309 when none is open).
LibraryResult<std::string> getCurrentMode(bool capture, uint64_t connectionId);
struct CurrentDevice {
  uint32_t error = 0;
  std::string device;
  bool isDefault = false;   // the device follows the mode's default
};
CurrentDevice getCurrentDevice(bool capture, uint64_t connectionId);
uint32_t openDevice(bool capture, uint64_t connectionId, const std::string& mode, const std::string& deviceId);
uint32_t closeDevice(bool capture, uint64_t connectionId);
// 3 when that mode and device are open already (left open); otherwise the open device (if any) is closed and
// the requested one opened: the open's code. A capture opened in place of another keeps its voice detector's
// settings ("vad", "voiceactivation_level").
uint32_t reopenDevice(bool capture, uint64_t connectionId, const std::string& mode, const std::string& deviceId);

LibraryResult<std::string> getPreProcessorConfigText(uint64_t connectionId, const std::string& name);
LibraryResult<float> getPlaybackConfigNumber(uint64_t connectionId, const std::string& name);
// A playback setting (capture false) is always set; a capture preprocessor setting that reads that text already
// answers 3 without calling the setter.
uint32_t setAudioConfigValue(bool capture, uint64_t connectionId, const std::string& name, const std::string& text);

// Mutes (or unmutes) the clients for the own client only; the library sends its command for them. 1538, with
// nothing sent, for an empty list.
uint32_t setClientsMuted(uint64_t connectionId, std::vector<uint16_t> clientIds, bool mute, const std::string& returnCode);
// The own client's whisper targets: the channels and clients (either list may be empty), each list ended by a 0
// for the library whatever it holds.
uint32_t setWhisperTargets(uint64_t connectionId, std::vector<uint64_t> channelIds, std::vector<uint16_t> clientIds,
                           const std::string& returnCode);
// The whisper allow set in the library's order; empty when it cannot be read.
std::vector<uint16_t> getWhisperWhitelist(uint64_t connectionId);
LibraryResult<bool> isInWhisperWhitelist(uint64_t connectionId, uint16_t clientId);

}  // namespace com::velmora::client::ui::clientlib
