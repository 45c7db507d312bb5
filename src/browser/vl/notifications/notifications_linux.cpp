#include "notifications/notifications_linux.h"

#include <libnotify/notify.h>

#include <cstring>
#include <sstream>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "shell/app_log.h"

namespace com::velmora::client::ui::notifications {
namespace {

template <class... Args>
void log(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format, Args&&... args) {
  if (auto logger = AppLogger()) logger->log(level, format, std::forward<Args>(args)...);
}

// The body as the daemon will read it. A daemon that announces "body-markup" takes the body as markup, and
// would make links, images and styles of another client's text: for it the text is escaped, so it shows as
// written. Others take plain text, where escapes would show as they are.
std::string daemon_body(const std::string& message) {
  bool markup = false;
  GList* caps = notify_get_server_caps();
  for (GList* cap = caps; cap; cap = cap->next) {
    markup = markup || std::strcmp(static_cast<const char*>(cap->data), "body-markup") == 0;
  }
  g_list_free_full(caps, g_free);
  if (!markup) return message;
  gchar* valid = g_utf8_make_valid(message.c_str(), -1);
  gchar* escaped = g_markup_escape_text(valid, -1);
  std::string body = escaped;
  g_free(escaped);
  g_free(valid);
  return body;
}

std::string new_id() {
  boost::uuids::random_generator generator;
  std::ostringstream text;
  text << generator();
  return text.str();
}

}  // namespace

std::unique_ptr<Notifications> create_notifications() { return std::make_unique<Notifications_Linux>(); }

Notifications_Linux::Notifications_Linux() {
  log(spdlog::level::info, "Notifications_Linux ctor");
  m_initialised = notify_init("Velmora");
  if (!m_initialised) log(spdlog::level::err, "Failed to initialise Linux notifications");
}

Notifications_Linux::~Notifications_Linux() {
  log(spdlog::level::info, "Notifications_Linux dtor");
  for (const auto& [id, open] : m_open_notifications) release(open);
}

void Notifications_Linux::release(const Open_Notification& open) {
  // Neither handler may run with the context once it is gone.
  if (open.closed_handler) g_signal_handler_disconnect(open.notification, open.closed_handler);
  notify_notification_clear_actions(open.notification);
  g_object_unref(open.notification);
  delete open.context;
}

std::string Notifications_Linux::show(std::string title, std::string message, std::string image_path, bool,
                                      std::string, Action_Callback callback) {
  if (!m_initialised) return {};
  // Title and message are the users' chat text: only their sizes go to the log.
  log(spdlog::level::info, "Show Linux notification: title={} bytes message={} bytes image={}", title.size(),
      message.size(), image_path);
  NotifyNotification* notification = notify_notification_new(title.c_str(), daemon_body(message).c_str(), nullptr);
  if (!notification) {
    log(spdlog::level::err, "Failed to show notification");
    return {};
  }
  Open_Notification open;
  open.notification = notification;
  open.context = new Notification_Context{this, new_id()};
  notify_notification_set_timeout(notification, NOTIFY_EXPIRES_DEFAULT);
  notify_notification_add_action(notification, "default", "default",
                                 reinterpret_cast<NotifyActionCallback>(&on_notification_clicked), open.context,
                                 nullptr);
  open.closed_handler = g_signal_connect_data(notification, "closed", G_CALLBACK(&on_notification_closed),
                                              open.context, nullptr, GConnectFlags(0));
  if (!notify_notification_show(notification, nullptr)) {
    log(spdlog::level::err, "Failed to show notification");
    release(open);
    return {};
  }
  const std::string id = open.context->id;
  m_open_notifications[id] = open;
  m_action_callbacks[id] = std::move(callback);
  return id;
}

void Notifications_Linux::on_notification_clicked(NotifyNotification*, char*, void* data) {
  auto* context = static_cast<Notification_Context*>(data);
  const std::string id = context->id;
  log(spdlog::level::info, "Notification {} clicked", id);
  try {
    Action_Callback callback = context->owner->m_action_callbacks.at(id);
    callback(id, Notification_Action::Clicked);
  } catch (...) {
    // Called from libnotify: nothing may leave the handler.
  }
}

void Notifications_Linux::on_notification_closed(NotifyNotification* notification, void* data) {
  auto* context = static_cast<Notification_Context*>(data);
  Notifications_Linux* owner = context->owner;
  const std::string id = context->id;
  log(spdlog::level::info, "Notification {} closed, reason={}", id, notify_notification_get_closed_reason(notification));
  try {
    auto found = owner->m_action_callbacks.find(id);
    if (found != owner->m_action_callbacks.end() && found->second) {
      Action_Callback callback = found->second;
      callback(id, Notification_Action::Closed);
    }
  } catch (...) {
    // Called from libnotify: nothing may leave the handler.
  }
  // The callback may have closed or destroyed nothing of ours (it runs on this thread between operations),
  // so the entry is still here unless a second "closed" came for it.
  auto open = owner->m_open_notifications.find(id);
  owner->m_action_callbacks.erase(id);
  if (open != owner->m_open_notifications.end()) {
    const Open_Notification entry = open->second;
    owner->m_open_notifications.erase(open);
    release(entry);   // frees `context`: not used below
  }
}

std::string Notifications_Linux::update(std::string id, std::string title, std::string message, std::string,
                                        bool, std::string, Action_Callback) {
  auto open = m_open_notifications.find(id);
  if (open == m_open_notifications.end() || !open->second.notification) {
    log(spdlog::level::err, "Failed to lookup notification to update");
    return {};
  }
  if (!notify_notification_update(open->second.notification, title.c_str(), daemon_body(message).c_str(), nullptr)) {
    return {};
  }
  if (!notify_notification_show(open->second.notification, nullptr)) return {};
  return id;
}

bool Notifications_Linux::close(std::string id) {
  auto open = m_open_notifications.find(id);
  if (open == m_open_notifications.end()) return false;
  if (!open->second.notification) {
    log(spdlog::level::err, "Failed to lookup notification to close");
    return false;
  }
  return notify_notification_close(open->second.notification, nullptr);
}

}  // namespace com::velmora::client::ui::notifications
