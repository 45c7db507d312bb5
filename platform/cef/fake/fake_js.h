// The fake engine's small script model: undefined, null, booleans, numbers (doubles), strings, dates,
// objects, arrays and functions (native ones calling a JS_Handler, page ones running a test lambda), and
// one context per loaded page of a frame. Everything runs on the fake renderer thread.
//
// Page scripts are test lambdas that get a Fake_Page: they read the global object, call functions as the
// page would (exceptions included), assign properties (read-only ones stay) and make page values.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cef/renderer.h"

namespace com::velmora::cef::fake {

class Fake_Page;
class Fake_JS_Context;

// Thrown by a page function (through Fake_Page::throw_error) to make its call throw.
struct Page_Exception : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A function the page defines: gets the page, the receiver and the arguments; returns the call's value
// (empty: undefined) or throws Page_Exception.
using Page_Function = std::function<Ref_Ptr<JS_Value>(Fake_Page& page, Ref_Ptr<JS_Value> receiver,
                                                      const JS_Value_List& arguments)>;

struct Object_Data;

class Fake_JS_Value final : public JS_Value {
public:
    enum class Type { Undefined, Null, Bool, Number, String, Object };

    static Ref_Ptr<Fake_JS_Value> undefined();
    static Ref_Ptr<Fake_JS_Value> null();
    static Ref_Ptr<Fake_JS_Value> boolean(bool v);
    static Ref_Ptr<Fake_JS_Value> number(double v);
    static Ref_Ptr<Fake_JS_Value> string(const std::string& v);
    // Objects belong to the current context (or to the renderer's own heap when there is none).
    static Ref_Ptr<Fake_JS_Value> object();
    static Ref_Ptr<Fake_JS_Value> array(int length);
    static Ref_Ptr<Fake_JS_Value> date(double milliseconds);
    // An ArrayBuffer over memory held by `keep` (dropped with the object, or with its context).
    static Ref_Ptr<Fake_JS_Value> array_buffer(const uint8_t* data, size_t size, std::shared_ptr<const void> keep);
    // An ArrayBuffer's memory as the page reads it; {nullptr, 0} for any other value.
    std::pair<const uint8_t*, size_t> array_buffer_bytes() const;
    static Ref_Ptr<Fake_JS_Value> native_function(const std::string& name, Ref_Ptr<JS_Handler> handler);
    static Ref_Ptr<Fake_JS_Value> page_function(const std::string& name, Page_Function fn);

    Type type() const { return m_type; }

    bool is_valid() const override { return true; }
    bool is_undefined() const override { return m_type == Type::Undefined; }
    bool is_null() const override { return m_type == Type::Null; }
    bool is_bool() const override { return m_type == Type::Bool; }
    bool is_int() const override;
    bool is_uint() const override;
    bool is_double() const override { return m_type == Type::Number; }
    bool is_date() const override;
    bool is_string() const override { return m_type == Type::String; }
    bool is_object() const override { return m_type == Type::Object; }
    bool is_array() const override;
    bool is_function() const override;
    bool is_same(const JS_Value& other) const override;

    bool get_bool_value() const override { return m_type == Type::Bool && m_bool; }
    int32_t get_int_value() const override;
    uint32_t get_uint_value() const override;
    double get_double_value() const override;
    std::string get_string_value() const override;

    bool has_value(const std::string& key) const override;
    bool has_value(int index) const override;
    Ref_Ptr<JS_Value> get_value(const std::string& key) const override;
    Ref_Ptr<JS_Value> get_value(int index) const override;
    bool set_value(const std::string& key, Ref_Ptr<JS_Value> value, uint32_t attributes) override;
    bool set_value(int index, Ref_Ptr<JS_Value> value) override;
    bool delete_value(const std::string& key) override;
    bool get_keys(std::vector<std::string>& keys) const override;
    int get_array_length() const override;

    std::string get_function_name() const override;
    Ref_Ptr<JS_Value> execute_function(Ref_Ptr<JS_Value> receiver, const JS_Value_List& arguments) override;
    Ref_Ptr<JS_Value> execute_function_with_context(Ref_Ptr<JS_Context> context, Ref_Ptr<JS_Value> receiver,
                                                    const JS_Value_List& arguments) override;

    // An assignment as the page makes it: refused (false, value unchanged) for a read-only property.
    bool page_assign(const std::string& key, Ref_Ptr<JS_Value> value);
    // Calls the function as the page would: the result, or the exception text when it threw.
    struct Call_Result {
        Ref_Ptr<JS_Value> value;   // undefined when the call returned nothing; empty when it threw
        bool threw = false;
        std::string exception;
    };
    Call_Result page_call(Ref_Ptr<JS_Value> receiver, const JS_Value_List& arguments);

    // The context the object belongs to (empty for primitives and for objects made outside contexts).
    Ref_Ptr<Fake_JS_Context> creation_context() const;

private:
    Fake_JS_Value() = default;
    // A new undefined value for the factories to fill in.
    static Ref_Ptr<Fake_JS_Value> blank();
    Call_Result call(Ref_Ptr<JS_Value> receiver, const JS_Value_List& arguments);

    Type m_type = Type::Undefined;
    bool m_bool = false;
    double m_number = 0;
    std::string m_string;
    std::shared_ptr<Object_Data> m_object;
};

// The state of one context, shared by its handle objects.
struct Context_Data;

class Fake_JS_Context final : public JS_Context {
public:
    // A new context for a frame; its global object is a fresh object of the context.
    static Ref_Ptr<Fake_JS_Context> create(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame);

    bool is_valid() const override;
    Ref_Ptr<Browser> browser() const override;
    Ref_Ptr<Frame> frame() const override;
    Ref_Ptr<JS_Value> global() const override;
    bool enter() override;
    bool exit() override;
    bool is_same(const JS_Context& other) const override;

    // Ends the context (named apart from the count's release): every object made in it loses its properties, elements and behaviour (as a
    // collected heap would), so page cycles cannot outlive it; entering and calls fail from now on.
    void dispose();
    const std::shared_ptr<Context_Data>& data() const { return m_data; }
    // Another handle on the same context.
    static Ref_Ptr<Fake_JS_Context> create_for(const std::shared_ptr<Context_Data>& data);
    // Exceptions that page functions threw at native callers, which swallowed them.
    const std::vector<std::string>& uncaught() const;
    void record_uncaught(const std::string& exception);

    // The stack of entered contexts of the calling thread (innermost last).
    static Ref_Ptr<Fake_JS_Context> current();
    static Ref_Ptr<Fake_JS_Context> entered();
    static size_t depth();
    // Pushes/pops without the validity check (the engine's own script runs).
    static void push(Ref_Ptr<Fake_JS_Context> context);
    static void pop();

private:
    explicit Fake_JS_Context(std::shared_ptr<Context_Data> data) : m_data(std::move(data)) {}
    std::shared_ptr<Context_Data> m_data;
};

// Ends every object made outside contexts (at renderer shutdown).
void release_detached_heap();

// What a page script sees.
class Fake_Page {
public:
    explicit Fake_Page(Ref_Ptr<Fake_JS_Context> context) : m_context(std::move(context)) {}

    Ref_Ptr<Fake_JS_Context> context() const { return m_context; }
    Ref_Ptr<Fake_JS_Value> global() const;
    // The value at a dotted path from the global object ("vlclient_internal.on"); empty when missing.
    Ref_Ptr<Fake_JS_Value> get(const std::string& path) const;

    Fake_JS_Value::Call_Result call(Ref_Ptr<JS_Value> function, const JS_Value_List& arguments,
                                    Ref_Ptr<JS_Value> receiver = nullptr);
    // Calls the function at a dotted path with its object as receiver; throws a TypeError text when it is
    // no function, as a page would see it.
    Fake_JS_Value::Call_Result call(const std::string& path, const JS_Value_List& arguments);
    // The page's own assignment (refused for read-only properties).
    bool assign(Ref_Ptr<JS_Value> object, const std::string& key, Ref_Ptr<JS_Value> value);

    Ref_Ptr<Fake_JS_Value> undefined() const { return Fake_JS_Value::undefined(); }
    Ref_Ptr<Fake_JS_Value> null() const { return Fake_JS_Value::null(); }
    Ref_Ptr<Fake_JS_Value> boolean(bool v) const { return Fake_JS_Value::boolean(v); }
    Ref_Ptr<Fake_JS_Value> number(double v) const { return Fake_JS_Value::number(v); }
    Ref_Ptr<Fake_JS_Value> string(const std::string& v) const { return Fake_JS_Value::string(v); }
    Ref_Ptr<Fake_JS_Value> date(double ms) const { return Fake_JS_Value::date(ms); }
    Ref_Ptr<Fake_JS_Value> object() const { return Fake_JS_Value::object(); }
    Ref_Ptr<Fake_JS_Value> array(const JS_Value_List& elements) const;
    Ref_Ptr<Fake_JS_Value> function(const std::string& name, Page_Function fn) const {
        return Fake_JS_Value::page_function(name, std::move(fn));
    }
    [[noreturn]] void throw_error(const std::string& message) const { throw Page_Exception(message); }

    // Exceptions of this page that nobody caught (a page function's throw swallowed by a native caller,
    // or a script that ended by throwing).
    std::vector<std::string> uncaught_exceptions() const;

private:
    Ref_Ptr<Fake_JS_Context> m_context;
};

}  // namespace com::velmora::cef::fake
