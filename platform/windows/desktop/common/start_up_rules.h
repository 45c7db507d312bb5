// The Windows start-up's decisions that need no Windows call: the order of the browser process's
// preparation (over the steps the Windows body supplies), what a left-button press on the tray icon does to
// the main window, the interface locale, and the values a second start uses to reach the running client.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "windows/desktop/common/tray_entries.h"

namespace com::velmora::client::ui {

// The exit code of a start that found the client already running.
inline constexpr int kAlreadyRunningExitCode = 0xDEAD;
inline constexpr char kTrayWindowClass[] = "VL Client";
inline constexpr char kTrayTooltip[] = "Velmora Client";
inline constexpr char kTrayExitLabel[] = "Exit";
inline constexpr char kHotkeyHelperName[] = "tapsentry.exe";
inline constexpr char kHotkeyHelperSwitch[] = "--vl-ipc-handle=";

// The exit code of a start refused for its command line (below); it ends before its process kind is decided.
inline constexpr int kRefusedStartExitCode = 1;
inline constexpr char kRefusedStartMessage[] = "Refused a start whose connect link carries further arguments";

// How a start takes its connect link. `arguments` are those after the program, split by the system's rules.
// The registered open command puts the link in quotes after the switch "connect"; a link that holds quotes of
// its own closes them and adds arguments of its choosing (another process kind, a switch that starts a
// program). So a start with that switch takes nothing else: beside any other argument the whole start is
// refused. The switch's value is the link when it is one of the client's links and holds no quote; without
// the switch the link is the first plain argument that is one.
struct Link_Start {
  bool refused = false;
  std::string link;
};
Link_Start link_start(const std::vector<std::string>& arguments);

// The browser process's steps before the embedded browser starts, as the platform supplies them.
struct Browser_Preparation {
  std::function<void()> register_url_protocols;
  // The connect link of the command line, empty when there is none.
  std::function<std::string()> connect_link;
  // True when a running instance took the link.
  std::function<bool(const std::string& link)> hand_over_link;
  // Stamps the Start-menu shortcut inside a COM session; raises com_exception when COM does not start.
  std::function<void()> stamp_shortcut;
  std::function<void()> register_toast_activator;
  std::function<void()> start_io_thread;
  std::function<void()> stop_io_thread;
  // True when the pending update was handed to another process.
  std::function<bool()> hand_off_update;
  std::function<void()> start_hotkey_helper;
};

// Runs the steps in order. The exit code when the process ends here (0 after a link or an update was handed
// on, the I/O thread stopped again in the second case); nothing when the start goes on. A com_exception of
// the shortcut's or the activator's step passes to the caller before the I/O thread starts.
std::optional<int> prepare_browser_process(const Browser_Preparation& steps);

enum class Main_Window_Action { None, Show_Minimized, Show_Normal };

// What a click on the tray icon does to the main window shown with `show_command` (its placement's): only a
// left-button press acts; a window shown normally is minimized, a hidden, minimized or maximized one shown
// normally, and one shown without activation left alone.
Main_Window_Action main_window_action(Tray_Click_Button button, Tray_Click_Type type, uint32_t show_command);

// The interface locale and accepted languages: the preferred language when there is one, otherwise the
// system's language and country joined with "_".
std::string interface_locale(const std::string& preference, const std::string& language, const std::string& country);

// The exit of a start that found the client running: logs whether the running client's tray was told (an
// error when there was none to tell) and gives the exit code.
int already_running_exit(bool tray_told, const std::function<void(bool error, const std::string& line)>& log);

// The helper's only argument, naming the pipe it opens.
std::string hotkey_helper_argument(const std::string& pipe_name);

}  // namespace com::velmora::client::ui
