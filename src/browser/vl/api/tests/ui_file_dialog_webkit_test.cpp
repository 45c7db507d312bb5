// The interface domain's file dialog on WebKit: the API shell runs the client's own binding object for a
// fixture page on a private desktop (Xvfb, openbox, a session bus); GTK's chooser is found by its title with
// xdotool and closed with keys, as a person closes it; screenshots of the open dialog stay in the test's
// output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_session.h"
#include "test_tools.h"
#include "x_screenshot.h"

namespace {

using namespace std::chrono_literals;
using velmora_test::Desktop_Session;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class Ui_File_Dialog_On_Webkit : public ::testing::Test {
 protected:
  void SetUp() override {
    Desktop_Session::Options options;
    options.session_bus = true;
    desktop = std::make_unique<Desktop_Session>(options);
  }
  void start(const std::string& page) {
    // The full unwinder lets the suppressions see the frames below GLib, which has no frame pointers.
    shell = desktop->start({VELMORA_API_SHELL, "binding", VELMORA_API_SHELL_PAGES, page},
                           {"LIBGL_ALWAYS_SOFTWARE=1", "GTK_USE_PORTAL=0",
                            "ASAN_OPTIONS=fast_unwind_on_malloc=0", "LSAN_OPTIONS=suppressions=" VELMORA_WEBKIT_LSAN_SUPPRESSIONS ":print_suppressions=0"});
  }
  std::string tool(const std::vector<std::string>& argv) {
    std::vector<std::string> full = {"/usr/bin/env", "DISPLAY=" + desktop->display()};
    full.insert(full.end(), argv.begin(), argv.end());
    return velmora_test::run_process(full, {}, std::chrono::seconds(20)).out;
  }
  // The visible window with exactly this title, once there is one (0: none within the bound).
  unsigned long dialog(const std::string& title) {
    unsigned long found = 0;
    eventually(
        [&] {
          std::istringstream ids(tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
          unsigned long id = 0;
          if (ids >> id) found = id;
          return found != 0 || !shell->running();
        },
        120s);
    return found;
  }
  // True once the window is drawn: most of its pixels are no longer black.
  bool painted(unsigned long window) {
    return eventually(
        [&] {
          const auto shot = velmora_test::take_screenshot(desktop->display(), window);
          const size_t pixels = shot.rgb.size() / 3;
          return pixels > 0 && shot.count(0x000000) < pixels / 2;
        },
        60s);
  }
  // Keeps a screenshot of the window (0: the whole screen) once two shots a second apart agree (the chooser
  // lays itself out after its first paint); false when none could be taken.
  bool screenshot(const std::string& name, unsigned long window = 0) {
    const auto take = [&] {
      return window ? velmora_test::take_screenshot(desktop->display(), window)
                    : velmora_test::take_screenshot(desktop->display());
    };
    auto shot = take();
    eventually(
        [&] {
          std::this_thread::sleep_for(1s);
          auto next = take();
          const bool same = next.rgb == shot.rgb;
          shot = std::move(next);
          return same;
        },
        20s);
    const auto path = velmora_test::test_output_dir() / (name + ".png");
    std::cout << "screenshot: " << path.string() << std::endl;
    return !shot.empty() && shot.save_png(path);
  }
  void keys(unsigned long window, const std::vector<std::string>& names) {
    tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    std::vector<std::string> argv{"xdotool", "key", "--clearmodifiers", "--delay", "100"};
    argv.insert(argv.end(), names.begin(), names.end());
    tool(argv);
  }
  // The shell's run, once it ended by itself.
  std::string finished() {
    const auto code = shell->wait(120s);
    EXPECT_EQ(code, std::optional<int>(0)) << shell->err();
    return shell->out();
  }
  // The detail the page gave with a check ("page: <check> true <detail>").
  static std::string detail(const std::string& out, const std::string& check) {
    std::istringstream in(out);
    const std::string prefix = "page: " + check + " true ";
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return "(not reported)";
  }

  std::unique_ptr<Desktop_Session> desktop;
  std::unique_ptr<Desktop_Session::Program> shell;
};

TEST_F(Ui_File_Dialog_On_Webkit, EscapeClosesGtksChooserAndThePageGetsZeroAndNoPath) {
  start("ui_dialog.html");
  const unsigned long chooser = dialog("Velmora test chooser");
  ASSERT_NE(chooser, 0u) << shell->out() << shell->err();
  EXPECT_TRUE(painted(chooser));
  EXPECT_TRUE(screenshot("ui_file_dialog_open"));
  keys(chooser, {"Escape"});
  const std::string out = finished();
  SCOPED_TRACE("shell output:\n" + out + "\nshell errors:\n" + shell->err());
  EXPECT_NE(out.find("ok page the cancelled dialog answered 0 and no path"), std::string::npos);
  EXPECT_NE(out.find("exit 0 failures 0"), std::string::npos);
  EXPECT_EQ(shell->err().find("ERROR: AddressSanitizer"), std::string::npos);
}

TEST_F(Ui_File_Dialog_On_Webkit, EveryFileOfTheFolderPickedWithCtrlAReachesThePage) {
  velmora_test::Temp_Dir folder;
  std::vector<std::string> files;
  for (const char* name : {"a.txt", "b c.txt", "d.TXT"}) {
    std::ofstream(folder.path() / name) << name;
    files.push_back((folder.path() / name).string());
  }
  start("ui_dialog.html?folder=" + folder.path().string());
  const unsigned long cancelled = dialog("Velmora test chooser");
  ASSERT_NE(cancelled, 0u) << shell->out() << shell->err();
  keys(cancelled, {"Escape"});
  const unsigned long several = dialog("Velmora test chooser, several files");
  ASSERT_NE(several, 0u) << shell->out() << shell->err();
  EXPECT_TRUE(painted(several));
  // The folder is listed while the dialog shows: ctrl+a until the selection shows and holds (two presses
  // in a row leave the same pixels, which differ from the dialog as it first showed).
  const auto first = velmora_test::take_screenshot(desktop->display(), several);
  const bool selected = eventually(
      [&] {
        keys(several, {"ctrl+a"});
        const auto once = velmora_test::take_screenshot(desktop->display(), several);
        keys(several, {"ctrl+a"});
        const auto twice = velmora_test::take_screenshot(desktop->display(), several);
        return !once.empty() && once.rgb != first.rgb && once.rgb == twice.rgb;
      },
      60s);
  EXPECT_TRUE(screenshot("ui_file_dialog_several"));
  ASSERT_TRUE(selected);
  keys(several, {"Return"});
  const std::string out = finished();
  SCOPED_TRACE("shell output:\n" + out + "\nshell errors:\n" + shell->err());
  const auto answer = nlohmann::json::parse(detail(out, "the picked files"), nullptr, false);
  ASSERT_TRUE(answer.is_array() && answer.size() == 2) << detail(out, "the picked files");
  EXPECT_EQ(answer[0], 0);
  auto paths = answer[1].get<std::vector<std::string>>();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, files);
  EXPECT_NE(out.find("exit 0 failures 0"), std::string::npos);
}

// The save mode opens in the default path's folder with its name filled in, and the folder mode on the
// default folder: Return takes each as shown.
TEST_F(Ui_File_Dialog_On_Webkit, TheSaveAndFolderModesAnswerTheNameShownAndTheFolderShown) {
  velmora_test::Temp_Dir saveIn, pickIn;
  start("ui_dialog.html?save=" + saveIn.path().string() + "&pick=" + pickIn.path().string());
  const unsigned long cancelled = dialog("Velmora test chooser");
  ASSERT_NE(cancelled, 0u) << shell->out() << shell->err();
  keys(cancelled, {"Escape"});
  const unsigned long save = dialog("Velmora test chooser, save");
  ASSERT_NE(save, 0u) << shell->out() << shell->err();
  EXPECT_TRUE(painted(save));
  EXPECT_TRUE(screenshot("ui_file_dialog_save", save));
  keys(save, {"Return"});
  const unsigned long folder = dialog("Velmora test chooser, folder");
  ASSERT_NE(folder, 0u) << shell->out() << shell->err();
  EXPECT_TRUE(painted(folder));
  EXPECT_TRUE(screenshot("ui_file_dialog_folder", folder));
  keys(folder, {"Return"});
  const std::string out = finished();
  SCOPED_TRACE("shell output:\n" + out + "\nshell errors:\n" + shell->err());
  const auto saved = nlohmann::json::parse(detail(out, "the save path"), nullptr, false);
  EXPECT_EQ(saved, nlohmann::json::array({0, {(saveIn.path() / "notes new.txt").string()}})) << detail(out, "the save path");
  const auto picked = nlohmann::json::parse(detail(out, "the picked folder"), nullptr, false);
  EXPECT_EQ(picked, nlohmann::json::array({0, {pickIn.path().string()}})) << detail(out, "the picked folder");
  EXPECT_NE(out.find("exit 0 failures 0"), std::string::npos);
}

}  // namespace
