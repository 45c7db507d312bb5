// The notification-area icon under Wine, run by the Linux tree's tests: one scenario that makes the tray in
// the folder given, drives it through its window as the shell and a second start would (icon messages, the
// menu, commands, a taskbar restart, the exit entry) and reports each call to the shell with the shell's answer,
// the menu as shown, the clicks and commands that arrived. Values are hex-encoded (host_output.h).
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "host_output.h"
#include "windows/desktop/wide_text.h"
#include "windows/desktop/win_tray.h"
#include "windows/test_host_start.h"

using namespace com::velmora::client::ui;

namespace {

const wchar_t kClass[] = L"VL Client Test";

std::string Utf8(const wchar_t* text) { return com::velmora::windows_text::wideToUtf8(text, lstrlenW(text)); }

// Each handle by the order it was first seen (0 for none), so the test can tell icons apart.
std::string IconName(HICON icon) {
  static std::map<HICON, int> seen;
  if (icon == nullptr) return "0";
  const auto [it, added] = seen.emplace(icon, static_cast<int>(seen.size()) + 1);
  return std::to_string(it->second);
}

// Passes the call on to the shell and reports "<message>:<flags>:<callback message>:<icon>:<result>:<tip>".
BOOL Notify(DWORD message, NOTIFYICONDATAW* data) {
  const BOOL result = Shell_NotifyIconW(message, data);
  Line("notify", Hex(std::to_string(message) + ":" + std::to_string(data->uFlags) + ":" +
                     std::to_string(data->uCallbackMessage) + ":" + IconName(data->hIcon) + ":" +
                     std::to_string(result != FALSE) + ":" + Utf8(data->szTip)));
  return result;
}

// Whether the shell holds an icon of the window now: it accepts a change only of an icon it has.
bool Present(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = WinTray::kIconId;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// Waits (10 s at most) for the popup menu, reports its items "<id>:<separator>:<grayed>:<label>" and closes it.
void ReadMenu(HWND owner) {
  HWND popup = nullptr;
  for (int i = 0; i < 1000 && popup == nullptr; ++i) {
    popup = FindWindowW(L"#32768", nullptr);
    if (popup == nullptr) Sleep(10);
  }
  HMENU menu = popup ? reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0)) : nullptr;
  if (menu == nullptr) {
    Line("menu", Hex(std::string("none")));
  } else {
    for (int position = 0; position < GetMenuItemCount(menu); ++position) {
      wchar_t label[128] = {};
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
      info.dwTypeData = label;
      info.cch = static_cast<UINT>(std::size(label));
      GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info);
      Line("menu", Hex(std::to_string(info.wID) + ":" + std::to_string((info.fType & MFT_SEPARATOR) != 0) + ":" +
                       std::to_string((info.fState & MFS_GRAYED) != 0) + ":" + Utf8(label)));
    }
  }
  PostMessageW(owner, WM_CANCELMODE, 0, 0);
}

int Tray(const std::string& folder, const std::string& tooltip) {
  auto tray = std::make_unique<WinTray>(
      GetModuleHandleW(nullptr), Utf8(kClass), tooltip, std::filesystem::u8path(folder),
      [](WinTray::ClickButton button, WinTray::ClickType type) {
        Line("click", Hex(std::to_string(static_cast<int>(button)) + ":" + std::to_string(static_cast<int>(type))));
      },
      "Exit", [] { Line("exit", Hex(std::string("1"))); }, &Notify);
  const HWND window = tray->window();
  // A second start finds the window by its class.
  Line("found", Hex(std::to_string(window != nullptr && FindWindowExW(nullptr, nullptr, kClass, nullptr) == window)));
  Line("present", Hex(std::to_string(Present(window))));

  const I_Tray::Item_State disabled;
  const int mute = tray->add_menu_item("Mute output", disabled, [] { Line("command", Hex(std::string("mute"))); }, -1);
  const int separator = tray->add_menu_item("SEP", disabled, [] { Line("command", Hex(std::string("sep"))); }, -1);
  const int first = tray->add_menu_item("Unmute output", disabled, [] { Line("command", Hex(std::string("unmute"))); }, 0);
  tray->set_menu_item_state(mute, true);
  tray->set_menu_item_text(mute, "Mute all output");
  Line("ids", Hex(std::to_string(mute) + ":" + std::to_string(separator) + ":" + std::to_string(first)));

  // Icons: one that loads (twice: loaded and handed to the shell once), one that is missing, the default.
  tray->set_tray_icon("client_normal.ico");
  tray->set_tray_icon("client_normal.ico");
  Line("current", Hex(tray->current_tray_icon()));
  tray->set_tray_icon("missing.ico");
  Line("current", Hex(tray->current_tray_icon()));
  tray->set_tray_icon("");
  tray->set_tray_icon("client_normal.ico");
  Line("current", Hex(tray->current_tray_icon()));

  // Clicks on the icon; one for another icon id is not this tray's.
  SendMessageW(window, WinTray::kCallbackMessage, WinTray::kIconId, WM_LBUTTONDOWN);
  SendMessageW(window, WinTray::kCallbackMessage, 999, WM_LBUTTONUP);
  SendMessageW(window, WinTray::kCallbackMessage, WinTray::kIconId, WM_RBUTTONDBLCLK);
  SendMessageW(window, WinTray::kCallbackMessage, WinTray::kIconId, WM_MBUTTONUP);
  SendMessageW(window, WinTray::kCallbackMessage, WinTray::kIconId, WM_MOUSEMOVE);

  // The menu as the icon's context-menu message shows it; closed again by the reader.
  std::thread reader(ReadMenu, window);
  SendMessageW(window, WinTray::kCallbackMessage, WinTray::kIconId, WM_CONTEXTMENU);
  reader.join();

  // Commands: an entry, the separator, an id no entry has.
  SendMessageW(window, WM_COMMAND, static_cast<WPARAM>(mute), 0);
  SendMessageW(window, WM_COMMAND, static_cast<WPARAM>(separator), 0);
  SendMessageW(window, WM_COMMAND, 45000, 0);

  // The taskbar restarted: the new one holds no icon of ours, and it is added again, with the current icon
  // and tooltip.
  NOTIFYICONDATAW lost{};
  lost.cbSize = sizeof lost;
  lost.hWnd = window;
  lost.uID = WinTray::kIconId;
  Shell_NotifyIconW(NIM_DELETE, &lost);
  Line("lost", Hex(std::to_string(Present(window))));
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  Line("restored", Hex(std::to_string(Present(window))));
  Line("marker", Hex(std::string("exit")));

  // The exit entry: the window goes (taking the icon with it and ending the message loop), then the exit callback.
  SendMessageW(window, WM_COMMAND, Tray_Entries::kExitId, 0);
  MSG message{};
  bool quit = false;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) quit = quit || message.message == WM_QUIT;
  Line("after_exit", Hex(std::to_string(IsWindow(window) != FALSE) + ":" + std::to_string(quit) + ":" +
                         std::to_string(Present(window))));
  tray.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  velmora_test::say_host_started();
  const std::string scenario = argc > 1 ? argv[1] : "";
  if (scenario == "tray" && argc > 3) return Tray(argv[2], argv[3]);
  std::fprintf(stderr, "unknown scenario\n");
  return 2;
}
