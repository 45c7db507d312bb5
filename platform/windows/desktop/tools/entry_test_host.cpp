// The program entry's Windows steps under Wine, run by the Linux tree's tests. "instance <icon folder>" is a
// running client: a main window and the tray, with the entry's click handler between them, reporting each
// change of the window. "second [<link>]" is a second start: the browser process's preparation (each step
// reported), the key record its hotkey helper sends over the pipe, and the signal to the running client's
// tray. "watch" is a subprocess watching its parent, "orphan" starts one under a parent it then ends.
// "open-link <link>" registers the URL protocols for this program and starts their open command with the link
// in it as the shell does; started so, with a switch first in place of a scenario, the host is the program:
// its start takes the link from its own command line.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "host_output.h"
#include "input/ipc/message_pipe.h"
#include "plain_window.h"
#include "windows/desktop/common/start_menu_rules.h"
#include "windows/desktop/url_protocol.h"
#include "windows/desktop/wide_text.h"
#include "windows/desktop/win_tray.h"
#include "windows/desktop/windows_entry.h"
#include "windows/ipc/io_thread_win.h"
#include "windows/test_host_start.h"

using namespace com::velmora;
using namespace com::velmora::client::ui;

namespace {

UINT ShowCommand(HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  GetWindowPlacement(window, &placement);
  return placement.showCmd;
}

int Instance(const std::string& folder) {
  RegisterPlainWindowClass(L"VL Main Test");
  HWND main = CreateWindowExW(0, L"VL Main Test", L"Velmora", WS_OVERLAPPEDWINDOW, 10, 10, 400, 300, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(main, SW_SHOWNORMAL);
  int changes = 0;
  // The root window's show operation: minimizing (mode 1) with the tray preference off, or showing normally.
  const auto show = [&](int mode) {
    ShowWindow(main, mode == 1 ? SW_MINIMIZE : SW_SHOWNORMAL);
    Line("shown", Hex(std::to_string(ShowCommand(main))));
    ++changes;
  };
  WinTray tray(GetModuleHandleW(nullptr), kTrayWindowClass, kTrayTooltip, std::filesystem::u8path(folder),
               [&](WinTray::ClickButton button, WinTray::ClickType type) { apply_tray_click(main, button, type, show); },
               kTrayExitLabel, [] {});
  Line("shown", Hex(std::to_string(ShowCommand(main))));
  Line("ready", Hex("1"));
  const ULONGLONG end = GetTickCount64() + 60000;
  MSG message;
  while (changes < 2 && GetTickCount64() < end) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
  return 0;
}

// Notes the first key record of the helper's pipe.
class First_Record final : public ipc::MessagePipe::Delegate {
 public:
  void OnMessage(const uint8_t* data, size_t size) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_record.empty()) m_record.assign(reinterpret_cast<const char*>(data), size);
    m_changed.notify_all();
  }
  void OnChannelError(ipc::Channel::Error) override {}
  std::string Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, std::chrono::seconds(30), [&] { return !m_record.empty(); });
    return m_record;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::string m_record;
};

int Second(const std::string& link) {
  std::shared_ptr<ipc::PipeController> hotkeys;
  Browser_Preparation steps = windows_browser_preparation(link, [] { return false; }, program_folder(), hotkeys);
  // Each step is reported before it runs.
  const auto note = [](const char* name, auto& step) {
    step = [name, inner = step](auto&&... args) {
      Line("step", Hex(name));
      return inner(args...);
    };
  };
  note("url-protocols", steps.register_url_protocols);
  note("hand-over", steps.hand_over_link);
  note("shortcut", steps.stamp_shortcut);
  note("activator", steps.register_toast_activator);
  note("io-thread", steps.start_io_thread);
  note("update", steps.hand_off_update);
  note("helper", steps.start_hotkey_helper);
  if (const std::optional<int> code = prepare_browser_process(steps)) {
    Line("exit", Hex(std::to_string(*code)));
    return *code;
  }
  First_Record record;
  auto pipe = ipc::MessagePipe::Create(hotkeys, "VL_HOTKEY_IPC_PIPE", &record);
  Line("hotkey", Hex(record.Wait()));
  pipe->Close();
  // The embedded browser does not start beside a running client.
  ipc::StopIOThread();
  const int code = already_running_exit(signal_running_instance(), [](bool error, const std::string& line) {
    Line(error ? "error" : "info", Hex(line));
  });
  Line("exit", Hex(std::to_string(code)));
  return code;
}

// The program's start: its link from its command line, a refused one ending it before anything else.
int Program() {
  const Link_Start start = command_line_link_start(GetCommandLineW());
  if (start.refused) {
    Line("error", Hex(kRefusedStartMessage));
    Line("exit", Hex(std::to_string(kRefusedStartExitCode)));
    return kRefusedStartExitCode;
  }
  return Second(start.link);
}

// Registers the URL protocols, puts `link` in place of the "%1" of the registered open command and runs
// that command line, its output on this one's; reports the command and how the started program ended.
int OpenLink(const std::string& link) {
  register_url_protocols();
  std::wstring command = read_registry_string(HKEY_CURRENT_USER, L"Software\\Classes\\velmora\\shell\\open\\command", L"");
  const size_t mark = command.find(L"%1");
  if (mark == std::wstring::npos) {
    Line("command", Hex(windows_text::wideToUtf8(command.data(), static_cast<int>(command.size()))));
    return 4;
  }
  command.replace(mark, 2, windows_text::utf8ToWide(link).value_or(std::wstring()));
  Line("command", Hex(windows_text::wideToUtf8(command.data(), static_cast<int>(command.size()))));
  std::fflush(stdout);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    Line("started", Hex(std::to_string(GetLastError())));
    return 5;
  }
  CloseHandle(process.hThread);
  DWORD code = STILL_ACTIVE;
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 9);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  Line("program-exit", Hex(std::to_string(code)));
  return 0;
}

// A subprocess: watches its parent, then stays 60 s unless the watch ends it.
int Watch() {
  const bool watching = watch_parent_process();
  Sleep(60000);
  return watching ? 7 : 8;
}

// Starts a parent ("idle"), then a watching subprocess under it, ends the parent and reports how the
// subprocess ended (259 while it still runs after 20 s).
int Orphan() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const auto start = [&](const wchar_t* scenario, LPPROC_THREAD_ATTRIBUTE_LIST attributes) {
    std::wstring command = std::wstring(L"\"") + self + L"\" " + scenario;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = attributes ? sizeof startup : sizeof startup.StartupInfo;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                   attributes ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr, &startup.StartupInfo, &process);
    if (process.hThread) CloseHandle(process.hThread);
    return process.hProcess;
  };
  HANDLE parent = start(L"idle", nullptr);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> buffer(size);
  auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  InitializeProcThreadAttributeList(attributes, 1, 0, &size);
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parent, sizeof parent, nullptr,
                            nullptr);
  HANDLE child = start(L"watch", attributes);
  DeleteProcThreadAttributeList(attributes);
  Line("started", Hex(std::to_string(parent != nullptr) + ":" + std::to_string(child != nullptr)));
  Sleep(2000);
  DWORD code = 0;
  GetExitCodeProcess(child, &code);
  Line("before", Hex(std::to_string(code)));
  TerminateProcess(parent, 9);
  WaitForSingleObject(child, 20000);
  GetExitCodeProcess(child, &code);
  Line("child-exit", Hex(std::to_string(code)));
  if (code == STILL_ACTIVE) TerminateProcess(child, 1);
  return 0;
}

int Run(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  const std::string arg = argc > 2 ? argv[2] : "";
  if (scenario == "instance") return Instance(arg);
  if (scenario == "second") return Second(arg);
  if (scenario == "watch") return Watch();
  if (scenario == "idle") {
    Sleep(60000);
    return 0;
  }
  if (scenario == "orphan") return Orphan();
  if (scenario == "open-link") return OpenLink(arg);
  if (scenario.rfind('-', 0) == 0) return Program();
  std::fprintf(stderr, "unknown scenario\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  velmora_test::say_host_started();
  harden_dll_search();
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    Line("exception", Hex(e.what()));
    return 3;
  }
}
