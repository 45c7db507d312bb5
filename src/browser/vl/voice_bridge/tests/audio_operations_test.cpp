// The audio domain's operations on the real voice library: a custom device as the sound system, device
// reopening, preprocessor settings, and the whisper and mute commands as the test voice server receives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_loopback.h"
#include "pulse_daemon.h"
#include "voice_bridge/audio_operations.h"
#include "scoped_environment.h"

namespace com::velmora::client::ui::clientlib {
namespace {

using nlohmann::json;
using testing::Bridge_Loopback_Test;

constexpr const char* kFirst = "bridge-first";
constexpr const char* kSecond = "bridge-second";

// "<id>=<name>" of each device the library lists for that side and mode, in its order.
std::vector<std::string> listedDevices(bool capture, const std::string& mode) {
  const auto devices = getDeviceList(capture, mode);
  EXPECT_EQ(devices.first, 0u);
  std::vector<std::string> out;
  for (const auto& device : devices.second) {
    std::string id, name;
    EXPECT_TRUE(device.getString("id", id));
    EXPECT_TRUE(device.getString("name", name));
    out.push_back(id + "=" + name);
  }
  return out;
}

class Audio_Operations_Test : public Bridge_Loopback_Test {
 protected:
  void SetUp() override {
    Bridge_Loopback_Test::SetUp();
    ASSERT_EQ(vl3client_registerCustomDevice(kFirst, "First device", 48000, 1, 48000, 2), 0u);
    ASSERT_EQ(vl3client_registerCustomDevice(kSecond, "Second device", 48000, 1, 48000, 2), 0u);
  }
  void TearDown() override {
    for (const uint64_t id : opened) events.connections.erase(id);
    vl3client_unregisterCustomDevice(kFirst);
    vl3client_unregisterCustomDevice(kSecond);
    Bridge_Loopback_Test::TearDown();
  }
  std::vector<uint64_t> opened;
};

TEST_F(Audio_Operations_Test, CustomDevicesAreListedOpenedAndReopenedOnlyWhenOtherwise) {
  for (const bool capture : {false, true}) {
    SCOPED_TRACE(capture ? "capture" : "playback");
    const auto modes = getModeList(capture);
    ASSERT_EQ(modes.first, 0u);
    EXPECT_NE(std::find(modes.second.begin(), modes.second.end(), "custom"), modes.second.end());
    const auto names = listedDevices(capture, "custom");
    EXPECT_NE(std::find(names.begin(), names.end(), std::string(kFirst) + "=First device"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), std::string(kSecond) + "=Second device"), names.end());
    EXPECT_EQ(getDeviceList(capture, "no such mode").second.size(), 0u);
  }

  uint64_t id = 0;
  ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
  EXPECT_NE(getCurrentMode(false, id).first, 0u);  // nothing open yet
  EXPECT_EQ(reopenDevice(false, id, "custom", kFirst), 0u);  // nothing open: opened
  EXPECT_EQ(getCurrentMode(false, id), (LibraryResult<std::string>{0, "custom"}));
  EXPECT_EQ(getCurrentDevice(false, id).device, kFirst);
  EXPECT_EQ(reopenDevice(false, id, "custom", kFirst), kNothingToDo);
  EXPECT_EQ(reopenDevice(false, id, "custom", kSecond), 0u);  // closed, then the other opened
  EXPECT_EQ(getCurrentDevice(false, id).device, kSecond);
  EXPECT_EQ(setAudioConfigValue(false, id, "volume_modifier", "-3"), 0u);
  EXPECT_EQ(getPlaybackConfigNumber(id, "volume_modifier"), (LibraryResult<float>{0, -3.0f}));
  EXPECT_EQ(closeDevice(false, id), 0u);
  EXPECT_NE(getCurrentMode(false, id).first, 0u);

  // A preprocessor setting that already reads that text is left alone.
  ASSERT_EQ(openDevice(true, id, "custom", kFirst), 0u);
  const auto vad = getPreProcessorConfigText(id, "vad");
  ASSERT_EQ(vad.first, 0u);
  EXPECT_EQ(setAudioConfigValue(true, id, "vad", vad.second), kNothingToDo);
  const std::string other = vad.second == "true" ? "false" : "true";
  EXPECT_EQ(setAudioConfigValue(true, id, "vad", other), 0u);
  EXPECT_EQ(getPreProcessorConfigText(id, "vad"), (LibraryResult<std::string>{0, other}));
  vl3client_destroyServerConnectionHandler(id);
}

// A new capture's processing starts with the detector off: a microphone chosen in place of another keeps the
// detector's settings, so voice activation does not turn into sending all it hears; a first open takes the
// library's defaults.
TEST_F(Audio_Operations_Test, ACaptureOpenedInPlaceOfAnotherKeepsItsProcessingSettings) {
  uint64_t id = 0;
  ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
  ASSERT_EQ(reopenDevice(true, id, "custom", kFirst), 0u);
  // Each setting away from the library's default: the detector, its level, and what is done to the voice.
  struct Setting {
    const char* name;
    std::string value;
  };
  std::vector<Setting> settings;
  for (const char* flag : {"vad", "echo_canceling", "denoise", "agc"}) {
    const auto now = getPreProcessorConfigText(id, flag);
    ASSERT_EQ(now.first, 0u) << flag;
    settings.push_back({flag, now.second == "true" ? "false" : "true"});
  }
  settings.push_back({"voiceactivation_level", "-7"});
  const auto values = [&] {
    std::vector<LibraryResult<std::string>> out;
    for (const auto& s : settings) out.push_back(getPreProcessorConfigText(id, s.name));
    return out;
  };
  const auto defaults = values();
  for (const auto& s : settings) ASSERT_EQ(setAudioConfigValue(true, id, s.name, s.value), 0u) << s.name;
  const auto chosen = values();
  ASSERT_NE(chosen, defaults);

  EXPECT_EQ(reopenDevice(true, id, "custom", kSecond), 0u);
  EXPECT_EQ(getCurrentDevice(true, id).device, kSecond);
  for (size_t i = 0; i < settings.size(); ++i) EXPECT_EQ(getPreProcessorConfigText(id, settings[i].name), chosen[i]) << settings[i].name;

  // Closed, then opened again: nothing to keep.
  EXPECT_EQ(closeDevice(true, id), 0u);
  EXPECT_EQ(reopenDevice(true, id, "custom", kFirst), 0u);
  EXPECT_EQ(getPreProcessorConfigText(id, "vad"), defaults[0]);
  vl3client_destroyServerConnectionHandler(id);
}

TEST_F(Audio_Operations_Test, WhisperTargetsReachTheLibraryMutesTheServerAndAnEmptyMuteSendsNothing) {
  auto server = startServer({{"after_initserver",
                              {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1"
                               " channel_flag_default=1",
                               "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester"
                               " client_unique_identifier=me=",
                               "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Bob"
                               " client_unique_identifier=bob=",
                               "channellistfinished"}}});
  const uint64_t id = connect(*server);
  opened.push_back(id);
  ASSERT_EQ(status(id), 4);

  // The own client's targets stay with the library (its voice packets carry them): the lists reach it whole,
  // each ended for it, so its own size limit of 64 a list is what answers.
  EXPECT_EQ(setWhisperTargets(id, {1}, {8}, "w1"), 0u);
  EXPECT_EQ(setWhisperTargets(id, {}, {}, "w2"), 0u);
  std::vector<uint16_t> clients(64);
  for (size_t i = 0; i < clients.size(); ++i) clients[i] = static_cast<uint16_t>(100 + i);
  EXPECT_EQ(setWhisperTargets(id, {}, clients, "w3"), 0u);
  clients.push_back(999);
  EXPECT_EQ(setWhisperTargets(id, {}, clients, "w4"), 1541u);
  EXPECT_EQ(setWhisperTargets(id, std::vector<uint64_t>(65, 1), {}, "w5"), 1541u);

  EXPECT_EQ(setClientsMuted(id, {}, true, "m0"), 1538u);
  EXPECT_EQ(setClientsMuted(id, {8}, true, "m1"), 0u);
  EXPECT_EQ(received(*server, "clientmute"), "clientmute clid=8 return_code=m1");
  EXPECT_EQ(setClientsMuted(id, {8}, false, "m2"), 0u);
  EXPECT_EQ(received(*server, "clientunmute"), "clientunmute clid=8 return_code=m2");
  // The empty list sent nothing: no command carries its return code.
  for (const auto& command : server->events("command")) {
    EXPECT_EQ(command["text"].get<std::string>().find("return_code=m0"), std::string::npos) << command["text"];
  }
}

// The library over a private sound server with two null sinks and a pipe source: what it lists must be what
// the server itself reports.
class Audio_Pulse_Test : public Bridge_Loopback_Test {
 protected:
  void SetUp() override {
    if (!velmora_test::pulse_tools_available()) GTEST_SKIP() << "pulseaudio or its clients are not installed";
    daemon = std::make_unique<velmora_test::Pulse_Daemon>(std::vector<std::string>{
        "module-null-sink rate=48000 sink_name=hp sink_properties=device.description=Headphones",
        "module-pipe-source source_name=mic format=s16le rate=48000 channels=1 file=" +
            (fifoDir.path() / "mic.fifo").string() + " source_properties=device.description=Microphone"});
    for (const std::string& assignment : daemon->client_env()) {
      const size_t eq = assignment.find('=');
      velmora_test::set_environment_variable(assignment.substr(0, eq), assignment.substr(eq + 1));
    }
    Bridge_Loopback_Test::SetUp();
  }
  void TearDown() override {
    if (!daemon) return;
    Bridge_Loopback_Test::TearDown();
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_CLIENTCONFIG");
  }

  // "<Name>=<Description>" of each sink (or each source that is no sink's monitor) as `pactl list` prints them.
  std::vector<std::string> pactlDevices(bool capture) const {
    const auto result = daemon->client({"pactl", "list", capture ? "sources" : "sinks"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> out;
    std::istringstream lines(result.out);
    std::string line, name, description;
    const auto field = [](const std::string& text, const std::string& key, std::string& value) {
      const size_t at = text.find_first_not_of(" \t");
      if (at == std::string::npos || text.compare(at, key.size(), key) != 0) return false;
      value = text.substr(at + key.size());
      return true;
    };
    std::string monitorOf;
    const auto flush = [&] {
      if (!name.empty() && (!capture || monitorOf == "n/a")) out.push_back(name + "=" + description);
      name.clear();
      monitorOf.clear();
    };
    while (std::getline(lines, line)) {
      std::string value;
      if (line.rfind("Sink #", 0) == 0 || line.rfind("Source #", 0) == 0) flush();
      if (field(line, "Name: ", value)) name = value;
      if (field(line, "Description: ", value)) description = value;
      if (field(line, "Monitor of Sink: ", value)) monitorOf = value;
    }
    flush();
    return out;
  }

  static std::vector<std::string> libraryDevices(bool capture) { return listedDevices(capture, "PulseAudio"); }

  velmora_test::Temp_Dir fifoDir;
  std::unique_ptr<velmora_test::Pulse_Daemon> daemon;
};

TEST_F(Audio_Pulse_Test, ModesDefaultsAndDevicesAreTheSoundServersOwn) {
  for (const bool capture : {false, true}) {
    SCOPED_TRACE(capture ? "capture" : "playback");
    const auto modes = getModeList(capture);
    ASSERT_EQ(modes.first, 0u);
    EXPECT_NE(std::find(modes.second.begin(), modes.second.end(), "PulseAudio"), modes.second.end());
    const auto mode = getDefaultMode(capture);
    ASSERT_EQ(mode.first, 0u);
    EXPECT_NE(std::find(modes.second.begin(), modes.second.end(), mode.second), modes.second.end());

    auto expected = pactlDevices(capture);
    ASSERT_FALSE(expected.empty());
    auto listed = libraryDevices(capture);
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);

    // The default device is a map of both texts, neither empty, and the connection can open it.
    const auto fallback = getDefaultDevice(capture, "PulseAudio");
    ASSERT_EQ(fallback.first, 0u);
    std::string id, name;
    ASSERT_TRUE(fallback.second.getString("id", id));
    ASSERT_TRUE(fallback.second.getString("name", name));
    EXPECT_FALSE(id.empty());
    EXPECT_FALSE(name.empty());
  }
  // Both lists held what the daemon was started with, monitors left out.
  auto sinks = libraryDevices(false);
  std::sort(sinks.begin(), sinks.end());
  EXPECT_EQ(sinks, (std::vector<std::string>{"hp=Headphones", "spk=Null Output"}));
  EXPECT_EQ(libraryDevices(true), (std::vector<std::string>{"mic=Microphone"}));
  EXPECT_EQ(getDeviceList(false, "no such mode").second.size(), 0u);
}

TEST_F(Audio_Pulse_Test, SinksAreOpenedReopenedOnlyWhenOtherwiseAndClosed) {
  uint64_t id = 0;
  ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
  EXPECT_EQ(reopenDevice(false, id, "PulseAudio", "hp"), 0u);  // nothing open: opened
  EXPECT_EQ(getCurrentMode(false, id), (LibraryResult<std::string>{0, "PulseAudio"}));
  EXPECT_EQ(getCurrentDevice(false, id).device, "hp");
  // The server sees a playback stream once the device is open.
  EXPECT_TRUE(client_test::eventually(
      [&] { return !daemon->client({"pactl", "list", "short", "sink-inputs"}).out.empty(); }));
  EXPECT_EQ(reopenDevice(false, id, "PulseAudio", "hp"), kNothingToDo);
  EXPECT_EQ(reopenDevice(false, id, "PulseAudio", "spk"), 0u);
  EXPECT_EQ(getCurrentDevice(false, id).device, "spk");
  EXPECT_EQ(openDevice(true, id, "PulseAudio", "mic"), 0u);
  EXPECT_EQ(getCurrentDevice(true, id).device, "mic");
  EXPECT_EQ(closeDevice(true, id), 0u);
  EXPECT_EQ(closeDevice(false, id), 0u);
  EXPECT_NE(getCurrentMode(false, id).first, 0u);
  vl3client_destroyServerConnectionHandler(id);
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
