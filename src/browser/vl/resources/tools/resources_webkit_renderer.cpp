// The renderer side of the resources' WebKit test program, built into its web-process module: the layer's
// test renderer (window functions, the API object) with a "Report" function for the page's findings, and
// the client's custom schemes.
#include "cef/webkit/extension/extension.h"
#include "probe_app.h"
#include "test_renderer.h"

namespace {

using namespace velmora_cef_test;

class Probe_Renderer final : public Test_Renderer {
 public:
  void on_context_created(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, Ref_Ptr<JS_Context> context) override {
    Test_Renderer::on_context_created(browser, frame, context);
    context->global()->set_value("Report", JS_Value::create_function("Report", this), JS_Property_Read_Only);
  }
};

}  // namespace

namespace com::velmora::cef::webkit {

Ref_Ptr<App> create_webkit_renderer_app() {
  auto app = make_ref<velmora_resources_probe::Probe_App>();
  app->renderer = make_ref<Probe_Renderer>();
  return app;
}

}  // namespace com::velmora::cef::webkit
