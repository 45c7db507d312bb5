// Where the own voice goes, in the real velmora window with two microphones (a built-in one and a headset) that are
// silent or sound, on two test voice servers that count the voice and whisper packets they get: each talk mode
// across each change that touches the capture or the voice target (a second tab shown, a tab coming back in the
// background, a tab closed, the microphone test, the mutes pressed by button and by key while a connection comes
// back, another microphone, other speakers, a reconnect, the talk key, whispers on one and on two servers, a page
// loaded again while whispering, the hotkey helper ending with the talk key down); a second microphone (a tab that
// started on the built-in one while the headset was away, a microphone chosen while the tab in use was down), the
// headset unplugged and back with two tabs, the tab in use disconnected with another open; the microphone test
// left mid-recording by each way out; a bookmark that connects muted; the hotkey helper ended and a mute key
// pressed after; a page that crashed twice within a minute. Voice leaves only to the server of the tab in use,
// and only while the talk mode (or a whisper the person turned on, to its target) says it may. One program start
// for each table and talk mode; a screenshot a row.
#include <chrono>
#include <optional>
#include <thread>

#include "pipe_microphone.h"
#include "ui_window.h"

namespace {

using namespace std::chrono_literals;
using namespace velmora_ui_window;
using velmora_e2e::eventually;

// Where voice goes: to no server, to the first server's tab or to the second's.
enum class Voice { None, First, Second };

// The packets each server has got so far: voice to the channel, and whispers (to Carol, whose row the person
// whispers to).
struct Heard {
  size_t first = 0, second = 0, first_whispers = 0, second_whispers = 0;
  size_t of(Voice v, bool whisper) const {
    return v == Voice::First ? (whisper ? first_whispers : first) : (whisper ? second_whispers : second);
  }
};

constexpr size_t kSome = 10;                                          // voice packets that show it goes out
constexpr size_t kQuiet = velmora_test::Pipe_Microphone::kRate * 3 / 2;  // sound heard while nothing may go out
// Sound heard once a change is made, before what goes is counted: what was on its way as the change was made.
constexpr size_t kSettle = velmora_test::Pipe_Microphone::kRate;
constexpr char kFirstName[] = "Velmora test server";
constexpr char kSecondName[] = "Second server";
// What the servers send to end the own client's connection as a drop: amy (2) moved into the channel she is in.
constexpr char kContradiction[] = "notifyclientmoved ctid=1 reasonid=0 clid=2";
// What the first server sends to kick amy off the server: her tab stays, dead.
constexpr char kKick[] = "notifyclientleftview cfid=1 ctid=0 reasonid=5 reasonmsg=bye clid=2";
// The headset as the sound server has it (it is unplugged and plugged in again by unloading and loading it).
constexpr char kHeadsetModule[] = "module-pipe-source source_name=mic2 format=s16le rate=48000 channels=1";
constexpr char kHeadset[] = "mic2";

// How a row counts what its change let through: from once what was on its way as the change was made has arrived
// (kSettle), or strictly from the moment the change has been made, where nothing can be on its way (a connection
// that has just come back).
enum class Count { Settled, Strict };

class VelmoraUiMicrophone : public VelmoraUiOnServer, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    VelmoraUiOnServer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    velmora_test::Voice_Server_Process::Options second = server_options;
    second.config["handshake"]["initserver"] = {{"virtualserver_name", kSecondName}};
    server2 = std::make_unique<velmora_test::Voice_Server_Process>(second);
  }
  void TearDown() override {
    VelmoraUiOnServer::TearDown();
    microphones.clear();
  }
  std::vector<std::string> pulse_modules() override {
    return {"module-pipe-source source_name=mic format=s16le rate=48000 channels=1 file=" + fifo("mic") +
                " source_properties=device.description=Microphone",
            headset_module(), "module-null-sink sink_name=spk2 rate=48000 sink_properties=device.description=Speakers"};
  }
  std::string headset_module() const {
    return std::string(kHeadsetModule) + " file=" + fifo(kHeadset) + " source_properties=device.description=Headset";
  }
  // The headset unplugged: the sound server's source goes (the program hears of it as a person's unplugging),
  // and the built-in microphone is the one whose sound the rows wait for.
  void unplug_headset() {
    const std::string modules = pulse->client({"pactl", "list", "short", "modules"}).out;
    std::istringstream lines(modules);
    std::string index;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("source_name=" + std::string(kHeadset) + " ") != std::string::npos) index = line.substr(0, line.find('\t'));
    }
    ASSERT_FALSE(index.empty()) << "no headset among " << modules;
    ASSERT_EQ(pulse->client({"pactl", "unload-module", index}).exit_code, 0);
    microphones[1].reset();
    in_use = 0;
  }
  // The headset plugged in again, fed as before: its sound is the one the rows wait for when `used`.
  void plug_headset(bool used) {
    std::vector<std::string> argv = {"pactl", "load-module"};
    std::istringstream words(headset_module());
    for (std::string word; words >> word;) argv.push_back(word);
    const auto loaded = pulse->client(argv);
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    microphones[1] = std::make_unique<velmora_test::Pipe_Microphone>(fifo(kHeadset));
    microphones[1]->speak(speaking);
    if (used) in_use = 1;
  }
  // The sound server is up: the first pipe is the microphone every connection opens, and both pipes are fed.
  std::vector<std::string> environment() override {
    EXPECT_EQ(pulse->client({"pactl", "set-default-source", "mic"}).exit_code, 0);
    for (const char* name : {"mic", "mic2"}) microphones.push_back(std::make_unique<velmora_test::Pipe_Microphone>(fifo(name)));
    return VelmoraUiOnServer::environment();
  }
  void configure(nlohmann::json& config) override { config["admin"] = nlohmann::json::object(); }
  std::string fifo(const std::string& name) const { return (fifos.path() / (name + ".fifo")).string(); }

  static const char* name_of(Voice v) { return v == Voice::First ? "the first server" : "the second server"; }
  Heard heard() const {
    Heard h;
    for (const auto& e : server->events("voice")) ++(e["type"] == "VOICE_WHISPER" ? h.first_whispers : h.first);
    for (const auto& e : server2->events("voice")) ++(e["type"] == "VOICE_WHISPER" ? h.second_whispers : h.second);
    return h;
  }
  // Whether the counts differ only where voice of that kind may go.
  static bool only(const Heard& before, const Heard& after, Voice where, bool whisper) {
    for (const Voice v : {Voice::First, Voice::Second}) {
      for (const bool w : {false, true}) {
        if ((v != where || w != whisper) && after.of(v, w) != before.of(v, w)) return false;
      }
    }
    return true;
  }
  void speak(bool on) {
    speaking = on;
    for (auto& m : microphones)
      if (m) m->speak(on);
  }
  // Waits until the microphone in use has delivered `samples` more. Where no voice may go, a microphone that is
  // not read (no connection has it open: the headset's tab lost its headset and nobody opened the built-in one)
  // ends the wait once it has not moved for 5 s: nothing is sent from it.
  void hear(size_t samples, bool unread_ends = false) {
    const size_t from = microphones[in_use]->delivered();
    size_t last = from;
    auto moved = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] {
      const size_t now = microphones[in_use]->delivered();
      if (now >= from + samples) return true;
      if (now != last) {
        last = now;
        moved = std::chrono::steady_clock::now();
      }
      return unread_ends && std::chrono::steady_clock::now() - moved >= 5s;
    }, 60s)) << "the microphone is not being read";
  }

  // Whether the talk mode lets the microphone's sound out now (a whisper turned on opens the input, and the
  // detector decides under voice activation).
  bool may_send(bool sounding, Voice tab) const {
    if (tab != Voice::None && whispering[tab == Voice::Second]) return GetParam() != "voice" || sounding;
    return GetParam() == "continuous" || (GetParam() == "voice" && sounding) || (GetParam() == "ptt" && key_held);
  }
  // Where voice goes while `tab` is in use.
  Voice to(Voice tab, bool sounding) const { return may_send(sounding, tab) ? tab : Voice::None; }
  bool whispers(Voice tab) const { return tab != Voice::None && whispering[tab == Voice::Second]; }

  static std::string counts(const Heard& h) {
    return std::to_string(h.first) + " voice and " + std::to_string(h.first_whispers) + " whisper packets to the first server, " +
           std::to_string(h.second) + " and " + std::to_string(h.second_whispers) + " to the second";
  }
  // Checks that voice (or with `whisper` whispers) goes to `where` now, and nothing else anywhere; for no server,
  // nothing while the microphone delivers kQuiet. Counted from `since` when given, else from once the microphone
  // delivered kSettle more (what was on its way when the change was made): a leak that ends by itself later counts.
  void expect_voice(Voice where, bool whisper, const std::string& row, std::optional<Heard> since = {}) {
    if (!since) hear(kSettle, where == Voice::None);
    const Heard before = since.value_or(heard());
    if (where == Voice::None) {
      hear(kQuiet, true);
    } else {
      EXPECT_TRUE(eventually([&] { return heard().of(where, whisper) >= before.of(where, whisper) + kSome; }, 60s))
          << row << ": no " << (whisper ? "whisper" : "voice") << " to " << name_of(where) << " (" << counts(heard()) << ")";
    }
    const Heard after = heard();
    EXPECT_TRUE(only(before, after, where, whisper)) << row << ": before " << counts(before) << ", then " << counts(after);
  }

  // One row of the table: `change` made with the microphone sounding, then where voice goes, sounding and then
  // silent, while `tab` is in use. What the change lets through is counted from before it when the state before
  // sent nothing either (a burst on the way counts), else as `count` says.
  // The rows after a failed one would start from a state the table did not build: they are not run.
  void row(const std::string& name, Voice tab, const std::function<void()>& change, Count count = Count::Settled) {
    if (HasFailure()) return;
    SCOPED_TRACE(GetParam() + ": " + name);
    speak(true);
    const bool quiet_before = last_sounding == Voice::None;
    const Heard before = heard();
    change();
    if (HasFatalFailure()) return;
    const Voice sounding = to(tab, true);
    std::optional<Heard> since;
    if (quiet_before && sounding == Voice::None) since = before;
    else if (count == Count::Strict) since = heard();
    expect_voice(sounding, whispers(sounding), name + ", sounding", since);
    speak(false);
    expect_voice(to(tab, false), whispers(to(tab, false)), name + ", silent");
    last_sounding = sounding;
    EXPECT_TRUE(screen("mic_" + table + "_" + GetParam() + "_" + std::to_string(++rows), [](const auto&) { return true; }));
  }

  // The keys of a hotkey action recorded in the settings as a person presses them.
  void record_key(const std::string& action, const std::string& id, const std::string& key) {
    click(control(page(), "Settings")["box"]);
    nlohmann::json state = into_view("Record the keys of " + action);
    ASSERT_FALSE(state.is_null());
    click_held(control(state, "Record the keys of " + action)["box"]);
    ASSERT_FALSE(page_shows("the recording", [&](const auto& s) { return hotkey_keys(s, id) == "Press the keys…"; }).is_null());
    press(key);
    // Bound once the keys can be cleared (until then the recording shows what it heard).
    ASSERT_FALSE(page_shows(key + " bound", [&](const auto& s) {
      return hotkey_keys(s, id) == key && !control(s, "Clear the keys of " + action).is_null();
    }).is_null());
  }
  // A key pressed and let go as a person does, held long enough for the hotkey helper's 10 ms samples.
  void press(const std::string& key) {
    tool({"xdotool", "keydown", key});
    std::this_thread::sleep_for(300ms);
    tool({"xdotool", "keyup", key});
  }
  // Whether the page shows the server tab of that title.
  static bool shows_tab(const nlohmann::json& s, const std::string& title) {
    for (const auto& t : entries(s, "tabs"))
      if (t["title"] == title && t["selected"] == true) return !control(s, "talk-mode").is_null();
    return false;
  }
  // The tab of that title (a server's, "Start", "Bookmarks", "Settings") shown, clicked where the page shows it (the
  // tabs lie above where into_view scrolls to) until it is: a counted step.
  void show_tab(const std::string& title, const std::string& window_title = "") {
    const auto shown = [&](const nlohmann::json& s) {
      return window_title.empty() ? shows_tab(s, title) : s["title"] == window_title;
    };
    ASSERT_FALSE(click_found_until("show_tab " + title, [&](const nlohmann::json& s) { return control(s, title)["box"]; },
                                   "the tab " + title, shown).is_null());
  }
  void show_settings() { show_tab("Settings", "Settings - Velmora"); }
  // A drop of the first connection (the server's contradiction), `meanwhile` done while the tab waits to try
  // again; answers once the tab is back.
  void drop_first(const std::function<void()>& meanwhile) {
    const size_t inits = server->events("clientinit").size();
    send(kContradiction);
    ASSERT_FALSE(page_shows("the tab trying again", [](const nlohmann::json& s) {
      return s["talkStatus"].get<std::string>().rfind("The server's own list of clients contradicted itself", 0) == 0;
    }).is_null());
    meanwhile();
    ASSERT_TRUE(eventually([&] { return server->events("clientinit").size() > inits; }, 90s)) << "no reconnect";
    ASSERT_FALSE(page_shows("the tab back", [](const nlohmann::json& s) {
      return s["talkStatus"] == "" && row_index(s, "client", "amy") >= 0;
    }, 90s).is_null());
  }
  // The shown tab whispers to Carol (her panel's toggle), or stops (the talk bar's button).
  void whisper(bool on) {
    const std::string stop = "Whispering to 1 (stop)";
    if (on) {
      click(velmora_ui_window::row(page(), "client", "Carol")["box"]);
      ASSERT_FALSE(click_until("Whisper to", "the whisper on", [&](const auto& s) { return !control(s, stop).is_null(); }).is_null());
    } else {
      ASSERT_FALSE(click_until(stop, "the whisper off", [&](const auto& s) { return control(s, stop).is_null(); }).is_null());
    }
  }
  // The first server's tab connected from the start page, in the talk mode of the run. The start page is shown
  // by its tab where another page is (a click on the tab of the page shown keeps the focus on that tab, where
  // the dialog's Return would not reach the start page's button).
  void connect_first() {
    if (page()["title"] != "Velmora") click(control(page(), "Start")["box"]);
    ASSERT_FALSE(connect("mic_" + table + "_" + GetParam() + "_0_connected").is_null()) << velmora->err();
    choose("talk-mode", GetParam());
  }
  // A table of its own (`name` in its screenshots' names) from the start page to the first tab in the run's mode.
  void start_table(const std::string& name) {
    table = name;
    ASSERT_TRUE(start_page_shown("mic_" + table + "_" + GetParam() + "_0_start"));
    connect_first();
  }
  void connect_second() {
    click(control(page(), "Start")["box"]);
    ASSERT_FALSE(connect_through_dialog(server2->port(), "amy", "mic_" + GetParam() + "_second", [](const nlohmann::json& s) {
      return entries(s, "tabs").size() == 2 && row_index(s, "client", "Carol") >= 0 && !control(s, "talk-mode").is_null() &&
             s["title"] == std::string(kSecondName) + " - Velmora";
    }).is_null());
  }
  void close_second() {
    show_tab(kSecondName);
    click(control(page(), "Disconnect")["box"]);
    ASSERT_FALSE(page_shows("one tab", [](const auto& s) { return entries(s, "tabs").size() == 1; }).is_null());
    show_tab(kFirstName);
  }

  // The hotkey helper ended (as a crash ends it): the talk bar of the tab shown says that the hotkeys do not work.
  void end_hotkey_helper() {
    pid_t helper = 0;
    for (const auto& [pid, name] : velmora->descendants()) {
      if (name == "tapsentry") helper = pid;
    }
    ASSERT_GT(helper, 0) << "no hotkey helper";
    ASSERT_EQ(kill(helper, SIGTERM), 0);
    ASSERT_FALSE(page_shows("the talk bar saying the hotkeys do not work", [](const auto& s) {
      return lists(s, "statuses", english_text("talk.noHotkeys"));
    }).is_null());
  }

  // The first tab's own client shows the microphone muted (or not) as the server confirmed it.
  bool shows_muted(bool muted) {
    return !page_shows(muted ? "the microphone muted" : "the microphone unmuted", [&](const nlohmann::json& s) {
      return control(s, "Mute microphone")["pressed"] == muted;
    }).is_null();
  }

  // The microphone test's button pressed (once: each press moves the test on), and the page saying `status`.
  void mic_test(const std::string& button, const std::string& status) {
    click(control(into_view(button), button)["box"]);
    ASSERT_FALSE(page_shows(status, [&](const auto& s) { return lists(s, "statuses", status); }).is_null());
  }
  // The microphone test started from the settings, recording.
  void mic_test_records() {
    show_settings();
    mic_test(english_text("sound.testStart"), english_text("sound.test.recording"));
  }

  velmora_test::Temp_Dir fifos;
  std::vector<std::unique_ptr<velmora_test::Pipe_Microphone>> microphones;
  bool speaking = false;
  size_t in_use = 0;   // the microphone whose sound the rows wait for (the one the tab in use has open)
  std::string table = "voice";   // the table's name in its screenshots' names
  std::unique_ptr<velmora_test::Voice_Server_Process> server2;
  bool key_held = false;
  bool whispering[2] = {false, false};   // the first tab's whisper to Carol is on, the second's
  Voice last_sounding = Voice::First;   // where the state before the row sent voice with the microphone sounding
  int rows = 0;
};

TEST_P(VelmoraUiMicrophone, VoiceGoesOnlyToTheTabInUseAndOnlyAsTheTalkModeSays) {
  ASSERT_TRUE(start_page_shown("mic_" + GetParam() + "_0_start"));
  record_key("Push to talk", "hotkey-talk", "F9");
  record_key("Mute microphone", "hotkey-mute", "F10");
  connect_first();

  row("the talk mode chosen", Voice::First, [] {});
  row("a second tab connected and shown", Voice::Second, [&] { connect_second(); });
  row("the first tab shown again", Voice::First, [&] { show_tab(kFirstName); });
  row("the second tab comes back in the background", Voice::First, [&] {
    const size_t inits = server2->events("clientinit").size();
    EXPECT_TRUE(server2->request({{"cmd", "send"}, {"text", kContradiction}}));
    ASSERT_TRUE(eventually([&] { return server2->events("clientinit").size() > inits; }, 90s)) << "no reconnect";
  });
  row("the second tab closed", Voice::First, [&] { close_second(); });

  row("the microphone test records", Voice::None, [&] { mic_test_records(); });
  row("the microphone test plays back", Voice::None,
      [&] { mic_test(english_text("sound.testPlay"), english_text("sound.test.playing")); });
  row("the microphone test stopped", Voice::First,
      [&] { mic_test(english_text("sound.testStop"), english_text("sound.test.idle")); });
  row("another microphone", Voice::First, [&] {
    choose("settings-device-1", "mic2");
    in_use = 1;
  });
  row("other speakers", Voice::First, [&] { choose("settings-device-0", "spk2"); });

  show_tab(kFirstName);
  row("muted by its button while the connection comes back", Voice::None, [&] {
    drop_first([&] { click(control(page(), "Mute microphone")["box"]); });
    ASSERT_TRUE(shows_muted(true));
  }, Count::Strict);
  // (Muted, no voice may go out: the rows below say where it goes once unmuted.)
  row("unmuted by the mute key while the connection comes back", Voice::First, [&] {
    drop_first([&] { press("F10"); });
    ASSERT_TRUE(shows_muted(false));
  }, Count::Strict);
  row("muted by the mute key while the connection comes back", Voice::None, [&] {
    drop_first([&] { press("F10"); });
    ASSERT_TRUE(shows_muted(true));
  }, Count::Strict);
  row("unmuted by its button while the connection comes back", Voice::First, [&] {
    drop_first([&] { click(control(page(), "Mute microphone")["box"]); });
    ASSERT_TRUE(shows_muted(false));
  }, Count::Strict);
  row("the connection comes back", Voice::First, [&] { drop_first([] {}); }, Count::Strict);
  row("the talk key held", Voice::First, [&] {
    tool({"xdotool", "keydown", "F9"});
    key_held = true;
  });
  row("the talk key let go", Voice::First, [&] {
    tool({"xdotool", "keyup", "F9"});
    key_held = false;
  });

  // Whispers, on one server and then on two (each tab whispering to its Carol).
  row("a whisper turned on", Voice::First, [&] {
    whisper(true);
    whispering[0] = true;
  });
  row("the whisper stopped", Voice::First, [&] {
    whisper(false);
    whispering[0] = false;
  });
  row("a whisper on a second tab", Voice::Second, [&] {
    connect_second();
    whisper(true);
    whispering[1] = true;
  });
  row("a whisper on the first tab too, shown", Voice::First, [&] {
    show_tab(kFirstName);
    whisper(true);
    whispering[0] = true;
  });
  row("the first tab's whisper stopped", Voice::First, [&] {
    whisper(false);
    whispering[0] = false;
  });
  row("the second tab shown, still whispering", Voice::Second, [&] { show_tab(kSecondName); });
  row("the second tab's whisper stopped", Voice::Second, [&] {
    whisper(false);
    whispering[1] = false;
  });
  row("the second tab closed again", Voice::First, [&] { close_second(); });

  row("a whisper turned on again", Voice::First, [&] {
    whisper(true);
    whispering[0] = true;
  });
  row("the page loaded again while whispering", Voice::First, [&] {
    whispering[0] = false;
    ASSERT_FALSE(reload_page("the tab again", [](const nlohmann::json& s) {
      return entries(s, "tabs").size() == 1 && row_index(s, "client", "amy") >= 0 && !control(s, "talk-mode").is_null();
    }, 90s).is_null());
    // The page that loaded knows no whisper: none runs.
    EXPECT_TRUE(control(page(), "Whispering to 1 (stop)").is_null());
  });

  // The hotkey helper ends while the talk key is down: the key counts as released, the talk bar says that no
  // hotkey works, and once the helper is started again the keys work again.
  row("the talk key held again", Voice::First, [&] {
    tool({"xdotool", "keydown", "F9"});
    key_held = true;
  });
  row("the hotkey helper ended with the talk key down", Voice::First, [&] {
    end_hotkey_helper();
    // Let go before the helper is back, which would find it held.
    tool({"xdotool", "keyup", "F9"});
    key_held = false;
  });
  row("the mute key pressed once the hotkey helper is back", Voice::None, [&] {
    ASSERT_FALSE(page_shows("the hotkeys working again", [](const auto& s) {
      return !lists(s, "statuses", english_text("talk.noHotkeys"));
    }).is_null());
    press("F10");
    ASSERT_TRUE(shows_muted(true));
  });
  row("the mute key pressed again", Voice::First, [&] {
    press("F10");
    ASSERT_TRUE(shows_muted(false));
  });
}

// Only the tab in use captures, whatever microphone each tab opened: a tab started on the built-in microphone while
// the chosen headset was away, the headset unplugged and plugged in again with two tabs on it (it goes to the tab
// in use, not to the one that had it), a microphone chosen while the tab in use is down (kicked), and the tab in
// use disconnected while another is open (the window shows the other, which takes the microphone).
TEST_P(VelmoraUiMicrophone, OnlyTheTabInUseCapturesWhicheverMicrophoneEachOpened) {
  start_table("devices");

  row("the talk mode chosen", Voice::First, [] {});
  row("the headset chosen", Voice::First, [&] {
    show_settings();
    choose("settings-device-1", kHeadset);
    in_use = 1;
  });
  row("the headset unplugged", Voice::None, [&] { unplug_headset(); });
  row("a second tab started while the headset is away, on the built-in microphone", Voice::Second,
      [&] { connect_second(); });
  row("the first tab shown again, its headset away", Voice::None, [&] { show_tab(kFirstName); });
  row("the headset plugged in again while the first tab is in use", Voice::First, [&] { plug_headset(true); });
  row("the second tab shown: it takes the chosen headset", Voice::Second, [&] { show_tab(kSecondName); });

  // Both tabs on the headset.
  row("the first tab shown", Voice::First, [&] { show_tab(kFirstName); });
  row("the headset unplugged while the first tab talks", Voice::None, [&] { unplug_headset(); });
  row("the second tab shown while the headset is away", Voice::None, [&] { show_tab(kSecondName); });
  row("the headset plugged in: it goes to the second tab, in use", Voice::Second, [&] { plug_headset(true); });
  row("the first tab shown again", Voice::First, [&] { show_tab(kFirstName); });

  // A microphone chosen while the tab in use is down.
  row("the first tab kicked while in use", Voice::None, [&] {
    send(kKick);
    ASSERT_FALSE(page_shows("the first tab dead", [](const auto& s) {
      return shows_tab(s, kFirstName) && !control(s, english_text("talk.close")).is_null();
    }).is_null());
  });
  row("the built-in microphone chosen while the tab in use is down", Voice::None, [&] {
    show_settings();
    choose("settings-device-1", "mic");
    in_use = 0;
  });
  row("the dead first tab shown again", Voice::None, [&] { show_tab(kFirstName); });
  row("the first tab connected again: on the built-in microphone", Voice::First, [&] {
    show_tab("Start", "Velmora");
    ASSERT_FALSE(connect_through_dialog(server->port(), "amy", "mic_devices_" + GetParam() + "_again", [](const auto& s) {
      return shows_tab(s, kFirstName) && row_index(s, "client", "amy") >= 0 && entries(s, "tabs").size() == 2;
    }).is_null());
  });
  row("the second tab shown", Voice::Second, [&] { show_tab(kSecondName); });
  row("the second tab disconnected while in use: the first is shown and takes the microphone", Voice::First, [&] {
    // One click: the first tab, shown next, has its Disconnect in the same place, which a retried click would hit.
    click(control(page(), english_text("talk.disconnect"))["box"]);
    ASSERT_FALSE(page_shows("the first tab shown", [](const auto& s) {
      return entries(s, "tabs").size() == 1 && shows_tab(s, kFirstName);
    }).is_null());
  });
}

// The microphone test left mid-recording by each way out (a server's tab, the start page, the bookmarks, a page
// loaded again, its connection lost and back) ends the step that runs: the tab talks again and the test runs
// again. A bookmark that connects muted starts its tab muted.
TEST_P(VelmoraUiMicrophone, AMicrophoneTestLeftMidWayEndsAndABookmarkConnectsMuted) {
  start_table("ways");

  row("the talk mode chosen", Voice::First, [] {});
  const std::vector<std::pair<std::string, std::function<void()>>> ways = {
      {"the server's tab", [&] { show_tab(kFirstName); }},
      {"the start page", [&] { show_tab("Start", "Velmora"); }},
      {"the bookmarks", [&] { show_tab("Bookmarks", "Bookmarks - Velmora"); }},
      {"a page loaded again", [&] {
         ASSERT_FALSE(reload_page("the tab again", [](const auto& s) { return shows_tab(s, kFirstName); }).is_null());
       }},
      // The settings show the test of the connection in use, which goes while it is lost (the test with it).
      {"its connection lost and back", [&] {
         const size_t inits = server->events("clientinit").size();
         send(kContradiction);
         ASSERT_TRUE(eventually([&] { return server->events("clientinit").size() > inits; }, 90s)) << "no reconnect";
         ASSERT_FALSE(page_shows("the test again", [](const auto& s) {
           return lists(s, "statuses", english_text("sound.test.idle"));
         }).is_null());
       }},
  };
  for (const auto& [way, leave] : ways) {
    row("the microphone test records", Voice::None, [&] { mic_test_records(); });
    row("the microphone test left recording for " + way, Voice::First, leave);
  }
  row("the microphone test records again", Voice::None, [&] { mic_test_records(); });
  row("the microphone test plays back", Voice::None,
      [&] { mic_test(english_text("sound.testPlay"), english_text("sound.test.playing")); });
  row("the microphone test left playing for the server's tab", Voice::First, [&] { show_tab(kFirstName); });

  const std::string bookmark = "Muted second";
  row("a bookmark of the second server that connects muted, connected", Voice::None, [&] {
    show_tab("Bookmarks", "Bookmarks - Velmora");
    ASSERT_FALSE(click_until("bookmarks-new", "the bookmark form", [](const auto& s) {
      return !control(s, "bookmark-address").is_null();
    }).is_null());
    type_into("bookmark-address", "127.0.0.1:" + std::to_string(server2->port()));
    type_into("bookmark-name", bookmark);
    type_into("bookmark-nickname", "amy");
    ASSERT_FALSE(click_until("bookmark-connect-muted", "the switch on", [](const auto& s) {
      return control(s, "bookmark-connect-muted")["checked"] == true;
    }).is_null());
    ASSERT_FALSE(click_until("bookmark-submit", "the bookmark", [&](const auto& s) {
      return !control(s, "Connect to " + bookmark).is_null();
    }).is_null());
    ASSERT_FALSE(click_until("Connect to " + bookmark, "its tab", [](const auto& s) {
      return shows_tab(s, kSecondName) && row_index(s, "client", "Carol") >= 0;
    }).is_null());
    ASSERT_TRUE(shows_muted(true));
  });
  row("the second tab unmuted", Voice::Second, [&] {
    click(control(page(), "Mute microphone")["box"]);
    ASSERT_TRUE(shows_muted(false));
  });
  row("the second tab closed", Voice::First, [&] { close_second(); });
}

// One talk mode shows what a window without a page does: continuous transmission, which sends whatever it may.
class VelmoraUiMicrophoneWithoutPage : public VelmoraUiMicrophone {};

// A page whose web process crashed twice within a minute is not loaded again: while there is no page no connection
// captures, and the window manager's close, with nobody to ask, ends the program with its goodbyes.
TEST_P(VelmoraUiMicrophoneWithoutPage, AWindowWithoutAPageSendsNoVoiceAndCloses) {
  start_table("crash");
  const auto crash = [&] {
    const std::vector<pid_t> web = web_processes(*velmora);
    ASSERT_EQ(web.size(), 1u) << "the program's web processes";
    ++web_process_ends_on_purpose;
    ASSERT_EQ(kill(web[0], SIGKILL), 0);
    ASSERT_TRUE(eventually([&] {
      return velmora_e2e::web_process_endings(*desktop).size() == static_cast<size_t>(web_process_ends_on_purpose);
    }, 60s)) << "the program never saw its web process end";
  };

  row("the talk mode chosen", Voice::First, [] {});
  row("the page crashed and loaded again", Voice::First, [&] {
    std::filesystem::remove(state_file);
    crash();
    ASSERT_FALSE(page_shows("the tab again", [](const auto& s) { return shows_tab(s, kFirstName); }, 90s).is_null());
  });
  row("the page crashed again within the minute: not loaded again", Voice::None, [&] {
    crash();
    EXPECT_EQ(velmora_e2e::web_process_endings(*desktop).back().find("loaded again"), std::string::npos);
  });
  if (HasFailure()) return;
  // Alt+F4, which openbox binds to its close; a press that came before openbox made the window active is lost and
  // pressed again (the presses are counted).
  int presses = 0;
  while (presses < 5 && velmora->running()) {
    ++presses;
    tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    tool({"xdotool", "key", "alt+F4"});
    velmora->wait(15s);
  }
  count_tries("window_manager_close without a page", presses, "Alt+F4 came before the window was active");
  ASSERT_FALSE(velmora->running()) << "the window without a page was not closed";
  EXPECT_TRUE(eventually([&] {
    for (const auto& e : server->events("command"))
      if (e["word"] == "clientdisconnect") return true;
    return false;
  }, 30s)) << "no goodbye reached the server";
}

INSTANTIATE_TEST_SUITE_P(TalkModes, VelmoraUiMicrophone, ::testing::Values("continuous", "voice", "ptt"),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(TalkModes, VelmoraUiMicrophoneWithoutPage, ::testing::Values("continuous"),
                         [](const auto& info) { return info.param; });

}  // namespace
