#include "windows/desktop/windows_entry.h"

#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <thread>
#include <vector>

#include "input/ipc/pipe_controller.h"
#include "windows/desktop/command_line.h"
#include "windows/desktop/common/start_menu_rules.h"
#include "windows/desktop/program_path.h"
#include "windows/desktop/connect_pipe.h"
#include "windows/desktop/start_menu.h"
#include "windows/desktop/url_protocol.h"
#include "windows/desktop/wide_text.h"
#include "windows/desktop/win_tray.h"
#include "windows/ipc/io_thread_win.h"

namespace com::velmora::client::ui {
namespace {

std::wstring Wide(const std::string& text) { return windows_text::utf8ToWide(text).value_or(std::wstring()); }

void StampShortcut() {
  const HRESULT started = CoInitialize(nullptr);
  if (FAILED(started)) throw com_exception(static_cast<int32_t>(started));
  create_start_menu_shortcut();
  CoUninitialize();
}

}  // namespace

void harden_dll_search() {
  SetDllDirectoryW(L"");
  SetSearchPathMode(BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE | BASE_SEARCH_PATH_PERMANENT);
}

std::filesystem::path program_folder() { return std::filesystem::path(running_program_path()).parent_path(); }

Link_Start command_line_link_start(std::wstring_view command_line) {
  std::vector<std::wstring> split = split_command_line(command_line);
  std::vector<std::string> arguments;
  for (size_t i = 1; i < split.size(); ++i)
    arguments.push_back(windows_text::wideToUtf8(split[i].data(), static_cast<int>(split[i].size())));
  return link_start(arguments);
}

Browser_Preparation windows_browser_preparation(std::string link, std::function<bool()> hand_off_update,
                                                std::filesystem::path folder,
                                                std::shared_ptr<ipc::PipeController>& hotkey_channel) {
  Browser_Preparation steps;
  steps.register_url_protocols = [] { is_url_protocol_registered(); };
  steps.connect_link = [link] { return link; };
  steps.hand_over_link = [](const std::string& text) {
    // A link that is not UTF-8 is nothing a running client could open: it is not handed over.
    const auto wide = windows_text::utf8ToWide(text);
    return wide && connect_ipc::IPC_Client_Windows().send(*wide);
  };
  steps.stamp_shortcut = StampShortcut;
  steps.register_toast_activator = [] { register_toast_activator(); };
  steps.start_io_thread = [] { ipc::StartIOThread(); };
  steps.stop_io_thread = [] { ipc::StopIOThread(); };
  steps.hand_off_update = std::move(hand_off_update);
  steps.start_hotkey_helper = [folder, &hotkey_channel] {
    ipc::ChannelPair pair = ipc::CreateChannelPair();
    const std::string name = pair.name;
    hotkey_channel = ipc::PipeController::Create(std::move(pair.server));
    // A helper that does not start is not noticed: the client goes on without key records.
    start_hotkey_helper(folder / kHotkeyHelperName, name);
  };
  return steps;
}

bool start_hotkey_helper(const std::filesystem::path& helper, const std::string& pipe_name) {
  const std::wstring file = helper.wstring();
  const std::wstring parameters = Wide(hotkey_helper_argument(pipe_name));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  const bool started = ShellExecuteExW(&info) != FALSE;
  // The helper ends by itself with its parent or its pipe; its handle is not kept.
  if (info.hProcess) CloseHandle(info.hProcess);
  return started;
}

void apply_tray_click(HWND window, Tray_Click_Button button, Tray_Click_Type type,
                      const std::function<void(int mode)>& show) {
  if (button != Tray_Click_Button::Left || type != Tray_Click_Type::Down) return;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(window, &placement)) return;
  switch (main_window_action(button, type, placement.showCmd)) {
    case Main_Window_Action::Show_Minimized:
      show(1);
      break;
    case Main_Window_Action::Show_Normal:
      show(0);
      break;
    case Main_Window_Action::None:
      break;
  }
}

bool signal_running_instance() {
  HWND tray = FindWindowExW(nullptr, nullptr, Wide(kTrayWindowClass).c_str(), nullptr);
  if (!tray) return false;
  SendMessageW(tray, WinTray::kCallbackMessage, WinTray::kIconId, WM_LBUTTONDOWN);
  return true;
}

bool watch_parent_process() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  DWORD parent_id = 0;
  bool found = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) {
      parent_id = entry.th32ParentProcessID;
      found = true;
    }
  }
  CloseHandle(snapshot);
  HANDLE parent = found ? OpenProcess(SYNCHRONIZE, FALSE, parent_id) : nullptr;
  if (!parent) return false;
  std::thread([parent] {
    WaitForSingleObject(parent, INFINITE);
    CloseHandle(parent);
    ExitProcess(0);
  }).detach();
  return true;
}

}  // namespace com::velmora::client::ui
