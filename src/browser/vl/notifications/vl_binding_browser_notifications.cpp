#include "notifications/vl_binding_browser_notifications.h"

#include <filesystem>
#include <stdexcept>

#include <absl/strings/str_split.h>

#include "binding/vl_binding_browser.h"
#include "shell/app_log.h"
#include "shell/directories.h"

namespace com::velmora::client::ui {
namespace {

VLBindingBrowserNotifications* g_instance = nullptr;   // the live domain object (UI thread)

}  // namespace

VLBindingBrowserNotifications::VLBindingBrowserNotifications(VLBindingBrowser* owner)
    : m_owner(owner), m_service(notifications::create_notifications()) {
  if (g_instance) throw std::runtime_error("Attempt to initialize notifications twice");
  g_instance = this;
}

VLBindingBrowserNotifications::~VLBindingBrowserNotifications() {
  m_owner = nullptr;
  if (g_instance == this) g_instance = nullptr;
  m_service.reset();
}

notifications::Notifications::Action_Callback VLBindingBrowserNotifications::event_callback() {
  // The service lives and dies with this object, so its callbacks may name it without a reference (one
  // would keep the binding object alive through its own part).
  return [this](const std::string& id, notifications::Notifications::Notification_Action action) {
    if (m_owner) m_owner->sendNotificationEvent(kEventName, id, static_cast<int32_t>(action));
  };
}

void VLBindingBrowserNotifications::vlnotifications_showNotification(std::string title, std::string message,
                                                                     std::string image, bool silent,
                                                                     std::string attribution,
                                                                     Callback<std::string> done) {
  done(m_service->show(std::move(title), std::move(message), resolve_image_path(image), silent,
                       std::move(attribution), event_callback()));
}

void VLBindingBrowserNotifications::vlnotifications_updateNotification(std::string id, std::string title,
                                                                       std::string message, std::string image,
                                                                       bool silent, std::string attribution,
                                                                       Callback<std::string> done) {
  // Title and message are the users' chat text: only their sizes go to the log.
  if (auto logger = AppLogger()) {
    logger->info("Update notification: id={} title={} bytes message={} bytes image={} silent={}", id, title.size(),
                 message.size(), image, silent);
  }
  done(m_service->update(std::move(id), std::move(title), std::move(message), resolve_image_path(image), silent,
                         std::move(attribution), event_callback()));
}

void VLBindingBrowserNotifications::vlnotifications_closeNotification(std::string id, Callback<bool> done) {
  done(m_service->close(std::move(id)));
}

void VLBindingBrowserNotifications::vlnotifications_flashTaskbar(Callback<> done) {
  m_service->flash_taskbar();
  done();
}

void VLBindingBrowserNotifications::show_notification_cpp(const std::string& title, const std::string& message,
                                                          const std::string& image, bool silent,
                                                          const std::string& attribution) const {
  m_service->show(title, message, resolve_image_path(image), silent, attribution,
                  [](const std::string&, notifications::Notifications::Notification_Action) {});
}

std::string VLBindingBrowserNotifications::resolve_image_path(const std::string& image) {
  static constexpr std::string_view kPrefix = "vlic://";
  if (image.size() < kPrefix.size() + 1 || image.compare(0, kPrefix.size(), kPrefix) != 0) return {};
  std::filesystem::path path = GetCacheDirectory(*ProcessCommandLine());
  const std::string rest = image.substr(kPrefix.size());
  for (absl::string_view piece : absl::StrSplit(rest, '/')) {
    // Joined without normalising, a parent step would leave the cache directory.
    if (piece == "..") return {};
    path /= std::string(piece);
  }
  return path.string();
}

}  // namespace com::velmora::client::ui
