// The Windows bodies of the program entry's steps that come before and beside the embedded browser: the
// DLL search path, the browser process's preparation (links handed to a running client, the shortcut and
// activator, the hotkey helper on its pipe), the tray click on the main window, the signal to a running
// client's tray, and the subprocesses' watch on their parent.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "windows/desktop/common/start_up_rules.h"

namespace com::velmora::ipc {
class PipeController;
}

namespace com::velmora::client::ui {

// Takes the current folder out of the DLL search path and makes the safe search order permanent.
void harden_dll_search();

// The folder of the running program, without a trailing separator.
std::filesystem::path program_folder();

// How the start with `command_line` (the text of GetCommandLineW) takes its connect link (link_start), taken
// before its process kind: a refused start ends with kRefusedStartExitCode.
Link_Start command_line_link_start(std::wstring_view command_line);

// The preparation's steps over this system. `link` is the command line's connect link; the update's
// hand-off is the caller's (the updater is not part of this layer). The hotkey helper's step makes the pipe
// and its controller (stored in `hotkey_channel`) and starts "tapsentry.exe" of `folder` on it, hidden.
Browser_Preparation windows_browser_preparation(std::string link, std::function<bool()> hand_off_update,
                                                std::filesystem::path folder,
                                                std::shared_ptr<ipc::PipeController>& hotkey_channel);

// Starts `helper` hidden with the single argument naming `pipe_name`; true when the shell started it.
bool start_hotkey_helper(const std::filesystem::path& helper, const std::string& pipe_name);

// Applies a click on the tray icon to the main window `window` by its placement: minimize or show normally
// through `show` (mode 1 minimized, 0 normal: the root window decides whether minimizing hides to the tray).
void apply_tray_click(HWND window, Tray_Click_Button button, Tray_Click_Type type,
                      const std::function<void(int mode)>& show);

// Sends a running client's tray window (class "VL Client") a left-button press on its icon; false when
// there is no such window.
bool signal_running_instance();

// In a subprocess: ends the process with 0 once its parent has ended. Without a parent to wait on (none
// found, or it cannot be opened) nothing is watched and false is returned: the process then ends with its
// embedded browser's entry, which sees its parent gone through its own pipes.
bool watch_parent_process();

}  // namespace com::velmora::client::ui
