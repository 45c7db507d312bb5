// The shell's tray on Windows: an icon in the taskbar's notification area with a tooltip, the shell's popup
// menu entries (with an exit entry), icons switched by file name from the web UI's icon folder, and clicks on
// the icon handed to the start-up code. A hidden top-level window of its own, found by its class name by a
// second start of the program, receives the icon's messages and the menu's commands.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "browser/vl/shell/tray_menu.h"
#include "windows/desktop/common/tray_entries.h"

namespace com::velmora::client::ui {

class WinTray : public I_Tray {
 public:
  using ClickButton = Tray_Click_Button;
  using ClickType = Tray_Click_Type;
  using Click_Callback = std::function<void(ClickButton, ClickType)>;
  // The call that hands the icon to the shell (Shell_NotifyIconW unless a test watches it).
  using Shell_Notify = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;

  static constexpr UINT kIconId = 1234;
  static constexpr UINT kCallbackMessage = WM_APP + 1;

  // Loads the default icon "tray_not_connected.ico" of `program_folder`\html\client_ui\images\icons, makes the
  // window and adds the icon. An empty exit callback leaves the exit entry out of the menu. Throws the
  // file-system error of testing the icon's path (other than "not found").
  WinTray(HINSTANCE instance, const std::string& window_class, const std::string& tooltip,
          const std::filesystem::path& program_folder, Click_Callback click, std::string exit_label,
          std::function<void()> exit, Shell_Notify notify = {});
  // Removes the icon and frees the menu and the loaded icons; the window is left to end with the thread.
  ~WinTray() override;
  WinTray(const WinTray&) = delete;
  WinTray& operator=(const WinTray&) = delete;

  int add_menu_item(const std::string& text, Item_State state, std::function<void()> callback, int position) override;
  void set_menu_item_state(int id, bool enabled) override;
  void set_menu_item_text(int id, const std::string& text) override;
  void set_tray_icon(const std::string& name) override;
  std::string current_tray_icon() const override;
  void remove_menu_item(int id) override;

  HWND window() const { return m_window; }

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  bool notify_shell(DWORD message);
  void show_menu();
  HICON load_icon(const std::filesystem::path& path) const;
  void show_icon(HICON icon);

  HINSTANCE m_instance;
  std::string m_tooltip;
  Click_Callback m_click;
  std::string m_exit_label;
  std::function<void()> m_exit;
  Shell_Notify m_notify;
  std::filesystem::path m_icon_folder;
  HICON m_default_icon = nullptr;
  HICON m_current_icon = nullptr;
  std::unordered_map<std::string, HICON> m_icons;  // by file name; owns the handles
  HMENU m_menu = nullptr;
  HWND m_window = nullptr;
  Tray_Entries m_entries;
};

}  // namespace com::velmora::client::ui
