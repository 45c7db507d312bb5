// Desktop notifications through libnotify (the freedesktop notification service on the session bus).
// Clicks and closes arrive through GLib's default main context, which the UI loop runs, so every operation
// and both handlers run on the UI thread. A notification is released when the service reports it closed, or
// when this object goes (its handlers disconnected first): no handler reaches a destroyed service.
#pragma once

#include <map>
#include <string>

#include "notifications/notifications.h"

typedef struct _NotifyNotification NotifyNotification;

namespace com::velmora::client::ui::notifications {

class Notifications_Linux : public Notifications {
 public:
  // Initialises libnotify as "Velmora"; a failure is logged, and the object then shows nothing.
  Notifications_Linux();
  // Releases the notifications still open (they stay on the desktop).
  ~Notifications_Linux() override;
  Notifications_Linux(const Notifications_Linux&) = delete;
  Notifications_Linux& operator=(const Notifications_Linux&) = delete;

  std::string show(std::string title, std::string message, std::string image_path, bool silent,
                   std::string attribution, Action_Callback callback) override;
  std::string update(std::string id, std::string title, std::string message, std::string image_path, bool silent,
                     std::string attribution, Action_Callback callback) override;
  bool close(std::string id) override;

  bool initialised() const { return m_initialised; }
  size_t open_count() const { return m_open_notifications.size(); }

  // The user data of a notification's action and "closed" signal.
  struct Notification_Context {
    Notifications_Linux* owner;
    std::string id;
  };

 private:
  struct Open_Notification {
    NotifyNotification* notification = nullptr;
    Notification_Context* context = nullptr;
    unsigned long closed_handler = 0;
  };

  static void on_notification_clicked(NotifyNotification* notification, char* action, void* context);
  static void on_notification_closed(NotifyNotification* notification, void* context);
  static void release(const Open_Notification& open);

  std::map<std::string, Open_Notification> m_open_notifications;
  std::map<std::string, Action_Callback> m_action_callbacks;
  bool m_initialised = false;
};

}  // namespace com::velmora::client::ui::notifications
