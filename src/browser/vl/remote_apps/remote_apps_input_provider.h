// The buttons of one remote-app connection as keys of the input manager: "<app id>:<button>" under the app id.
#pragma once

#include <string>

#include "input/input_manager.h"

namespace com::velmora::client::ui {

class RemoteAppsInputProvider : public InputProvider {
 public:
  RemoteAppsInputProvider(InputManager* manager, std::string identifier, bool quiet, std::string display_name)
      : InputProvider(manager, std::move(identifier), quiet), m_display_name(std::move(display_name)) {}

  std::string GetDisplayName() override { return m_display_name; }
  // Apps have no hotkeys of their own to be told of.
  void AddHotkey(const sync::HotKey&) override {}

 private:
  std::string m_display_name;
};

}  // namespace com::velmora::client::ui
