// Where the own voice goes, in the real velmora window with a microphone that is silent or sounds, on two test
// voice servers that count the voice and whisper packets they get: each talk mode across each change that
// touches the capture or the voice target (a second tab shown, a tab coming back in the background, a tab
// closed, the microphone test, the mutes pressed by button and by key while a connection comes back, another
// microphone, other speakers, a reconnect, the talk key, whispers on one and on two servers, a page loaded again
// while whispering, the hotkey helper ending with the talk key down). Voice leaves only to the server of the tab
// in use, and only while the talk mode (or a whisper the person turned on, to its target) says it may. One
// program start for each talk mode; a screenshot a row.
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
constexpr size_t kSettle = velmora_test::Pipe_Microphone::kRate / 2;     // sound heard while a change settles
constexpr char kFirstName[] = "Velmora test server";
constexpr char kSecondName[] = "Second server";
// What the servers send to end the own client's connection as a drop: amy (2) moved into the channel she is in.
constexpr char kContradiction[] = "notifyclientmoved ctid=1 reasonid=0 clid=2";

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
            "module-pipe-source source_name=mic2 format=s16le rate=48000 channels=1 file=" + fifo("mic2") +
                " source_properties=device.description=Headset",
            "module-null-sink sink_name=spk2 rate=48000 sink_properties=device.description=Speakers"};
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
    for (auto& m : microphones) m->speak(on);
  }
  // Waits until the microphone in use has delivered `samples` more.
  void hear(size_t samples) {
    const size_t from = microphones[in_use]->delivered();
    ASSERT_TRUE(eventually([&] { return microphones[in_use]->delivered() >= from + samples; }, 60s))
        << "the microphone is not being read";
  }
  // Waits until the servers other than `where` get nothing while the microphone delivers kSettle: what a change
  // ended has ended. False when that never came.
  bool settled(Voice where, bool whisper) {
    return eventually([&] {
      const Heard before = heard();
      hear(kSettle);
      return only(before, heard(), where, whisper);
    }, 60s);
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
  // Checks that voice (or with `whisper` whispers) goes to `where` now, and nothing else anywhere. For no
  // server: nothing while the microphone delivers kQuiet, counted from `since` when the state before sent
  // nothing either (so that a burst on the way counts), else from once what the last state sent has ended.
  void expect_voice(Voice where, bool whisper, const std::string& row, std::optional<Heard> since = {}) {
    if (!since) {
      ASSERT_TRUE(settled(where, whisper)) << row << ": voice goes on where it may not (" << counts(heard()) << ")";
    }
    const Heard before = since.value_or(heard());
    if (where == Voice::None) {
      hear(kQuiet);
    } else {
      EXPECT_TRUE(eventually([&] { return heard().of(where, whisper) >= before.of(where, whisper) + kSome; }, 60s))
          << row << ": no " << (whisper ? "whisper" : "voice") << " to " << name_of(where) << " (" << counts(heard()) << ")";
    }
    const Heard after = heard();
    EXPECT_TRUE(only(before, after, where, whisper)) << row << ": before " << counts(before) << ", then " << counts(after);
  }

  // One row of the table: `change` made with the microphone sounding, then where voice goes, sounding and then
  // silent, while `tab` is in use.
  // The rows after a failed one would start from a state the table did not build: they are not run.
  void row(const std::string& name, Voice tab, const std::function<void()>& change) {
    if (HasFailure()) return;
    SCOPED_TRACE(GetParam() + ": " + name);
    speak(true);
    const bool quiet_before = last_sounding == Voice::None;
    if (quiet_before) {
      ASSERT_TRUE(settled(Voice::None, false)) << name << ": voice before the change";
    }
    const Heard before = heard();
    change();
    if (HasFatalFailure()) return;
    const Voice sounding = to(tab, true);
    expect_voice(sounding, whispers(sounding), name + ", sounding",
                 quiet_before && sounding == Voice::None ? std::optional<Heard>(before) : std::nullopt);
    speak(false);
    expect_voice(to(tab, false), whispers(to(tab, false)), name + ", silent");
    last_sounding = sounding;
    EXPECT_TRUE(screen("mic_" + GetParam() + "_" + std::to_string(++rows), [](const auto&) { return true; }));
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
  // The tab of that title shown, clicked (the tabs lie above where into_view scrolls to) until it is.
  void show_tab(const std::string& title) {
    const auto shown_tab = [&](const nlohmann::json& s) {
      for (const auto& t : entries(s, "tabs"))
        if (t["title"] == title && t["selected"] == true) return !control(s, "talk-mode").is_null();
      return false;
    };
    ASSERT_TRUE(eventually([&] {
      const nlohmann::json tab = control(page(), title);
      if (tab.is_null()) return false;
      click(tab["box"]);
      return !page_shows("the tab " + title, shown_tab, 5s).is_null();
    }, 60s)) << "the tab " << title << " never showed: " << shown(page());
  }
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

  // The first tab's own client shows the microphone muted (or not) as the server confirmed it.
  bool shows_muted(bool muted) {
    return !page_shows(muted ? "the microphone muted" : "the microphone unmuted", [&](const nlohmann::json& s) {
      return control(s, "Mute microphone")["pressed"] == muted;
    }).is_null();
  }

  velmora_test::Temp_Dir fifos;
  std::vector<std::unique_ptr<velmora_test::Pipe_Microphone>> microphones;
  size_t in_use = 0;   // the microphone the connections have open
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
  click(control(page(), "Start")["box"]);
  nlohmann::json state = connect("mic_" + GetParam() + "_0_connected");
  ASSERT_FALSE(state.is_null()) << velmora->err();
  choose("talk-mode", GetParam());

  row("the talk mode chosen", Voice::First, [] {});
  row("a second tab connected and shown", Voice::Second, [&] { connect_second(); });
  row("the first tab shown again", Voice::First, [&] { show_tab(kFirstName); });
  row("the second tab comes back in the background", Voice::First, [&] {
    const size_t inits = server2->events("clientinit").size();
    EXPECT_TRUE(server2->request({{"cmd", "send"}, {"text", kContradiction}}));
    ASSERT_TRUE(eventually([&] { return server2->events("clientinit").size() > inits; }, 90s)) << "no reconnect";
  });
  row("the second tab closed", Voice::First, [&] { close_second(); });

  const auto mic_test = [&](const std::string& button, const std::string& status) {
    click(control(into_view(button), button)["box"]);
    ASSERT_FALSE(page_shows(status, [&](const auto& s) { return lists(s, "statuses", status); }).is_null());
  };
  row("the microphone test records", Voice::None, [&] {
    click(control(page(), "Settings")["box"]);
    mic_test(english_text("sound.testStart"), english_text("sound.test.recording"));
  });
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
  });
  // (Muted, no voice may go out: the rows below say where it goes once unmuted.)
  row("unmuted by the mute key while the connection comes back", Voice::First, [&] {
    drop_first([&] { press("F10"); });
    ASSERT_TRUE(shows_muted(false));
  });
  row("muted by the mute key while the connection comes back", Voice::None, [&] {
    drop_first([&] { press("F10"); });
    ASSERT_TRUE(shows_muted(true));
  });
  row("unmuted by its button while the connection comes back", Voice::First, [&] {
    drop_first([&] { click(control(page(), "Mute microphone")["box"]); });
    ASSERT_TRUE(shows_muted(false));
  });
  row("the connection comes back", Voice::First, [&] { drop_first([] {}); });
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

  // Last, as no hotkey works after it: the hotkey helper ends while the talk key is down.
  row("the talk key held again", Voice::First, [&] {
    tool({"xdotool", "keydown", "F9"});
    key_held = true;
  });
  row("the hotkey helper ended with the talk key down", Voice::First, [&] {
    pid_t helper = 0;
    for (const auto& [pid, name] : velmora->descendants()) {
      if (name == "tapsentry") helper = pid;
    }
    ASSERT_GT(helper, 0) << "no hotkey helper";
    ASSERT_EQ(kill(helper, SIGTERM), 0);
    key_held = false;
  });
  tool({"xdotool", "keyup", "F9"});
}

INSTANTIATE_TEST_SUITE_P(TalkModes, VelmoraUiMicrophone, ::testing::Values("continuous", "voice", "ptt"),
                         [](const auto& info) { return info.param; });

}  // namespace
