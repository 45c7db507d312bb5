// Desktop notifications on Windows as toasts. The toast kit (set-up, toasts and their events) is behind
// Toast_Kit, so that the service's logic does not depend on which kit the Windows build has; the taskbar
// flash is behind two functions of the window layer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "browser/vl/notifications/notifications.h"

namespace com::velmora::client::ui::notifications {

// What the service needs of a toast kit. Texts are UTF-8; the kit's body converts them for the system, and
// a text that cannot be converted becomes empty.
class Toast_Kit {
 public:
  // A toast with an image and two lines of text, an attribution line and the default sound unless silent.
  struct Toast {
    std::string first_line;
    std::string second_line;
    std::string attribution;
    std::string image_path;  // empty: no image; otherwise shown with the square crop
    bool silent = false;
  };
  // What happens to one toast; called on the system's threads.
  class Events {
   public:
    enum class Dismissal { User_Canceled = 0, Application_Hidden = 1, Timed_Out = 2 };
    virtual ~Events() = default;
    virtual void activated() = 0;
    virtual void activated(int action_index) = 0;
    virtual void dismissed(Dismissal reason) = 0;
    virtual void failed() = 0;
  };

  virtual ~Toast_Kit() = default;
  virtual bool compatible() = 0;
  virtual void set_app_name(const std::string& name) = 0;
  // The kit composes the application user model id from these four ("company.product.sub-product.version").
  virtual void set_app_user_model_id(const std::string& company, const std::string& product,
                                     const std::string& sub_product, const std::string& version) = 0;
  virtual bool initialize() = 0;
  // The toast's number, negative when it could not be shown. The kit owns `events` from then on.
  virtual int64_t show_toast(const Toast& toast, std::unique_ptr<Events> events) = 0;
  virtual bool hide_toast(int64_t number) = 0;
  virtual void clear() = 0;
};

enum class Toast_Log_Level { Info, Warning };
using Toast_Log = std::function<void(Toast_Log_Level level, const std::string& line)>;

// The window the taskbar flash is for (the last browser window the client handler saw), and the flash.
struct Taskbar_Flash {
  std::function<std::optional<uintptr_t>()> recorded_window;
  std::function<void(uintptr_t window)> flash;
};

class Notifications_Windows : public Notifications {
 public:
  // Sets the kit up once; a system without toasts or a failed set-up leaves the service without toasts.
  Notifications_Windows(std::unique_ptr<Toast_Kit> kit, Toast_Log log, Taskbar_Flash flash);
  // Clears every toast the program still shows.
  ~Notifications_Windows() override;
  Notifications_Windows(const Notifications_Windows&) = delete;
  Notifications_Windows& operator=(const Notifications_Windows&) = delete;

  std::string show(std::string title, std::string message, std::string image_path, bool silent,
                   std::string attribution, Action_Callback callback) override;
  // Hides the old toast (when its id names one) and shows a new one; "" without a new toast when the old
  // one could not be hidden.
  std::string update(std::string id, std::string title, std::string message, std::string image_path, bool silent,
                     std::string attribution, Action_Callback callback) override;
  bool close(std::string id) override;
  void flash_taskbar() override;

  bool initialized() const { return m_initialized; }

 private:
  std::unique_ptr<Toast_Kit> m_kit;
  Toast_Log m_log;
  Taskbar_Flash m_flash;
  bool m_initialized = false;
};

// The toast number an id names: its leading decimal number, 0 when it has none.
int64_t toast_number(const std::string& id);

}  // namespace com::velmora::client::ui::notifications
