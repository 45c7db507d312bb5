// The audio domain end to end: the API shell runs the program's main context on WebKit on a desktop of its own,
// its sound on a private sound server (null sinks "spk" and "spk2", pipe sources "mic" and "mic2" fed with tones
// by the test), and a fixture page (pages/audio_api.html) connected to the test voice server. The page lists
// the devices it was told, and takes its next steps from the server's text messages; the server relays the
// client's own voice back as another client's (Bob, id 8), which the test hears on the sinks' monitors.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_fixtures.h"
#include "desktop_session.h"
#include "desktop_steps.h"
#include "pipe_microphone.h"
#include "pulse_daemon.h"
#include "test_tools.h"
#include "velmora_client_lib/tests/loopback_helpers.h"
#include "voice_server_process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velmora_e2e::eventually;
using velmora_test::Desktop_Session;
using velmora_test::Pulse_Daemon;
using velmora_test::Voice_Server_Process;
namespace audio = velmora_test::audio;

constexpr int32_t kRate = 48000;

// The own client 2 and Bob (8, who may talk) in the Lobby.
Voice_Server_Process::Options server_options() {
  auto options = com::velmora::client_test::accepting_server_options(
      {{"after_initserver",
        json::array({"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1",
                     "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester "
                     "client_unique_identifier=me=",
                     "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Bob "
                     "client_unique_identifier=bob= client_input_hardware=1 client_talk_power=10",
                     "channellistfinished"})}});
  options.max_seconds = 500;
  return options;
}

// A command parameter's value as the protocol escapes it.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case ' ': out += "\\s"; break;
      case '|': out += "\\p"; break;
      default: out += c;
    }
  }
  return out;
}

// A tone into a pipe source, one second of it looped, at a level the test changes while it plays. The pipe
// holds little, so a change reaches the sound server soon.
class Tone_Microphone {
 public:
  Tone_Microphone(std::string fifo, const std::filesystem::path& dir, double frequency, double level_db)
      : m_fifo(std::move(fifo)), m_dir(dir), m_frequency(frequency) {
    set_level(level_db);
    m_thread = std::thread([this] { feed(); });
  }
  ~Tone_Microphone() {
    m_stop = true;
    m_thread.join();
  }
  // The tone's level relative to a full-scale sine from the next block on.
  void set_level(double level_db) {
    auto tone = audio::make_tone(m_dir, kRate, m_frequency, 1.0, std::pow(10.0, level_db / 20.0));
    std::lock_guard<std::mutex> lock(m_lock);
    m_tone = std::move(tone);
  }

 private:
  void feed() {
    const int fd = velmora_test::open_microphone_pipe(m_fifo, m_stop);
    if (fd < 0) return;
    // The pipe source takes what comes as it comes: the writer keeps the pace of the sample rate, at most
    // 20 ms ahead of it.
    const auto begun = std::chrono::steady_clock::now();
    size_t at = 0;
    std::vector<int16_t> block(480);
    while (!m_stop) {
      const auto elapsed = std::chrono::steady_clock::now() - begun;
      const size_t due = static_cast<size_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() *
                                             kRate / 1000000) + kRate / 50;
      pollfd ready{fd, POLLOUT, 0};
      if (at + block.size() > due || ::poll(&ready, 1, 20) <= 0) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& sample : block) {
          sample = m_tone[at % m_tone.size()];
          ++at;
        }
      }
      if (::write(fd, block.data(), block.size() * sizeof(int16_t)) < 0 && errno != EAGAIN) break;
    }
    ::close(fd);
  }

  std::string m_fifo;
  std::filesystem::path m_dir;
  double m_frequency;
  std::mutex m_lock;
  audio::Samples m_tone;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// The server relays each voice packet the client sends back to it as Bob's. The relay is the only reader
// of the server's wait_for while it runs.
class Voice_Relay {
 public:
  explicit Voice_Relay(Voice_Server_Process& server) {
    m_thread = std::thread([this, &server] {
      while (!m_stop) {
        auto voice = server.wait_for("voice", 200ms);
        if (!voice || voice->contains("malformed")) continue;
        server.control({{"cmd", "send_voice"}, {"client_id", 8}, {"codec", (*voice)["codec"]},
                        {"data_hex", (*voice)["data_hex"]}});
        ++m_relayed;
      }
    });
  }
  ~Voice_Relay() {
    m_stop = true;
    m_thread.join();
  }
  size_t relayed() const { return m_relayed; }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_relayed{0};
  std::thread m_thread;
};

// What a sink's monitor heard: the tone's level on each channel (dB relative to a full-scale sine).
struct Heard {
  double left = -200;
  double right = -200;
  double frequency = 0;
};

class Audio_Page : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!velmora_test::pulse_tools_available()) GTEST_SKIP() << "pulseaudio or its clients are not installed";
    if (!audio::tools_available(&missing)) GTEST_SKIP() << missing << " is not installed";
    desktop = velmora_e2e::desktop_with_bus();
    // No usable keyring: the program stores its settings records' secret at the first start, and the keyring
    // daemon the bus would start on demand opens its new-keyring prompt over the window.
    keyring = desktop->start_refusing_keyring();
    ASSERT_TRUE(keyring) << "the refusing secret service did not start";
    pulse = std::make_unique<Pulse_Daemon>(std::vector<std::string>{
        "module-null-sink sink_name=spk2 rate=48000",
        "module-pipe-source source_name=mic format=s16le rate=48000 channels=1 file=" + fifo("mic"),
        "module-pipe-source source_name=mic2 format=s16le rate=48000 channels=1 file=" + fifo("mic2")});
  }
  void TearDown() override {
    if (desktop) {
      EXPECT_EQ(velmora_e2e::unplanned_web_process_ends(*desktop, 0), "");
    }
    relay.reset();
    shell.reset();
    microphones.clear();
  }
  std::string fifo(const std::string& name) const { return (fifos.path() / (name + ".fifo")).string(); }

  // A new voice server and the shell with the page connected to it; false when the page did not report its
  // devices.
  bool start() {
    relay.reset();
    voice_server = std::make_unique<Voice_Server_Process>(server_options());
    Voice_Server_Process& server = *voice_server;
    std::vector<std::string> argv{VELMORA_API_SHELL, "host", VELMORA_E2E_PAGES,
                                  "audio_api.html?port=" + std::to_string(server.port()),
                                  "--chain-root=" + com::velmora::client_test::kRootPrivateHex};
    std::vector<std::string> env{"LIBGL_ALWAYS_SOFTWARE=1", "GTK_USE_PORTAL=0",
                                 "VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-audio-" + std::to_string(getpid()),
                                 "ASAN_OPTIONS=fast_unwind_on_malloc=0",
                                 "LSAN_OPTIONS=suppressions=" VELMORA_WEBKIT_LSAN_SUPPRESSIONS ":print_suppressions=0"};
    for (const auto& assignment : pulse->client_env()) env.push_back(assignment);
    shell = desktop->start(argv, env);
    return reported("devices");
  }
  json detail(const std::string& check) const { return velmora_e2e::page_detail(shell->out(), check); }
  bool reported(const std::string& check, std::chrono::milliseconds limit = 180s) {
    return eventually([&] { return !detail(check).is_null() || !shell->running(); }, limit) && !detail(check).is_null();
  }
  // One step of the page (see the page), sent as a text message from Bob; its report (null when none came).
  json step(json order) {
    const std::string check = order.value("check", std::string("step")) + " #" + std::to_string(++steps);
    if (!order.contains("close")) order["check"] = check;
    const auto sent = voice_server->request(
        {{"cmd", "send"},
         {"text", "notifytextmessage targetmode=2 msg=" + escaped(order.dump()) +
                      " invokerid=8 invokername=Bob invokeruid=bob="}});
    if (!sent || order.contains("close")) return nullptr;
    return reported(check, 60s) ? detail(check) : nullptr;
  }
  json call(const std::string& method, json args) { return step({{"check", method}, {"call", method}, {"args", args}}); }
  json send(const std::string& method, json args) { return step({{"check", method}, {"send", method}, {"args", args}}); }
  // The shell's run once the page closed: every check of the shell and the page held.
  void finish() {
    relay.reset();
    step({{"close", true}});
    EXPECT_EQ(shell->wait(180s), std::optional<int>(0)) << shell->out() << shell->err();
    EXPECT_NE(shell->out().find("exit 0 failures 0"), std::string::npos) << shell->out();
    EXPECT_EQ(shell->err().find("ERROR: AddressSanitizer"), std::string::npos) << shell->err();
  }

  Tone_Microphone& microphone(const std::string& name, double frequency, double level_db) {
    auto made = std::make_unique<Tone_Microphone>(fifo(name), tones.path(), frequency, level_db);
    auto& kept = *made;
    microphones[name] = std::move(made);
    return kept;
  }
  // Capture from the pipe source with every voice processing step off (voice activation too: the client
  // talks all the time), playback on the sink without its gain control.
  json talk(const std::string& sink, const std::string& source) {
    return call("setAudio", {"$id",
                             {{"0", {{"mode", "PulseAudio"}, {"deviceId", sink}, {"dsp", {{"agc", false}}}}},
                              {"1", {{"mode", "PulseAudio"}, {"deviceId", source},
                                     {"dsp", {{"vad", false}, {"agc", false}, {"denoise", false}}}}}}});
  }
  // `seconds` of a sink's monitor: its left and right samples.
  std::pair<audio::Samples, audio::Samples> record(const std::string& sink, double seconds) {
    const size_t frames = static_cast<size_t>(seconds * kRate);
    const std::string raw = pulse->read_client_output(
        {"parecord", "--raw", "--device=" + sink + ".monitor", "--format=s16le", "--rate=48000", "--channels=2",
         "--latency-msec=20"},
        frames * 4, 60s);
    audio::Samples left, right;
    for (size_t i = 0; i + 3 < raw.size(); i += 4) {
      left.push_back(static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8));
      right.push_back(static_cast<int16_t>(static_cast<uint8_t>(raw[i + 2]) | static_cast<uint8_t>(raw[i + 3]) << 8));
    }
    return {std::move(left), std::move(right)};
  }
  // `seconds` of a sink's monitor, the tone measured per channel (the median of 100 ms windows).
  Heard listen(const std::string& sink, double seconds = 2.0) {
    const auto [left, right] = record(sink, seconds);
    Heard heard;
    if (left.size() < kRate / 2) return heard;
    // A silent channel has no tone to measure: its level stays at -200.
    auto tone = [](const audio::Samples& channel) -> std::optional<audio::Tone> {
      if (audio::levels_db(channel, {{0, channel.size()}})[0] < -70) return std::nullopt;
      return audio::typical_tone(channel, kRate, 0, kRate / 10);
    };
    if (const auto l = tone(left)) {
      heard.left = l->level_db;
      heard.frequency = l->frequency;
    }
    if (const auto r = tone(right)) heard.right = r->level_db;
    return heard;
  }
  // The left channel's level where the sink played whole: the second loudest of its 100 ms windows over
  // `seconds` (RMS, dB relative to full scale). A starved capture or playback on a loaded machine only leaves
  // gaps, which make windows quieter, and for long enough to pull the median of the windows down 10 dB; a
  // window played whole measures the level itself.
  double whole_level(const std::string& sink, double seconds = 2.0) {
    const auto left = record(sink, seconds).first;
    std::vector<std::pair<size_t, size_t>> windows;
    for (size_t first = 0; first + kRate / 10 <= left.size(); first += kRate / 10)
      windows.emplace_back(first, first + kRate / 10);
    if (windows.size() < 2) return -200;
    auto levels = audio::levels_db(left, windows);
    std::sort(levels.begin(), levels.end(), std::greater<>());
    return levels[1];
  }
  // What the sink plays once `ready` holds for what it heard (false when it never did within the bound).
  std::optional<Heard> heard_once(const std::string& sink, const std::function<bool(const Heard&)>& ready) {
    std::optional<Heard> heard;
    eventually([&] {
      const Heard now = listen(sink);
      last_heard = now;
      if (ready(now)) heard = now;
      return heard.has_value();
    }, 120s);
    return heard;
  }
  // The meter's level once it held for a while above `above` (dB): the median of its last second's events,
  // the last event when it sent none meanwhile (a steady level is sent once). Nothing when it never did.
  std::optional<double> metered(double above) {
    std::optional<double> level;
    eventually([&] {
      const json events = step({{"check", "meter"}, {"take", "meter"}});
      if (!events.is_array() || events.empty()) return false;
      const double now = events.back()[0].get<double>();
      const double wall = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch()).count());
      // Since when the level was above: it must have been so for 2.5 s.
      double since = now;
      for (auto it = events.rbegin(); it != events.rend() && (*it)[1].get<double>() > above; ++it) since = (*it)[0];
      if (events.back()[1].get<double>() <= above || wall - since < 2500) return false;
      std::vector<double> recent;
      for (const auto& e : events) {
        if (e[0].get<double>() >= wall - 1000) recent.push_back(e[1]);
      }
      if (recent.empty()) recent.push_back(events.back()[1]);
      std::sort(recent.begin(), recent.end());
      level = recent[recent.size() / 2];
      return true;
    }, 120s);
    return level;
  }
  // The times (the server's, ms) of the client's voice packets so far.
  std::vector<double> voice_times() const {
    std::vector<double> times;
    for (const auto& e : voice_server->events("voice")) times.push_back(e["t"].get<double>());
    return times;
  }
  // True once the client sent `packets` more voice packets (within a generous bound).
  bool talking(size_t packets = 50) {
    const size_t before = voice_server->events("voice").size();
    return eventually([&] { return voice_server->events("voice").size() >= before + packets; }, 60s);
  }
  // Pactl's devices of a kind ("sinks", "sources"): name -> description.
  std::map<std::string, std::string> pactl_devices(const std::string& kind) const {
    const auto listed = pulse->client({"pactl", "-f", "json", "list", kind});
    std::map<std::string, std::string> out;
    const json devices = json::parse(listed.out, nullptr, false);
    if (!devices.is_array()) return out;
    for (const auto& d : devices) out[d["name"]] = d["description"];
    return out;
  }

  velmora_test::Temp_Dir fifos, tones;
  std::unique_ptr<Desktop_Session> desktop;
  std::unique_ptr<Desktop_Session::Program> keyring;   // killed by pid when the test ends
  std::unique_ptr<Pulse_Daemon> pulse;
  std::map<std::string, std::unique_ptr<Tone_Microphone>> microphones;
  std::unique_ptr<Desktop_Session::Program> shell;
  std::unique_ptr<Voice_Server_Process> voice_server;
  std::unique_ptr<Voice_Relay> relay;
  size_t steps = 0;
  Heard last_heard;   // what the last listen before a failure heard
};

TEST_F(Audio_Page, ThePageListsTheSoundServersDevicesAsPactlDescribesThem) {
  ASSERT_TRUE(start()) << shell->out() << shell->err();
  const json devices = detail("devices");
  SCOPED_TRACE(devices.dump());
  EXPECT_EQ(devices["complete"], true) << "a mode had no list";
  bool pulse_mode = false;
  for (const auto& side : devices["modes"]) {
    const auto& modes = side["modes"];
    pulse_mode = pulse_mode || std::find(modes.begin(), modes.end(), json("PulseAudio")) != modes.end();
  }
  EXPECT_TRUE(pulse_mode);
  // The last list of each side of the sound server's mode, as pactl lists the devices.
  std::map<int, std::map<std::string, std::string>> listed;
  for (const auto& list : devices["lists"]) {
    if (list["mode"] != "PulseAudio") continue;
    auto& side = listed[list["io"].get<int>()];
    side.clear();
    for (const auto& d : list["deviceListInfo"]["devices"]) side[d["id"]] = d["name"];
  }
  const auto sinks = pactl_devices("sinks");
  ASSERT_TRUE(sinks.count("spk") && sinks.count("spk2")) << json(sinks).dump();
  EXPECT_EQ(listed[0], sinks);
  // The capture side offers the sources that are no sink's monitor.
  auto sources = pactl_devices("sources");
  ASSERT_TRUE(sources.count("mic") && sources.count("mic2")) << json(sources).dump();
  std::erase_if(sources, [](const auto& source) { return source.first.ends_with(".monitor"); });
  EXPECT_EQ(listed[1], sources);
  finish();
}

// The longest pause of the voice that a switch of both devices may make. The sanitizer's build runs the audio
// threads and the sound server's client two to three times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kSwitchPauseMs = 600;
#else
constexpr double kSwitchPauseMs = 300;
#endif

TEST_F(Audio_Page, WhileTalkingSetAudioMovesCaptureAndPlaybackAndTheVoiceGoesOnWithoutAGap) {
  microphone("mic", 440, -20);
  microphone("mic2", 660, -20);
  ASSERT_TRUE(start()) << shell->out() << shell->err();
  const json first = talk("spk", "mic");
  ASSERT_TRUE(first.is_array()) << shell->out();
  EXPECT_EQ(first[0]["0"]["device"], 0) << first;
  EXPECT_EQ(first[0]["1"]["device"], 0) << first;
  ASSERT_TRUE(talking()) << "the client sends no voice";
  relay = std::make_unique<Voice_Relay>(*voice_server);
  // Bob talks with the first microphone's tone on the first sink.
  const auto before = heard_once("spk", [](const Heard& h) { return h.left > -40; });
  ASSERT_TRUE(before) << "Bob is not heard on spk (" << last_heard.left << " dB at " << last_heard.frequency
                      << " Hz), relayed " << relay->relayed() << ", streams " << testing::PrintToString(pulse->streams());
  EXPECT_NEAR(before->frequency, 440, 5);

  const size_t sent_before = voice_times().size();
  const json moved = talk("spk2", "mic2");
  EXPECT_EQ(moved[0]["0"]["device"], 0) << moved;
  EXPECT_EQ(moved[0]["1"]["device"], 0) << moved;
  ASSERT_TRUE(talking(150)) << "the voice stopped after the switch";
  const auto times = voice_times();
  double gap = 0;
  for (size_t i = sent_before; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
  EXPECT_LE(gap, kSwitchPauseMs) << "the longest pause of the voice across the switch, ms";
  EXPECT_EQ(pulse->streams(true).size(), 1u) << testing::PrintToString(pulse->streams(true));
  for (const auto& stream : pulse->streams(true)) EXPECT_TRUE(stream.ends_with(" mic2")) << stream;
  for (const auto& stream : pulse->streams()) EXPECT_TRUE(stream.ends_with(" spk2")) << stream;
  // Now the second microphone's tone, on the second sink.
  const auto after = heard_once("spk2", [](const Heard& h) { return h.left > -40 && std::fabs(h.frequency - 660) < 5; });
  ASSERT_TRUE(after) << "Bob is not heard on spk2 with mic2's tone";
  EXPECT_LT(listen("spk").left, -60) << "spk still plays";
  finish();
}

TEST_F(Audio_Page, WithoutNoiseSuppressionAndGainControlTheMeterRisesTwentyDecibelsWithTheTone) {
  auto& mic2 = microphone("mic2", 440, -30);
  ASSERT_TRUE(start()) << shell->out() << shell->err();
  const json opened = talk("spk", "mic2");
  EXPECT_EQ(opened[0]["1"]["device"], 0) << opened;
  // Off, whether they were on before or not.
  for (const char* name : {"agc", "denoise"}) {
    EXPECT_EQ(call("getPreProcessorConfigValue", {"$id", name}), json::array({0, "false"})) << name;
  }
  EXPECT_EQ(call("startPowerDbMeter", json::array()), json::array({0}));
  const auto low = metered(-45);
  ASSERT_TRUE(low) << "the meter never showed the tone";
  mic2.set_level(-10);
  const auto high = metered(*low + 10);
  ASSERT_TRUE(high) << "the meter did not rise from " << *low;
  EXPECT_NEAR(*high - *low, 20, 3) << *low << " to " << *high;
  EXPECT_EQ(call("stopPowerDbMeter", json::array()), json::array({0}));
  finish();
}

TEST_F(Audio_Page, AVolumeModifierOfMinusSixLowersARelayedVoiceSixDecibelsAlsoAfterARestartAndThreeDPlacesIt) {
  microphone("mic", 440, -20);
  // Each level is taken once two readings in a row agree: on a loaded machine the microphone chain is still
  // settling after the start, and a reading can straddle the modifier's change.
  // The last readings of a wait that found no steady level, for its failure message.
  std::string readings;
  const auto steady = [&](const std::function<bool(double)>& ready) {
    std::optional<double> level;
    double previous = -200;
    std::deque<double> last;
    eventually([&] {
      const double now = whole_level("spk");
      const bool same = std::fabs(now - previous) < 0.5;
      previous = now;
      last.push_back(now);
      if (last.size() > 12) last.pop_front();
      if (same && ready(now)) level = now;
      return level.has_value();
    }, 120s);
    readings = "; the last readings:";
    for (double l : last) readings += " " + std::to_string(l);
    return level;
  };
  double plain = 0;
  {
    ASSERT_TRUE(start()) << shell->out() << shell->err();
    talk("spk", "mic");
    ASSERT_TRUE(talking()) << "the client sends no voice";
    relay = std::make_unique<Voice_Relay>(*voice_server);
    const auto heard = steady([](double level) { return level > -40; });
    ASSERT_TRUE(heard) << "Bob is not heard" << readings;
    plain = *heard;
    send("setClientVolumeModifier", {"$id", 8, -6, true});
    const auto lowered = steady([&](double level) { return level < plain - 3 && level > -60; });
    ASSERT_TRUE(lowered) << "not lowered from " << plain << readings;
    EXPECT_NEAR(plain - *lowered, 6, 1) << plain << " to " << *lowered;

    // The listener at the origin facing +z, Bob to his right.
    send("set3DListenerAttributes", {"$id", {{"x", 0}, {"y", 0}, {"z", 0}}, {{"x", 0}, {"y", 0}, {"z", 1}},
                                     {{"x", 0}, {"y", 1}, {"z", 0}}});
    send("set3DClientAttributes", {"$id", 8, {{"x", 1}, {"y", 0}, {"z", 0}}});
    const auto placed = heard_once("spk", [](const Heard& h) { return h.right > h.left + 3; });
    EXPECT_TRUE(placed) << "Bob is not louder on the right";
    finish();
  }
  // The program again, on a new server: Bob's modifier was kept.
  shell.reset();
  ASSERT_TRUE(start()) << shell->out() << shell->err();
  talk("spk", "mic");
  ASSERT_TRUE(talking()) << "the client sends no voice";
  relay = std::make_unique<Voice_Relay>(*voice_server);
  // The new program's microphone chain settles again after its start, so the kept modifier is measured against
  // this run's own level: a steady level first, then the modifier set back to 0 for this run only.
  const auto again = steady([](double level) { return level > -60; });
  ASSERT_TRUE(again) << "Bob is not heard steadily after the restart" << readings;
  EXPECT_LT(*again, plain - 1.5) << "the kept modifier is not applied: " << plain << " to " << *again;
  send("setClientVolumeModifier", {"$id", 8, 0, false});
  // Under load the new program's microphone chain may still be settling while the modifier goes (its level was
  // seen to creep up by a decibel or more over the next readings, and a step measured between two readings once
  // came out 4.4 dB): the step is measured between steady levels taken after it, the modifier at 0, then at -6
  // again, then at 0 once more, all for this run only, and the -6 level is set against the mean of the two 0
  // levels around it, which takes out a steady creep.
  const auto restored = steady([&](double level) { return level > *again + 4; });
  ASSERT_TRUE(restored) << "not raised from " << *again << readings;
  send("setClientVolumeModifier", {"$id", 8, -6, false});
  const auto lowered_again = steady([&](double level) { return level < *restored - 4 && level > -60; });
  ASSERT_TRUE(lowered_again) << "not lowered again from " << *restored << readings;
  send("setClientVolumeModifier", {"$id", 8, 0, false});
  const auto restored_again = steady([&](double level) { return level > *lowered_again + 4; });
  ASSERT_TRUE(restored_again) << "not raised again from " << *lowered_again << readings;
  EXPECT_NEAR((*restored + *restored_again) / 2 - *lowered_again, 6, 1)
      << *again << ", " << *restored << " to " << *lowered_again << " to " << *restored_again;
  // The kept modifier is the -6 set before the restart (a kept -3 or none would be 3 dB or more away).
  EXPECT_NEAR(*again, *lowered_again, 2) << "kept: " << *again << ", set again: " << *lowered_again;
  finish();
}

}  // namespace
