// The factory the browser asks, on its IO thread, for the handler of each request on one of the client's
// schemes: "vlui" (the web UI, and extension files below "vlui://extension/"), "vlic" (the image cache),
// "vlif" (file previews) and "vl3image" (voice-server images). A scheme whose handler does not exist answers
// null, and the browser fails the request.
#pragma once

#include <string>

#include "cef/resource_handler.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

// Which handler answers a request: by the scheme name alone (exact, case-sensitive), and for "vlui" by
// whether the URL begins with "vlui://extension/".
enum class SchemeRoute { None, WebUi, Extension, ImageCache, FilePreview, ServerImage };
SchemeRoute RouteSchemeRequest(const std::string& scheme_name, const std::string& url);

class VLClientUISchemeHandlerFactory final : public cef::Scheme_Handler_Factory {
 public:
  VLClientUISchemeHandlerFactory() = default;

  // A new handler for the request's route; null for SchemeRoute::None.
  cef::Ref_Ptr<cef::Resource_Handler> create(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                             const std::string& scheme_name, cef::Ref_Ptr<cef::Request> request) override;

  // The registrations the main context makes, in its order: (scheme, domain).
  static constexpr const char* kRegistrations[][2] = {
      {"vlui", "default"}, {"vlui", "extension"}, {"vlic", ""}, {"vlif", ""}, {"vl3image", ""},
  };
};

}  // namespace com::velmora::client::ui
