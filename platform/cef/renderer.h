// The renderer side: script contexts, script values and native functions, and the handler through which
// the renderer hears about contexts and messages. Everything here runs on the renderer's main thread.
//
// Script values come from the page and are untrusted: every getter is safe on every kind and gives false,
// 0, "" or an empty pointer where the kind does not fit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cef/browser.h"

namespace com::velmora::cef {

class JS_Context;
class JS_Handler;
class JS_Value;
using JS_Value_List = std::vector<Ref_Ptr<JS_Value>>;

enum JS_Property_Attribute : uint32_t {
    JS_Property_None = 0,
    JS_Property_Read_Only = 1u << 0,   // assignments by the page leave the value in place
    JS_Property_Dont_Enum = 1u << 1,
    JS_Property_Dont_Delete = 1u << 2,
};

// A script context: one per loaded page of a frame. Released when the frame navigates or goes away.
class JS_Context : public virtual Ref_Counted {
public:
    // The context of the running script (or the innermost entered one); empty when none.
    static Ref_Ptr<JS_Context> current_context();
    // The innermost context entered with enter(); empty when none.
    static Ref_Ptr<JS_Context> entered_context();
    static bool in_context();

    virtual bool is_valid() const = 0;
    virtual Ref_Ptr<Browser> browser() const = 0;
    virtual Ref_Ptr<Frame> frame() const = 0;
    // The global object; empty once the context is released.
    virtual Ref_Ptr<JS_Value> global() const = 0;
    // Makes this the current context until the matching exit. False for a released context.
    virtual bool enter() = 0;
    virtual bool exit() = 0;
    virtual bool is_same(const JS_Context& other) const = 0;
};

// Native code behind script functions.
class JS_Handler : public virtual Ref_Counted {
public:
    // A function made with this handler was called by the page. Return true when handled; set `result`
    // for the call's value (none: undefined) or `exception` to make the call throw that message.
    virtual bool execute(const std::string& name, Ref_Ptr<JS_Value> receiver, const JS_Value_List& arguments,
                         Ref_Ptr<JS_Value>& result, std::string& exception) = 0;
};

class JS_Value : public virtual Ref_Counted {
public:
    static Ref_Ptr<JS_Value> create_null();
    static Ref_Ptr<JS_Value> create_bool(bool value);
    static Ref_Ptr<JS_Value> create_int(int32_t value);
    static Ref_Ptr<JS_Value> create_uint(uint32_t value);
    static Ref_Ptr<JS_Value> create_double(double value);
    static Ref_Ptr<JS_Value> create_string(const std::string& value);
    // Objects, arrays and functions belong to the current context (they need one).
    static Ref_Ptr<JS_Value> create_object();
    static Ref_Ptr<JS_Value> create_array(int length);
    static Ref_Ptr<JS_Value> create_function(const std::string& name, Ref_Ptr<JS_Handler> handler);
    // An ArrayBuffer of the current context with the `size` bytes at `data`: read in place where the engine
    // can wrap memory (the memory may be mapped read-only, so the page must only read it; `keep` holds it until
    // the engine lets the buffer go), else a copy, after which `keep` goes at once. Empty when neither can be
    // made.
    static Ref_Ptr<JS_Value> create_array_buffer(const uint8_t* data, size_t size, std::shared_ptr<const void> keep);

    virtual bool is_valid() const = 0;
    // The kind predicates. Numbers overlap: an integer in the int32 range is int, one in 0..2^32-1 is
    // uint, and every number is double; -0, NaN and the infinities are double only. Arrays, functions and
    // dates are also objects.
    virtual bool is_undefined() const = 0;
    virtual bool is_null() const = 0;
    virtual bool is_bool() const = 0;
    virtual bool is_int() const = 0;
    virtual bool is_uint() const = 0;
    virtual bool is_double() const = 0;
    virtual bool is_date() const = 0;
    virtual bool is_string() const = 0;
    virtual bool is_object() const = 0;
    virtual bool is_array() const = 0;
    virtual bool is_function() const = 0;
    // Identity for objects, strict equality for everything else.
    virtual bool is_same(const JS_Value& other) const = 0;

    // Getters. Numbers give their int32 / uint32 conversions (modulo 2^32; NaN and the infinities give
    // 0) and their double; a date gives its time in milliseconds as double and its ISO form
    // ("2024-01-02T03:04:05.678Z", "" when invalid) as string; any other kind gives false / 0 / "".
    virtual bool get_bool_value() const = 0;
    virtual int32_t get_int_value() const = 0;
    virtual uint32_t get_uint_value() const = 0;
    virtual double get_double_value() const = 0;
    virtual std::string get_string_value() const = 0;

    // Objects: properties by key, arrays: elements by index. False / empty on other kinds.
    virtual bool has_value(const std::string& key) const = 0;
    virtual bool has_value(int index) const = 0;
    virtual Ref_Ptr<JS_Value> get_value(const std::string& key) const = 0;
    virtual Ref_Ptr<JS_Value> get_value(int index) const = 0;
    virtual bool set_value(const std::string& key, Ref_Ptr<JS_Value> value, uint32_t attributes) = 0;
    virtual bool set_value(int index, Ref_Ptr<JS_Value> value) = 0;
    virtual bool delete_value(const std::string& key) = 0;
    // Own enumerable keys in their order.
    virtual bool get_keys(std::vector<std::string>& keys) const = 0;
    virtual int get_array_length() const = 0;

    // Functions.
    virtual std::string get_function_name() const = 0;
    // Calls the function with `receiver` as this (empty: none). The result is empty when the call threw
    // (the page's exception is swallowed), when this is no function or its context is gone.
    virtual Ref_Ptr<JS_Value> execute_function(Ref_Ptr<JS_Value> receiver, const JS_Value_List& arguments) = 0;
    // The same inside `context` (entered for the call).
    virtual Ref_Ptr<JS_Value> execute_function_with_context(Ref_Ptr<JS_Context> context, Ref_Ptr<JS_Value> receiver,
                                                            const JS_Value_List& arguments) = 0;
};

// The renderer's application hooks.
class Render_Process_Handler : public virtual Ref_Counted {
public:
    virtual void on_context_created(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, Ref_Ptr<JS_Context> context) {}
    virtual void on_context_released(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, Ref_Ptr<JS_Context> context) {}
    // A message from the browser process; true when handled.
    virtual bool on_process_message_received(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, Process_Id source,
                                             Ref_Ptr<Process_Message> message) {
        return false;
    }
    // A descriptor the browser process handed to the frame; the handler owns it (the default closes it).
    virtual void on_descriptor_received(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, const std::string& name,
                                        int descriptor);
};

// Number rules shared by the engines, so that every engine classifies a number the same way.
bool number_is_int32(double value);    // an integer in [-2^31, 2^31-1], not -0
bool number_is_uint32(double value);   // an integer in [0, 2^32-1], not -0
int32_t number_to_int32(double value);   // modulo 2^32, then signed; NaN and infinities 0
uint32_t number_to_uint32(double value); // modulo 2^32; NaN and infinities 0
// ISO 8601 text of a time in milliseconds since 1970 (UTC, millisecond precision); "" when not a valid date.
std::string date_to_iso_string(double milliseconds);

}  // namespace com::velmora::cef
