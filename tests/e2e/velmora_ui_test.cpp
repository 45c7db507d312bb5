// The web UI in the real velmora window on a desktop of its own (Xvfb, openbox, a session bus), driven as a
// person drives it: keys typed into the focused window with xdotool. The page's state is read from the
// window's title, which the page keeps equal to its document title (the view it shows), and from its pixels;
// each step keeps a screenshot in the test's output.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "desktop_session.h"
#include "desktop_steps.h"
#include "test_tools.h"
#include "voice_server_process.h"
#include "x_screenshot.h"

namespace {

using namespace std::chrono_literals;
using velmora_test::Desktop_Session;

constexpr uint32_t kBrand = 0x2f6fdf;    // the start page's background
constexpr uint32_t kDanger = 0xc0392b;   // an error shown in the page
// The test voice server's chain root: its scalar, and the public key the program is told to trust.
constexpr char kRootPrivateHex[] = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";
constexpr char kRootPublicHex[] = "f94cb7d931f2f1ee7db18eee6b7de3bd882c1383cfbc01a0d563e872ab10838d";

using velmora_e2e::eventually;

class VelmoraUi : public ::testing::Test {
 protected:
  void SetUp() override {
    Desktop_Session::Options options;
    options.session_bus = true;
    desktop = std::make_unique<Desktop_Session>(options);
    velmora = desktop->start({VELMORA_PROGRAM, std::string("--trust-root-key=") + kRootPublicHex},
                             {"VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-ui-e2e-" + std::to_string(getpid()),
                              "LSAN_OPTIONS=suppressions=" VELMORA_LSAN_SUPPRESSIONS ":print_suppressions=0"});
    ASSERT_TRUE(eventually([&] { return (window = find_window()) != 0; }, 120s)) << velmora->err();
  }
  void TearDown() override {
    if (!velmora) return;
    kill(velmora->pid(), SIGTERM);
    EXPECT_EQ(velmora->wait(30s), 0) << velmora->err();
  }

  std::string tool(const std::vector<std::string>& argv) { return velmora_e2e::x_tool(*desktop, argv); }
  unsigned long find_window() {
    for (unsigned long w : velmora_e2e::client_windows(*desktop)) {
      if (tool({"xprop", "-id", std::to_string(w), "WM_CLASS"}).find("\"Velmora\"") != std::string::npos) return w;
    }
    return 0;
  }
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

  std::unique_ptr<Desktop_Session> desktop;
  std::unique_ptr<Desktop_Session::Program> velmora;
  unsigned long window = 0;
};

TEST_F(VelmoraUi, TheStartPageOfTheBundleShowsWithItsTitle) {
  EXPECT_TRUE(start_page_shown("ui_start_page"));
}

TEST_F(VelmoraUi, TheConnectDialogOpensRefusesABadAddressAndCloses) {
  ASSERT_TRUE(start_page_shown("ui_dialog_0_start"));
  // The start page's button has the focus: Return opens the dialog, whose address field takes the focus.
  keys({"Return"});
  ASSERT_TRUE(title_becomes("Connect - Velmora"));
  EXPECT_TRUE(screen("ui_dialog_1_open", [](const auto& s) { return s.count(kBrand) < 100000; }));
  // An address with a blank cannot be a server: the dialog says so and stays.
  type("two words");
  keys({"Return"});
  EXPECT_TRUE(screen("ui_dialog_2_bad_address", [](const auto& s) { return s.count(kDanger) > 2000; }));
  EXPECT_EQ(title(), "Connect - Velmora");
  // Escape closes it, back to the start page.
  keys({"Escape"});
  EXPECT_TRUE(title_becomes("Velmora"));
  EXPECT_TRUE(screen("ui_dialog_3_closed", [](const auto& s) { return s.count(kBrand) > 500000; }));
}

TEST_F(VelmoraUi, TheKeyboardReachesTheSettingsAndTheStartPageAgain) {
  ASSERT_TRUE(start_page_shown("ui_settings_0_start"));
  // Backwards from the start page's button: the tab row's last tab is the settings.
  keys({"shift+Tab", "Return"});
  ASSERT_TRUE(title_becomes("Settings - Velmora"));
  EXPECT_TRUE(screen("ui_settings", [](const auto& s) { return s.count(kBrand) < 100000; }));
  // Back along the tab row to the start tab.
  keys({"shift+Tab", "shift+Tab", "Return"});
  EXPECT_TRUE(title_becomes("Velmora"));
  EXPECT_TRUE(screen("ui_settings_back_to_start", [](const auto& s) { return s.count(kBrand) > 500000; }));
}

TEST_F(VelmoraUi, TheConnectDialogStartsAConnectionToTheTestVoiceServerInATabOfItsOwn) {
  velmora_test::Voice_Server_Process::Options options;
  options.max_seconds = 120;
  options.config = {{"init", {{"level", 50}}}, {"handshake", {{"mode", 3}, {"root_private_hex", kRootPrivateHex}}}};
  velmora_test::Voice_Server_Process server(options);
  ASSERT_TRUE(start_page_shown("ui_connect_0_start"));
  keys({"Return"});
  ASSERT_TRUE(title_becomes("Connect - Velmora"));
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  type(address);
  keys({"Tab"});
  type("amy");
  EXPECT_TRUE(screen("ui_connect_1_filled", [](const auto&) { return true; }));
  keys({"Return"});
  // The dialog closes into the server's tab, named by its address until the server tells its name (on a quick
  // connection the address may show only for a moment) ...
  const std::string by_address = address + " - Velmora", by_name = "Velmora test server - Velmora";
  EXPECT_TRUE(eventually([&] { return title() == by_address || title() == by_name; }, 60s)) << title();
  // ... and the page's connect reached the server: the client's first INIT packet came.
  EXPECT_TRUE(server.wait_for("init_in", std::chrono::seconds(60)).has_value());
  // The tab's talk bar ends in its red disconnect (or close) button; the dialog is gone.
  EXPECT_TRUE(screen("ui_connect_2_tab", [](const auto& s) { return s.count(kBrand) < 100000 && s.count(kDanger) > 1500; }));
  // The server's key chain starts at the root the program was told to trust: the handshake completes and the
  // client introduces itself with the nickname typed into the dialog.
  const auto init = server.wait_for("command", std::chrono::seconds(60),
                                    [](const auto& e) { return e["word"] == "clientinit"; });
  ASSERT_TRUE(init.has_value()) << nlohmann::json(server.events()).dump().substr(0, 4000) << "\n" << velmora->err();
  EXPECT_NE((*init)["text"].template get<std::string>().find("client_nickname=amy"), std::string::npos);
  EXPECT_TRUE(screen("ui_connect_3_connected", [](const auto&) { return true; }));
}

}  // namespace
