// The renderer side of the WebKit round-trip benchmark (bench/browser_layer.cc), built into its
// web-process module: the benchmarks' renderer, and a "bare" message that runs that many bare
// user-message round trips with the browser process (no layer: the module's extension object and
// WebKit's context) and answers "done".
#include <webkit2/webkit-web-extension.h>

#include "browser_layer_renderer.h"
#include "cef/webkit/extension/extension.h"

namespace {

using namespace com::velmora::cef;

class Webkit_Bench_Renderer final : public velmora_bench::Bench_Renderer {
public:
    bool on_process_message_received(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, Process_Id source,
                                     Ref_Ptr<Process_Message> m) override {
        if (m->name() != "bare") return Bench_Renderer::on_process_message_received(browser, frame, source, m);
        m_bare_left = m->argument_list()->get_int(0);
        m_bare_frame = frame;
        bare_round_trip();
        return true;
    }

private:
    void bare_round_trip() {
        if (m_bare_left-- <= 0) {
            m_bare_frame->send_process_message(Process_Id::Browser, Process_Message::create("done"));
            m_bare_frame.reset();
            return;
        }
        WebKitUserMessage* message = webkit_user_message_new("bench:bare", g_variant_new_int32(m_bare_left));
        webkit_web_extension_send_message_to_context(
            com::velmora::cef::webkit::current_web_extension(), message, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer self) {
                WebKitUserMessage* reply =
                    webkit_web_extension_send_message_to_context_finish(WEBKIT_WEB_EXTENSION(source), result, nullptr);
                if (reply) g_object_unref(reply);
                static_cast<Webkit_Bench_Renderer*>(self)->bare_round_trip();
            },
            this);
    }

    Ref_Ptr<Frame> m_bare_frame;
    int m_bare_left = 0;
};

}  // namespace

namespace com::velmora::cef::webkit {

Ref_Ptr<App> create_webkit_renderer_app() { return make_ref<Webkit_Bench_Renderer>(); }

}  // namespace com::velmora::cef::webkit
