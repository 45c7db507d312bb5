// Where the own voice goes and when it may go, through the binding object on the fake engine with the real
// voice library: each connection captures from its own microphone (a pipe source of a private sound server)
// and talks to its own test voice server, which counts the voice and whisper packets it gets; that nothing
// leaves is read from the library's own count of the voice packets it sent, over a spell in which the
// microphone falls quiet and speaks again as the connection hears it. A whisper ends into what the talk mode
// says; two whispers on two servers end one at a time; a connection's end and a page loaded again end a
// whisper; the gate and the mutes set on a handler before its start hold; each connection runs its own
// deactivation delay.
#include <nlohmann/json.hpp>

#include "api/tests/voice_test_parts.h"
#include "binding/property_map_values.h"
#include "binding/tests/binding_test_support.h"
#include "pulse_daemon.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/tests/loopback_helpers.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "voice_server_process.h"

namespace binding_test {
namespace {

using nlohmann::json;
namespace client_test = com::velmora::client_test;
using com::velmora::client::ui::VLBindingBrowserAudio;
using namespace std::chrono_literals;

constexpr uint16_t kOwn = 2;
constexpr uint16_t kCarol = 5;   // in another channel: the one whispered to
constexpr auto kLimit = 30s;
constexpr const char* kVoice = "VOICE";
constexpr const char* kWhisper = "VOICE_WHISPER";

// A talk mode as the page sets it on a connection: the push-to-talk state where the native side reads it, the
// detector, and the gate (shut for push to talk, whose key is up).
struct Talk_Mode {
  const char* name;
  bool pushToTalk;
  bool voiceActivation;
};
constexpr Talk_Mode kPushToTalk{"push to talk", true, false};
constexpr Talk_Mode kVoiceActivation{"voice activation", false, true};
constexpr Talk_Mode kContinuous{"continuous", false, false};

class Voice_Targets : public Binding_Test {
 protected:
  static constexpr size_t kLines = 2;

  void SetUp() override {
    if (!velmora_test::pulse_tools_available()) GTEST_SKIP() << "pulseaudio or its clients are not installed";
    std::vector<std::string> modules;
    for (size_t i = 0; i < kLines; ++i) {
      modules.push_back("module-pipe-source source_name=" + source(i) + " format=s16le rate=48000 channels=1 file=" + fifo(i));
    }
    daemon = std::make_unique<velmora_test::Pulse_Daemon>(modules);
    for (const std::string& assignment : daemon->client_env()) {
      const size_t eq = assignment.find('=');
      home.env().set(assignment.substr(0, eq), assignment.substr(eq + 1));
    }
    for (size_t i = 0; i < kLines; ++i) microphones[i] = std::make_unique<Pipe_Microphone>(fifo(i), true);
    client_test::trust_test_root();
    Binding_Test::SetUp();
    main = open_main_window();
    ASSERT_EQ(vl3client_setLibConfigValue("input_deactivation_delay_active", "false"), 0u);
  }
  void TearDown() override {
    for (uint64_t& connection : connections) {
      if (connection == 0) continue;
      vl3client_stopConnection(connection, "");
      vl3client_destroyServerConnectionHandler(connection);
      connection = 0;
    }
    Binding_Test::TearDown();
    for (auto& microphone : microphones) microphone.reset();
  }

  static std::string source(size_t i) { return "mic" + std::to_string(i); }
  std::string fifo(size_t i) const { return (fifos.path() / (source(i) + ".fifo")).string(); }

  // Line i: a handler capturing from microphone i, connected to server i (made on first use).
  void connect(size_t i) {
    if (!servers[i]) servers[i] = std::make_unique<velmora_test::Voice_Server_Process>(lobbyServerOptions());
    if (connections[i] == 0) {
      ASSERT_EQ(vl3client_createServerConnectionHandler(0, &connections[i]), 0u);
      ASSERT_EQ(vl3client_openCaptureDevice(connections[i], "PulseAudio", source(i).c_str()), 0u);
    }
    start(i);
  }
  void start(size_t i) {
    char* identity = nullptr;
    ASSERT_EQ(vl3client_createIdentity(&identity), 0u);
    ASSERT_EQ(vl3client_startConnection(connections[i], identity, "127.0.0.1", servers[i]->port(), "tester", nullptr, 0,
                                        "", "", "hw"),
              0u);
    freeMemory(identity);
    ASSERT_TRUE(fake::Fake_Engine::run_until([&] { return status(i) == 4 && carolInView(i); }, kLimit));
  }
  // The page names connection i as the one in use (its tab shown): only that one captures.
  // (A capture already running answers "no update".)
  void use(size_t i) {
    const uint32_t code = vl3client_activateCaptureDevice(connections[i]);
    ASSERT_TRUE(code == com::velmora::ERROR_ok || code == com::velmora::ERROR_ok_no_update) << code;
  }
  int32_t status(size_t i) const {
    int32_t value = -1;
    vl3client_getConnectionStatus(connections[i], &value);
    return value;
  }
  bool carolInView(size_t i) const {
    char* text = nullptr;
    const bool found = vl3client_getClientVariableAsString(connections[i], kCarol, 0, &text) == 0;
    freeMemory(text);
    return found;
  }
  // The server drops the own client (a kick): the connection ends, as a lost one does.
  void dropConnection(size_t i) {
    ASSERT_TRUE(servers[i]->request(
        {{"cmd", "send"}, {"text", "notifyclientleftview cfid=1 ctid=0 reasonid=5 reasonmsg=gone clid=2"}}));
    ASSERT_TRUE(fake::Fake_Engine::run_until([&] { return status(i) == 0; }, kLimit));
    pump();
  }

  VLBindingBrowserAudio& audio() { return static_cast<VLBindingBrowserAudio&>(*binding()); }

  // ---- what the page calls ----
  uint32_t code(size_t i, const std::string& method, std::function<void(cef::List_Value&)> arguments = nullptr) {
    auto answer = ask(main, method, [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(connections[i]));
      if (arguments) arguments(l);
    });
    return answer ? static_cast<uint32_t>(answer->get_int(2)) : 0xFFFFFFFFu;
  }
  // The page's own-client variables, flushed as the page flushes them on a live connection; the answer's map
  // (empty when none came).
  json setSelf(size_t i, const PropertyMap& values, bool flush = true) {
    auto answer = ask(main, "setClientSelfVariables", [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(connections[i]));
      l.set_dictionary(1, com::velmora::client::ui::propertyMapToDictionary(values));
      l.set_bool(2, flush);
    });
    if (!answer) return json::object();
    return com::velmora::client::ui::dictionaryToPropertyMap(*answer->get_dictionary(2));
  }
  void saveTalkMode(const Talk_Mode& mode) {
    const json settings = {{"1", {{"ptt", {{"active", mode.pushToTalk}}}}}};
    call(main, "VLClient.saveJsonBlob", [&](cef::List_Value& l) {
      l.set_string(0, VLBindingBrowserAudio::kAudioSettingsKey);
      l.set_string(1, settings.dump());
    });
  }
  void setTalkMode(size_t i, const Talk_Mode& mode) {
    saveTalkMode(mode);
    ASSERT_EQ(code(i, "setPreProcessorConfigValue", [&](cef::List_Value& l) {
      l.set_string(1, "vad");
      l.set_string(2, mode.voiceActivation ? "true" : "false");
    }), 0u);
    // The detector by level: to the one that weighs how like speech a sound is, a steady tone becomes noise.
    ASSERT_EQ(vl3client_setPreProcessorConfigValue(connections[i], "vad_mode", "1"), 0u);
    setSelf(i, {{"inputDeactivated", mode.pushToTalk}});
  }
  uint32_t whisperToCarol(size_t i) {
    return code(i, "setWhisperList", [](cef::List_Value& l) {
      l.set_list(1, cef::List_Value::create());
      auto clients = cef::List_Value::create();
      clients->set_int(0, kCarol);
      l.set_list(2, clients);
    });
  }
  std::string preprocessor(size_t i, const char* name) const {
    char* text = nullptr;
    vl3client_getPreProcessorConfigValue(connections[i], name, &text);
    std::string value = text ? text : "";
    freeMemory(text);
    return value;
  }

  // ---- what leaves ----
  // Packets of that type server i got so far (a whisper's only when it goes to Carol alone).
  size_t received(size_t i, const char* type) const {
    size_t count = 0;
    for (const json& e : servers[i]->events("voice")) {
      if (e.value("type", "") != type) continue;
      if (type == std::string(kWhisper) && e.value("clients", json()) != json::array({kCarol})) continue;
      ++count;
    }
    return count;
  }
  // Waits until server i got `more` packets of that type and none of the other type meanwhile.
  bool receives(size_t i, const char* type, size_t more = 25) {
    const char* other = type == std::string(kVoice) ? kWhisper : kVoice;
    const size_t before = received(i, type), others = received(i, other);
    // Packets of the other type encoded before the change may still be on their way: a few are let pass.
    const bool came = fake::Fake_Engine::run_until([&] { return received(i, type) >= before + more; }, kLimit);
    EXPECT_LE(received(i, other), others + 3) << type << " on line " << i;
    return came;
  }
  // The library's own count of the voice (and whisper) packets connection i sent.
  uint64_t sent(size_t i) const {
    uint64_t value = 0;
    vl3client_getConnectionVariableAsUInt64(connections[i], kOwn, com::velmora::CONNECTION_PACKETS_SENT_SPEECH, &value);
    return value;
  }
  bool talking(size_t i) const {
    int32_t value = 0;
    vl3client_getClientSelfVariableAsInt(connections[i], com::velmora::CLIENT_FLAG_TALKING, &value);
    return value != 0;
  }
  float level(size_t i) const {
    float value = -200;
    vl3client_getPreProcessorInfoValue(connections[i], "decibel_last_period", &value);
    return value;
  }
  // Microphone i falls quiet and speaks again, as connection i's voice processing hears it: its capture ran
  // with a voice after whatever came before.
  bool heardAgain(size_t i) {
    microphones[i]->speak(false);
    const bool quiet = fake::Fake_Engine::run_until([&] { return level(i) < -40; }, kLimit);
    microphones[i]->speak(true);
    return quiet && fake::Fake_Engine::run_until([&] { return level(i) > -30; }, kLimit);
  }
  // Nothing leaves connection i while its microphone speaks: it stops talking, and its count of sent voice
  // packets stays through a spell.
  void expectNothingLeaves(size_t i) {
    ASSERT_TRUE(fake::Fake_Engine::run_until([&] { return !talking(i); }, kLimit)) << "still talking on line " << i;
    ASSERT_TRUE(heardAgain(i));
    const uint64_t before = sent(i);
    ASSERT_TRUE(heardAgain(i));
    EXPECT_EQ(sent(i), before) << "voice left line " << i;
  }

  velmora_test::Temp_Dir fifos;
  std::unique_ptr<velmora_test::Pulse_Daemon> daemon;
  std::array<std::unique_ptr<Pipe_Microphone>, kLines> microphones;
  std::array<std::unique_ptr<velmora_test::Voice_Server_Process>, kLines> servers;
  std::array<uint64_t, kLines> connections{};
  cef::Ref_Ptr<RootWindow> main;
};

// A whisper from the panel goes to its target while it runs and, once cleared, the voice is the talk mode's
// again: push to talk shut (its key is up), voice activation's detector (which the whisper kept: a quiet
// microphone stops it), continuous sending to the channel.
TEST_F(Voice_Targets, AWhisperThatEndsLeavesTheVoiceToTheTalkMode) {
  connect(0);
  for (const Talk_Mode& mode : {kPushToTalk, kVoiceActivation, kContinuous}) {
    SCOPED_TRACE(mode.name);
    setTalkMode(0, mode);
    ASSERT_EQ(whisperToCarol(0), 0u);
    ASSERT_TRUE(receives(0, kWhisper));
    EXPECT_EQ(preprocessor(0, "vad"), mode.voiceActivation ? "true" : "false");
    if (mode.voiceActivation) {
      microphones[0]->speak(false);
      EXPECT_TRUE(fake::Fake_Engine::run_until([&] { return !talking(0); }, kLimit)) << "the detector was switched off";
      microphones[0]->speak(true);
      ASSERT_TRUE(receives(0, kWhisper));
    }
    ASSERT_EQ(code(0, "clearWhisperList"), 0u);
    EXPECT_FALSE(audio().isWhispering(connections[0]));
    if (mode.pushToTalk) {
      expectNothingLeaves(0);
      // The key goes down: the voice goes to the channel.
      setSelf(0, {{"inputDeactivated", false}});
    }
    EXPECT_TRUE(receives(0, kVoice));
  }
}

// Two servers whispered to at once: ending the first whisper ends that one alone, and the second ends when
// it is cleared in turn; with the detector on and with continuous sending. Only the connection in use
// captures, so each whisper is heard while its tab is the one shown.
TEST_F(Voice_Targets, TwoWhispersOnTwoServersEndOneAtATime) {
  connect(0);
  connect(1);
  for (const Talk_Mode& mode : {kVoiceActivation, kContinuous}) {
    SCOPED_TRACE(mode.name);
    for (size_t i : {0, 1}) {
      setTalkMode(i, mode);
      ASSERT_EQ(whisperToCarol(i), 0u);
    }
    use(0);
    ASSERT_TRUE(receives(0, kWhisper));
    ASSERT_EQ(code(0, "clearWhisperList"), 0u);
    EXPECT_TRUE(receives(0, kVoice));
    use(1);
    EXPECT_TRUE(receives(1, kWhisper)) << "the first whisper's end ended the second";
    EXPECT_EQ(preprocessor(1, "vad"), mode.voiceActivation ? "true" : "false");
    ASSERT_EQ(code(1, "clearWhisperList"), 0u);
    EXPECT_TRUE(receives(1, kVoice));
    use(0);
    EXPECT_TRUE(receives(0, kVoice));
  }
}

// What ends a whisper besides its clearing: the end of its connection (the next one on the handler talks to
// its channel; the ids of the whisper's targets were the old server's) and a page loaded again (which knows
// of no whisper). Either way the connection has no whisper left to clear.
TEST_F(Voice_Targets, AConnectionsEndAndAPageLoadedAgainEndItsWhisper) {
  connect(0);
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"the connection ends and starts again", [&] {
         dropConnection(0);
         start(0);
       }},
      {"the page loads again", [&] { ASSERT_TRUE(ask(main, "hotReload", [](cef::List_Value& l) { l.set_bool(0, false); })); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setTalkMode(0, kContinuous);
    ASSERT_EQ(whisperToCarol(0), 0u);
    ASSERT_TRUE(receives(0, kWhisper));
    c.end();
    EXPECT_FALSE(audio().isWhispering(connections[0]));
    EXPECT_TRUE(receives(0, kVoice));
  }
}

// A connection that comes back (lost, started again on its handler) with the gate shut for push to talk or the
// microphone muted: the page sets them on the handler before the start, and they hold from the connection's
// first moment; the server learns the mute with the client's introduction. Opening them lets the voice out.
TEST_F(Voice_Targets, TheGateAndTheMuteSetBeforeAStartHoldFromItsFirstMoment) {
  connect(0);
  struct Case {
    const char* name;
    const char* flag;
    Talk_Mode mode;
  };
  for (const Case& c : {Case{"the gate of push to talk", "inputDeactivated", kPushToTalk},
                        Case{"the microphone muted", "inputMuted", kContinuous}}) {
    SCOPED_TRACE(c.name);
    setTalkMode(0, c.mode);
    dropConnection(0);
    // Not flushed: there is no server to tell yet (a flush would answer 1794, not connected).
    EXPECT_EQ(setSelf(0, {{c.flag, true}}, false), json({{c.flag, 0}}));
    start(0);
    expectNothingLeaves(0);
    if (c.flag == std::string("inputMuted")) {
      std::optional<json> init;
      for (const json& e : servers[0]->events("command")) {
        if (e.value("word", "") == "clientinit") init = e;
      }
      ASSERT_TRUE(init);
      EXPECT_NE(init->value("text", "").find("client_input_muted=1"), std::string::npos) << init->dump();
    }
    setSelf(0, {{c.flag, false}});
    EXPECT_TRUE(receives(0, kVoice));
  }
}

// The deactivation delay counts on each connection alone: a connection that talks on does not keep another's
// shut gate open, and the other's shut gate does not hold back the one that talks.
TEST_F(Voice_Targets, EachConnectionRunsItsOwnDeactivationDelay) {
  ASSERT_EQ(vl3client_setLibConfigValue("input_deactivation_delay_ms", "200"), 0u);
  ASSERT_EQ(vl3client_setLibConfigValue("input_deactivation_delay_active", "true"), 0u);
  connect(0);
  connect(1);
  for (size_t i : {0, 1}) setTalkMode(i, kContinuous);
  use(0);
  ASSERT_TRUE(receives(0, kVoice));
  use(1);
  ASSERT_TRUE(receives(1, kVoice));
  setSelf(1, {{"inputDeactivated", true}});
  expectNothingLeaves(1);
  use(0);
  EXPECT_TRUE(receives(0, kVoice));
}

}  // namespace
}  // namespace binding_test
