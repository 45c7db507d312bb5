// The renderer application of the client's web-process module.
#include "cef/webkit/extension/extension.h"
#include "renderer/client_app_renderer.h"

#ifdef VELMORA_UI_TEST_HOOK
#include <cstdio>
#include <cstdlib>
#include <fstream>
#endif

namespace com::velmora::cef::webkit {

#ifdef VELMORA_UI_TEST_HOOK
namespace {

// Test builds only: the end-to-end tests read what the web UI shows from one file, named by
// VELMORA_UI_STATE_FILE in the program's environment. The UI's main page gets a read-only `vlTestState(text)`
// that replaces the file's content with its one string argument (written beside it, then renamed, so a
// reader never sees half a text). Nothing is read or run from outside; without the variable nothing is
// installed.
class Test_State_Renderer final : public client::ui::ClientAppRenderer {
 public:
  static constexpr char kFunction[] = "vlTestState";

  Test_State_Renderer() {
    const char* path = std::getenv("VELMORA_UI_STATE_FILE");
    m_path = path ? path : "";
  }

  void on_context_created(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, Ref_Ptr<JS_Context> context) override {
    ClientAppRenderer::on_context_created(browser, frame, context);
    auto global = context ? context->global() : nullptr;
    if (m_path.empty() || !global || !frame || !frame->is_main() || frame->url().rfind("vlui://default/", 0) != 0) return;
    global->set_value(kFunction, JS_Value::create_function(kFunction, this), JS_Property_Read_Only);
  }

  bool execute(const std::string& name, Ref_Ptr<JS_Value> receiver, const JS_Value_List& arguments,
               Ref_Ptr<JS_Value>& result, std::string& exception) override {
    if (name != kFunction) return ClientAppRenderer::execute(name, receiver, arguments, result, exception);
    if (arguments.size() != 1 || !arguments[0] || !arguments[0]->is_string()) {
      exception = "vlTestState takes one string";
      return true;
    }
    const std::string part = m_path + ".part";
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out << arguments[0]->get_string_value();
      if (!out) return true;
    }
    std::rename(part.c_str(), m_path.c_str());
    return true;
  }

 private:
  std::string m_path;
};

}  // namespace

Ref_Ptr<App> create_webkit_renderer_app() { return make_ref<Test_State_Renderer>(); }
#else
Ref_Ptr<App> create_webkit_renderer_app() { return make_ref<client::ui::ClientAppRenderer>(); }
#endif

}  // namespace com::velmora::cef::webkit
