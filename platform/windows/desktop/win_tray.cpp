#include "windows/desktop/win_tray.h"

#include <shellapi.h>

#include <algorithm>

#include "windows/desktop/wide_text.h"

namespace com::velmora::client::ui {

namespace {

// Sent to every top-level window when the taskbar was (re)started: the icon must be added again.
UINT TaskbarCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

// The project's texts are UTF-8; one that is not converts to nothing.
std::wstring Wide(const std::string& text) { return windows_text::utf8ToWide(text).value_or(std::wstring()); }

}  // namespace

WinTray::WinTray(HINSTANCE instance, const std::string& window_class, const std::string& tooltip,
                 const std::filesystem::path& program_folder, Click_Callback click, std::string exit_label,
                 std::function<void()> exit, Shell_Notify notify)
    : m_instance(instance),
      m_tooltip(tooltip),
      m_click(std::move(click)),
      m_exit_label(std::move(exit_label)),
      m_exit(std::move(exit)),
      m_notify(notify ? std::move(notify) : Shell_Notify(&Shell_NotifyIconW)),
      m_icon_folder(program_folder / "html" / "client_ui" / "images" / "icons") {
  m_default_icon = load_icon(m_icon_folder / "tray_not_connected.ico");
  m_current_icon = m_default_icon;
  m_menu = CreatePopupMenu();
  TaskbarCreatedMessage();

  const std::wstring class_name = Wide(window_class);
  WNDCLASSEXW window_class_info{};
  window_class_info.cbSize = sizeof window_class_info;
  window_class_info.style = CS_HREDRAW | CS_VREDRAW;
  window_class_info.lpfnWndProc = &WinTray::window_proc;
  window_class_info.hInstance = m_instance;
  window_class_info.hIcon = m_default_icon;
  window_class_info.lpszClassName = class_name.c_str();
  // Never shown and without a parent, so that FindWindowExW finds it by its class.
  if (RegisterClassExW(&window_class_info) != 0) {
    m_window = CreateWindowExW(0, class_name.c_str(), (class_name + L" Tray").c_str(), 0, 0, 0, 0, 0, nullptr,
                               nullptr, m_instance, this);
  }
  if (m_window != nullptr) ChangeWindowMessageFilterEx(m_window, TaskbarCreatedMessage(), MSGFLT_ALLOW, nullptr);
  notify_shell(NIM_ADD);
}

WinTray::~WinTray() {
  if (m_menu != nullptr) DestroyMenu(m_menu);
  notify_shell(NIM_DELETE);
  for (const auto& [name, icon] : m_icons) DestroyIcon(icon);
  // The window may outlive the tray: it must not reach it any more.
  if (m_window != nullptr && IsWindow(m_window)) SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
}

int WinTray::add_menu_item(const std::string& text, Item_State, std::function<void()> callback, int position) {
  return m_entries.Add(text, std::string(), std::move(callback), position);
}

void WinTray::set_menu_item_state(int id, bool enabled) { m_entries.SetEnabled(id, enabled); }

void WinTray::set_menu_item_text(int id, const std::string& text) { m_entries.SetLabel(id, text); }

void WinTray::remove_menu_item(int id) { m_entries.Remove(id); }

void WinTray::set_tray_icon(const std::string& name) {
  HICON candidate = m_default_icon;
  if (!name.empty()) {
    const auto cached = m_icons.find(name);
    if (cached != m_icons.end()) {
      candidate = cached->second;
    } else if (HICON loaded = load_icon(m_icon_folder / std::filesystem::u8path(name))) {
      // A failed load is not cached: the next call with the name tries again.
      m_icons.emplace(name, loaded);
      candidate = loaded;
    }
  }
  show_icon(candidate);
}

void WinTray::show_icon(HICON icon) {
  if (icon == m_current_icon) return;
  m_current_icon = icon;
  notify_shell(NIM_MODIFY);
}

std::string WinTray::current_tray_icon() const {
  for (const auto& [name, icon] : m_icons)
    if (icon == m_current_icon) return name;
  return {};
}

HICON WinTray::load_icon(const std::filesystem::path& path) const {
  if (!std::filesystem::exists(path) || std::filesystem::is_directory(path)) return nullptr;
  return static_cast<HICON>(
      LoadImageW(nullptr, path.wstring().c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
}

bool WinTray::notify_shell(DWORD message) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = m_window;
  data.uID = kIconId;
  data.uFlags = NIF_SHOWTIP;
  if (message != NIM_DELETE) {
    data.uFlags |= NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kCallbackMessage;
    data.hIcon = m_current_icon;
    const std::wstring tip = Wide(m_tooltip);
    const size_t units = std::min(tip.size(), std::size(data.szTip) - 1);
    std::copy_n(tip.begin(), units, data.szTip);
  }
  data.uVersion = NOTIFYICON_VERSION;
  bool ok = m_notify(message, &data) != FALSE;
  if (ok && message == NIM_ADD) ok = m_notify(NIM_SETVERSION, &data) != FALSE;
  return ok;
}

LRESULT CALLBACK WinTray::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  auto* tray = reinterpret_cast<WinTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (tray == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return tray->handle(window, message, wparam, lparam);
}

LRESULT WinTray::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == TaskbarCreatedMessage()) {
    notify_shell(NIM_ADD);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  switch (message) {
  case WM_DESTROY:
    if (m_menu != nullptr) DestroyMenu(m_menu);
    m_menu = nullptr;
    notify_shell(NIM_DELETE);
    PostQuitMessage(0);
    return 0;
  case WM_COMMAND:
    if (LOWORD(wparam) == Tray_Entries::kExitId) {
      // The window and the tray may both be gone once the exit callback returns: nothing of them is touched
      // after it.
      const std::function<void()> exit = m_exit;
      DestroyWindow(window);
      if (exit) exit();
    } else {
      m_entries.Run(LOWORD(wparam));
    }
    return 0;
  case kCallbackMessage: {
    if (wparam != kIconId) return 0;
    const auto event = static_cast<uint32_t>(lparam);
    if (event == WM_CONTEXTMENU) {
      show_menu();
    } else if (const auto click = TrayClickOf(event); click && m_click) {
      m_click(click->first, click->second);
    }
    return 0;
  }
  default:
    return DefWindowProcW(window, message, wparam, lparam);
  }
}

void WinTray::show_menu() {
  CURSORINFO cursor{};
  cursor.cbSize = sizeof cursor;
  if (m_menu == nullptr || !GetCursorInfo(&cursor)) return;
  for (int position = GetMenuItemCount(m_menu) - 1; position >= 0; --position)
    RemoveMenu(m_menu, static_cast<UINT>(position), MF_BYPOSITION);
  const std::optional<std::string> exit_label = m_exit ? std::optional<std::string>(m_exit_label) : std::nullopt;
  for (const Tray_Menu_Item& item : m_entries.Menu(exit_label)) {
    const std::wstring label = Wide(item.label);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_FTYPE | (item.separator ? 0u : MIIM_STRING | MIIM_STATE);
    info.wID = static_cast<UINT>(item.id);
    info.fType = item.separator ? MFT_SEPARATOR : MFT_STRING;
    info.fState = item.enabled ? MFS_ENABLED : MFS_GRAYED;
    info.dwTypeData = const_cast<wchar_t*>(label.c_str());
    InsertMenuItemW(m_menu, static_cast<UINT>(GetMenuItemCount(m_menu)), TRUE, &info);
  }
  SetForegroundWindow(m_window);
  UINT flags = TPM_RIGHTBUTTON;
  if (GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0) flags |= TPM_RIGHTALIGN;
  TrackPopupMenuEx(m_menu, flags, cursor.ptScreenPos.x, cursor.ptScreenPos.y, m_window, nullptr);
}

}  // namespace com::velmora::client::ui
