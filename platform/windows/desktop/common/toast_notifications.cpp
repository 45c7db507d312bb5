#include "windows/desktop/common/toast_notifications.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace com::velmora::client::ui::notifications {
namespace {

using Action = Notifications::Notification_Action;

// One toast's events, handed to the kit. The toast's id is known only after the kit has shown it, while
// events may come on the system's threads before: one that comes earlier is logged and not forwarded.
class Notifications_Handler final : public Toast_Kit::Events {
 public:
  struct Shared {
    std::mutex lock;
    std::string id;
  };
  Notifications_Handler(std::shared_ptr<Shared> shared, Notifications::Action_Callback callback, Toast_Log log)
      : m_shared(std::move(shared)), m_callback(std::move(callback)), m_log(std::move(log)) {}
  ~Notifications_Handler() override { m_log(Toast_Log_Level::Info, "Notifications_Handler dtor"); }

  void activated() override { report("Toast activated", Action::Clicked); }
  void activated(int action_index) override {
    m_log(Toast_Log_Level::Info, "Toast activated with button " + std::to_string(action_index));
  }
  void dismissed(Dismissal reason) override {
    if (reason == Dismissal::User_Canceled) {
      report("Toast dismissed", Action::Closed);
    } else {
      report("Toast timed out", Action::Timed_Out);
    }
  }
  void failed() override { report("Error showing current toast", Action::Failed); }

 private:
  void report(const char* line, Action action) {
    m_log(Toast_Log_Level::Info, line);
    std::string id;
    {
      std::lock_guard<std::mutex> guard(m_shared->lock);
      id = m_shared->id;
    }
    if (!id.empty() && m_callback) m_callback(id, action);
  }

  std::shared_ptr<Shared> m_shared;
  Notifications::Action_Callback m_callback;
  Toast_Log m_log;
};

}  // namespace

int64_t toast_number(const std::string& id) {
  size_t digits = 0;
  if (digits < id.size() && (id[digits] == '-' || id[digits] == '+')) ++digits;
  const size_t sign = digits;
  while (digits < id.size() && std::isdigit(static_cast<unsigned char>(id[digits]))) ++digits;
  if (digits == sign) return 0;
  errno = 0;
  const long long number = std::strtoll(id.substr(0, digits).c_str(), nullptr, 10);
  return errno == ERANGE ? 0 : number;
}

Notifications_Windows::Notifications_Windows(std::unique_ptr<Toast_Kit> kit, Toast_Log log, Taskbar_Flash flash)
    : m_kit(std::move(kit)), m_log(log ? std::move(log) : Toast_Log([](Toast_Log_Level, const std::string&) {})),
      m_flash(std::move(flash)) {
  m_log(Toast_Log_Level::Info, "Notifications_Windows ctor");
  if (!m_kit->compatible()) {
    m_log(Toast_Log_Level::Info, "Notifications not available, your system is not compatible");
    return;
  }
  m_kit->set_app_name("Velmora");
  m_kit->set_app_user_model_id("Velmora Systems", "Velmora", "Velmora Client", "0.1");
  m_initialized = m_kit->initialize();
  if (!m_initialized) m_log(Toast_Log_Level::Info, "Windows notification system failed to initialize");
}

Notifications_Windows::~Notifications_Windows() {
  m_log(Toast_Log_Level::Info, "Notifications_Windows dtor");
  m_kit->clear();
}

std::string Notifications_Windows::show(std::string title, std::string message, std::string image_path, bool silent,
                                        std::string attribution, Action_Callback callback) {
  if (!m_initialized) return {};
  // Title and message are the users' chat text: only their sizes go to the log.
  m_log(Toast_Log_Level::Info, "Show Windows notification: title=" + std::to_string(title.size()) +
                                   " bytes message=" + std::to_string(message.size()) + " bytes image=" + image_path);
  Toast_Kit::Toast toast;
  toast.first_line = std::move(title);
  toast.second_line = std::move(message);
  toast.attribution = std::move(attribution);
  toast.silent = silent;
  toast.image_path = std::move(image_path);
  auto shared = std::make_shared<Notifications_Handler::Shared>();
  const int64_t number =
      m_kit->show_toast(toast, std::make_unique<Notifications_Handler>(shared, std::move(callback), m_log));
  if (number < 0) {
    m_log(Toast_Log_Level::Info, "Failed to launch toast notification: err=" + std::to_string(number));
    return {};
  }
  std::string id = std::to_string(number);
  std::lock_guard<std::mutex> guard(shared->lock);
  shared->id = id;
  return id;
}

std::string Notifications_Windows::update(std::string id, std::string title, std::string message,
                                          std::string image_path, bool silent, std::string attribution,
                                          Action_Callback callback) {
  const int64_t old = toast_number(id);
  if (old > 0 && !m_kit->hide_toast(old)) {
    m_log(Toast_Log_Level::Warning, "Failed to hide old toast when updating notification");
    return {};
  }
  return show(std::move(title), std::move(message), std::move(image_path), silent, std::move(attribution),
              std::move(callback));
}

bool Notifications_Windows::close(std::string id) {
  const int64_t number = toast_number(id);
  return number >= 1 && m_kit->hide_toast(number);
}

void Notifications_Windows::flash_taskbar() {
  if (!m_flash.recorded_window || !m_flash.flash) return;
  if (const std::optional<uintptr_t> window = m_flash.recorded_window()) m_flash.flash(*window);
}

}  // namespace com::velmora::client::ui::notifications
