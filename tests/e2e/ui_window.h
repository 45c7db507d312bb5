// The velmora window's tests share this: the program on a desktop of its own (Xvfb, openbox, a session bus),
// driven as a person drives it (keys typed into the focused window, clicks with xdotool), the page's state read
// from the window's title, its pixels and the JSON picture of its DOM that the test build's state hook writes;
// the test voice server with a small tree and a private sound server; the picture's lists and rows.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "desktop_steps.h"
#include "pulse_daemon.h"
#include "test_tools.h"
#include "transfer_files.h"
#include "velmora_installation.h"
#include "voice_server_process.h"
#include "x_screenshot.h"

namespace velmora_ui_window {

using namespace std::chrono_literals;
using velmora_test::Desktop_Session;

inline constexpr uint32_t kBrand = 0x2f6fdf;    // the start page's background
inline constexpr uint32_t kDanger = 0xc0392b;   // an error shown in the page
// The test voice server's chain root: its scalar, and the public key the program is told to trust.
inline constexpr char kRootPrivateHex[] = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";
inline constexpr char kRootPublicHex[] = "f94cb7d931f2f1ee7db18eee6b7de3bd882c1383cfbc01a0d563e872ab10838d";

using velmora_e2e::eventually;

// The desktop's own file chooser (not the portal's), which keeps a block of GLib's until the program ends:
// the full unwinder lets the suppressions see the frames below GLib, which has no frame pointers.
inline const std::vector<std::string> kOwnFileChooser = {"GTK_USE_PORTAL=0", "ASAN_OPTIONS=fast_unwind_on_malloc=0"};

// The web processes that WebKit started for the program (their name, as /proc cuts it to 15 bytes).
inline std::vector<pid_t> web_processes(const Desktop_Session::Program& program) {
  std::vector<pid_t> pids;
  for (const auto& [pid, name] : program.descendants()) {
    if (name == "WebKitWebProces") pids.push_back(pid);
  }
  return pids;
}

inline const nlohmann::json& entries(const nlohmann::json& state, const char* list);
inline nlohmann::json control(const nlohmann::json& state, const std::string& key);
inline nlohmann::json identity(const nlohmann::json& state, const std::string& name);
inline bool lists(const nlohmann::json& state, const char* list, const std::string& text);

// The installation driven (its desktop, program, state file and window) is the fixture's own; a test with a
// second one swaps it in and out (swap_with).
class VelmoraUi : public ::testing::Test, protected velmora_test::Velmora_Installation {
 protected:
  void SetUp() override { start_velmora({}); }
  // The program on a desktop of its own, `environment` added to what it runs with; waits for its window.
  void start_velmora(std::vector<std::string> environment) {
    desktop = velmora_e2e::desktop_with_bus();
    state_file = desktop->home() / "ui-state.json";
    keyring = desktop->start_refusing_keyring();
    ASSERT_TRUE(keyring) << "the refusing secret service did not start";
    before_velmora();
    // A segment of its own for each program this test process starts: a second program with the same one
    // would hand itself over to the first and end.
    static std::atomic<int> programs{0};
    environment.insert(environment.end(),
                       {"VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-ui-e2e-" + std::to_string(getpid()) + "-" +
                            std::to_string(programs++),
                        "LSAN_OPTIONS=suppressions=" VELMORA_LSAN_SUPPRESSIONS ":print_suppressions=0",
                        "VELMORA_UI_STATE_FILE=" + state_file.string()});
    std::vector<std::string> argv{program, std::string("--trust-root-key=") + kRootPublicHex};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    started_with = {argv, environment};
    velmora = desktop->start(argv, environment);
    ASSERT_TRUE(eventually([&] { return (window = velmora_e2e::velmora_window(*desktop)) != 0; }, 120s)) << velmora->err();
  }
  // The program quit as the desktop ends it and started again with the same arguments on the same desktop
  // (the same home and XDG folders); the page's picture of the first run is gone. `between` runs while no
  // program runs.
  void restart_velmora(const std::function<void()>& between = {}) {
    kill(velmora->pid(), SIGTERM);
    ASSERT_EQ(velmora->wait(30s), 0) << velmora->err();
    std::filesystem::remove(state_file);
    ASSERT_TRUE(eventually([&] { return velmora_e2e::velmora_window(*desktop) == 0; }, 30s)) << "the first window stays";
    if (between) between();
    velmora = desktop->start(started_with.first, started_with.second);
    ASSERT_TRUE(eventually([&] { return (window = velmora_e2e::velmora_window(*desktop)) != 0; }, 120s)) << velmora->err();
  }
  // The program killed (SIGKILL: no shutdown of its own), then started again as restart_velmora() does.
  void kill_and_start_velmora() {
    kill(velmora->pid(), SIGKILL);
    velmora->wait(30s);
    std::filesystem::remove(state_file);
    ASSERT_TRUE(eventually([&] { return velmora_e2e::velmora_window(*desktop) == 0; }, 30s)) << "the killed window stays";
    velmora = desktop->start(started_with.first, started_with.second);
    ASSERT_TRUE(eventually([&] { return (window = velmora_e2e::velmora_window(*desktop)) != 0; }, 120s)) << velmora->err();
  }
  // The program's settings database on the desktop's home.
  std::filesystem::path settings_database() const { return desktop->home() / ".config" / "Velmora" / "Default" / "settings.db"; }
  // The sqlite3 CLI finds the settings database whole.
  void expect_settings_database_whole() {
    // The running program may hold the database's write lock for a moment; without a busy timeout the CLI
    // gives up at once (a dump then even prints no tables and exits 0).
    const auto check = velmora_test::run_process(
        {"sqlite3", "-cmd", ".timeout 10000", settings_database().string(), "PRAGMA integrity_check;"}, "", 30s);
    ASSERT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, "ok\n");
  }
  // What a test starts on the desktop before the program.
  virtual void before_velmora() {}
  void TearDown() override {
    print_retried_steps();
    quit(*this);
  }
  // The last lines the driven program logged, for a failure's cause (the home goes with the test).
  void print_log_tail() {
    const std::filesystem::path logs = velmora_e2e::client_logs(desktop->home());
    std::error_code error;
    if (!std::filesystem::is_directory(logs, error)) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs, error)) {
      if (!entry.is_regular_file()) continue;
      const std::string text = velmora_test::read_file(entry.path());
      size_t from = text.size(), lines = 0;
      while (from > 0 && lines < 80)
        if (text[--from] == '\n') ++lines;
      std::cout << "--- the end of " << entry.path().filename().string() << ":\n" << text.substr(from) << std::endl;
    }
  }
  // The installation's program quit as the desktop ends it (nothing when none runs); first the test fails when a web
  // process of the program ended under it (expect_web_processes_kept).
  static void quit(velmora_test::Velmora_Installation& installation) {
    if (!installation.velmora) return;
    expect_web_processes_kept(installation);
    // A program that ended on its own before the test was done with it (a crash) is told apart from one that
    // does not end when asked, whose threads then show where it waits.
    const bool ran = installation.velmora->running();
    if (ran) kill(installation.velmora->pid(), SIGTERM);
    const auto status = installation.velmora->wait(30s);
    const int by_signal = installation.velmora->end_signal();
    EXPECT_EQ(status, 0) << (ran ? "" : "it had ended before it was asked to quit; ")
                         << (by_signal != 0 ? "ended by signal " + std::to_string(by_signal) + "; " : "")
                         << installation.velmora->err() << installation.velmora->stacks();
  }
  // Fails the test when the installation's program logged the end of more web processes than the test ended on
  // purpose (Velmora_Installation::web_process_ends_on_purpose), with the page's last picture and where the
  // desktop's picture is kept (velmora_e2e::unplanned_web_process_ends).
  static void expect_web_processes_kept(const velmora_test::Velmora_Installation& installation) {
    if (!installation.desktop) return;
    const std::string ended =
        velmora_e2e::unplanned_web_process_ends(*installation.desktop, installation.web_process_ends_on_purpose);
    if (ended.empty()) return;
    const nlohmann::json last = picture_in(installation.state_file);
    ADD_FAILURE() << ended << "\nthe page's last picture: " << headline(last) << "; " << shown(last) << "; "
                  << desktop_shot(*installation.desktop, "web_process_ended");
  }
  // The installation driven from now on is `other`, which keeps the one driven so far.
  void swap_with(velmora_test::Velmora_Installation& other) {
    velmora_test::Velmora_Installation& driven = *this;
    std::swap(driven, other);
  }

  std::string tool(const std::vector<std::string>& argv) { return velmora_e2e::x_tool(*desktop, argv); }
  // The window's title as the page last set it.
  std::string title() {
    std::string text = tool({"xprop", "-id", std::to_string(window), "_NET_WM_NAME"});
    auto from = text.find('"');
    auto to = text.rfind('"');
    return from == std::string::npos || to <= from ? std::string() : text.substr(from + 1, to - from - 1);
  }
  bool title_becomes(const std::string& wanted) {
    bool ok = eventually([&] { return title() == wanted; }, 60s);
    if (!ok) ADD_FAILURE() << "title \"" << title() << "\", wanted \"" << wanted << "\"";
    return ok;
  }
  // Keys into the window, which gets the focus first (xdotool names: "Return", "Tab", "Escape").
  void keys(const std::vector<std::string>& names) {
    tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    std::vector<std::string> argv{"xdotool", "key", "--clearmodifiers", "--delay", "60"};
    argv.insert(argv.end(), names.begin(), names.end());
    tool(argv);
  }
  void type(const std::string& text) {
    tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    tool({"xdotool", "type", "--clearmodifiers", "--delay", "40", text});
  }
  // Types `text` into the page's field `id` (focused, its old text selected away) until the field shows
  // exactly that text (a secret field, whose text the page never shows, that many characters): on a loaded
  // machine a key can be lost on its way to the page. The field is clicked only when the focus is elsewhere,
  // and the keys go only once the page shows the focus in it: a click where the last picture showed the field
  // lands on whatever a sync has just moved there (once a tool button above a new form, whose file chooser
  // then took the keys).
  void type_into(const std::string& id, const std::string& text) {
    const auto focused = [&](const nlohmann::json& s) {
      return s.is_object() && s["focus"].is_object() && s["focus"]["id"] == id;
    };
    // A try is a click for the focus (where it is elsewhere) and the keys typed; it is tried again when the focus
    // did not come or the text did not arrive.
    int attempt = 0;
    for (; attempt < 6; ++attempt) {
      const nlohmann::json field = into_view(id);
      if (field.is_null()) return;
      if (!focused(field)) {
        click(control(field, id)["box"]);
        if (page_shows("the focus in " + id, focused, 5s).is_null()) continue;
      }
      keys({"ctrl+a", "BackSpace"});
      type(text);
      const auto arrived = [&](const nlohmann::json& s) {
        const nlohmann::json c = control(s, id);
        return c["value"] == text || (c["value"] == "" && c["length"] == text.size());
      };
      if (!page_shows(text, arrived, 10s).is_null()) {
        count_tries("type_into " + id, attempt + 1);
        return;
      }
    }
    count_tries("type_into " + id, attempt);
    const nlohmann::json last = page();
    ADD_FAILURE() << "the field " << id << " never showed " << text << " (the page's picture written "
                  << picture_age() << " ago); " << headline(last) << "; it shows: " << shown(last) << "; "
                  << failure_shot();
  }
  // Waits until the screen fits `seen`, then keeps it as "<name>.png" in the test's output.
  bool screen(const std::string& name, const std::function<bool(const velmora_test::Screenshot&)>& seen) {
    velmora_test::Screenshot shot;
    bool ok = eventually([&] {
      shot = velmora_test::take_screenshot(desktop->display());
      return seen(shot);
    }, 60s);
    auto path = velmora_test::test_output_dir() / (name + ".png");
    EXPECT_TRUE(shot.save_png(path));
    std::cout << "screenshot: " << path.string() << std::endl;
    return ok;
  }

  // The start page with its title, painted: the page sets its title before the window's first paint, and
  // keys sent before that find no focused button. It fills most of the 1280 x 768 window below the title bar
  // and the tabs.
  bool start_page_shown(const std::string& name) {
    return title_becomes("Velmora") && screen(name, [](const auto& s) { return s.count(kBrand) > 500000; });
  }

  // From the start page through the connect dialog to the voice server on loopback at `port` as `nickname`;
  // answers the page's picture once it fits `connected` within `limit` (null when it never did).
  nlohmann::json connect_through_dialog(uint16_t port, const std::string& nickname, const std::string& shot,
                                        const std::function<bool(const nlohmann::json&)>& connected,
                                        std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    if (!start_page_shown(shot)) return nullptr;
    keys({"Return"});
    if (!title_becomes("Connect - Velmora")) return nullptr;
    type_into("connect-address", "127.0.0.1:" + std::to_string(port));
    type_into("connect-nickname", nickname);
    keys({"Return"});
    return page_shows("the server's tree", connected, limit);
  }

  // The page's last picture of its DOM (null before the first, or when the file cannot be read).
  nlohmann::json page() const { return picture_in(state_file); }
  // The picture the state hook last wrote to `state_file`, as page() reads it.
  static nlohmann::json picture_in(const std::filesystem::path& state_file) {
    std::ifstream in(state_file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
  }
  // Waits until the page's picture fits `seen`; answers that picture (null when it never did).
  // A shorter `limit` than the usual minute is for a step that is tried again: its miss is no failure.
  nlohmann::json page_shows(const std::string& what, const std::function<bool(const nlohmann::json&)>& seen,
                            std::chrono::milliseconds limit = 60s) {
    nlohmann::json last;
    if (eventually([&] { last = page(); return !last.is_discarded() && seen(last); }, limit)) return last;
    if (limit >= 60s) {
      ADD_FAILURE() << "the page never showed " << what << " (its picture written " << picture_age()
                    << " ago); " << headline(last) << "; it shows: " << shown(last) << "; " << failure_shot();
    }
    return nullptr;
  }
  // Loads the page again (the test build's key for it) and waits until the new page's picture fits `seen`. The
  // page before the reload may write a picture after the key, so only a picture of another load counts.
  nlohmann::json reload_page(const std::string& what, const std::function<bool(const nlohmann::json&)>& seen,
                             std::chrono::milliseconds limit = 90s) {
    const nlohmann::json before = page();
    const std::string load = before.is_object() ? before.value("pageLoad", std::string()) : std::string();
    keys({"ctrl+shift+F5"});
    return page_shows(what, [&](const nlohmann::json& s) { return s.value("pageLoad", std::string()) != load && seen(s); },
                      limit);
  }
  // The desktop as it was when a wait failed (what covered the window, where the pointer was), kept as
  // "failed_<pid>_<n>.png" in the test's output; answers where.
  std::string failure_shot() { return desktop_shot(*desktop, "failed"); }
  // The desktop now, kept as "<name>_<pid>_<n>.png" in the test's output; answers where.
  static std::string desktop_shot(const Desktop_Session& on, const std::string& name) {
    static std::atomic<int> shots{0};
    const auto shot = velmora_test::take_screenshot(on.display());
    const auto path = velmora_test::test_output_dir() /
                      (name + "_" + std::to_string(getpid()) + "_" + std::to_string(++shots) + ".png");
    return shot.save_png(path) ? "the desktop then: " + path.string() : std::string("no screenshot");
  }
  // The window manager's close (Alt+F4, which openbox binds to its close); a press that came before openbox made
  // the window active is lost, and pressed again (the presses are counted). Answers the picture once `asked`
  // shows.
  nlohmann::json window_manager_close(const std::string& what, const std::function<bool(const nlohmann::json&)>& asked) {
    int presses = 0;
    for (; presses < 5; ++presses) {
      tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
      tool({"xdotool", "key", "alt+F4"});
      const nlohmann::json state = page_shows(what, asked, 15s);
      if (!state.is_null()) {
        count_tries("window_manager_close " + what, presses + 1, "Alt+F4 came before the window was active");
        return state;
      }
    }
    count_tries("window_manager_close " + what, presses, "Alt+F4 came before the window was active");
    return page_shows(what, asked);
  }
  // The close a taskbar or a pager asks for: the desktop's "_NET_CLOSE_WINDOW" message to the root window,
  // which the window manager turns into the window's own close; sent again (counted) until `asked` shows.
  nlohmann::json taskbar_close(const std::string& what, const std::function<bool(const nlohmann::json&)>& asked) {
    int sent = 0;
    for (; sent < 5; ++sent) {
      velmora_e2e::ask_window_manager_to_close(*desktop, window);
      const nlohmann::json state = page_shows(what, asked, 15s);
      if (!state.is_null()) {
        count_tries("taskbar_close " + what, sent + 1);
        return state;
      }
    }
    count_tries("taskbar_close " + what, sent);
    return page_shows(what, asked);
  }
  // A step that acts on the page until it changes counts its tries (velmora_e2e::Counted_Steps).
  void count_tries(const std::string& step, int tries, const std::string& why = "") { steps.count(step, tries, why); }
  void print_retried_steps() const { steps.print(); }
  velmora_e2e::Counted_Steps steps;
  // When the page last wrote its picture (the clock's start when it never did).
  std::filesystem::file_time_type picture_written() const {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(state_file, error);
    return error ? std::filesystem::file_time_type::min() : written;
  }
  // How long ago the page last wrote its picture: a page that stopped writing differs from one that shows
  // something else.
  std::string picture_age() const {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(state_file, error);
    if (error) return "never";
    const auto age = std::filesystem::file_time_type::clock::now() - written;
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(age).count()) + " ms";
  }
  // The title, statuses and alerts of a picture: what a cut failure message still shows first.
  static std::string headline(const nlohmann::json& state) {
    if (!state.is_object()) return "no picture";
    const auto text = [&](const char* key) {
      return state.contains(key) ? state[key].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "-";
    };
    return "title " + text("title") + ", statuses " + text("statuses") + ", alerts " + text("alerts");
  }
  // The page's picture as text, its long list of controls last so that a cut keeps the lists and notes.
  static std::string shown(const nlohmann::json& state) {
    const auto text = [](const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    if (!state.is_object() || !state.contains("controls")) return text(state).substr(0, 6000);
    nlohmann::json rest = state;
    rest.erase("controls");
    return (text(rest) + " controls: " + text(state["controls"])).substr(0, 6000);
  }
  // Clicks the middle of a box of the page's picture ([x, y, width, height] in the window).
  void click(const nlohmann::json& box) { mouse_on(box, {"click", "1"}); }
  // A click held down for `seconds`, as a person's is: the program's input helper samples the buttons, and a
  // click quicker than its report under load would reach the program after what the click started.
  void click_held(const nlohmann::json& box, const std::string& seconds = "0.3") {
    mouse_on(box, {"mousedown", "1", "sleep", seconds, "mouseup", "1"});
  }
  // Moves the pointer to the middle of the box in the activated window, then does `then` there.
  void mouse_on(const nlohmann::json& box, const std::vector<std::string>& then) {
    tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    std::vector<std::string> argv{"xdotool", "mousemove", "--window", std::to_string(window),
                                  std::to_string(box[0].get<int>() + box[2].get<int>() / 2),
                                  std::to_string(box[1].get<int>() + box[3].get<int>() / 2)};
    argv.insert(argv.end(), then.begin(), then.end());
    tool(argv);
  }

  // The page's picture once the control `key` has kept its box for a second (`from` when it never did in 10 s,
  // or when it vanished).
  nlohmann::json at_rest(const std::string& key, nlohmann::json from) {
    auto since = std::chrono::steady_clock::now();
    eventually([&] {
      const nlohmann::json later = page();
      if (!later.is_object() || control(later, key).is_null()) return false;
      if (control(later, key)["box"] != control(from, key)["box"]) since = std::chrono::steady_clock::now();
      from = later;
      return std::chrono::steady_clock::now() - since >= std::chrono::seconds(1);
    }, 10s);
    return from;
  }
  // The page's picture once the control `key` (id, text or label) lies wholly inside the 768-pixel-high view:
  // a control below (or above) it is scrolled to with the mouse wheel over it, as a person does. Null when the
  // page never showed the control; the last picture when it could not be brought into view.
  nlohmann::json into_view(const std::string& key) {
    static constexpr int kViewHeight = 768;
    static constexpr int kTop = 70;  // the title bar and the tabs stay where they are
    nlohmann::json now;
    for (int step = 0; step < 40; ++step) {
      now = page_shows(key, [&](const nlohmann::json& s) { return !control(s, key).is_null(); });
      if (now.is_null()) return now;
      // A wheel's scroll is animated, and a loaded page runs it (and wheel turns still queued) late: a picture
      // taken while the panel moves shows the control where it passes, and a click there lands beside it.
      if (step > 0) now = at_rest(key, now);
      const nlohmann::json box = control(now, key)["box"];
      const int top = box[1].get<int>(), bottom = top + box[3].get<int>();
      if (bottom <= kViewHeight - 4 && top >= kTop) return now;
      // The wheel over the control's column, at a height inside the view, scrolls the panel it is in.
      const nlohmann::json inside = {box[0], std::clamp(top, kTop + 10, kViewHeight - 40), box[2], 1};
      mouse_on(inside, {"click", "--repeat", "2", bottom > kViewHeight - 4 ? "5" : "4"});
      eventually([&] { const auto later = page(); return later.is_object() && control(later, key)["box"] != box; }, 2s);
    }
    ADD_FAILURE() << "could not scroll " << key << " into view: " << shown(now);
    return now;
  }

  // Clicks what `find` answers in the page's picture (a box: a server's tab, a stream's button, a control left
  // unscrolled), where the picture shows it now, until the page fits `seen` (each click waited on for 5 s, 60 s in
  // all); counted as the step `step`, with whether the target had moved before each click again. Answers the
  // picture that fits (null, and a failure, when none did).
  nlohmann::json click_found_until(const std::string& step, const std::function<nlohmann::json(const nlohmann::json&)>& find,
                                   const std::string& what, const std::function<bool(const nlohmann::json&)>& seen) {
    nlohmann::json fits, last_box;
    int clicks = 0, moved = 0;
    const bool ok = eventually([&] {
      const nlohmann::json now = page();
      const nlohmann::json box = now.is_object() ? find(now) : nlohmann::json();
      if (box.is_array()) {
        moved += clicks > 0 && box != last_box;
        click(box);
        ++clicks;
        last_box = box;
      }
      fits = page_shows(what, seen, 5s);
      return !fits.is_null();
    }, 60s);
    count_tries(step, clicks, "the target had moved before " + std::to_string(moved) + " of the clicks again");
    if (!ok) {
      ADD_FAILURE() << step << " never brought " << what << " (" << clicks << " clicks); " << headline(page()) << "; "
                    << failure_shot() << "; it shows: " << shown(page());
    }
    return ok ? fits : nullptr;
  }

  // Clicks the control `key` where the page shows it now until the page fits `seen` (a click while the page
  // still moves may land beside it); answers the picture that fits (null when none did within 90 s).
  // A toggle (a button with a pressed state) is clicked again only while it still shows the state it had before
  // the first click, and not within 20 s of the last: a click whose effect a loaded page shows late, followed by
  // another, would take back what the first did just after the picture showed it done.
  nlohmann::json click_until(const std::string& key, const std::string& what,
                             const std::function<bool(const nlohmann::json&)>& seen) {
    nlohmann::json fits;
    std::optional<std::chrono::steady_clock::time_point> toggled;
    bool pressed_before = false;
    bool clicked = false;
    int clicks = 0;
    nlohmann::json last_target;  // the control as the page showed it at the last click
    // Before each click again: whether the control had moved since the last (that click may have landed beside
    // it: sent too early) or the page had written no picture since (still busy with it, or it never came).
    int moved = 0, unwritten = 0;
    std::filesystem::file_time_type clicked_at;
    const auto press = [&](const nlohmann::json& target) {
      if (clicks > 0) {
        moved += target["box"] != last_target["box"];
        unwritten += picture_written() <= clicked_at;
      }
      clicked_at = std::filesystem::file_time_type::clock::now();
      click(target["box"]);
      ++clicks;
      last_target = target;
    };
    const bool ok = eventually([&] {
      const nlohmann::json now = control(page(), key).is_null() ? page() : into_view(key);
      nlohmann::json target;
      for (const auto& c : now.is_object() && now.contains("controls") ? now["controls"] : nlohmann::json::array()) {
        if (c["id"] == key || c["text"] == key || c["label"] == key) target = c;
      }
      // Gone after a click, the control may have done its work: a slow page shows the effect of the last click
      // after that click's wait, without the control (a removal's button goes with what it removes).
      if (target.is_null()) {
        fits = clicked && now.is_object() && seen(now) ? now : nlohmann::json();
        return !fits.is_null();
      }
      const bool toggle = target.contains("pressed") && target["pressed"].is_boolean();
      // A toggle whose page shows the sought state already is left as it is: a click would take that back.
      if (toggle && !toggled && now.is_object() && seen(now)) {
        fits = now;
        return true;
      }
      clicked = true;
      if (!toggle) {
        press(target);
      } else if (!toggled || (target["pressed"] == pressed_before && std::chrono::steady_clock::now() - *toggled > 20s)) {
        if (!toggled) pressed_before = target["pressed"].get<bool>();
        press(target);
        toggled = std::chrono::steady_clock::now();
      }
      fits = page_shows(what, seen, 5s);
      return !fits.is_null();
    }, 90s);
    count_tries("click_until " + key, clicks,
                "the control had moved before " + std::to_string(moved) + " of the clicks again, the page had " +
                    "written no picture since the click before " + std::to_string(unwritten));
    if (!ok) {
      // What was clicked comes first: the page's long list of controls is cut before it in the picture's text.
      const nlohmann::json last = page();
      ADD_FAILURE() << "clicking " << key << " never brought " << what << " (" << clicks << " clicks, the last on "
                    << (last_target.is_null() ? std::string("nothing: the page never showed the control")
                                              : shown(last_target))
                    << "; the picture written " << picture_age() << " ago); " << headline(last) << "; "
                    << failure_shot() << "; it shows: " << shown(last);
    }
    return ok ? fits : nullptr;
  }

  // A new identity made with the settings' form; the page's picture once it lists it (null when never).
  nlohmann::json create_identity(const std::string& name, const std::string& nickname) {
    // Clicked until the form opens: another installation's items arriving can move the button under the click.
    if (click_until("identity-new", "the new identity's form", [](const auto& s) {
          return s["focus"].is_object() && s["focus"]["id"] == "identity-form-name";
        }).is_null())
      return nullptr;
    // Typed until each field shows it: under load the keys were once lost before the window had them (the form
    // open, its name field focused and empty for the minute). Return is pressed again only while the form is
    // still open, so a slow answer is never sent twice.
    type_into("identity-form-name", name);
    type_into("identity-form-nickname", nickname);
    const auto created = [&](const nlohmann::json& s) {
      return identity(s, name)["nickname"] == nickname && lists(s, "statuses", "Identity \"" + name + "\" created.");
    };
    int presses = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      keys({"Return"});
      ++presses;
      const nlohmann::json closed = page_shows("identity " + name + " or the form closed", [&](const auto& s) {
        return created(s) || control(s, "identity-form-save").is_null();
      }, 10s);
      if (!closed.is_null()) break;
    }
    count_tries("create_identity " + name + " Return", presses);
    return page_shows("identity " + name, created);
  }

  // The bookmarks page once it fits `seen`. The tab row lies above the scrolled view: the tab is clicked where it is,
  // again while the page stays on another tab (a click on a loaded machine was once lost on its way).
  nlohmann::json bookmarks_shown(const std::string& what, const std::function<bool(const nlohmann::json&)>& seen) {
    const auto opened = [](const nlohmann::json& s) { return s.is_object() && s["title"] == "Bookmarks - Velmora"; };
    bool first = true;
    int clicks = 0;
    eventually([&] {
      const nlohmann::json now = page();
      if (!first && opened(now)) return true;
      first = false;
      const nlohmann::json tab = now.is_object() ? control(now, "Bookmarks") : nlohmann::json();
      if (!tab.is_null()) {
        click(tab["box"]);
        ++clicks;
      }
      return !page_shows("the bookmarks tab", opened, 5s).is_null();
    }, 60s);
    count_tries("bookmarks_shown tab", clicks);
    return page_shows(what, [&](const nlohmann::json& s) { return opened(s) && seen(s); });
  }
  // A folder made with the bookmarks page's form; false when the page never listed it.
  bool add_bookmark_folder(const std::string& name) {
    if (click_until("bookmarks-new-folder", "the folder form", [](const auto& s) {
          return !control(s, "bookmark-folder-name").is_null();
        }).is_null())
      return false;
    type_into("bookmark-folder-name", name);
    keys({"Return"});
    return !page_shows("the folder " + name, [&](const auto& s) {
      return !control(s, "Add a bookmark to " + name).is_null() && lists(s, "statuses", "The folder " + name + " was added.");
    }).is_null();
  }
  // A bookmark made in `folder` with the page's form; false when the page never listed it.
  bool add_bookmark(const std::string& folder, const std::string& address, const std::string& name,
                    const std::string& nickname, const std::string& channel, const std::string& password = "",
                    const std::string& channel_password = "") {
    if (click_until("Add a bookmark to " + folder, "the bookmark form", [](const auto& s) {
          return !control(s, "bookmark-address").is_null();
        }).is_null())
      return false;
    type_into("bookmark-address", address);
    type_into("bookmark-name", name);
    type_into("bookmark-nickname", nickname);
    if (!password.empty()) type_into("bookmark-password", password);
    type_into("bookmark-channel", channel);
    if (!channel_password.empty()) type_into("bookmark-channel-password", channel_password);
    click(control(page(), "bookmark-submit")["box"]);
    return !page_shows("the bookmark " + name, [&](const auto& s) {
      return !control(s, "Connect to " + name).is_null() && lists(s, "statuses", "The bookmark " + name + " was added.");
    }).is_null();
  }
  // The bookmark's label changed with its edit form; false when the page never said it was saved.
  bool rename_bookmark(const std::string& name, const std::string& to) { return change_bookmark(name, "bookmark-name", to); }
  // One field of the bookmark's edit form (its id) typed anew and saved; false when the page never said so.
  bool change_bookmark(const std::string& name, const std::string& field, const std::string& value) {
    if (click_until("Edit " + name, "the edit form of " + name, [&](const auto& s) {
          return control(s, "bookmark-name")["value"] == name;
        }).is_null())
      return false;
    type_into(field, value);
    click(control(page(), "bookmark-submit")["box"]);
    const std::string saved = field == "bookmark-name" ? value : name;
    return !page_shows("the bookmark " + saved + " saved", [&](const auto& s) {
      return !control(s, "Connect to " + saved).is_null() && lists(s, "statuses", "The bookmark " + saved + " was saved.");
    }).is_null();
  }
  // The bookmark deleted with its button and the confirmation; false when the page kept listing it.
  bool delete_bookmark(const std::string& name) {
    if (click_until("Delete " + name, "the confirmation", [](const auto& s) {
          return !control(s, "Delete for good").is_null();
        }).is_null())
      return false;
    return !click_until("Delete for good", "the bookmark " + name + " gone", [&](const auto& s) {
      return control(s, "Connect to " + name).is_null() && lists(s, "statuses", name + " was deleted.");
    }).is_null();
  }

  // Picks the file at `from_home` (a path below the home folder, "~/name") in the desktop's file chooser that
  // the page's last click opens, or with `from_home` empty takes what the chooser proposes; false when no chooser
  // came or it stayed open. With `open`, the click that opens the chooser is made here, and made again (eight
  // times at most, 15 s apart) while none comes: a click that lands while the page is redrawn opens nothing. A
  // click while the page's dialog call is still open finds its button disabled, so no second chooser comes;
  // the sanitizer build with its full unwinder (kOwnFileChooser) on a loaded machine was seen to take over a
  // minute to show one.
  bool choose_file(const std::string& from_home, const std::string& shot, const std::function<void()>& open = {}) {
    unsigned long chooser = 0;
    // A chooser this test already closed can stay listed a moment after it went; taken for the next one, the
    // path went to a window on its way out and the real chooser waited unanswered.
    const auto chooser_shown = [&] {
      for (unsigned long w : velmora_e2e::client_windows(*desktop)) {
        if (w != window && !closed_choosers.count(w)) chooser = w;
      }
      return chooser != 0;
    };
    bool came = false;
    const auto asked = std::chrono::steady_clock::now();
    int clicks = 0;
    if (open) {
      for (; clicks < 8 && !came; ++clicks) {
        open();
        came = eventually(chooser_shown, 15s);
      }
    } else {
      came = eventually(chooser_shown, 120s);
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - asked);
    if (open) count_tries("choose_file " + shot + " open", clicks);
    if (!came) {
      // The chooser is the program's UI thread's to open: where that thread is tells a chooser still being made
      // (or a thread held elsewhere) from a click that asked for none.
      ADD_FAILURE() << "no file chooser opened in " << took.count() << " s (" << clicks << " clicks; the page's picture"
                    << " written " << picture_age() << " ago): " << shown(page()) << "; " << failure_shot()
                    << (velmora ? velmora->stacks() : std::string());
      return false;
    }
    std::cout << "the file chooser showed after " << took.count() << " s (" << clicks << " clicks)" << std::endl;
    EXPECT_TRUE(screen(shot, [](const auto&) { return true; }));
    // Listed is not yet ready: a chooser still being built shows what lies under it, and keys typed then can
    // lose their first ones (the location field's opening among them); what is left of the path is then a
    // path elsewhere, which the chooser hands over as chosen. The chooser is ready once it shows its own
    // white file list.
    const auto painted = [&] {
      const auto own = velmora_test::take_screenshot(desktop->display(), chooser);
      return !own.empty() && own.count(0xffffff) * 3 > static_cast<size_t>(own.width) * static_cast<size_t>(own.height);
    };
    if (!eventually(painted, 20s)) std::cout << "the file chooser showed no file list within 20 s" << std::endl;
    // The path is typed from the home folder: under /tmp the tests running beside this one give the field's
    // completion a list to pop up, which swallows keys. The chooser takes Return only once it has checked the
    // path: while it stays open, the field is emptied, the path typed afresh and Return pressed again.
    auto chooser_open = [&] {
      const auto windows = velmora_e2e::client_windows(*desktop);
      return std::find(windows.begin(), windows.end(), chooser) != windows.end();
    };
    for (int attempt = 0; attempt < 8 && chooser_open(); ++attempt) {
      tool({"xdotool", "windowactivate", "--sync", std::to_string(chooser)});
      if (!from_home.empty()) {
        tool({"xdotool", "key", "--clearmodifiers", "--delay", "100", "ctrl+l", "End", "shift+Home", "BackSpace"});
        tool({"xdotool", "type", "--clearmodifiers", "--delay", "60", from_home});
        // The path as the chooser holds it when Return is pressed (a moment after the keys, which a loaded
        // chooser takes late): a failure after a chooser that closed on a wrong path shows here what the field
        // said.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        velmora_test::take_screenshot(desktop->display(), chooser).save_png(velmora_test::test_output_dir() /
                                                                             (shot + "_typed.png"));
      }
      for (int press = 0; press < 3 && chooser_open(); ++press) {
        tool({"xdotool", "key", "--clearmodifiers", "Return"});
        eventually([&] { return !chooser_open(); }, 3s);
      }
    }
    if (chooser_open()) screen(shot + "_left_open", [](const auto&) { return true; });
    if (chooser_open()) return false;
    closed_choosers.insert(chooser);
    return true;
  }
  std::set<unsigned long> closed_choosers;

  // What a screen reader calls a control of the picture (or the focus): its id, else its label, else its text.
  static std::string name_of(const nlohmann::json& c) {
    for (const char* key : {"id", "label", "text"}) {
      if (c.contains(key) && c[key].is_string() && !c[key].get<std::string>().empty()) return c[key];
    }
    return {};
  }
  // A stop of the Tab key: the control, or the group its radio button belongs to.
  static std::string stop_of(const nlohmann::json& c) {
    if (c.contains("group") && c["group"].is_string() && !c["group"].get<std::string>().empty()) {
      return "radio group " + c["group"].get<std::string>();
    }
    return name_of(c);
  }
  // Every control the picture shows has a label or a text, and Tab takes the focus to each one that is enabled
  // (to one radio button of each group: the arrow keys choose within it).
  void expect_named_and_reachable(const std::string& where) {
    const nlohmann::json state = page();
    std::set<std::string> wanted;
    for (const auto& c : entries(state, "controls")) {
      EXPECT_FALSE(c["label"] == "" && c["text"] == "") << where << ": a control without a name: " << shown(c);
      if (c["disabled"] == false) wanted.insert(stop_of(c));
    }
    std::set<std::string> reached;
    nlohmann::json last = state["focus"];
    // The way round also passes the tree's rows and whatever scrolls, which are no controls of the picture.
    const auto missing = [&] {
      return std::count_if(wanted.begin(), wanted.end(), [&](const std::string& n) { return reached.count(n) == 0; });
    };
    for (size_t i = 0; i < 2 * wanted.size() + 40 && missing() > 0; ++i) {
      keys({"Tab"});
      const nlohmann::json now = page_shows("the focus moved", [&](const auto& s) { return s["focus"] != last; });
      if (now.is_null()) {
        ADD_FAILURE() << where << ": Tab left the focus on " << shown(last);
        break;
      }
      last = now["focus"];
      if (last.is_object()) reached.insert(stop_of(last));
    }
    for (const auto& name : wanted) EXPECT_TRUE(reached.count(name)) << where << ": Tab never reaches " << name;
  }

  std::string program = VELMORA_PROGRAM;   // the program started (a private copy of its folder's, say)
  std::vector<std::string> arguments;   // more arguments of the program (a client link, say)
};

// The entries of a list of the page's picture (none when the picture has no such list).
inline const nlohmann::json& entries(const nlohmann::json& state, const char* list) {
  static const nlohmann::json none = nlohmann::json::array();
  return state.is_object() && state.contains(list) && state[list].is_array() ? state[list] : none;
}
// Its index among the tree's rows, -1 when absent.
inline int row_index(const nlohmann::json& state, const std::string& kind, const std::string& name) {
  const auto& tree = entries(state, "tree");
  for (size_t i = 0; i < tree.size(); ++i) {
    if (tree[i]["kind"] == kind && tree[i]["name"]["text"] == name) return static_cast<int>(i);
  }
  return -1;
}
// The tree row of that kind and name, or null.
inline nlohmann::json row(const nlohmann::json& state, const std::string& kind, const std::string& name) {
  const int at = row_index(state, kind, name);
  return at < 0 ? nlohmann::json() : entries(state, "tree")[at];
}
// The control (button, field, list) with that id, text or label, or null.
inline nlohmann::json control(const nlohmann::json& state, const std::string& key) {
  for (const auto& c : entries(state, "controls")) {
    if (c["id"] == key || c["text"] == key || c["label"] == key) return c;
  }
  return nullptr;
}

// The settings' identity of that name, or null.
inline nlohmann::json identity(const nlohmann::json& state, const std::string& name) {
  for (const auto& i : entries(state, "identities")) {
    if (i["name"] == name) return i;
  }
  return nullptr;
}
// Whether the chat shows an entry from `from` with that text.
inline bool chat_shows(const nlohmann::json& state, const std::string& from, const std::string& text) {
  for (const auto& e : entries(state, "chat")) {
    if (e["from"]["text"] == from && e["text"]["text"] == text) return true;
  }
  return false;
}
// The channel whose clients a client's row belongs to: the nearest channel row above it (empty when none).
inline std::string channel_of(const nlohmann::json& state, const std::string& client) {
  const auto& tree = entries(state, "tree");
  for (int i = row_index(state, "client", client) - 1; i >= 0; --i) {
    if (tree[i]["kind"] == "channel") return tree[i]["name"]["text"];
  }
  return {};
}
inline bool talking(const nlohmann::json& state, const std::string& client) {
  return row(state, "client", client).value("talking", false);
}

// The test voice server's small tree: Lobby with the own client amy (2, the id the server gives) and Bob (8),
// Music with Carol (5), and Quiet Corner inside Music.
inline const nlohmann::json kTree = nlohmann::json::array(
    {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
     "|cid=2 cpid=0 channel_name=Music channel_flag_permanent=1"
     "|cid=3 cpid=2 channel_name=Quiet\\sCorner channel_flag_permanent=1",
     "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=amy client_unique_identifier=amy=",
     "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Bob client_unique_identifier=bob=",
     "notifycliententerview cfid=0 ctid=2 reasonid=0 clid=5 client_nickname=Carol client_unique_identifier=carol=",
     "channellistfinished"});

// Voice relayed by the server as from one client, a frame every 40 ms until the object ends.
class Voice_Stream {
 public:
  Voice_Stream(velmora_test::Voice_Server_Process& server, int client) {
    m_thread = std::thread([this, &server, client] {
      while (!m_stop) {
        server.control({{"cmd", "send_voice"}, {"client_id", client}, {"data_hex", "f8fffe"}});
        std::this_thread::sleep_for(40ms);
      }
    });
  }
  ~Voice_Stream() {
    m_stop = true;
    m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// The window tests' voice server: the small tree after a handshake signed under the root the program trusts,
// ending itself after `max_seconds`.
inline velmora_test::Voice_Server_Process::Options small_tree_server(double max_seconds) {
  velmora_test::Voice_Server_Process::Options options;
  options.max_seconds = max_seconds;
  options.config = {{"init", {{"level", 50}}},
                    {"handshake", {{"mode", 3}, {"root_private_hex", kRootPrivateHex}, {"after_initserver", kTree}}}};
  return options;
}

// The program with a private sound server (a null sink: the page opens the default devices on connecting),
// and the test voice server with the small tree; the person connects as amy.
class VelmoraUiOnServer : public VelmoraUi {
 protected:
  void SetUp() override {
    if (!velmora_test::pulse_tools_available()) GTEST_SKIP() << "pulseaudio or its clients are not installed";
    pulse = std::make_unique<velmora_test::Pulse_Daemon>(pulse_modules());
    server_options = small_tree_server(400);
    server_options.config["filetransfer"] = {{"root", files.path().string()}};
    configure(server_options.config);
    server = std::make_unique<velmora_test::Voice_Server_Process>(server_options);
    start_velmora(environment());
  }
  virtual std::vector<std::string> environment() { return pulse->client_env(); }
  virtual std::vector<std::string> pulse_modules() { return {}; }
  virtual void configure(nlohmann::json& /*config*/) {}

  // Connects through the dialog as amy; answers the page's picture once it shows the server's whole tree.
  nlohmann::json connect(const std::string& shot, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return connect_through_dialog(server->port(), "amy", shot, [](const nlohmann::json& s) {
      return row_index(s, "client", "Carol") >= 0 && row_index(s, "client", "amy") >= 0 &&
             row_index(s, "channel", "Quiet Corner") >= 0;
    }, limit);
  }
  // A command text as the server sends it (already escaped), or built from its parameters with the server's
  // escaping.
  void send(const std::string& text) { EXPECT_TRUE(server->request({{"cmd", "send"}, {"text", text}})) << text; }
  void send(const std::string& word, const nlohmann::json& parameters) {
    nlohmann::json group = nlohmann::json::array();
    for (const auto& [key, value] : parameters.items()) group.push_back({key, value});
    EXPECT_TRUE(server->request({{"cmd", "send"}, {"word", word}, {"groups", nlohmann::json::array({group})}})) << word;
  }
  std::optional<nlohmann::json> command(const std::string& word) {
    return server->wait_for("command", 60s, [&](const nlohmann::json& e) { return e["word"] == word; });
  }

  // Picks the option of that value in the page's list `id` as a person does with the keyboard: the list
  // is focused by a click (whose menu Escape closes again) and the arrow keys walk to the option. Under load
  // the menu can open only after the Escape and swallow an arrow, so the walk is done again from wherever
  // the list then stands until it shows the value.
  void choose(const std::string& id, const std::string& value) {
    std::string why;
    int walks = 0;
    const bool chosen = eventually([&] {
      nlohmann::json list = control(page(), id);
      if (list.is_null()) {
        why = "no list " + id;
        return false;
      }
      list = control(into_view(id), id);
      if (list["value"] == value) return true;
      int from = -1, to = -1;
      for (size_t i = 0; i < list["options"].size(); ++i) {
        if (list["options"][i]["value"] == list["value"]) from = static_cast<int>(i);
        if (list["options"][i]["value"] == value) to = static_cast<int>(i);
      }
      if (from < 0 || to < 0) {
        why = "no option " + value + " in " + shown(list);
        return false;
      }
      click(list["box"]);
      keys({"Escape"});
      std::vector<std::string> steps(static_cast<size_t>(std::abs(to - from)), to > from ? "Down" : "Up");
      keys(steps);
      ++walks;
      return !page_shows(value, [&](const nlohmann::json& s) { return control(s, id)["value"] == value; }, 5s).is_null();
    }, 60s);
    count_tries("choose " + id, walks);
    EXPECT_TRUE(chosen) << "the list " << id << " never showed " << value << ": " << why << " " << shown(page());
  }

  std::unique_ptr<velmora_test::Pulse_Daemon> pulse;
  velmora_test::Temp_Dir files;   // the server's channel files, a folder "channel_<id>" each
  velmora_test::Voice_Server_Process::Options server_options;   // what the server was started with
  std::unique_ptr<velmora_test::Voice_Server_Process> server;
};

// A notification daemon on the desktop's session bus (python3-dbusmock's, its calls in `log`), once it owns the
// notifications' name there (a failure of the test when it never does).
inline std::unique_ptr<Desktop_Session::Program> start_notification_daemon(Desktop_Session& desktop,
                                                                          const std::filesystem::path& log) {
  auto daemon = desktop.start({"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "notification_daemon",
                               "-l", log.string()});
  const std::vector<std::string> ask = {"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + desktop.bus_address(), "gdbus",
                                        "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                        "org.freedesktop.Notifications"};
  EXPECT_TRUE(eventually([&] { return velmora_test::run_process(ask, {}, 20s).out.find("true") != std::string::npos; },
                         60s)) << daemon->err();
  return daemon;
}
// The daemon's Notify calls in its log so far, one line each.
inline std::vector<std::string> notify_calls(const std::filesystem::path& log) {
  std::vector<std::string> out;
  std::istringstream lines(velmora_test::read_file(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" Notify ") != std::string::npos) out.push_back(line);
  }
  return out;
}
// Whether a Notify call of the log has that summary and body.
inline bool notified_in(const std::filesystem::path& log, const std::string& summary, const std::string& body) {
  for (const auto& line : notify_calls(log)) {
    if (line.find('"' + summary + '"') != std::string::npos && line.find('"' + body + '"') != std::string::npos) return true;
  }
  return false;
}

// The same with a notification daemon on the desktop's bus.
class VelmoraUiNotified : public VelmoraUiOnServer {
 protected:
  void before_velmora() override {
    notifications_log = desktop->home() / "notifications.log";
    daemon = start_notification_daemon(*desktop, notifications_log);
  }
  // The daemon's Notify calls so far, one line each.
  std::vector<std::string> notified() const { return notify_calls(notifications_log); }
  bool notified_of(const std::string& summary, const std::string& body) const {
    return notified_in(notifications_log, summary, body);
  }

  std::filesystem::path notifications_log;
  std::unique_ptr<Desktop_Session::Program> daemon;   // killed by pid when the test ends
};

// Whether the chat shows an entry of that kind ("Poke", "Private") from `from` with that text.
inline bool chat_shows_kind(const nlohmann::json& state, const std::string& kind, const std::string& from, const std::string& text) {
  for (const auto& e : entries(state, "chat")) {
    if (e["kind"] == kind && e["from"]["text"] == from && e["text"]["text"] == text) return true;
  }
  return false;
}

// The page's English words for `key`, as ui/locales/en.json holds them (a test names what the person reads by the
// page's own text, not a copy of it).
inline std::string english_text(const std::string& key) {
  static const nlohmann::json english = nlohmann::json::parse(
      velmora_test::read_file(std::filesystem::path(VELMORA_SOURCE_DIR) / "ui" / "locales" / "en.json"));
  return english.at(key).get<std::string>();
}

// Whether the picture's list holds that text.
inline bool lists(const nlohmann::json& state, const char* list, const std::string& text) {
  const auto& all = entries(state, list);
  return std::find(all.begin(), all.end(), text) != all.end();
}

// The keys shown for a hotkey's action (the page's <kbd> of that id), empty when there is none.
inline std::string hotkey_keys(const nlohmann::json& state, const std::string& id) {
  for (const auto& k : entries(state, "keys")) {
    if (k["id"] == id) return k["text"];
  }
  return {};
}

}  // namespace velmora_ui_window
