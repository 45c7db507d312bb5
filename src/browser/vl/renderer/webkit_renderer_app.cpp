// The renderer application of the client's web-process module.
#include "cef/webkit/extension/extension.h"
#include "renderer/client_app_renderer.h"

namespace com::velmora::cef::webkit {

Ref_Ptr<App> create_webkit_renderer_app() { return make_ref<client::ui::ClientAppRenderer>(); }

}  // namespace com::velmora::cef::webkit
