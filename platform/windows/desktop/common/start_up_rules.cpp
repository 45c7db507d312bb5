#include "windows/desktop/common/start_up_rules.h"

namespace com::velmora::client::ui {
namespace {

bool IsClientLink(const std::string& text) {
  return text.rfind("velmora://", 0) == 0 || text.rfind("vl3server://", 0) == 0;
}

// The value of `argument` when it is the switch "connect" ("--connect=<value>", "-connect" and so on; switch
// names are not case-sensitive on this system); nothing for any other argument.
std::optional<std::string> ConnectValue(const std::string& argument) {
  const size_t dashes = argument.rfind("--", 0) == 0 ? 2 : argument.rfind('-', 0) == 0 ? 1 : 0;
  if (dashes == 0) return std::nullopt;
  const size_t equals = argument.find('=');
  std::string name = argument.substr(dashes, equals == std::string::npos ? std::string::npos : equals - dashes);
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (name != "connect") return std::nullopt;
  return equals == std::string::npos ? std::string() : argument.substr(equals + 1);
}

}  // namespace

Link_Start link_start(const std::vector<std::string>& arguments) {
  bool switches = true;  // "--" ends them: what follows is plain
  bool has_connect = false;
  std::string value;
  std::string plain_link;
  for (const std::string& argument : arguments) {
    if (switches && argument == "--") {
      switches = false;
      continue;
    }
    if (switches) {
      if (const std::optional<std::string> connect = ConnectValue(argument)) {
        has_connect = true;
        value = *connect;
        continue;
      }
      if (argument.size() > 1 && argument[0] == '-') continue;
    }
    if (plain_link.empty() && IsClientLink(argument)) plain_link = argument;
  }
  if (!has_connect) return {false, plain_link};
  if (arguments.size() != 1) return {true, {}};
  if (!IsClientLink(value) || value.find('"') != std::string::npos) return {};
  return {false, value};
}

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
