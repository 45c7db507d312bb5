#include "windows/desktop/common/start_up_rules.h"

namespace com::velmora::client::ui {

std::optional<int> prepare_browser_process(const Browser_Preparation& steps) {
  steps.register_url_protocols();
  const std::string link = steps.connect_link();
  if (!link.empty() && steps.hand_over_link(link)) return 0;
  steps.stamp_shortcut();
  steps.register_toast_activator();
  steps.start_io_thread();
  if (steps.hand_off_update()) {
    steps.stop_io_thread();
    return 0;
  }
  steps.start_hotkey_helper();
  return std::nullopt;
}

Main_Window_Action main_window_action(Tray_Click_Button button, Tray_Click_Type type, uint32_t show_command) {
  if (button != Tray_Click_Button::Left || type != Tray_Click_Type::Down) return Main_Window_Action::None;
  switch (show_command) {
    case 1:   // shown normally
    case 5:   // shown
    case 9:   // restored
    case 10:  // shown by default
      return Main_Window_Action::Show_Minimized;
    case 4:  // shown without activation
    case 8:
      return Main_Window_Action::None;
    default:
      return show_command > 10 ? Main_Window_Action::None : Main_Window_Action::Show_Normal;
  }
}

std::string interface_locale(const std::string& preference, const std::string& language, const std::string& country) {
  return preference.empty() ? language + "_" + country : preference;
}

int already_running_exit(bool tray_told, const std::function<void(bool error, const std::string& line)>& log) {
  if (tray_told) {
    log(false, "Switching to already running client");
  } else {
    log(true, "Failed to start client, already running");
  }
  return kAlreadyRunningExitCode;
}

std::string hotkey_helper_argument(const std::string& pipe_name) { return kHotkeyHelperSwitch + pipe_name; }

}  // namespace com::velmora::client::ui
