#include "helper_main.h"

#include "renderer/client_app_renderer.h"
#include "shell/client_app_browser.h"

namespace com::velmora::helper {

int HelperProcessKind(const cef::Command_Line& command_line) {
  if (!command_line.has_switch("type")) return 0;
  return command_line.switch_value("type") == "renderer" ? 1 : 3;
}

int helper_main(int argc, char** argv, const Helper_Platform& platform, std::ostream& errors) {
  std::unique_ptr<Platform_Resource> sandbox = platform.start_sandbox(argc, argv);
  if (!sandbox) {
    errors << "Failed to initialize CEF sandbox!\n";
    return 1;
  }
  std::unique_ptr<Platform_Resource> framework = platform.load_framework();
  if (!framework) {
    errors << "Failed to load CEF framework library!\n";
    return 1;  // the sandbox is released on the way out
  }
  int result;
  {
    cef::Ref_Ptr<cef::Command_Line> command_line = cef::Command_Line::create();
    command_line->init_from_argv(argc, argv);
    cef::Ref_Ptr<cef::App> app;
    switch (HelperProcessKind(*command_line)) {
      case 1: app = cef::make_ref<client::ui::ClientAppRenderer>(); break;
      case 3: app = cef::make_ref<client::ui::ClientAppOther>(); break;
      default: break;
    }
    result = platform.execute_process(cef::Main_Args(argc, argv), app);
  }  // the application object and the command line go first
  framework.reset();
  sandbox.reset();
  return result;
}

}  // namespace com::velmora::helper
