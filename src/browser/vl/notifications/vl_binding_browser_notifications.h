// The notifications domain of the page's API: shows, updates and closes desktop notifications through the
// platform service and reports each click (1) and close (2) to the web UI's pages as the event
// "vlnotifications_callback" [id, action]. One per process, as a part of the binding object.
#pragma once

#include <memory>
#include <string>

#include "binding/vl_api_binding_base.h"
#include "cef/ref_counted.h"
#include "notifications/notifications.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

class VLBindingBrowser;

class VLBindingBrowserNotifications : public VLBindingBaseNotifications<VLBindingBrowserNotifications>,
                                      public virtual cef::Ref_Counted {
 public:
  static constexpr char kEventName[] = "vlnotifications_callback";

  // Makes the platform service; throws std::runtime_error("Attempt to initialize notifications twice") while
  // another domain object exists. `owner` sends the events (null sends none).
  explicit VLBindingBrowserNotifications(VLBindingBrowser* owner);
  ~VLBindingBrowserNotifications() override;

  // The four API methods (UI thread). The image is a "vlic://" address below the cache directory.
  void vlnotifications_showNotification(std::string title, std::string message, std::string image, bool silent,
                                        std::string attribution, Callback<std::string> done) override;
  void vlnotifications_updateNotification(std::string id, std::string title, std::string message, std::string image,
                                          bool silent, std::string attribution, Callback<std::string> done) override;
  void vlnotifications_closeNotification(std::string id, Callback<bool> done) override;
  void vlnotifications_flashTaskbar(Callback<> done) override;

  // A notification of the client itself: shown like the page's, but its clicks and closes send nothing.
  void show_notification_cpp(const std::string& title, const std::string& message, const std::string& image,
                             bool silent, const std::string& attribution) const;

  // The file of a "vlic://a/b" address: cache directory / "a" / "b", pieces joined as they are (an empty one
  // adds a separator). "" for any other text, for the bare prefix, and for an address with a ".." piece.
  static std::string resolve_image_path(const std::string& image);

 private:
  notifications::Notifications::Action_Callback event_callback();

  VLBindingBrowser* m_owner;
  std::unique_ptr<notifications::Notifications> m_service;
};

}  // namespace com::velmora::client::ui
