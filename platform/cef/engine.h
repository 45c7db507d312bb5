// What an engine provides to the layer. The layer's own parts (values, tasks, command line, schemes, URL
// helpers) are engine-neutral; browsers, windows, requests and script values come from the installed
// engine through this interface. Engines implement it; applications never call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cef/client.h"
#include "cef/process.h"
#include "cef/renderer.h"
#include "cef/views.h"

namespace com::velmora::cef {

class Engine {
public:
    virtual ~Engine() = default;

    // Called by initialize on the UI thread once the browser threads run, with the processed command line.
    virtual Init_Result initialize(Ref_Ptr<Command_Line> command_line, const Settings& settings, Ref_Ptr<App> app) = 0;
    // Called by shutdown on the UI thread while the browser threads still run; the engine releases
    // everything it holds.
    virtual void shutdown() = 0;
    virtual Version_Info version() const = 0;
    virtual void* x_display() const { return nullptr; }
    virtual std::string default_user_data_path() const { return {}; }

    virtual Ref_Ptr<Request_Context> global_request_context() = 0;
    virtual Ref_Ptr<Request_Context> create_request_context(Ref_Ptr<Request_Context> other) = 0;
    virtual Ref_Ptr<Browser_View> create_browser_view(Ref_Ptr<Client> client, const std::string& url,
                                                      const Browser_Settings& settings,
                                                      Ref_Ptr<Request_Context> request_context,
                                                      Ref_Ptr<Browser_View_Delegate> delegate) = 0;
    virtual Ref_Ptr<Browser_View> browser_view_for(Ref_Ptr<Browser> browser) = 0;
    virtual Ref_Ptr<Window> create_top_level_window(Ref_Ptr<Window_Delegate> delegate) = 0;

    // Renderer side (renderer thread).
    virtual Ref_Ptr<JS_Context> current_context() = 0;
    virtual Ref_Ptr<JS_Context> entered_context() = 0;
    virtual Ref_Ptr<JS_Value> js_null() = 0;
    virtual Ref_Ptr<JS_Value> js_bool(bool value) = 0;
    virtual Ref_Ptr<JS_Value> js_number(double value) = 0;
    virtual Ref_Ptr<JS_Value> js_string(const std::string& value) = 0;
    virtual Ref_Ptr<JS_Value> js_object() = 0;
    virtual Ref_Ptr<JS_Value> js_array(int length) = 0;
    virtual Ref_Ptr<JS_Value> js_function(const std::string& name, Ref_Ptr<JS_Handler> handler) = 0;
    // An ArrayBuffer over memory the engine does not own (none where the engine has no such buffers).
    virtual Ref_Ptr<JS_Value> js_array_buffer(const uint8_t* data, size_t size, std::shared_ptr<const void> keep) {
        return nullptr;
    }
};

}  // namespace com::velmora::cef
