// The audio domain's device, meter and wave-file methods through the binding object on the fake engine, with
// the real voice library on a private sound server (null sinks "spk" and "spk2", pipe sources "mic" and
// "mic2"), read back through the library and pactl.
#include <fstream>
#include <optional>
#include <thread>
#include <sstream>

#include "api/vl_binding_browser_audio.h"
#include "binding/property_map_values.h"
#include "binding/tests/binding_test_support.h"
#include "handlers/playback_audio_bridge.h"
#include "pulse_daemon.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace binding_test {
namespace {

namespace fs = std::filesystem;
using com::velmora::client::ui::dictionaryToPropertyMap;
using com::velmora::client::ui::propertyMapToDictionary;
using com::velmora::client::ui::PropertyMap;
using com::velmora::client::ui::VariantType;
using com::velmora::client::ui::VLBindingBrowserAudio;

class Audio_Api : public Binding_Test {
 protected:
  void SetUp() override {
    if (with_sound_server) {
      if (!velmora_test::pulse_tools_available()) GTEST_SKIP() << "pulseaudio or its clients are not installed";
      daemon = std::make_unique<velmora_test::Pulse_Daemon>(std::vector<std::string>{
          "module-null-sink sink_name=spk2 rate=48000",
          "module-pipe-source source_name=mic format=s16le rate=48000 channels=1 file=" + fifo("mic"),
          "module-pipe-source source_name=mic2 format=s16le rate=48000 channels=1 file=" + fifo("mic2")});
      for (const std::string& assignment : daemon->client_env()) {
        const size_t eq = assignment.find('=');
        home.env().set(assignment.substr(0, eq), assignment.substr(eq + 1));
      }
    }
    Binding_Test::SetUp();
    main = open_main_window();
  }
  void TearDown() override {
    if (connection != 0) vl3client_destroyServerConnectionHandler(connection);
    Binding_Test::TearDown();
  }
  std::string fifo(const std::string& name) { return (fifos.path() / (name + ".fifo")).string(); }

  // The answer's first value as a number.
  int32_t code(const std::string& method, std::function<void(cef::List_Value&)> arguments = nullptr) {
    auto answer = ask(main, method, std::move(arguments));
    return answer ? answer->get_int(2) : -1;
  }
  PropertyMap setAudio(const PropertyMap& settings) {
    auto answer = ask(main, "setAudio", [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(connection));
      l.set_dictionary(1, propertyMapToDictionary(settings));
    });
    if (!answer || answer->kind(2) != cef::Value_Kind::Dictionary) return {{"no answer", true}};
    return dictionaryToPropertyMap(*answer->get_dictionary(2));
  }
  std::string preprocessor(const std::string& name) {
    auto answer = ask(main, "getPreProcessorConfigValue", [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(connection));
      l.set_string(1, name);
    });
    return answer ? answer->get_string(3) : "no answer";
  }
  // "<sink input id> <sink name>" per playback stream of the sound server.
  std::vector<std::string> sinkInputs() { return daemon->streams(); }
  void openDevices() {
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &connection), 0u);
    ASSERT_EQ(vl3client_openPlaybackDevice(connection, "PulseAudio", "spk"), 0u);
    ASSERT_EQ(vl3client_openCaptureDevice(connection, "PulseAudio", "mic"), 0u);
  }

  bool with_sound_server = true;
  velmora_test::Temp_Dir fifos;
  std::unique_ptr<velmora_test::Pulse_Daemon> daemon;
  cef::Ref_Ptr<RootWindow> main;
  uint64_t connection = 0;
};

class Audio_Meter : public Audio_Api {
 protected:
  Audio_Meter() { with_sound_server = false; }
};

TEST_F(Audio_Meter, OnlyTheFirstStartAndTheLastStopCount) {
  EXPECT_EQ(code("stopPowerDbMeter"), 3);   // never started: the count stays 0
  EXPECT_EQ(code("startPowerDbMeter"), 0);
  EXPECT_EQ(code("startPowerDbMeter"), 0);
  EXPECT_EQ(code("stopPowerDbMeter"), 3);
  EXPECT_EQ(code("stopPowerDbMeter"), 0);
  EXPECT_EQ(code("startPowerDbMeter"), 0);  // a new thread after the last stop
  EXPECT_EQ(code("stopPowerDbMeter"), 0);
  // No connection has its input hardware on: nothing was measured.
  EXPECT_TRUE(renderer->events(VLBindingBrowserAudio::kMeterEvent).empty());
}

TEST_F(Audio_Meter, WithNothingToMeterItsThreadSleeps) {
  EXPECT_EQ(code("startPowerDbMeter"), 0);
  std::optional<uint64_t> before;
  ASSERT_TRUE(wait([&] { return (before = switchesOfThread("vl-level-meter")).has_value(); }));
  // A thread that looked every millisecond would have woken about 500 times by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto after = switchesOfThread("vl-level-meter");
  ASSERT_TRUE(after);
  EXPECT_LE(*after - *before, 10u);
  EXPECT_EQ(code("stopPowerDbMeter"), 0);
}

TEST_F(Audio_Meter, BuiltInSoundsLieBelowTheWebUisSoundFolder) {
  const fs::path folder = com::velmora::client::ui::GetExecutableDirectory() / "html" / "client_ui" / "sound" / "default";
  EXPECT_EQ(VLBindingBrowserAudio::builtInSoundPath("connected"), folder / "connected.wav");
  EXPECT_EQ(VLBindingBrowserAudio::builtInSoundPath("alerts/poke.ogg"), folder / "alerts" / "poke.ogg");
}

TEST_F(Audio_Api, DevicesSwitchOnlyWhenTheyDifferAndDspKeysReachTheirSide) {
  openDevices();
  EXPECT_EQ(setAudio({}), PropertyMap());
  EXPECT_EQ(setAudio({{"0", PropertyMap()}}), (PropertyMap{{"0", PropertyMap{{"device", int32_t(3)}}}}));

  ASSERT_TRUE(wait([&] { return sinkInputs().size() == 1; }));
  const auto before = sinkInputs();
  EXPECT_EQ(before[0].substr(before[0].find(' ') + 1), "spk");
  const PropertyMap current{{"mode", std::string("PulseAudio")}, {"deviceId", std::string("spk")}};
  EXPECT_EQ(setAudio({{"0", current}}), (PropertyMap{{"0", PropertyMap{{"device", int32_t(3)}}}}));
  EXPECT_EQ(sinkInputs(), before);   // the same stream: not reopened

  const PropertyMap dsp{{"aec", true}, {"vadLevel", 2.9}, {"label", std::string("skipped")}};
  const PropertyMap moved = setAudio({{"0", PropertyMap{{"mode", std::string("PulseAudio")}, {"deviceId", std::string("spk2")},
                                                        {"masterLevel", int32_t(-6)}}},
                                      {"1", PropertyMap{{"dsp", dsp}}}});
  EXPECT_EQ(moved, (PropertyMap{{"0", PropertyMap{{"device", int32_t(0)}}},
                                {"1", PropertyMap{{"device", int32_t(3)}, {"aec", int32_t(0)}, {"vadLevel", int32_t(0)}}}}));
  EXPECT_EQ(preprocessor("echo_canceling"), "true");
  EXPECT_EQ(preprocessor("voiceactivation_level"), "2.0000");   // sent as "2": the fraction was cut
  ASSERT_TRUE(wait([&] {
    auto now = sinkInputs();
    return now.size() == 1 && now[0].substr(now[0].find(' ') + 1) == "spk2";
  }));
  auto volume = ask(main, "getPlaybackConfigValue", [&](cef::List_Value& l) {
    l.set_double(0, static_cast<double>(connection));
    l.set_string(1, "volume_modifier");
  });
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->get_double(3), -6.0);

  // Echo cancelling goes to the capture side also from the playback map.
  const PropertyMap fromPlayback = setAudio({{"0", PropertyMap{{"dsp", PropertyMap{{"aec", false}}}}}});
  EXPECT_EQ(fromPlayback, (PropertyMap{{"0", PropertyMap{{"device", int32_t(3)}, {"aec", int32_t(0)}}}}));
  EXPECT_EQ(preprocessor("echo_canceling"), "false");

  // The capture side moves to the second microphone.
  const PropertyMap mic2{{"mode", std::string("PulseAudio")}, {"deviceId", std::string("mic2")}};
  EXPECT_EQ(setAudio({{"1", mic2}}), (PropertyMap{{"1", PropertyMap{{"device", int32_t(0)}}}}));
  ASSERT_TRUE(wait([&] {
    auto now = daemon->streams(true);
    return now.size() == 1 && now[0].substr(now[0].find(' ') + 1) == "mic2";
  })) << testing::PrintToString(daemon->streams(true));
}

// Role 4 is the pages' own sound: the chosen device opens on the connection the page's streams play on, and a
// page stream then plays there; other roles change nothing.
TEST_F(Audio_Api, ThePagesSoundPlaysOnTheDeviceChosenForRoleFour) {
  const auto forRole = [&](int32_t role, const PropertyMap& settings) -> PropertyMap {
    auto answer = ask(main, "setAudioForRole", [&](cef::List_Value& l) {
      l.set_int(0, role);
      l.set_dictionary(1, propertyMapToDictionary(settings));
    });
    if (!answer || answer->kind(2) != cef::Value_Kind::Dictionary) return {{"no answer", true}};
    return dictionaryToPropertyMap(*answer->get_dictionary(2));
  };
  const PropertyMap spk2{{"mode", std::string("PulseAudio")}, {"deviceId", std::string("spk2")}};
  EXPECT_EQ(forRole(3, {{"0", spk2}}), PropertyMap());
  EXPECT_TRUE(sinkInputs().empty());
  EXPECT_EQ(forRole(4, {{"0", spk2}}), (PropertyMap{{"0", PropertyMap{{"device", int32_t(0)}}}}));
  auto bridge = std::dynamic_pointer_cast<com::velmora::client::ui::PlaybackAudioBridge>(binding()->audioBridge());
  ASSERT_TRUE(bridge);
  EXPECT_NE(bridge->connectionId(), 0u);
  // A page's stream: its sound reaches the second sink.
  ASSERT_TRUE(bridge->acquire());
  const std::vector<float> quiet(960, 0.0f);
  EXPECT_EQ(bridge->write(static_cast<int32_t>(quiet.size()), quiet.data()), 0u);
  ASSERT_TRUE(wait([&] {
    auto now = sinkInputs();
    return now.size() == 1 && now[0].substr(now[0].find(' ') + 1) == "spk2";
  })) << testing::PrintToString(sinkInputs());
  // Chosen again while it plays: the same stream moves to the first sink.
  const PropertyMap spk{{"mode", std::string("PulseAudio")}, {"deviceId", std::string("spk")}};
  EXPECT_EQ(forRole(4, {{"0", spk}}), (PropertyMap{{"0", PropertyMap{{"device", int32_t(0)}}}}));
  EXPECT_EQ(bridge->write(static_cast<int32_t>(quiet.size()), quiet.data()), 0u);
  ASSERT_TRUE(wait([&] {
    auto now = sinkInputs();
    return now.size() == 1 && now[0].substr(now[0].find(' ') + 1) == "spk";
  })) << testing::PrintToString(sinkInputs());
  bridge->release();
}

TEST_F(Audio_Api, AGracefulPlaybackCloseIsAnsweredAtTheLibrarysReportAndOnlyOnceAtATime) {
  auto close = [&](int32_t id) {
    call(main, "VLClient.closeAudioDevice", [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(connection));
      l.set_int(1, 0);
      l.set_int(2, id);
    });
  };
  auto answer = [&](int32_t id) { return answered(id) ? answers(id)[0]->get_int(2) : -1; };
  // Without a playback device there is nothing to wait for.
  ASSERT_EQ(vl3client_createServerConnectionHandler(0, &connection), 0u);
  close(901);
  EXPECT_EQ(answer(901), 0);
  close(902);
  EXPECT_EQ(answer(902), 0);

  ASSERT_EQ(vl3client_openPlaybackDevice(connection, "PulseAudio", "spk"), 0u);
  close(903);
  close(904);
  EXPECT_EQ(answer(903), 0);
  // The second came while the first was pending (1796), or after it was answered (nothing left to close).
  const int32_t second = answer(904);
  const auto messages = renderer->messages("vlclient_callback");
  size_t first_at = 0, second_at = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].arguments->get_int(0) == 903) first_at = i;
    if (messages[i].arguments->get_int(0) == 904) second_at = i;
  }
  EXPECT_EQ(second, second_at < first_at ? 1796 : 0);
  EXPECT_TRUE(wait([&] { return sinkInputs().empty(); }));
  close(905);
  EXPECT_EQ(answer(905), 0);

  // Capture closes at once.
  ASSERT_EQ(vl3client_openCaptureDevice(connection, "PulseAudio", "mic"), 0u);
  call(main, "VLClient.closeAudioDevice", [&](cef::List_Value& l) {
    l.set_double(0, static_cast<double>(connection));
    l.set_int(1, 1);
    l.set_int(2, 906);
  });
  EXPECT_EQ(answer(906), 0);
}

}  // namespace
}  // namespace binding_test
