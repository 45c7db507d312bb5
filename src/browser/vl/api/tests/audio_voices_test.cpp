// Other people's voices and where the own one goes, through the binding object on the fake engine with the
// real voice library connected over loopback to the test voice server, a private sound server giving it a
// microphone: per-client volume and mute kept under the clients' identifiers and applied when they come into
// view, whisper lists that leave voice activation alone, recording, the whisper receive mode, the
// level meter over a silent microphone.
#include <thread>

#include <nlohmann/json.hpp>

#include "api/audio_domain_operations.h"
#include "api/tests/voice_test_parts.h"
#include "binding/tests/binding_test_support.h"
#include "pulse_daemon.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/tests/loopback_helpers.h"
#include "voice_server_process.h"

namespace binding_test {
namespace {

using nlohmann::json;
namespace client_test = com::velmora::client_test;
using com::velmora::client::ui::Audio_Domain_Operations;
using com::velmora::client::ui::VLBindingBrowserAudio;

class Audio_Voices : public Binding_Test {
 protected:
  void SetUp() override {
    if (!velmora_test::pulse_tools_available()) GTEST_SKIP() << "pulseaudio or its clients are not installed";
    daemon = std::make_unique<velmora_test::Pulse_Daemon>(std::vector<std::string>{
        "module-pipe-source source_name=mic format=s16le rate=48000 channels=1 file=" + fifo()});
    for (const std::string& assignment : daemon->client_env()) {
      const size_t eq = assignment.find('=');
      home.env().set(assignment.substr(0, eq), assignment.substr(eq + 1));
    }
    microphone = std::make_unique<Pipe_Microphone>(fifo());
    client_test::trust_test_root();
    Binding_Test::SetUp();
    main = open_main_window();
    server = std::make_unique<velmora_test::Voice_Server_Process>(lobbyServerOptions());
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &connection), 0u);
    ASSERT_EQ(vl3client_openCaptureDevice(connection, "PulseAudio", "mic"), 0u);
    char* identity = nullptr;
    ASSERT_EQ(vl3client_createIdentity(&identity), 0u);
    ASSERT_EQ(vl3client_startConnection(connection, identity, "127.0.0.1", server->port(), "tester", nullptr, 0, "", "", "hw"), 0u);
    freeMemory(identity);
    ASSERT_TRUE(wait([&] {
      int32_t status = 0;
      return vl3client_getConnectionStatus(connection, &status) == 0 && status == 4 && clientInView(5);
    }));
  }
  void TearDown() override {
    if (connection != 0) {
      vl3client_stopConnection(connection, "");
      vl3client_destroyServerConnectionHandler(connection);
    }
    Binding_Test::TearDown();
    microphone.reset();
  }
  std::string fifo() const { return (fifos.path() / "mic.fifo").string(); }
  bool clientInView(uint16_t client) {
    char* text = nullptr;
    const bool found = vl3client_getClientVariableAsString(connection, client, 0, &text) == 0;
    freeMemory(text);
    return found;
  }
  VLBindingBrowserAudio& audio() { return static_cast<VLBindingBrowserAudio&>(*binding()); }
  int32_t code(const std::string& method, std::function<void(cef::List_Value&)> arguments) {
    auto answer = ask(main, method, [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(connection));
      arguments(l);
    });
    return answer ? answer->get_int(2) : -1;
  }
  static std::function<void(cef::List_Value&)> clients(std::vector<int32_t> ids, bool mute) {
    return [ids, mute](cef::List_Value& l) {
      auto list = cef::List_Value::create();
      for (size_t i = 0; i < ids.size(); ++i) list->set_int(i, ids[i]);
      l.set_list(1, list);
      l.set_bool(2, mute);
    };
  }
  void setVolume(int32_t client, double value) {
    call(main, "VLClient.setClientVolumeModifier", [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(connection));
      l.set_int(1, client);
      l.set_double(2, value);
      l.set_bool(3, true);
    });
  }
  std::string stored() { return audio().volumeModifiers().dump(); }
  int32_t muted(uint16_t client) {
    int32_t value = -1;
    vl3client_getClientVariableAsInt(connection, client, 16, &value);
    return value;
  }
  std::string preprocessor(const std::string& name) {
    char* text = nullptr;
    vl3client_getPreProcessorConfigValue(connection, name.c_str(), &text);
    std::string value = text ? text : "";
    freeMemory(text);
    return value;
  }
  static int32_t delaySetting() {
    int32_t value = -1;
    vl3client_getLibConfigValue("input_deactivation_delay_active", &value);
    return value;
  }

  velmora_test::Temp_Dir fifos;
  std::unique_ptr<velmora_test::Pulse_Daemon> daemon;
  std::unique_ptr<Pipe_Microphone> microphone;
  std::unique_ptr<velmora_test::Voice_Server_Process> server;
  cef::Ref_Ptr<RootWindow> main;
  uint64_t connection = 0;
};

TEST_F(Audio_Voices, VolumeAndMuteAreKeptUnderTheClientsIdentifier) {
  setVolume(8, 0.5);
  EXPECT_EQ(stored(), R"({"bob=":{"volume":0.5}})");
  auto volume = ask(main, "getClientVolumeModifier", [&](cef::List_Value& l) {
    l.set_double(0, static_cast<double>(connection));
    l.set_int(1, 8);
  });
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->get_int(2), 0);
  EXPECT_EQ(volume->get_double(3), 0.5);

  // A client that is not in view is skipped; the ones after it still get their stored mute.
  EXPECT_EQ(code("requestSetClientsMute", clients({8, 77, 5}, true)), 0);
  EXPECT_EQ(stored(), R"({"bob=":{"mute":true,"volume":0.5},"carol=":{"mute":true}})");
  EXPECT_EQ(muted(8), 1);
  EXPECT_EQ(code("requestSetClientsMute", clients({8, 5}, false)), 0);
  EXPECT_EQ(stored(), R"({"bob=":{"volume":0.5}})");
  EXPECT_EQ(muted(8), 0);
  EXPECT_EQ(code("requestSetClientsMute", clients({}, true)), 1538);
  setVolume(8, 0);
  EXPECT_EQ(stored(), "{}");

  // What is kept reaches "settings.db" when the program ends.
  setVolume(8, -6);
  EXPECT_EQ(code("requestSetClientsMute", clients({5}, true)), 0);
  manager().CloseAllWindows(true);
  ASSERT_TRUE(wait([&] { return engine->windows().empty() && engine->browsers().empty(); }));
  pump();
  context->Shutdown();
  loop.reset();
  context.reset();
  connection = 0;   // gone with the library
  EXPECT_EQ(sqlite(home.config() / "settings.db", "SELECT value FROM json_blobs WHERE key = 'client_volume_modifiers';"),
            R"({"bob=":{"volume":-6.0},"carol=":{"mute":true}})");
}

TEST_F(Audio_Voices, AStoredMuteIsAppliedWhenTheClientComesIntoView) {
  binding()->setDomainOperations(std::make_shared<Audio_Domain_Operations>(audio()));
  EXPECT_EQ(code("requestSetClientsMute", clients({8}, true)), 0);
  // Bob leaves, is unmuted meanwhile by nobody, and comes back: muted again at once.
  ASSERT_TRUE(server->request({{"cmd", "send"}, {"text", "notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=8"}}));
  ASSERT_TRUE(wait([&] { return !clientInView(8); }));
  ASSERT_TRUE(server->request({{"cmd", "send"},
                               {"text", "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Bob client_unique_identifier=bob="}}));
  ASSERT_TRUE(wait([&] { return clientInView(8) && muted(8) == 1; }));
  EXPECT_EQ(muted(5), 0);
}

// The page's whisper is a switch: voice activation and the deactivation delay stay as they were, the whisper
// runs until it is cleared, and ill-formed group targets are refused before anything changes.
TEST_F(Audio_Voices, AWhisperLeavesVoiceActivationAloneAndRunsUntilItIsCleared) {
  ASSERT_EQ(vl3client_setPreProcessorConfigValue(connection, "vad", "true"), 0u);
  ASSERT_EQ(vl3client_setLibConfigValue("input_deactivation_delay_active", "false"), 0u);
  EXPECT_EQ(code("clearWhisperList", [](cef::List_Value&) {}), 0);   // nothing to clear
  EXPECT_FALSE(audio().isWhispering(connection));
  auto list = [](cef::List_Value& l) {
    auto channels = cef::List_Value::create();
    channels->set_string(0, "12");
    channels->set_string(1, "abc");
    channels->set_string(2, "0");
    auto clients = cef::List_Value::create();
    clients->set_int(0, 5);
    l.set_list(1, channels);
    l.set_list(2, clients);
  };
  EXPECT_EQ(code("setWhisperList", list), 0);
  EXPECT_TRUE(audio().isWhispering(connection));
  EXPECT_EQ(preprocessor("vad"), "true");
  EXPECT_EQ(delaySetting(), 0);
  EXPECT_EQ(code("clearWhisperList", [](cef::List_Value&) {}), 0);
  EXPECT_EQ(preprocessor("vad"), "true");
  EXPECT_FALSE(audio().isWhispering(connection));

  auto group = [](int32_t type, int32_t mode, const char* target) {
    return [=](cef::List_Value& l) {
      l.set_int(1, type);
      l.set_int(2, mode);
      l.set_string(3, target);
    };
  };
  EXPECT_EQ(code("setGroupWhisperTarget", group(1, 0, "0")), 1538);
  EXPECT_EQ(code("setGroupWhisperTarget", group(4, 0, "7")), 1538);
  EXPECT_EQ(code("setGroupWhisperTarget", group(2, 7, "7")), 1538);
  EXPECT_EQ(code("setGroupWhisperTarget", group(-1, 0, "7")), 1538);
  EXPECT_FALSE(audio().isWhispering(connection));   // refused before anything was touched
  EXPECT_EQ(code("setGroupWhisperTarget", group(2, 0, "0")), 0);
  EXPECT_TRUE(audio().isWhispering(connection));
  EXPECT_EQ(code("clearWhisperList", [](cef::List_Value&) {}), 0);
  EXPECT_FALSE(audio().isWhispering(connection));
}

TEST_F(Audio_Voices, RecordingReachesTheServerAndTheReceiveModeTheConnectionsRecord) {
  EXPECT_EQ(code("setVoiceRecording", [](cef::List_Value& l) { l.set_bool(1, true); }), 0);
  auto update = server->wait_for("command", std::chrono::seconds(20), [](const json& j) {
    return j["text"].get<std::string>().find("client_is_recording=1") != std::string::npos;
  });
  EXPECT_TRUE(update);
  // The connection's record (the server domain makes it when the page connects; here the test does).
  binding()->GetConnectionStore().insert(connection, std::make_unique<com::velmora::client::ui::Connection>(connection));
  EXPECT_EQ(code("setWhisperReceiveMode", [](cef::List_Value& l) { l.set_int(1, 1); }), 0);
  int32_t mode = -1;
  binding()->GetConnectionStore().withRecord(connection, [&](com::velmora::client::ui::Connection& record) {
    mode = record.getWhisperReceiveManager().getReceiveMode();
  });
  EXPECT_EQ(mode, 1);
  auto unknown = ask(main, "setWhisperReceiveMode", [](cef::List_Value& l) {
    l.set_double(0, 999);
    l.set_int(1, 1);
  });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->get_int(2), 1);
  EXPECT_TRUE(log->contains("setWhisperReceiveMode: Didn't find connection for id 999"));
}

TEST_F(Audio_Voices, TheMeterReportsASilentMicrophoneAtItsFloor) {
  auto answer = ask(main, "startPowerDbMeter");
  ASSERT_TRUE(answer);
  ASSERT_TRUE(wait([&] { return !renderer->events(VLBindingBrowserAudio::kMeterEvent).empty(); }));
  const auto events = renderer->events(VLBindingBrowserAudio::kMeterEvent);
  EXPECT_EQ(events[0].arguments->get_double(1), -50.0);
  ASSERT_TRUE(ask(main, "stopPowerDbMeter"));
  // A steady level is reported once.
  EXPECT_EQ(renderer->events(VLBindingBrowserAudio::kMeterEvent).size(), 1u);
}

// A meter showing empty over a silent microphone (an idle connection with voice activation, nobody talking)
// looks only now and then; a voice still fills it.
TEST_F(Audio_Voices, AMeterOverSilenceWakesSeldomAndAVoiceFillsIt) {
  ASSERT_TRUE(ask(main, "startPowerDbMeter"));
  ASSERT_TRUE(wait([&] { return !renderer->events(VLBindingBrowserAudio::kMeterEvent).empty(); }));
  const auto before = switchesOfThread("vl-level-meter");
  ASSERT_TRUE(before);
  // Sampling at the page's rate all along would wake it about 50 times a second.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto after = switchesOfThread("vl-level-meter");
  ASSERT_TRUE(after);
  EXPECT_LE(*after - *before, 20u);

  microphone->speak();
  EXPECT_TRUE(wait([&] {
    const auto events = renderer->events(VLBindingBrowserAudio::kMeterEvent);
    return events.back().arguments->get_double(1) > -30.0;
  }));
  ASSERT_TRUE(ask(main, "stopPowerDbMeter"));
}

}  // namespace
}  // namespace binding_test
