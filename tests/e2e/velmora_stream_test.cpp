// A stream watched in the real velmora window: the test voice server's scripted sharer (Bob) shares a picture
// of one colour and a tone; the person finds the stream under Bob in the tree, watches it, sees its picture
// drawn in the stream view and hears its tone on the speakers, and leaves it again. Then two people, each with
// the program on a desktop of their own: amy shares her screen through the picker and Bob watches it, his
// view compared with her screen. Each step keeps its screenshot in the test's output.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "pattern_window.h"
#include "stream_measures.h"
#include "test_tools.h"
#include "ui_window.h"

namespace {

using namespace std::chrono_literals;
using namespace velmora_ui_window;
using velmora_e2e::eventually;
using namespace velmora_stream_measures;

constexpr uint8_t kShared[3] = {200, 40, 40};  // the scripted sharer's picture

// How many pixels lie within `tolerance` of the shared colour in each channel: the picture went through a
// video coder and the page's colour conversion, so it arrives close to its colour, not at it.
size_t near_shared(const velmora_test::Screenshot& shot, int tolerance) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3) {
    bool near = true;
    for (int c = 0; c < 3; ++c) near = near && std::abs(int(shot.rgb[i + c]) - int(kShared[c])) <= tolerance;
    n += near;
  }
  return n;
}

// The share of a picture's pixels in columns [from, to) that are near the shared colour.
double shared_in_columns(const velmora_test::Screenshot& shot, int from, int to) {
  size_t near = 0, all = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = std::max(from, 0); x < std::min(to, shot.width); ++x) {
      const uint8_t* p = &shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3];
      bool is_near = true;
      for (int c = 0; c < 3; ++c) is_near = is_near && std::abs(int(p[c]) - int(kShared[c])) <= 12;
      near += is_near;
      ++all;
    }
  return all ? double(near) / all : 0;
}

class VelmoraUiStreams : public VelmoraUiOnServer {
 protected:
  void SetUp() override {
    if (!velmora_test::python_has_modules({"aiortc", "av", "numpy"})) GTEST_SKIP() << "python3-aiortc is not installed";
    VelmoraUiOnServer::SetUp();
  }
  std::string stream_events() { return velmora_stream_measures::stream_events(*server); }
  // The program's stream connections stay on loopback, where the sharer's publisher is.
  std::vector<std::string> environment() override {
    auto all = VelmoraUiOnServer::environment();
    all.push_back("VELMORA_ICE_ADDRESSES=127.0.0.1");
    // The media framework grows GLib's name table, whose old block stays behind on purpose: only the full
    // unwinder reaches the frame that tells it apart.
    all.push_back("ASAN_OPTIONS=fast_unwind_on_malloc=0");
    return all;
  }
  void configure(nlohmann::json& config) override {
    // A 4:3 picture, shown in the 16:9 view between black bars.
    config["streams"] = {{"streamer", {{"client_id", 8}, {"name", "Pattern"}, {"max_seconds", 300}, {"size", {480, 360}}}}};
  }
};

// The first stream shown under Bob in the tree, or null.
nlohmann::json bobs_stream(const nlohmann::json& state) {
  const nlohmann::json bob = row(state, "client", "Bob");
  return bob.is_object() && !bob.value("streams", nlohmann::json::array()).empty() ? bob["streams"][0] : nlohmann::json();
}

TEST_F(VelmoraUiStreams, BobsStreamIsWatchedWithItsPictureAndSoundAndLeftAgain) {
  ASSERT_FALSE(connect("stream_connected").is_null());
  // The stream under its owner, with its way in; nothing of its colour shows yet.
  nlohmann::json listed = page_shows("Bob's stream", [](const nlohmann::json& s) {
    const auto stream = bobs_stream(s);
    return stream.is_object() && stream["action"].is_object() && stream["action"]["text"] == "Watch";
  });
  ASSERT_FALSE(listed.is_null());
  EXPECT_EQ(bobs_stream(listed)["name"], "Pattern");
  EXPECT_TRUE(screen("stream_listed", [](const auto& s) { return !s.empty() && near_shared(s, 12) < 500; }));

  // Watch: the view opens with its way out, and the tree's button turns to leaving.
  nlohmann::json watching;
  int clicks = 0;
  const bool watched = eventually([&] {
    const auto stream = bobs_stream(page());
    if (!stream.is_object() || !stream["action"].is_object()) return false;
    if (stream["action"]["text"] == "Watch") {
      click(stream["action"]["box"]);
      ++clicks;
    }
    watching = page_shows("the stream's view", [](const nlohmann::json& s) {
      return !control(s, "Leave").is_null() && bobs_stream(s)["action"]["text"] == "Leave";
    }, 5s);
    return !watching.is_null();
  }, 60s);
  count_tries("Watch Bob's stream", clicks);
  ASSERT_TRUE(watched) << shown(page());
  const nlohmann::json bound = page_shows("the view bound to its session", [](const nlohmann::json& s) {
    const auto& views = entries(s, "streamViews");
    return views.size() == 1 && views[0]["session"] != "";
  });
  EXPECT_FALSE(bound.is_null()) << "the view draws no session";
  EXPECT_TRUE(server->wait_for("stream", 30s, [](const nlohmann::json& e) { return e["word"] == "joinstreamrequest"; }))
      << "the join request never reached the server";
  EXPECT_TRUE(server->wait_for("streamer_peer_state", 60s, [](const nlohmann::json& e) { return e["state"] == "connected"; }))
      << "the sharer's publisher never connected to the program; the server's stream events: " << stream_events();
  // The picture fills the view's height (270 at the page's scale) in the sharer's colour, at its own 4:3 shape:
  // 360 wide between black bars, not stretched over the 480 x 270 of the view.
  EXPECT_TRUE(screen("stream_watching", [](const auto& s) { return near_shared(s, 12) > 60000; }))
      << "the view never showed the shared picture: " << entries(page(), "streamViews").dump();
  velmora_test::Screenshot view;
  double left = 0, middle = 0, right = 0;
  const bool boxed = eventually([&] {
    const nlohmann::json views = entries(page(), "streamViews");
    if (views.size() != 1) return false;
    view = cut_out(velmora_test::take_screenshot(desktop->display(), window), views[0]["box"]);
    if (view.width < 64 || view.height < 48) return false;
    const int bar = (view.width - view.height * 4 / 3) / 2;
    left = shared_in_columns(view, 0, bar - 3);
    middle = shared_in_columns(view, bar + 3, view.width - bar - 3);
    right = shared_in_columns(view, view.width - bar + 3, view.width);
    return left < 0.02 && right < 0.02 && middle > 0.9;
  }, 60s);
  EXPECT_TRUE(view.save_png(velmora_test::test_output_dir() / "stream_letterboxed.png"));
  EXPECT_TRUE(boxed) << "the picture did not keep its shape: shared colour in " << left << " of the left bar, " << middle
                     << " of the middle, " << right << " of the right bar (" << view.width << " x " << view.height << ")";
  // The sharer's tone plays on the speakers.
  std::optional<velmora_test::audio::Tone> heard;
  EXPECT_TRUE(eventually([&] {
    heard = tone_played(*pulse);
    return heard && std::abs(heard->frequency - 440.0) < 10.0;
  }, 60s)) << "the speakers played " << (heard ? std::to_string(heard->frequency) + " Hz" : std::string("nothing"));

  // Leaving through the view tells the server, and the picture goes.
  ASSERT_FALSE(click_until("Leave", "the stream left", [](const nlohmann::json& s) {
                 return bobs_stream(s)["action"]["text"] == "Watch";
               }).is_null());
  EXPECT_TRUE(server->wait_for("stream", 30s, [](const nlohmann::json& e) {
    return e["word"] == "joinstreamrequest" && e["params"]["is_remove"] == "1";
  })) << "the server never heard that the person left";
  EXPECT_TRUE(screen("stream_left", [](const auto& s) { return near_shared(s, 12) < 500; }));
}

}  // namespace

// ---- one person shares the screen, another watches it ----

namespace {

using velmora_test::Screenshot;
using namespace velmora_stream_measures;

// One person's program on a desktop of its own, driven with the window tests' steps.
class Person : public VelmoraUi {
 public:
  // `preferences`: the profile's preferences.json before the first start (none when empty); `debug_log`: the log
  // level is seeded to debug, else the profile starts at the program's default level.
  Person(std::string name, const std::vector<std::string>& environment, nlohmann::json preferences = {},
         bool debug_log = true)
      : name(std::move(name)), preferences(std::move(preferences)), debug_log(debug_log) {
    start_velmora(environment);
  }
  ~Person() override {
    if (velmora) quit();
  }
  void TestBody() override {}
  // At the debug level the program logs each step of a stream's way up, which the sharing tests print.
  void before_velmora() override {
    const std::filesystem::path database = settings_database();
    std::filesystem::create_directories(database.parent_path());
    if (!preferences.empty()) std::ofstream(database.parent_path() / "preferences.json") << preferences.dump();
    if (!debug_log) return;
    const auto seeded = velmora_test::run_process(
        {"sqlite3", database.string(),
         "CREATE TABLE VL3Tables (key varchar NOT NULL UNIQUE,timestamp integer unsigned NOT NULL);"
         "CREATE TABLE General (timestamp integer unsigned NOT NULL,key varchar NOT NULL UNIQUE,value varchar);"
         "INSERT INTO VL3Tables VALUES ('General', 0); INSERT INTO General VALUES (0, 'log_level', '1');"
         "PRAGMA user_version = 4;"},
        "", 30s);
    EXPECT_EQ(seeded.exit_code, 0) << seeded.err;
  }
  std::vector<Log_Line> log() const { return log_lines(velmora_e2e::client_logs(desktop->home())); }
  // The program quits as the desktop ends it, as a person's session closes; as at any window test's end, a web
  // process that ended under it fails the test, and the steps tried more than once are said.
  void quit() {
    std::cout << name << ": ";
    print_retried_steps();
    expect_web_processes_kept(*this);
    kill(velmora->pid(), SIGTERM);
    EXPECT_EQ(velmora->wait(30s), 0) << name << "'s program did not end in order: " << velmora->err()
                                     << velmora->stacks();
    velmora.reset();
  }
  const std::string name;
  const nlohmann::json preferences;
  const bool debug_log;
  using VelmoraUi::click;
  using VelmoraUi::click_until;
  using VelmoraUi::count_tries;
  using VelmoraUi::connect_through_dialog;
  using VelmoraUi::desktop;
  using VelmoraUi::failure_shot;
  using VelmoraUi::page;
  using VelmoraUi::page_shows;
  using VelmoraUi::screen;
  using VelmoraUi::shown;
  using VelmoraUi::tool;
  using VelmoraUi::velmora;
  using VelmoraUi::window;
};

// The test voice server with one channel that every client enters, its streams relayed between them; amy
// and Bob, each with the program on a desktop of their own, both connected into it.
class VelmoraUiSharing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmora_test::pulse_tools_available()) GTEST_SKIP() << "pulseaudio or its clients are not installed";
    pulse = std::make_unique<velmora_test::Pulse_Daemon>();
    velmora_test::Voice_Server_Process::Options options;
    options.max_seconds = 300;
    options.config = server_config();
    server = std::make_unique<velmora_test::Voice_Server_Process>(options);
    auto environment = pulse->client_env();
    // The stream's connection between the two programs stays on loopback.
    // The stream's connection between the two programs stays on loopback, unless the test gathers everywhere.
    if (on_loopback()) environment.push_back("VELMORA_ICE_ADDRESSES=127.0.0.1");
    environment.push_back("ASAN_OPTIONS=fast_unwind_on_malloc=0");
    amy = std::make_unique<Person>("amy", environment, preferences(), debug_log());
    bob = std::make_unique<Person>("Bob", environment, preferences(), debug_log());
    ASSERT_TRUE(amy->window && bob->window);
    const std::string second = second_nickname();
    const auto both_there = [second](const nlohmann::json& s) {
      return row_index(s, "client", "amy") >= 0 && row_index(s, "client", second) >= 0;
    };
    ASSERT_FALSE(amy->connect_through_dialog(server->port(), "amy", "share_amy_connected", [](const nlohmann::json& s) {
      return row_index(s, "client", "amy") >= 0;
    }).is_null());
    ASSERT_FALSE(bob->connect_through_dialog(server->port(), second, "share_bob_connected", both_there).is_null());
    ASSERT_FALSE(amy->page_shows("the second person in amy's channel", both_there).is_null());
  }
  // One channel that every client enters, each under an id of its own.
  virtual nlohmann::json server_config() {
    const nlohmann::json lobby = nlohmann::json::array(
        {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1",
         "notifycliententerview cfid=0 ctid=1 reasonid=0 clid={client_id} client_nickname={client_nickname} "
         "client_unique_identifier=client{client_id}=",
         "channellistfinished"});
    return {{"init", {{"level", 50}}},
            {"handshake", {{"mode", 3}, {"root_private_hex", kRootPrivateHex}, {"after_initserver", lobby}}},
            {"streams", {{"shared_channel", {{"channel", 1}}}}}};
  }
  // The nickname the second program (`bob`) connects with.
  virtual std::string second_nickname() { return "Bob"; }
  // Whether the programs' stream connections gather on 127.0.0.1 alone (else on every interface, as by default).
  virtual bool on_loopback() { return true; }
  // The preferences both programs start with.
  virtual nlohmann::json preferences() { return nlohmann::json::object(); }
  // Whether both programs log at the debug level (else at the program's default).
  virtual bool debug_log() { return true; }

  // amy's screen with a pattern window on it, shared through the picker; false when the share never went live.
  bool share_screen() {
    if (!show_pattern({"--size", "800x600", "--at", "1100,200"})) return false;
    if (amy->click_until("share-open", "the share picker", [](const nlohmann::json& s) {
          return !control(s, "share-submit").is_null();
        }).is_null())
      return false;
    // The picker lists the screen with its thumbnail (a picture of the pattern, not a black box).
    nlohmann::json screen_source;
    const bool thumbnail = eventually([&] {
      const nlohmann::json state = amy->page();
      // The picker follows the share button: its first button is the first screen.
      screen_source = nullptr;
      bool after_share_button = false;
      for (const auto& c : entries(state, "controls")) {
        if (after_share_button && screen_source.is_null() && c["tag"] == "button") screen_source = c;
        after_share_button = after_share_button || c["id"] == "share-open";
      }
      if (screen_source.is_null()) return false;
      const Screenshot picture = cut_out(velmora_test::take_screenshot(amy->desktop->display(), amy->window),
                                         screen_source["box"]);
      return colourful(picture) > 200;
    }, 20s);
    EXPECT_TRUE(amy->screen("share_picker", [](const auto&) { return true; }));
    if (!thumbnail) {
      ADD_FAILURE() << "the picker never showed the screen's thumbnail: " << Person::shown(amy->page());
      return false;
    }
    amy->click(screen_source["box"]);
    return !amy->click_until("share-submit", "amy's share live", [](const nlohmann::json& s) {
      return !control(s, "Stop sharing").is_null() &&
             !row(s, "client", "amy").value("streams", nlohmann::json::array()).empty();
    }).is_null();
  }

  // A pattern window on amy's desktop in place of the one before.
  bool show_pattern(const std::vector<std::string>& arguments) {
    pattern.reset();
    pattern_window = velmora_test::open_pattern_window(*amy->desktop, VELMORA_X_PATTERN_WINDOW, arguments, pattern);
    const bool shown = pattern_window != 0;
    EXPECT_TRUE(shown) << "the pattern window did not open";
    return shown;
  }

  // Bob watches amy's stream from the tree, and amy lets him in when her page asks. Bob's view once it draws
  // a session and amy's answer reached the server (null when that never came).
  nlohmann::json watch() {
    int clicks = 0;
    const bool joined = eventually([&] {
      const auto stream = amys_stream(bob->page());
      if (!stream.is_object() || !stream["action"].is_object()) return false;
      if (stream["action"]["text"] == "Watch") {
        bob->click(stream["action"]["box"]);
        ++clicks;
      }
      return !bob->page_shows("Bob's view", [](const nlohmann::json& s) {
        const auto& views = entries(s, "streamViews");
        return views.size() == 1 && views[0]["session"] != "";
      }, 5s).is_null();
    }, 60s);
    bob->count_tries("Watch amy's stream", clicks);
    if (!joined) {
      ADD_FAILURE() << "Bob never watched amy's stream: " << Person::shown(bob->page());
      return nullptr;
    }
    // Until amy answers, Bob's view says whose answer it waits for (not a black box without a word).
    EXPECT_FALSE(bob->page_shows("Bob's view waiting for amy", [](const nlohmann::json& s) {
      const auto& views = entries(s, "streamViews");
      return views.size() == 1 && views[0]["status"] == "Waiting for amy to let you in";
    }).is_null());
    EXPECT_TRUE(bob->screen("share_waiting_to_be_let_in_bob", [](const auto&) { return true; }));
    int lets = 0;
    const bool let_in = eventually([&] {
      const nlohmann::json asked = control(amy->page(), "Let in");
      if (!asked.is_null()) {
        let_in_at = std::chrono::system_clock::now();
        amy->click(asked["box"]);
        ++lets;
      }
      return server->wait_for("stream", 2s, [](const nlohmann::json& e) {
        return e["word"] == "respondjoinstreamrequest" && e["params"]["decision"] == "1";
      }).has_value();
    }, 60s);
    amy->count_tries("Let in Bob", lets);
    if (!let_in) ADD_FAILURE() << "amy never let Bob in: " << Person::shown(amy->page());
    return let_in ? entries(bob->page(), "streamViews")[0] : nullptr;
  }

  static nlohmann::json amys_stream(const nlohmann::json& state) {
    const nlohmann::json amy = row(state, "client", "amy");
    return amy.is_object() && !amy.value("streams", nlohmann::json::array()).empty() ? amy["streams"][0] : nlohmann::json();
  }

  // Waits until Bob's view shows amy's screen (both shrunk to a quarter of the view, PSNR over 25 dB);
  // keeps both pictures as "<name>_amy.png" and "<name>_bob.png". The last PSNR seen.
  double view_matches_screen(const std::string& name, std::chrono::milliseconds limit) {
    double best = 0;
    Screenshot screen, view;
    eventually([&] {
      const nlohmann::json views = entries(bob->page(), "streamViews");
      if (views.size() != 1) return false;
      const nlohmann::json box = views[0]["box"];
      screen = velmora_test::take_screenshot(amy->desktop->display());
      view = cut_out(velmora_test::take_screenshot(bob->desktop->display(), bob->window), box);
      if (screen.empty() || view.width < 8 || view.height < 8) return false;
      best = psnr(shrunk(screen, view.width / 4, view.height / 4), shrunk(view, view.width / 4, view.height / 4));
      return best > 25;
    }, limit);
    EXPECT_TRUE(screen.save_png(velmora_test::test_output_dir() / (name + "_amy.png")));
    EXPECT_TRUE(view.save_png(velmora_test::test_output_dir() / (name + "_bob.png")));
    std::cout << "screenshots: " << name << "_amy.png, " << name << "_bob.png (PSNR " << best << " dB)" << std::endl;
    return best;
  }

  // Waits for the first picture in Bob's view after amy let him in, and prints the stages between, in ms after
  // her click on "Let in": hers and Bob's from the programs' debug lines, the last from Bob's screen.
  void print_stages() {
    const nlohmann::json views = entries(bob->page(), "streamViews");
    if (views.size() != 1) return;
    double drawn = -1;
    // Screenshots only, one after the other: the page's picture is read once, for the view's box.
    for (const auto end = std::chrono::steady_clock::now() + 60s; drawn < 0 && std::chrono::steady_clock::now() < end;) {
      const Screenshot view = cut_out(velmora_test::take_screenshot(bob->desktop->display(), bob->window), views[0]["box"]);
      if (colourful(view) > 100)
        drawn = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now() - let_in_at).count();
      else
        std::this_thread::sleep_for(5ms);
    }
    std::vector<Log_Line> amys, bobs;
    // The logs are written out every few seconds.
    eventually([&] {
      amys = amy->log();
      bobs = bob->log();
      return ms_to_line(bobs, "first frame's buffers go to the view", let_in_at) >= 0 &&
             ms_to_line(amys, ": first frame encoded", let_in_at) >= 0;
    }, 20s);
    const struct {
      const char* name;
      const std::vector<Log_Line>& lines;
      const char* text;
    } stages[] = {
        {"offer", amys, "(sharing): candidate gathering started"},
        {"answer", bobs, "(watching): candidate gathering started"},
        {"ice", amys, "(sharing): ICE connected"},
        {"dtls", amys, "(sharing): connected: ICE and DTLS"},
        {"key_frame", amys, ": first frame encoded"},
        {"received", bobs, ": first frame received"},
        {"decoded", bobs, ": first frame decoded"},
        {"view", bobs, "first frame's buffers go to the view"},
    };
    // The stream messages the server relayed between the two (each waits its time at a slow server).
    size_t relayed = 0;
    for (const auto& e : server->events("stream_sent")) relayed += e.value("text", "").rfind("notifystreamsignaling ", 0) == 0;
    std::cout << "stages, ms after Let in:";
    for (const auto& stage : stages) std::cout << " " << stage.name << " " << ms_to_line(stage.lines, stage.text, let_in_at);
    std::cout << " drawn " << drawn << "; signalling messages relayed " << relayed << std::endl;

  }

  // Both programs quit while the server still runs.
  void TearDown() override {
    for (Person* person : {amy.get(), bob.get()}) {
      if (person && person->velmora) person->quit();
    }
  }

  // Declared first, ended last: a desktop's end stops the strays of this process that no other desktop owns.
  std::unique_ptr<Person> amy, bob;
  std::unique_ptr<velmora_test::Pulse_Daemon> pulse;
  std::unique_ptr<velmora_test::Voice_Server_Process> server;
  std::unique_ptr<velmora_test::Desktop_Session::Program> pattern;   // on amy's desktop, killed by pid
  unsigned long pattern_window = 0;   // its X window
  std::chrono::system_clock::time_point let_in_at;   // amy's last click on "Let in"
};

TEST_F(VelmoraUiSharing, AmysScreenIsSharedWatchedByBobAsSheSeesItLeftAndStopped) {
  ASSERT_TRUE(share_screen());
  ASSERT_FALSE(watch().is_null());
  print_stages();
  // The stream has the name the picker showed for its source (the whole desktop has no title of its own), in
  // both trees.
  const nlohmann::json seen = amys_stream(bob->page());
  ASSERT_TRUE(seen.is_object());
  EXPECT_TRUE(seen["name"] == "All screens" || seen["name"] == "screen") << seen.dump();
  EXPECT_EQ(amys_stream(amy->page())["name"], seen["name"]);
  EXPECT_GT(view_matches_screen("shared_pattern", 60s), 25);

  // Another pattern in another place: Bob's view follows within a few seconds.
  const Screenshot before = velmora_test::take_screenshot(amy->desktop->display());
  ASSERT_TRUE(show_pattern({"--size", "1000x700", "--at", "300,250", "--phase", "128"}));
  EXPECT_GT(view_matches_screen("changed_pattern", 10s), 25);
  const Screenshot after = velmora_test::take_screenshot(amy->desktop->display());
  EXPECT_LT(psnr(shrunk(before, 480, 270), shrunk(after, 480, 270)), 20) << "the pattern hardly changed the screen";

  // Bob leaves, which the server hears; amy stops sharing, and her stream goes from Bob's tree.
  ASSERT_FALSE(bob->click_until("Leave", "Bob's view gone", [](const nlohmann::json& s) {
                  return entries(s, "streamViews").empty();
                }).is_null());
  EXPECT_TRUE(server->wait_for("stream", 30s, [](const nlohmann::json& e) {
    return e["word"] == "joinstreamrequest" && e["params"]["is_remove"] == "1";
  })) << "the server never heard that Bob left";
  ASSERT_FALSE(amy->click_until("Stop sharing", "the share stopped", [](const nlohmann::json& s) {
                  return !control(s, "share-open").is_null();
                }).is_null());
  EXPECT_FALSE(bob->page_shows("amy's stream gone from the tree", [](const nlohmann::json& s) {
                    return row(s, "client", "amy").is_object() && amys_stream(s).is_null();
                  }).is_null());
  EXPECT_TRUE(amy->screen("share_stopped", [](const auto&) { return true; }));
  EXPECT_TRUE(bob->screen("share_stopped_bob", [](const auto&) { return true; }));
}

// amy shares her screen and looks at her settings while the pattern she shares is the window in front: Bob's
// request to watch reaches her as a desktop notification and marks her server tab. Back on the tab, the mark goes
// and her strip lets him in.
TEST_F(VelmoraUiSharing, ARequestToWatchReachesTheSharerOnHerDesktopAndOnHerTab) {
  const std::filesystem::path log = amy->desktop->home() / "notifications.log";
  const auto daemon = start_notification_daemon(*amy->desktop, log);
  ASSERT_TRUE(share_screen());
  amy->click(control(amy->page(), "Settings")["box"]);
  ASSERT_FALSE(amy->page_shows("amy's settings", [](const nlohmann::json& s) {
    return s["title"] == "Settings - Velmora";
  }).is_null());
  amy->tool({"xdotool", "windowactivate", "--sync", std::to_string(pattern_window)});
  const bool behind = !amy->page_shows("amy's window behind the pattern", [](const nlohmann::json& s) {
    return s["inFront"] == false;
  }, 20s).is_null();
  EXPECT_TRUE(behind) << "the page still takes itself for the window in front; " << amy->failure_shot();

  int clicks = 0;
  const std::string asks = english_text("tabs.asksToWatch");
  const bool asked = eventually([&] {
    const auto stream = amys_stream(bob->page());
    if (stream.is_object() && stream["action"].is_object() && stream["action"]["text"] == "Watch") {
      bob->click(stream["action"]["box"]);
      ++clicks;
    }
    return !amy->page_shows("amy's tab marked", [&](const nlohmann::json& s) {
      const auto& tabs = entries(s, "tabs");
      return tabs.size() == 1 && lists(tabs[0], "marks", asks);
    }, 5s).is_null();
  }, 60s);
  bob->count_tries("Watch amy's stream", clicks);
  ASSERT_TRUE(asked) << Person::shown(amy->page());
  EXPECT_TRUE(eventually([&] { return notified_in(log, "Bob asks to watch your stream", "On Velmora test server: "
                                                  "let them in or decline in Velmora."); }, 60s))
      << velmora_test::read_file(log);
  EXPECT_TRUE(amy->screen("watch_ask_1_marked", [](const auto&) { return true; }));

  amy->click(entries(amy->page(), "tabs")[0]["box"]);
  ASSERT_FALSE(amy->page_shows("amy's strip asking, the mark gone", [](const nlohmann::json& s) {
    const auto& tabs = entries(s, "tabs");
    return tabs.size() == 1 && entries(tabs[0], "marks").empty() && !control(s, "Let in").is_null();
  }).is_null());
  EXPECT_EQ(notify_calls(log).size(), 1u) << velmora_test::read_file(log);
  amy->click(control(amy->page(), "Let in")["box"]);
  EXPECT_TRUE(server->wait_for("stream", 30s, [](const nlohmann::json& e) {
    return e["word"] == "respondjoinstreamrequest" && e["params"]["decision"] == "1";
  })) << "amy's answer never reached the server";
  EXPECT_TRUE(amy->screen("watch_ask_2_let_in", [](const auto&) { return true; }));
}

// The same two people as a person's programs run: their stream connections gather on every interface, their
// STUN host's name does not resolve (the machine's name service knows no such name), and the server relays
// each stream message 50 ms after the one before, as a busy one may. The stages show where the time from Let
// in to the picture goes (the figure's target is in the share benchmark).
class VelmoraUiSharingSlowly : public VelmoraUiSharing {
 protected:
  nlohmann::json server_config() override {
    nlohmann::json config = VelmoraUiSharing::server_config();
    config["streams"]["relay_ms"] = kRelayMs;
    return config;
  }
  bool on_loopback() override { return false; }
  // A name under .invalid never resolves.
  nlohmann::json preferences() override { return {{"video.stun_hosts", "stun.example.invalid"}}; }
  static constexpr int kRelayMs = 50;
};

TEST_F(VelmoraUiSharingSlowly, BobSeesAmysShareThroughASlowServerWithAStunNameThatDoesNotResolve) {
  ASSERT_TRUE(share_screen());
  ASSERT_FALSE(watch().is_null());
  print_stages();
  EXPECT_GT(view_matches_screen("slow_relay", 60s), 25);
}

// Bob watches amy's share as it runs over a path of the test voice server's: a clean one, 40 ms each way, and one
// of 80 ms each way that loses 3 % of the stream's RTP packets. Once the first picture is there, amy's screen moves for a while
// (the pattern window scrolls, so every picture sends packets and the losses fall all over it), then it stands
// still on a new picture, which Bob's view shows. The receive delay waits for the retransmission of what the path
// lost: Bob's program never gives up on a packet nor finds a frame it cannot decode, and amy's is never asked
// for a key frame after the first picture.
class VelmoraUiSharingOverAPath : public VelmoraUiSharing {
 protected:
  nlohmann::json server_config() override {
    nlohmann::json config = VelmoraUiSharing::server_config();
    config["streams"]["path"] = {{"one_way_ms", one_way_ms()}, {"loss", loss()}, {"seed", 7}};
    return config;
  }
  virtual double loss() { return 0; }
  virtual int one_way_ms() { return 40; }

  // The path's latest figures ("carried", "lost"; the server logs them each second while they change).
  nlohmann::json path_figures() {
    const auto all = server->events("path");
    return all.empty() ? nlohmann::json::object() : all.back();
  }

  void watch_over_the_path(const std::string& name) {
    ASSERT_TRUE(share_screen());
    ASSERT_FALSE(watch().is_null());
    EXPECT_GT(view_matches_screen(name + "_first", 60s), 25);
    const auto first_picture = std::chrono::system_clock::now();
    const uint64_t carried_before = path_figures().value("carried", uint64_t{0});

    ASSERT_TRUE(show_pattern({"--size", "640x360", "--at", "300,250", "--moving"}));
    std::this_thread::sleep_for(15s);
    ASSERT_TRUE(show_pattern({"--size", "1000x700", "--at", "300,250", "--phase", "128"}));
    EXPECT_GT(view_matches_screen(name + "_after_moving", 20s), 25);

    const nlohmann::json figures = path_figures();
    std::cout << "path: " << figures.dump() << std::endl;
    // The stream went over the path, and lost there what it was to lose.
    EXPECT_GT(figures.value("carried", uint64_t{0}), carried_before + 300) << "the stream did not go over the path";
    if (loss() > 0) {
      EXPECT_GT(figures.value("lost", uint64_t{0}), uint64_t{10}) << figures.dump();
    }
    std::vector<Log_Line> amys, bobs;
    // The logs are written out every few seconds: wait for a line of the moving part in each.
    eventually([&] {
      amys = amy->log();
      bobs = bob->log();
      return !amys.empty() && !bobs.empty() && amys.back().at > first_picture + 16s && bobs.back().at > first_picture + 16s;
    }, 20s);
    // The streams' lines of both logs since the first picture, for a failure's message.
    std::string since;
    for (const auto* lines : {&amys, &bobs})
      for (const auto& line : *lines)
        if (line.at >= first_picture && (line.text.find("Receiving ") != std::string::npos ||
                                         line.text.find("Sending ") != std::string::npos))
          since += "\n  " + line.text;
    // The sanitizer build handles each packet several times slower: while the first round trips are measured a
    // retransmission may come too late there, so its checks start once the stream has run a while.
#if defined(__SANITIZE_ADDRESS__)
    const auto checked_from = first_picture + 3s;
#else
    const auto checked_from = first_picture;
#endif
    for (const char* text : {"a frame did not decode", "no picture comes out", "the decoder refuses the stream"})
      EXPECT_LT(ms_to_line(bobs, text, checked_from), 0) << "Bob's program logged \"" << text << "\":" << since;
    // Whether a retransmission comes within the wait is a matter of time: the sanitizer build handles each packet
    // several times slower, so how long a repair takes there follows the machine's load (seen: three packets
    // given up on a busy machine, none on a quiet one; the clean path's run too gave two up while the whole suite
    // ran beside it). There the give-ups are said; the optimised build's runs of these same tests judge the repair.
#if defined(__SANITIZE_ADDRESS__)
    if (const double at = ms_to_line(bobs, "a packet never came", checked_from); at >= 0)
      std::cout << "sanitizer build: a packet given up " << at << " ms after the first picture" << since << std::endl;
    return;
#endif
    // The receive delay waits for one retransmission. At 3 % loss each way a request or a retransmission is now and
    // then lost itself, and its second round ends past the wait: one packet given up in a run (and the key frame it
    // asks for) is what that path costs, seen in about one run of three; more is a fault. The clean path gives none.
    const auto lines_since = [&](const std::vector<Log_Line>& lines, const std::string& text) {
      return std::count_if(lines.begin(), lines.end(), [&](const Log_Line& line) {
        return line.at >= checked_from && line.text.find(text) != std::string::npos;
      });
    };
    const long allowed = loss() > 0 ? 1 : 0;
    EXPECT_LE(lines_since(bobs, "a packet never came"), allowed)
        << "Bob's program logged \"a packet never came\":" << since;
    EXPECT_LE(lines_since(amys, "the receiver asked for a key frame"), allowed)
        << "Bob's program asked amy's for a key frame after the first picture:" << since;
  }
};

class VelmoraUiSharingOverALossyPath : public VelmoraUiSharingOverAPath {
 protected:
  double loss() override { return 0.03; }
  // A round trip longer than the least delay: the wait for a retransmission has to follow it.
  int one_way_ms() override { return 80; }
};

TEST_F(VelmoraUiSharingOverAPath, BobWatchesAmysShareAsItRunsOverACleanPath) { watch_over_the_path("clean_path"); }

TEST_F(VelmoraUiSharingOverALossyPath, BobWatchesAmysShareAsItRunsOverAPathThatLosesPackets) {
  watch_over_the_path("lossy_path");
}

// The ended view's own button (the window's title bar has a "Close" of its own, by its label).
nlohmann::json view_close(const nlohmann::json& state) {
  for (const auto& c : entries(state, "controls")) {
    if (c["text"] == "Close") return c;
  }
  return nullptr;
}

// scripts/run.sh --second: two installations on the demo server, whose scripted people are there too (one of
// them a Bob, so the second person here is ben). Each sees the other, and ben watches amy's share.
class VelmoraUiDemoTogether : public VelmoraUiSharing {
 protected:
  nlohmann::json server_config() override {
    std::ifstream in(std::filesystem::path(VELMORA_SOURCE_DIR) / "scripts" / "demo_server.json");
    nlohmann::json config = nlohmann::json::parse(in);
    config["demo"].erase("speech");   // Alice's voice is not what this is about
    return config;
  }
  std::string second_nickname() override { return "ben"; }
};

TEST_F(VelmoraUiDemoTogether, TheTwoInstallationsSeeEachOtherAndOneWatchesTheOthersShare) {
  // Each sees the other beside the demo's people (the set-up waited for it), in the Lobby.
  for (Person* person : {amy.get(), bob.get()}) {
    const nlohmann::json state = person->page();
    EXPECT_EQ(channel_of(state, "amy"), "Lobby") << person->name;
    EXPECT_EQ(channel_of(state, "ben"), "Lobby") << person->name;
    EXPECT_GE(row_index(state, "client", "Erin"), 0) << person->name;
  }
  // amy's share shows under her in ben's tree, and he watches it.
  ASSERT_TRUE(share_screen());
  ASSERT_FALSE(bob->page_shows("amy's stream in ben's tree", [](const nlohmann::json& s) {
    return amys_stream(s).is_object();
  }).is_null());
  ASSERT_FALSE(watch().is_null());
  EXPECT_GT(view_matches_screen("demo_together_watched", 60s), 25);
}

TEST_F(VelmoraUiSharing, BobsViewSaysTheStreamEndedWhenAmysProgramQuits) {
  ASSERT_TRUE(share_screen());
  ASSERT_FALSE(watch().is_null());
  EXPECT_GT(view_matches_screen("before_quit", 60s), 25);

  // amy's program ends while Bob watches: his view stays with its reason and a way to close it.
  amy->quit();
  const nlohmann::json ended = bob->page_shows("the view's reason", [](const nlohmann::json& s) {
    const auto& views = entries(s, "streamViews");
    return views.size() == 1 && views[0]["status"] == "The stream ended." && !view_close(s).is_null();
  });
  EXPECT_TRUE(bob->screen("stream_ended_bob", [](const auto&) { return true; }));
  ASSERT_FALSE(ended.is_null());
  const nlohmann::json gone = bob->page_shows("amy gone from the tree", [](const nlohmann::json& s) {
    return row_index(s, "client", "amy") < 0;
  });
  ASSERT_FALSE(gone.is_null());
  // The ended view keeps the names it had while amy was there.
  ASSERT_EQ(entries(gone, "streamViews").size(), 1u);
  EXPECT_EQ(entries(gone, "streamViews")[0]["title"], "amy: All screens") << Person::shown(gone);
  int closes = 0;
  EXPECT_TRUE(eventually([&] {
    const nlohmann::json close = view_close(bob->page());
    if (!close.is_null()) {
      bob->click(close["box"]);
      ++closes;
    }
    return !bob->page_shows("the view closed", [](const nlohmann::json& s) { return entries(s, "streamViews").empty(); },
                            3s).is_null();
  }, 30s)) << Person::shown(bob->page());
  bob->count_tries("Close the ended view", closes);
}

// The two people with their programs at the log level a person's program has.
class VelmoraUiSharingAtTheDefaultLogLevel : public VelmoraUiSharing {
 protected:
  bool debug_log() override { return false; }
};

// The first line of `lines` that holds `text` and, after it, `then` (empty when none does).
std::string line_with(const std::vector<Log_Line>& lines, const std::string& text, const std::string& then = "") {
  for (const auto& line : lines) {
    const auto at = line.text.find(text);
    if (at != std::string::npos && line.text.find(then, at + text.size()) != std::string::npos) return line.text;
  }
  return {};
}

// The video codec a stage line names after "connected, ".
std::string codec_of(const std::string& line) {
  const std::string mark = "connected, ";
  const auto at = line.find(mark);
  return at == std::string::npos ? std::string() : line.substr(at + mark.size());
}

// Bob leaves the server while he watches (his Disconnect): amy's strip lets him go as the server says he left, not
// once her stream's retries give up, and it never names him by his number; her program sends him no reconnect
// offer. Both logs, at the level a person's program has, say what became of the stream: connected with its codec,
// the first picture, and its end.
TEST_F(VelmoraUiSharingAtTheDefaultLogLevel, BobLeavesTheServerWhileHeWatchesAndAmysStripLetsHimGoAtOnce) {
  ASSERT_TRUE(share_screen());
  ASSERT_FALSE(watch().is_null());
  EXPECT_GT(view_matches_screen("before_bob_left", 60s), 25);
  ASSERT_FALSE(amy->page_shows("Bob in amy's strip", [](const nlohmann::json& s) {
    return s.value("shareViewers", "") == "Watching: Bob";
  }).is_null());
  std::string bob_id;
  for (const auto& e : server->events("stream_client")) {
    if (e["nickname"] == "Bob") bob_id = e.value("client", "");
  }
  ASSERT_NE(bob_id, "");
  // amy's signalling messages to Bob so far (each "streamsignaling" names its addressee).
  auto offers_to_bob = [&] {
    size_t n = 0;
    for (const auto& e : server->events("stream")) {
      n += e["word"] == "streamsignaling" && e["params"].value("clid", "") == bob_id;
    }
    return n;
  };
  const size_t before = offers_to_bob();

  const bool left = eventually([&] {
    const nlohmann::json disconnect = control(bob->page(), "Disconnect");
    if (!disconnect.is_null()) bob->click(disconnect["box"]);
    return server->wait_for("stream", 3s, [&](const nlohmann::json& e) {
      return e["word"] == "clientdisconnect" && e["client"] == bob_id;
    }).has_value();
  }, 60s);
  ASSERT_TRUE(left) << "the server never heard Bob leave: " << Person::shown(bob->page());
  // Each text the strip shows from now on, until it says nobody watches; well before the stream's first retry
  // would have given up on him.
  std::set<std::string> shown;
  const bool let_go = eventually([&] {
    const std::string viewers = amy->page().value("shareViewers", "");
    shown.insert(viewers);
    return viewers == "Nobody is watching";
  }, 30s);
  EXPECT_TRUE(amy->screen("bob_left_amy", [](const auto&) { return true; }));
  EXPECT_TRUE(let_go) << "amy's strip still lists Bob after he left the server";
  for (const auto& text : shown) EXPECT_EQ(text.find('#'), std::string::npos) << "the strip said: " << text;
  EXPECT_EQ(offers_to_bob(), before) << "amy's program went on offering its stream to Bob after he left";

  // The logs are written out every few seconds.
  std::vector<Log_Line> amys, bobs;
  const auto ended = [](const std::vector<Log_Line>& lines, const std::string& who) {
    return !line_with(lines, who, ": ended, ").empty();
  };
  EXPECT_TRUE(eventually([&] {
    amys = amy->log();
    bobs = bob->log();
    return ended(amys, " shared with Bob") && ended(bobs, " watched from amy");
  }, 30s)) << "amy's: " << line_with(amys, " shared with Bob") << "\nBob's: " << line_with(bobs, " watched from amy");
  const std::string amys_codec = codec_of(line_with(amys, " shared with Bob: connected, "));
  EXPECT_NE(amys_codec, "") << "amy's log never said her stream to Bob was up";
  EXPECT_EQ(codec_of(line_with(bobs, " watched from amy: connected, ")), amys_codec);
  EXPECT_NE(line_with(bobs, " watched from amy: first picture, " + amys_codec + " "), "");
  EXPECT_NE(line_with(amys, " shared with Bob: ended, the viewer left"), "");
  for (const auto& line : amys) {
    if (line.text.find(" shared with ") != std::string::npos) std::cout << "amy: " << line.text << std::endl;
  }
  for (const auto& line : bobs) {
    if (line.text.find(" watched from ") != std::string::npos) std::cout << "Bob: " << line.text << std::endl;
  }
}

}  // namespace
