// Script contexts and values of the renderer side over JavaScriptCore's GLib interface, in WebKit's web
// process (its main thread). A context is one frame's page; its helpers (captured before the page's own
// scripts run, so the page cannot bend them) do what the GLib interface has no call for: identity, own
// keys, property attributes, dates, calls with a receiver.
#pragma once

#include <jsc/jsc.h>

#include <memory>
#include <string>
#include <vector>

#include "cef/engine.h"
#include "cef/renderer.h"

namespace com::velmora::cef::webkit {

class Jsc_Context final : public JS_Context {
public:
    // A context for the frame's JSCContext (the reference moves in).
    static Ref_Ptr<Jsc_Context> create(JSCContext* context, Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame);
    ~Jsc_Context() override;

    bool is_valid() const override { return m_context != nullptr; }
    Ref_Ptr<Browser> browser() const override { return m_browser; }
    Ref_Ptr<Frame> frame() const override { return m_frame; }
    Ref_Ptr<JS_Value> global() const override;
    bool enter() override;
    bool exit() override;
    bool is_same(const JS_Context& other) const override { return &other == this; }

    // The page went away: the context ends; values of it answer like values of a gone page.
    void end();

    enum Helper {
        Wrap, Equal, Has_Own, Keys, Define, Set_Index, Is_Date, Time, Call, New_Array, Name, Get, Delete, Well_Formed,
        Helper_Count
    };
    // Calls a helper; the result (a new reference) or null when the call threw or the context ended.
    JSCValue* call_helper(Helper helper, std::vector<JSCValue*> arguments);
    JSCContext* jsc() const { return m_context; }

    // The context of a JSCContext, empty when it is none of ours (or ended).
    static Ref_Ptr<Jsc_Context> of(JSCContext* context);
    // The innermost entered context (also entered while a native function runs); empty when none.
    static Ref_Ptr<Jsc_Context> current();
    static void push(Ref_Ptr<Jsc_Context> context);
    static void pop();

private:
    Jsc_Context(JSCContext* context, Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame);

    JSCContext* m_context;
    JSCValue* m_helpers[Helper_Count] = {};
    Ref_Ptr<Browser> m_browser;
    Ref_Ptr<Frame> m_frame;
};

// The engine of the renderer side: script values and contexts over JavaScriptCore; the browser-side calls
// have nothing to act on in this process.
std::shared_ptr<Engine> make_renderer_engine(Version_Info version);

// Values made by the layer's create functions (engine side of the module).
Ref_Ptr<JS_Value> jsc_null();
Ref_Ptr<JS_Value> jsc_bool(bool value);
Ref_Ptr<JS_Value> jsc_number(double value);
Ref_Ptr<JS_Value> jsc_string(const std::string& value);
// These three need a current context; empty without one.
Ref_Ptr<JS_Value> jsc_object();
Ref_Ptr<JS_Value> jsc_array(int length);
Ref_Ptr<JS_Value> jsc_array_buffer(const uint8_t* data, size_t size, std::shared_ptr<const void> keep);
Ref_Ptr<JS_Value> jsc_function(const std::string& name, Ref_Ptr<JS_Handler> handler);

}  // namespace com::velmora::cef::webkit
