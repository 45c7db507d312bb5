/*
 * Answers requests on the client's schemes in two steps: RouteSchemeRequest picks a route from the
 * scheme name and URL, and create makes a new handler for that route. The routing reads no state,
 * so its result depends on its two arguments alone. Only file previews need more, a list of
 * previewable files fetched from the main context's API binding at each request.
 */
#include "shell/scheme_handler_factory.h"

#include "resources/file_resource_handlers.h"
#include "resources/server_image_resource_handler.h"
#include "resources/ui_resource_handler.h"
#include "shell/main_context.h"

namespace com::velmora::client::ui {
namespace {

constexpr char kExtensionPrefix[] = "vlui://extension/";

// The handlers of the schemes.
cef::Ref_Ptr<cef::Resource_Handler> ui_handler() { return cef::make_ref<UIResourceHandler>(); }
cef::Ref_Ptr<cef::Resource_Handler> extension_handler() { return cef::make_ref<ExtensionResourceHandler>(); }
cef::Ref_Ptr<cef::Resource_Handler> image_cache_handler() { return cef::make_ref<ImageCacheResourceHandler>(); }
cef::Ref_Ptr<cef::Resource_Handler> file_preview_handler(std::vector<std::string> previewable) {
  return cef::make_ref<FilePreviewResourceHandler>(std::move(previewable));
}
cef::Ref_Ptr<cef::Resource_Handler> server_image_handler() { return cef::make_ref<ServerImageResourceHandler>(); }

}  // namespace

SchemeRoute RouteSchemeRequest(const std::string& scheme_name, const std::string& url) {
  // rfind with position 0 can match only at the start, so the prefix further along in a URL, in a
  // query for example, does not count.
  if (scheme_name == "vlui") return url.rfind(kExtensionPrefix, 0) == 0 ? SchemeRoute::Extension : SchemeRoute::WebUi;
  if (scheme_name == "vlic") return SchemeRoute::ImageCache;
  if (scheme_name == "vlif") return SchemeRoute::FilePreview;
  if (scheme_name == "vl3image") return SchemeRoute::ServerImage;
  return SchemeRoute::None;
}

cef::Ref_Ptr<cef::Resource_Handler> VLClientUISchemeHandlerFactory::create(cef::Ref_Ptr<cef::Browser> browser,
                                                                           cef::Ref_Ptr<cef::Frame> frame,
                                                                           const std::string& scheme_name,
                                                                           cef::Ref_Ptr<cef::Request> request) {
  // A null request counts as an empty URL, which still routes by scheme: "vlui" then gets the web
  // UI handler.
  switch (RouteSchemeRequest(scheme_name, request ? request->url() : std::string())) {
    case SchemeRoute::WebUi: return ui_handler();
    case SchemeRoute::Extension: return extension_handler();
    case SchemeRoute::ImageCache: return image_cache_handler();
    case SchemeRoute::FilePreview: {
      // The binding is gone once the client quits: then nothing may be previewed.
      MainContext* context = MainContext::Get();
      auto binding = context ? context->GetApiBinding() : nullptr;
      return file_preview_handler(binding ? binding->GetPreviewFiles() : std::vector<std::string>());
    }
    case SchemeRoute::ServerImage: return server_image_handler();
    case SchemeRoute::None: break;
  }
  return nullptr;
}

}  // namespace com::velmora::client::ui
