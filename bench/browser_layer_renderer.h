// The renderer side of the round-trip benchmarks (bench/browser_layer.cc), the same on every engine.
#pragma once

#include "cef/app.h"
#include "cef/renderer.h"

namespace velmora_bench {

using namespace com::velmora::cef;

// Renderer side: "ping" and "done" as native functions of the page; a "pong" answer calls the page's own
// "pong" function. For the API benchmark (bench/api_binding.cc) also "api", the client's
// "VLClient.getChromeVersion" with the number as its callback id, and "finish", its "VLClient.checkForUpdate"
// with the id -1; their "vlclient_callback" answers carry the id first and so reach "pong" the same way.
class Bench_Renderer : public Render_Process_Handler, public JS_Handler, public App {
public:
    Ref_Ptr<Render_Process_Handler> get_render_process_handler() override { return this; }
    void on_context_created(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<JS_Context> context) override {
        m_context = context;
        context->global()->set_value("ping", JS_Value::create_function("ping", this), JS_Property_Read_Only);
        context->global()->set_value("done", JS_Value::create_function("done", this), JS_Property_Read_Only);
        context->global()->set_value("api", JS_Value::create_function("api", this), JS_Property_Read_Only);
        context->global()->set_value("finish", JS_Value::create_function("finish", this), JS_Property_Read_Only);
    }
    void on_context_released(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<JS_Context>) override { m_context.reset(); }
    bool execute(const std::string& name, Ref_Ptr<JS_Value>, const JS_Value_List& args, Ref_Ptr<JS_Value>&,
                 std::string&) override {
        const std::string sent = name == "api"      ? "VLClient.getChromeVersion"
                                 : name == "finish" ? "VLClient.checkForUpdate"
                                                    : name;
        auto message = Process_Message::create(sent);
        if (name == "finish") message->argument_list()->set_int(0, -1);
        if (!args.empty()) message->argument_list()->set_int(0, args[0]->get_int_value());
        JS_Context::current_context()->frame()->send_process_message(Process_Id::Browser, message);
        return true;
    }
    bool on_process_message_received(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Process_Id, Ref_Ptr<Process_Message> m) override {
        if (m->name() != "pong" && m->name() != "vlclient_callback") return false;   // events of the client
        if (!m_context || !m_context->enter()) return false;
        auto pong = m_context->global()->get_value("pong");
        pong->execute_function(nullptr, {JS_Value::create_int(m->argument_list()->get_int(0))});
        m_context->exit();
        return true;
    }

private:
    Ref_Ptr<JS_Context> m_context;
};

}  // namespace velmora_bench
