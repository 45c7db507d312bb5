#include "shell/client_app_browser.h"

#include "shell/main_context.h"
#include "shell/root_window_manager.h"
#include "shell/single_instance.h"

namespace com::velmora::client::ui {

void ClientAppBrowser::on_before_command_line_processing(const std::string& process_type,
                                                         cef::Ref_Ptr<cef::Command_Line> command_line) {
  if (!command_line) return;
  command_line->append_switch_with_value("register-chrome-browser-suffix", "DEV");
  command_line->append_switch_with_value("autoplay-policy", "no-user-gesture-required");
  command_line->append_switch_with_value("password-store", "basic");
}

// Another start handed its command line over: its link fills the connect dialog (as a hand-over through the
// segment does), and the windows come to the front.
bool ClientAppBrowser::on_already_running_app_relaunch(cef::Ref_Ptr<cef::Command_Line> command_line,
                                                       const std::string& current_directory) {
  MainContext* context = MainContext::Get();
  const std::string url = command_line ? GetConnectArgument(*command_line) : std::string();
  if (!url.empty() && context) {
    if (auto binding = context->GetApiBinding()) binding->onConnectRequested(url);
  }
  if (RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr) manager->ActivateAllWindows();
  return true;
}

}  // namespace com::velmora::client::ui
