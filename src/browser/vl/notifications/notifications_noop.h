// A notification service that shows nothing: every show and update answers "", every close false.
#pragma once

#include "notifications/notifications.h"

namespace com::velmora::client::ui::notifications {

class Notifications_Noop : public Notifications {
 public:
  std::string show(std::string, std::string, std::string, bool, std::string, Action_Callback) override { return {}; }
  std::string update(std::string, std::string, std::string, std::string, bool, std::string, Action_Callback) override {
    return {};
  }
  bool close(std::string) override { return false; }
};

}  // namespace com::velmora::client::ui::notifications
