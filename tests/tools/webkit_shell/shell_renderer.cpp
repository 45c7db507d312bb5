// The renderer side of the WebKit test shell, built into its web-process module: the test renderer of the
// layer's own tests, with a "Report" function for the page's findings, and a note to the browser process
// of the kinds each answer arrived with.
#include "cef/webkit/extension/extension.h"
#include "test_handlers.h"
#include "test_renderer.h"

namespace {

using namespace velmora_cef_test;

class Shell_Renderer final : public Test_Renderer {
public:
    void on_context_created(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, Ref_Ptr<JS_Context> context) override {
        Test_Renderer::on_context_created(browser, frame, context);
        context->global()->set_value("Report", JS_Value::create_function("Report", this), JS_Property_Read_Only);
    }

    bool on_process_message_received(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, Process_Id source,
                                     Ref_Ptr<Process_Message> message) override {
        bool handled = Test_Renderer::on_process_message_received(browser, frame, source, message);
        if (handled && message->name() == "vlclient_callback") {
            auto kinds = Process_Message::create("AnswerKinds");
            auto list = kinds->argument_list();
            for (Value_Kind k : seen().answer_kinds) list->set_string(list->size(), value_kind_name(k));
            frame->send_process_message(Process_Id::Browser, kinds);
        }
        return handled;
    }
};

}  // namespace

namespace com::velmora::cef::webkit {

Ref_Ptr<App> create_webkit_renderer_app() {
    auto app = make_ref<Test_App>();
    app->renderer = make_ref<Shell_Renderer>();
    return app;
}

}  // namespace com::velmora::cef::webkit
