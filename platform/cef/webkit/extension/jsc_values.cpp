/*
 * Carries values and calls between the layer's script interface and JavaScriptCore. A page object
 * is held as an engine reference, while a value made natively stays a plain C++ value until a
 * context needs it. Work on objects mostly goes through script helpers captured per context, so a
 * throwing page yields an empty result instead of a pending exception. A registry leads from an
 * engine context to its wrapper, and a stack of entered contexts decides where new objects, arrays
 * and functions are made. A context must therefore be entered before those are created, and
 * entries and exits must nest.
 */
#include "cef/webkit/extension/jsc_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "cef/engine.h"
#include "cef/log.h"
#include "cef/webkit/message_variant.h"

namespace com::velmora::cef::webkit {
namespace {

// Captured when the context is made, before the page's scripts: later changes of the page to Object,
// Reflect, Date or Array do not reach them. Descriptors have no prototype, so inherited "get" or "set"
// cannot turn them into accessors.
const char kHelpers[] = R"JS((function () {
  'use strict';
  const apply = Reflect.apply, define = Reflect.defineProperty, set = Reflect.set;
  const hasOwn = Object.prototype.hasOwnProperty, keys = Object.keys;
  const get = Reflect.get, remove = Reflect.deleteProperty;
  const DateType = Date, getTime = Date.prototype.getTime, ArrayType = Array;
  const toWellFormed = String.prototype.toWellFormed, replace = String.prototype.replace;
  const lone = /[\uD800-\uDFFF]/gu;
  return [
    (name, f) => { const w = function () { return f(this, arguments); };
                   define(w, 'name', {__proto__: null, value: name}); return w; },
    (a, b) => a === b,
    (o, k) => apply(hasOwn, o, [k]),
    (o) => keys(o),
    (o, k, v, w, e, c) => define(o, k, {__proto__: null, value: v, writable: w, enumerable: e, configurable: c}),
    (o, i, v) => set(o, i, v),
    (v) => v instanceof DateType,
    (v) => { try { return apply(getTime, v, []); } catch (e) { return NaN; } },
    (f, t, args) => apply(f, t, args),
    (n) => new ArrayType(n),
    (f) => { const n = f.name; return typeof n === 'string' ? n : ''; },
    (o, k) => get(o, k),
    (o, k) => remove(o, k),
    // A lone half of a surrogate pair becomes U+FFFD; the rest of the text stays.
    (t) => typeof toWellFormed === 'function' ? apply(toWellFormed, t, []) : apply(replace, t, [lone, '\uFFFD']),
  ];
})())JS";

// Plain pointers, so an entry does not keep its context alive. That holds together because end(),
// which the destructor also runs, removes the entry before the object goes. There is no lock here
// or around the stack below, so both belong to one thread.
std::map<JSCContext*, Jsc_Context*>& registry() {
    static std::map<JSCContext*, Jsc_Context*> r;
    return r;
}

// The last element is the context in force. Unlike the registry it owns references, so an entered
// context outlives its other holders until it is popped.
std::vector<Ref_Ptr<Jsc_Context>>& stack() {
    static std::vector<Ref_Ptr<Jsc_Context>> s;
    return s;
}

// Clears what a call left in the context; true when it threw.
bool threw(JSCContext* context) {
    // The exception stays in the context until it is cleared. Left there, it would make the next,
    // unrelated call look as if it had thrown.
    if (!jsc_context_get_exception(context)) return false;
    jsc_context_clear_exception(context);
    return true;
}

// A member name as a script string of `context`, all its bytes (NUL too) kept.
JSCValue* key_value(JSCContext* context, const std::string& key) {
    GBytes* bytes = g_bytes_new(key.data(), key.size());
    JSCValue* k = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return k;
}

// A value in one of two forms. With m_value set, the engine holds the content; without it, m_kind
// and the matching plain field do. Objects exist only in the first form, so code that has checked
// for Kind::Object may use m_value without a null test.
class Jsc_Value final : public JS_Value {
public:
    enum class Kind { Undefined, Null, Bool, Number, String, Object };

    // Takes the reference; empty for null.
    static Ref_Ptr<Jsc_Value> wrap(JSCValue* value) {
        if (!value) return nullptr;
        Ref_Ptr<Jsc_Value> v(new Jsc_Value());
        v->m_value = value;
        // A value's type never changes: asked once, here, rather than on every question.
        v->m_kind = jsc_value_is_undefined(value) ? Kind::Undefined
                    : jsc_value_is_null(value)    ? Kind::Null
                    : jsc_value_is_boolean(value) ? Kind::Bool
                    : jsc_value_is_number(value)  ? Kind::Number
                    : jsc_value_is_string(value)  ? Kind::String
                                                  : Kind::Object;
        return v;
    }
    // Needs no context, so null, booleans, numbers and strings can be made while nothing is
    // entered. Only the field that belongs to `kind` carries meaning; the others keep their
    // defaults.
    static Ref_Ptr<Jsc_Value> primitive(Kind kind, bool b = false, double number = 0, std::string text = {}) {
        Ref_Ptr<Jsc_Value> v(new Jsc_Value());
        v->m_kind = kind;
        v->m_bool = b;
        v->m_number = number;
        v->m_string = std::move(text);
        return v;
    }
    ~Jsc_Value() override {
        if (m_value) g_object_unref(m_value);
    }

    // The value as a JSCValue of `context` (a new reference).
    JSCValue* in(JSCContext* context) const {
        // A value the engine already holds gets one more reference and keeps its own context,
        // whatever `context` is. Only the plain form is built anew, on each call.
        if (m_value) return JSC_VALUE(g_object_ref(m_value));
        switch (m_kind) {
        case Kind::Null: return jsc_value_new_null(context);
        case Kind::Bool: return jsc_value_new_boolean(context, m_bool);
        case Kind::Number: return jsc_value_new_number(context, m_number);
        case Kind::String: {
            // Built from bytes with a length, so a NUL inside the text does not cut it short:
            // "a\0b" arrives as three characters.
            GBytes* bytes = g_bytes_new(m_string.data(), m_string.size());
            JSCValue* s = jsc_value_new_string_from_bytes(context, bytes);
            g_bytes_unref(bytes);
            return s;
        }
        // Stands for Undefined. An object cannot get here, as its m_value was returned above.
        default: return jsc_value_new_undefined(context);
        }
    }

    Kind kind() const { return m_kind; }
    double number() const { return m_value ? jsc_value_to_double(m_value) : m_number; }
    std::string text() const {
        if (!m_value) return m_string;
        // UTF-8 has no form for a lone surrogate, and the engine's conversion ends the text at one: the page's
        // text is made well-formed first, so the rest of it arrives.
        JSCValue* well_formed = nullptr;
        if (kind() == Kind::String) {
            if (auto c = Jsc_Context::of(jsc_value_get_context(m_value)); c && c->is_valid())
                well_formed = c->call_helper(Jsc_Context::Well_Formed, {m_value});
        }
        // The helper's answer is used only if it is a string. With an ended context or a failed
        // helper the original value is converted instead.
        if (well_formed && !jsc_value_is_string(well_formed)) g_clear_object(&well_formed);
        GBytes* bytes = jsc_value_to_string_as_bytes(well_formed ? well_formed : m_value);
        if (well_formed) g_object_unref(well_formed);
        gsize n = 0;
        const void* data = bytes ? g_bytes_get_data(bytes, &n) : nullptr;
        std::string s(static_cast<const char*>(data), data ? n : 0);
        if (bytes) g_bytes_unref(bytes);
        return s;
    }

    // The context of an object value, empty for primitives and for ended contexts.
    Ref_Ptr<Jsc_Context> context() const {
        // The gate for all object operations: an empty answer here makes reads return null and
        // writes return false, so no helper runs in a context that has ended.
        if (!m_value || kind() != Kind::Object) return nullptr;
        auto c = Jsc_Context::of(jsc_value_get_context(m_value));
        return c && c->is_valid() ? c : nullptr;
    }
    // A helper's answer about this object: a new reference, null when none.
    JSCValue* ask(Jsc_Context::Helper helper, std::initializer_list<JSCValue*> more = {}) const {
        auto c = context();
        if (!c) return nullptr;
        // The object itself goes first, which is the `o`, `v` or `f` parameter of the helpers.
        // Everything in `more` is borrowed: the caller still releases its own references
        // afterwards.
        std::vector<JSCValue*> args{m_value};
        args.insert(args.end(), more.begin(), more.end());
        return c->call_helper(helper, std::move(args));
    }
    bool ask_bool(Jsc_Context::Helper helper, std::initializer_list<JSCValue*> more = {}) const {
        JSCValue* r = ask(helper, more);
        // A missing context, a throw in the page and an answer that is not a boolean all count as
        // false, so callers cannot tell a refusal from a failure.
        bool b = r && jsc_value_is_boolean(r) && jsc_value_to_boolean(r);
        if (r) g_object_unref(r);
        return b;
    }

    bool is_valid() const override { return true; }
    bool is_undefined() const override { return kind() == Kind::Undefined; }
    bool is_null() const override { return kind() == Kind::Null; }
    bool is_bool() const override { return kind() == Kind::Bool; }
    bool is_int() const override { return kind() == Kind::Number && number_is_int32(number()); }
    bool is_uint() const override { return kind() == Kind::Number && number_is_uint32(number()); }
    // True for each number, whole ones included: 3 passes both this test and is_int(). Code that
    // wants to tell integers apart must ask is_int() or is_uint() first.
    bool is_double() const override { return kind() == Kind::Number; }
    // Runs a helper in the page's context, unlike the neighbouring tests that read the stored
    // kind, so it costs a script call and is false once the context has ended.
    bool is_date() const override { return kind() == Kind::Object && ask_bool(Jsc_Context::Is_Date); }
    bool is_string() const override { return kind() == Kind::String; }
    bool is_object() const override { return kind() == Kind::Object; }
    bool is_array() const override { return m_value && jsc_value_is_array(m_value); }
    bool is_function() const override { return m_value && jsc_value_is_function(m_value); }

    bool is_same(const JS_Value& other) const override {
        auto* o = dynamic_cast<const Jsc_Value*>(&other);
        if (!o) return false;
        Kind k = kind();
        if (k != o->kind()) return false;
        switch (k) {
        case Kind::Undefined:
        case Kind::Null: return true;
        case Kind::Bool: return get_bool_value() == o->get_bool_value();
        // Compares as script's === does: NaN is not the same as NaN, while 0 and -0 are the same.
        case Kind::Number: return number() == o->number();
        case Kind::String: return text() == o->text();
        case Kind::Object:
            // A context hands out one JSCValue per object while it is referenced, so within one context
            // the wrappers tell objects apart without a call into the page; across contexts the page asks.
            if (m_value == o->m_value) return true;
            if (jsc_value_get_context(m_value) == jsc_value_get_context(o->m_value)) return false;
            return ask_bool(Jsc_Context::Equal, {o->m_value});
        }
        return false;
    }

    bool get_bool_value() const override {
        if (kind() != Kind::Bool) return false;
        return m_value ? jsc_value_to_boolean(m_value) : m_bool;
    }
    int32_t get_int_value() const override { return kind() == Kind::Number ? number_to_int32(number()) : 0; }
    uint32_t get_uint_value() const override { return kind() == Kind::Number ? number_to_uint32(number()) : 0; }
    double get_double_value() const override {
        if (kind() == Kind::Number) return number();
        // A date gives its time in milliseconds since 1970, UTC. Other values that are not numbers
        // give 0; the string "5" is not converted.
        return is_date() ? time() : 0;
    }
    std::string get_string_value() const override {
        // No general conversion to text: the number 5 gives an empty string, and a date gives its
        // ISO form.
        if (kind() == Kind::String) return text();
        return is_date() ? date_to_iso_string(time()) : std::string();
    }

    bool has_value(const std::string& key) const override {
        if (kind() != Kind::Object) return false;
        JSCValue* k = key_value(jsc_value_get_context(m_value), key);
        // Asks for own members only. For an empty object "toString" is false here, although
        // get_value("toString") finds the inherited function.
        bool b = ask_bool(Jsc_Context::Has_Own, {k});
        g_object_unref(k);
        return b;
    }
    bool has_value(int index) const override {
        return index >= 0 && kind() == Kind::Object && has_value(std::to_string(index));
    }
    Ref_Ptr<JS_Value> get_value(const std::string& key) const override {
        if (!context()) return nullptr;
        // By the whole key: a key with NUL in it is another member than the one before the NUL.
        JSCValue* k = key_value(jsc_value_get_context(m_value), key);
        // A member that does not exist comes back as an undefined value, not as null. Null means
        // that there was no usable context or that the read threw, for instance in a getter.
        JSCValue* v = ask(Jsc_Context::Get, {k});
        g_object_unref(k);
        return wrap(v);
    }
    Ref_Ptr<JS_Value> get_value(int index) const override {
        if (index < 0 || !context()) return nullptr;
        JSCValue* v = jsc_value_object_get_property_at_index(m_value, static_cast<guint>(index));
        // This read bypasses the helpers, so the exception that an element's getter may leave has
        // to be cleared here.
        if (threw(jsc_value_get_context(m_value))) {
            if (v) g_object_unref(v);
            return nullptr;
        }
        return wrap(v);
    }
    // Defines the member rather than assigning it, so a setter of the page does not run and an own
    // member of that name is redefined where script rules allow it. False when the value is null
    // or of another implementation, or when the page's object refuses, as a frozen one does.
    bool set_value(const std::string& key, Ref_Ptr<JS_Value> value, uint32_t attributes) override {
        auto* v = dynamic_cast<Jsc_Value*>(value.get());
        if (!v || !context()) return false;
        JSCContext* c = jsc_value_get_context(m_value);
        JSCValue* k = key_value(c, key);
        JSCValue* item = v->in(c);
        bool read_only = attributes & JS_Property_Read_Only;
        JSCValue* writable = jsc_value_new_boolean(c, !read_only);
        JSCValue* enumerable = jsc_value_new_boolean(c, !(attributes & JS_Property_Dont_Enum));
        // Read-only also rules out configuring, since a configurable member could be defined again
        // with another value. Thus Read_Only gives writable false and configurable false, while
        // Dont_Delete alone leaves the member writable.
        JSCValue* configurable = jsc_value_new_boolean(c, !read_only && !(attributes & JS_Property_Dont_Delete));
        bool ok = ask_bool(Jsc_Context::Define, {k, item, writable, enumerable, configurable});
        for (JSCValue* x : {k, item, writable, enumerable, configurable}) g_object_unref(x);
        return ok;
    }
    bool set_value(int index, Ref_Ptr<JS_Value> value) override {
        auto* v = dynamic_cast<Jsc_Value*>(value.get());
        if (index < 0 || !v || !context()) return false;
        JSCContext* c = jsc_value_get_context(m_value);
        JSCValue* i = jsc_value_new_number(c, index);
        JSCValue* item = v->in(c);
        // An ordinary assignment, unlike the form with a key: setters run, and inherited ones
        // count too. Setting index 5 of an array of length 2 makes its length 6.
        bool ok = ask_bool(Jsc_Context::Set_Index, {i, item});
        g_object_unref(i);
        g_object_unref(item);
        return ok;
    }
    bool delete_value(const std::string& key) override {
        if (!context()) return false;
        JSCValue* k = key_value(jsc_value_get_context(m_value), key);
        // Follows Reflect.deleteProperty: deleting a member that is not there is true, and one
        // that is not configurable stays and gives false.
        bool ok = ask_bool(Jsc_Context::Delete, {k});
        g_object_unref(k);
        return ok;
    }
    bool get_keys(std::vector<std::string>& keys) const override {
        // Emptied before anything can fail, so a false result leaves no keys of an earlier call
        // behind.
        keys.clear();
        // Lists own enumerable string keys. Members set with JS_Property_Dont_Enum, inherited ones
        // and symbols are absent.
        JSCValue* list = kind() == Kind::Object ? ask(Jsc_Context::Keys) : nullptr;
        if (!list) return false;
        auto array = wrap(list);
        int n = array->get_array_length();
        for (int i = 0; i < n; ++i) {
            auto k = array->get_value(i);
            if (k && k->is_string()) keys.push_back(k->get_string_value());
        }
        return true;
    }
    int get_array_length() const override {
        if (!is_array()) return 0;
        auto length = get_value("length");
        // A script array can be longer than an int can count: a length of 4294967295 is reported
        // as 2147483647. A length that cannot be read gives 0.
        return length && length->is_uint() ? static_cast<int>(std::min<uint32_t>(length->get_uint_value(), INT32_MAX)) : 0;
    }

    std::string get_function_name() const override {
        if (!is_function()) return {};
        // The name is a property the page can redefine. A throwing getter or a value that is not a
        // string ends as an empty name.
        auto name = wrap(ask(Jsc_Context::Name));
        return name ? name->get_string_value() : std::string();
    }
    Ref_Ptr<JS_Value> execute_function(Ref_Ptr<JS_Value> receiver, const JS_Value_List& arguments) override {
        auto c = is_function() ? context() : nullptr;
        return c ? call_in(c, receiver, arguments) : nullptr;
    }
    Ref_Ptr<JS_Value> execute_function_with_context(Ref_Ptr<JS_Context> context, Ref_Ptr<JS_Value> receiver,
                                                    const JS_Value_List& arguments) override {
        auto c = Ref_Ptr<Jsc_Context>(dynamic_cast<Jsc_Context*>(context.get()));
        // Both contexts must be alive: the one to enter, and the function's own, which
        // this->context() checks. The parameter hides the member function of the same name, hence
        // the explicit this.
        if (!is_function() || !c || !c->is_valid() || !this->context()) return nullptr;
        return call_in(c, receiver, arguments);
    }

private:
    Jsc_Value() = default;

    double time() const {
        JSCValue* t = ask(Jsc_Context::Time);
        double ms = t && jsc_value_is_number(t) ? jsc_value_to_double(t) : NAN;
        if (t) g_object_unref(t);
        return ms;
    }

    // Calls the function with the context entered; a throw by the page is swallowed (empty result).
    Ref_Ptr<JS_Value> call_in(Ref_Ptr<Jsc_Context> c, Ref_Ptr<JS_Value> receiver, const JS_Value_List& arguments) {
        JSCContext* jc = c->jsc();
        GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
        for (auto& a : arguments) {
            auto* v = dynamic_cast<Jsc_Value*>(a.get());
            // An argument that is null or of another implementation becomes undefined rather than
            // being dropped, so the ones after it keep their positions.
            g_ptr_array_add(items, v ? v->in(jc) : jsc_value_new_undefined(jc));
        }
        JSCValue* list = jsc_value_new_array_from_garray(jc, items);
        // The script array holds the items itself by now, so the native list and its references
        // can go.
        g_ptr_array_unref(items);
        auto* r = dynamic_cast<Jsc_Value*>(receiver.get());
        JSCValue* self = r ? r->in(jc) : jsc_value_new_undefined(jc);
        // Entered for the length of the call, so that native functions and value factories reached
        // from it find a current context. The pop below must match this push, or later values
        // would be made in the wrong context.
        Jsc_Context::push(c);
        JSCValue* result = c->call_helper(Jsc_Context::Call, {m_value, self, list});
        Jsc_Context::pop();
        g_object_unref(self);
        g_object_unref(list);
        // Null tells the caller that the call threw. A function that merely returns nothing gives
        // an undefined value instead.
        return wrap(result);
    }

    // One owned reference, released by the destructor; null for the plain form.
    JSCValue* m_value = nullptr;
    Kind m_kind = Kind::Undefined;
    bool m_bool = false;
    double m_number = 0;
    std::string m_string;
};

// The native side of a function the renderer made.
struct Native_Function {
    std::string name;
    Ref_Ptr<JS_Handler> handler;
};

void free_native(gpointer data) { delete static_cast<Native_Function*>(data); }

// Called by the page through the wrapper: the receiver and the call's arguments object.
JSCValue* native_call(GPtrArray* args, gpointer data) {
    auto* native = static_cast<Native_Function*>(data);
    JSCContext* jc = jsc_context_get_current();
    auto context = Jsc_Context::of(jc);
    // A page can still hold a function after its context has ended here. The handler is then not
    // run, and the call gives undefined.
    if (!context) return jsc_value_new_undefined(jc);
    // The argument array keeps its own references while wrap() takes one over, so an extra one is
    // made first.
    Ref_Ptr<JS_Value> receiver = args->len > 0 ? Jsc_Value::wrap(JSC_VALUE(g_object_ref(args->pdata[0]))) : nullptr;
    JS_Value_List arguments;
    if (args->len > 1) {
        auto list = Jsc_Value::wrap(JSC_VALUE(g_object_ref(args->pdata[1])));
        // The arguments object is array-like but no array, so get_array_length() would answer 0
        // for it. Its length member is read instead.
        auto length = list->get_value("length");
        uint32_t n = length && length->is_uint() ? length->get_uint_value() : 0;
        for (uint32_t i = 0; i < n && i < INT32_MAX; ++i) {
            auto v = list->get_value(static_cast<int>(i));
            // An element whose read failed is passed as undefined, so handlers get no null
            // pointers in the list and the count still fits.
            arguments.push_back(v ? v : Jsc_Value::primitive(Jsc_Value::Kind::Undefined));
        }
    }
    Ref_Ptr<JS_Value> result;
    std::string exception;
    // A reference of its own, so the handler survives the call even if the function that owns it
    // is released meanwhile.
    auto handler = native->handler;
    Jsc_Context::push(context);
    bool handled = handler->execute(native->name, receiver, arguments, result, exception);
    Jsc_Context::pop();
    // An exception text wins over any result, also when the handler reported success. An empty
    // text means that nothing was thrown.
    if (!exception.empty()) {
        jsc_context_throw(jc, valid_utf8(exception).c_str());
        return jsc_value_new_undefined(jc);
    }
    // A call that the handler did not take, and one that it took without setting a result, both
    // give the page undefined.
    auto* r = handled ? dynamic_cast<Jsc_Value*>(result.get()) : nullptr;
    return r ? r->in(jc) : jsc_value_new_undefined(jc);
}

// The renderer side of the layer in this process; the browser-side calls have nothing to act on here.
class Renderer_Engine final : public Engine {
public:
    explicit Renderer_Engine(Version_Info version) : m_version(version) {}
    Init_Result initialize(Ref_Ptr<Command_Line>, const Settings&, Ref_Ptr<App>) override { return Init_Result::Failed; }
    void shutdown() override {}
    Version_Info version() const override { return m_version; }
    Ref_Ptr<Request_Context> global_request_context() override { return nullptr; }
    Ref_Ptr<Request_Context> create_request_context(Ref_Ptr<Request_Context>) override { return nullptr; }
    Ref_Ptr<Browser_View> create_browser_view(Ref_Ptr<Client>, const std::string&, const Browser_Settings&,
                                              Ref_Ptr<Request_Context>, Ref_Ptr<Browser_View_Delegate>) override {
        return nullptr;
    }
    Ref_Ptr<Browser_View> browser_view_for(Ref_Ptr<Browser>) override { return nullptr; }
    Ref_Ptr<Window> create_top_level_window(Ref_Ptr<Window_Delegate>) override { return nullptr; }
    // Both questions have the same answer here, the top of the stack, and it is null while no
    // context is entered.
    Ref_Ptr<JS_Context> current_context() override { return Jsc_Context::current(); }
    Ref_Ptr<JS_Context> entered_context() override { return Jsc_Context::current(); }
    Ref_Ptr<JS_Value> js_null() override { return jsc_null(); }
    Ref_Ptr<JS_Value> js_bool(bool value) override { return jsc_bool(value); }
    Ref_Ptr<JS_Value> js_number(double value) override { return jsc_number(value); }
    Ref_Ptr<JS_Value> js_string(const std::string& value) override { return jsc_string(value); }
    Ref_Ptr<JS_Value> js_object() override { return jsc_object(); }
    Ref_Ptr<JS_Value> js_array(int length) override { return jsc_array(length); }
    Ref_Ptr<JS_Value> js_array_buffer(const uint8_t* data, size_t size, std::shared_ptr<const void> keep) override {
        return jsc_array_buffer(data, size, std::move(keep));
    }
    Ref_Ptr<JS_Value> js_function(const std::string& name, Ref_Ptr<JS_Handler> handler) override {
        return jsc_function(name, std::move(handler));
    }

private:
    const Version_Info m_version;
};

}  // namespace

// ---- Jsc_Context ----

Jsc_Context::Jsc_Context(JSCContext* context, Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame)
    : m_context(context), m_browser(std::move(browser)), m_frame(std::move(frame)) {}

// Takes over the caller's reference to `context`, which end() releases. A failed preparation is
// logged but still gives a registered context; its helpers are null, so each operation that needs
// one returns its empty result.
Ref_Ptr<Jsc_Context> Jsc_Context::create(JSCContext* context, Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame) {
    Ref_Ptr<Jsc_Context> c(new Jsc_Context(context, std::move(browser), std::move(frame)));
    JSCValue* helpers = jsc_context_evaluate(context, kHelpers, -1);
    if (threw(context) || !helpers || !jsc_value_is_array(helpers)) {
        write_log(Log_Severity::Error, "A page's script context could not be prepared");
    } else {
        for (int i = 0; i < Helper_Count; ++i) {
            // The position in the script's list is the Helper value. A helper added, removed or
            // moved in kHelpers needs the same change in the enum, or calls reach the wrong
            // function.
            c->m_helpers[i] = jsc_value_object_get_property_at_index(helpers, static_cast<guint>(i));
        }
    }
    if (helpers) g_object_unref(helpers);
    registry()[context] = c.get();
    return c;
}

Jsc_Context::~Jsc_Context() { end(); }

// May run more than once: the first call clears m_context and later ones return at once. The
// wrapper can outlive this while others refer to it, and then answers as invalid.
void Jsc_Context::end() {
    if (!m_context) return;
    for (auto& h : m_helpers) g_clear_object(&h);
    auto it = registry().find(m_context);
    // Only its own entry is removed. If another wrapper has since been registered for the same
    // engine context, that one must stay findable.
    if (it != registry().end() && it->second == this) registry().erase(it);
    g_clear_object(&m_context);
}

Ref_Ptr<JS_Value> Jsc_Context::global() const {
    return m_context ? Jsc_Value::wrap(jsc_context_get_global_object(m_context)) : nullptr;
}

bool Jsc_Context::enter() {
    if (!m_context) return false;
    push(this);
    return true;
}

bool Jsc_Context::exit() {
    auto& s = stack();
    // Succeeds only for the innermost context. After entering A and then B, A.exit() is false and
    // changes nothing until B has left.
    if (s.empty() || s.back().get() != this) return false;
    s.pop_back();
    return true;
}

// The arguments stay the caller's and the result is a new reference. Null covers an ended context,
// a helper that was not prepared and a throw, which is cleared here.
JSCValue* Jsc_Context::call_helper(Helper helper, std::vector<JSCValue*> args) {
    if (!m_context || !m_helpers[helper]) return nullptr;
    JSCValue* r = jsc_value_function_callv(m_helpers[helper], static_cast<guint>(args.size()), args.data());
    if (threw(m_context)) {
        if (r) g_object_unref(r);
        return nullptr;
    }
    return r;
}

Ref_Ptr<Jsc_Context> Jsc_Context::of(JSCContext* context) {
    auto it = registry().find(context);
    return it == registry().end() ? nullptr : Ref_Ptr<Jsc_Context>(it->second);
}

Ref_Ptr<Jsc_Context> Jsc_Context::current() { return stack().empty() ? nullptr : stack().back(); }

void Jsc_Context::push(Ref_Ptr<Jsc_Context> context) { stack().push_back(std::move(context)); }

// Removes whatever is on top without checking it, so it is meant for callers that pushed just
// before; exit() is the checked form.
void Jsc_Context::pop() {
    if (!stack().empty()) stack().pop_back();
}

// ---- values made by the layer ----

std::shared_ptr<Engine> make_renderer_engine(Version_Info version) {
    return std::make_shared<Renderer_Engine>(version);
}

Ref_Ptr<JS_Value> jsc_null() { return Jsc_Value::primitive(Jsc_Value::Kind::Null); }
Ref_Ptr<JS_Value> jsc_bool(bool value) { return Jsc_Value::primitive(Jsc_Value::Kind::Bool, value); }
Ref_Ptr<JS_Value> jsc_number(double value) { return Jsc_Value::primitive(Jsc_Value::Kind::Number, false, value); }
Ref_Ptr<JS_Value> jsc_string(const std::string& value) {
    // The text is made valid UTF-8 on the way in, as the engine's string functions expect UTF-8.
    return Jsc_Value::primitive(Jsc_Value::Kind::String, false, 0, valid_utf8(value));
}

Ref_Ptr<JS_Value> jsc_object() {
    auto c = Jsc_Context::current();
    if (!c || !c->is_valid()) return nullptr;
    return Jsc_Value::wrap(jsc_value_new_object(c->jsc(), nullptr, nullptr));
}

Ref_Ptr<JS_Value> jsc_array(int length) {
    auto c = Jsc_Context::current();
    if (!c || !c->is_valid()) return nullptr;
    // A negative length is taken as 0. A length of 3 gives an array of three empty slots, not
    // three stored undefined values.
    JSCValue* n = jsc_value_new_number(c->jsc(), length < 0 ? 0 : length);
    JSCValue* array = c->call_helper(Jsc_Context::New_Array, {n});
    g_object_unref(n);
    return Jsc_Value::wrap(array);
}

// A copy in the engine's own memory. The engine can wrap outside memory only by giving up the cage its
// array buffers live in, which a web process must not do: the first wrapped buffer ended the process.
Ref_Ptr<JS_Value> jsc_array_buffer(const uint8_t* data, size_t size, std::shared_ptr<const void> keep) {
    auto c = Jsc_Context::current();
    if (!c || !c->is_valid()) return nullptr;
    JSCValue* bytes = jsc_value_new_typed_array(c->jsc(), JSC_TYPED_ARRAY_UINT8, size);
    if (!bytes) return nullptr;
    gsize length = 0;
    void* into = jsc_value_typed_array_get_data(bytes, &length);
    // No data pointer is acceptable for an empty buffer, but for a larger one it means there is
    // nowhere to copy to.
    if (into == nullptr && size > 0) {
        g_object_unref(bytes);
        return nullptr;
    }
    if (size > 0) std::memcpy(into, data, std::min<size_t>(size, length));
    keep.reset();   // read: the memory may go
    JSCValue* buffer = jsc_value_typed_array_get_buffer(bytes);
    // The byte view was needed just for filling. The buffer taken from it holds the memory, so the
    // view can go.
    g_object_unref(bytes);
    return buffer ? Jsc_Value::wrap(buffer) : nullptr;
}

Ref_Ptr<JS_Value> jsc_function(const std::string& name, Ref_Ptr<JS_Handler> handler) {
    auto c = Jsc_Context::current();
    if (!c || !c->is_valid() || !handler) return nullptr;
    std::string clean = valid_utf8(name);
    // The handler is later told the name as it was given, while the page sees the cleaned one.
    // From the next call on the engine owns this object.
    auto* native = new Native_Function{name, std::move(handler)};
    JSCValue* inner = jsc_value_new_function_variadic(c->jsc(), clean.c_str(), G_CALLBACK(native_call), native,
                                                      free_native, JSC_TYPE_VALUE);
    JSCValue* label = jsc_value_new_string(c->jsc(), clean.c_str());
    // The engine's native callback is not told the receiver. The script wrapper passes its own
    // `this` and `arguments` as two plain arguments, which native_call takes apart.
    JSCValue* wrapper = c->call_helper(Jsc_Context::Wrap, {label, inner});
    g_object_unref(label);
    // The wrapper's closure keeps the inner function alive. Had wrapping failed, this would drop
    // the last native reference, leaving the function and its handler to be freed by the engine.
    g_object_unref(inner);
    return Jsc_Value::wrap(wrapper);
}

}  // namespace com::velmora::cef::webkit
