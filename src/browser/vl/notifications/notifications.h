// The desktop notification service: puts the page's notifications on the user's desktop and reports back
// when one is clicked or goes away. Ids are text and mean something only to the service that made them.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace com::velmora::client::ui::notifications {

class Notifications {
 public:
  enum class Notification_Action : int { Timed_Out = 0, Clicked = 1, Closed = 2, Failed = 3 };
  using Action_Callback = std::function<void(const std::string& id, Notification_Action action)>;

  virtual ~Notifications() = default;

  // Shows a notification; its id, or "" when nothing was shown. `callback` hears what happens to it.
  virtual std::string show(std::string title, std::string message, std::string image_path, bool silent,
                           std::string attribution, Action_Callback callback) = 0;
  // Changes the title and message of an open notification; its id, or "". The callback given at show stays.
  virtual std::string update(std::string id, std::string title, std::string message, std::string image_path,
                             bool silent, std::string attribution, Action_Callback callback) = 0;
  // Asks the desktop to close an open notification; true when it did. Its Closed report follows.
  virtual bool close(std::string id) = 0;
  // Draws attention to the client's taskbar entry where the desktop can; nothing here.
  virtual void flash_taskbar() {}
};

// The service of this build (on Linux the libnotify one).
std::unique_ptr<Notifications> create_notifications();

}  // namespace com::velmora::client::ui::notifications
