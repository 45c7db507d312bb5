// The application objects of the browser process and of the subprocesses without script: both keep the
// custom-scheme declaration of ClientAppBase; the browser's adds its own switches and answers a relaunch of
// the running client by activating its windows.
#pragma once

#include <string>

#include "renderer/client_app_renderer.h"

namespace com::velmora::client::ui {

class ClientAppBrowser final : public ClientAppBase {
 public:
  // Appends the browser's switches to the command line the layer is about to use: the autoplay policy and
  // the basic password store (cross-origin access goes through the cross-origin entries instead of
  // switching web security off).
  void on_before_command_line_processing(const std::string& process_type,
                                         cef::Ref_Ptr<cef::Command_Line> command_line) override;
  // Another start of the client handed over: every root window activates; true (handled).
  bool on_already_running_app_relaunch(cef::Ref_Ptr<cef::Command_Line> command_line,
                                       const std::string& current_directory) override;
};

class ClientAppOther final : public ClientAppBase {};

}  // namespace com::velmora::client::ui
