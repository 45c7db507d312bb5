/*
 * Models script values, objects and contexts in memory, well enough to run native handlers and C++
 * page functions against each other. A value is a small handle; objects keep their state in shared
 * Object_Data, so handles on one object see the same properties. An object joins the heap of the
 * context that is current when it is made, or a detached list when there is no valid one. Those
 * lists hold weak references, and disposing a context uses its list to empty the objects still
 * alive, which breaks reference cycles. Calls push the function's context on a per-thread stack,
 * run the body and pop it again.
 */
#include "cef/fake/fake_js.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace com::velmora::cef::fake {

// Properties sit in a vector and are searched in order, so keys are listed in the order they were
// first added.
struct Prop {
    std::string key;
    Ref_Ptr<JS_Value> value;
    uint32_t attributes = JS_Property_None;
};

struct Object_Data {
    enum class Kind { Plain, Array, Function, Date, Array_Buffer };
    Kind kind = Kind::Plain;
    const uint8_t* bytes = nullptr;      // an ArrayBuffer's memory, held by `keep`
    size_t byte_size = 0;
    std::shared_ptr<const void> keep;
    std::vector<Prop> props;
    std::vector<Ref_Ptr<JS_Value>> elements;   // an empty entry is a hole
    double date_ms = 0;
    std::string function_name;
    Ref_Ptr<JS_Handler> handler;
    Page_Function page_function;
    // Weak because the context's data owns the global object and, through it, most of what a page
    // can reach; a strong link back would form a cycle.
    std::weak_ptr<Context_Data> context;
    // Tells an object made without a context from one whose context data has been freed. Both give
    // an empty `context.lock()`, but call() refuses only the second.
    bool has_context = false;
    // Set once by kill(). The kind stays as it was, so is_function() and is_array() still answer
    // true, and code that writes or calls must test this flag as well.
    bool dead = false;

    // Drops everything the object holds (what a collected heap does), breaking reference cycles.
    void kill() {
        dead = true;
        // The contents move into locals and are released when the function returns. Releasing them
        // can run destructors that come back to this object, which by then holds empty containers
        // instead of ones being torn down.
        std::vector<Prop> p;
        std::vector<Ref_Ptr<JS_Value>> e;
        Ref_Ptr<JS_Handler> h;
        Page_Function f;
        p.swap(props);
        e.swap(elements);
        h.swap(handler);
        f.swap(page_function);
        keep.reset();
        bytes = nullptr;
        byte_size = 0;
    }
    // The pointer leads into `props` and is good only until a property is added or erased.
    Prop* find(const std::string& key) {
        for (auto& p : props) {
            if (p.key == key) return &p;
        }
        return nullptr;
    }
};

struct Context_Data {
    bool valid = true;
    Ref_Ptr<Browser> browser;
    Ref_Ptr<Frame> frame;
    Ref_Ptr<Fake_JS_Value> global;
    // Weak entries, so listing an object does not keep it alive; expired ones stay until
    // remember() sweeps them.
    std::vector<std::weak_ptr<Object_Data>> heap;
    size_t compact_at = 64;
    // Exceptions that native callers did not get to see. dispose() leaves the list alone, so it
    // can still be read afterwards.
    std::vector<std::string> uncaught;
};

namespace {

// The last entry is the current context. Each thread has its own stack, so entering a context on
// one thread has no effect on another.
thread_local std::vector<Ref_Ptr<Fake_JS_Context>> t_stack;

// Objects made outside a valid context may come from several threads, so their list needs a lock;
// a context's own heap has none and relies on the context being used by one thread at a time.
std::mutex g_detached_mutex;
std::vector<std::weak_ptr<Object_Data>> g_detached;

// Sweeps expired entries only when the list reaches a threshold, then sets the next one to twice
// the survivors, at least 64, so the cost stays small per object. With 64 entries and 40 alive,
// the next sweep comes at 80; with 10 alive, at 64 again.
void remember(std::vector<std::weak_ptr<Object_Data>>& heap, size_t& compact_at, const std::shared_ptr<Object_Data>& o) {
    heap.push_back(o);
    if (heap.size() >= compact_at) {
        std::erase_if(heap, [](const std::weak_ptr<Object_Data>& w) { return w.expired(); });
        compact_at = std::max<size_t>(64, heap.size() * 2);
    }
}

std::shared_ptr<Object_Data> new_object(Object_Data::Kind kind) {
    auto o = std::make_shared<Object_Data>();
    o->kind = kind;
    auto ctx = Fake_JS_Context::current();
    // An invalid context counts as none: its heap has already been emptied by dispose(), so an
    // object added there would not be killed with the others.
    if (ctx && ctx->data()->valid) {
        o->context = ctx->data();
        o->has_context = true;
        remember(ctx->data()->heap, ctx->data()->compact_at, o);
    } else {
        static size_t compact_at = 64;
        std::lock_guard<std::mutex> lock(g_detached_mutex);
        remember(g_detached, compact_at, o);
    }
    return o;
}

Ref_Ptr<JS_Value> or_undefined(Ref_Ptr<JS_Value> v) { return v ? v : Ref_Ptr<JS_Value>(Fake_JS_Value::undefined()); }

// Gives null for a null pointer and for values of another implementation, so callers need one
// check for both.
const Fake_JS_Value* as_fake(const JS_Value* v) { return dynamic_cast<const Fake_JS_Value*>(v); }

}  // namespace

// ---- values ----

// Undefined has no state to change, so one object serves every use.
Ref_Ptr<Fake_JS_Value> Fake_JS_Value::undefined() {
    static const Ref_Ptr<Fake_JS_Value> shared(new Fake_JS_Value());
    return shared;
}

// A fresh value for the other factories to fill in. They must not start from undefined(), whose
// single object is shared by all its users.
Ref_Ptr<Fake_JS_Value> Fake_JS_Value::blank() { return Ref_Ptr<Fake_JS_Value>(new Fake_JS_Value()); }

Ref_Ptr<Fake_JS_Value> Fake_JS_Value::null() {
    auto v = blank();
    v->m_type = Type::Null;
    return v;
}

Ref_Ptr<Fake_JS_Value> Fake_JS_Value::boolean(bool b) {
    auto v = blank();
    v->m_type = Type::Bool;
    v->m_bool = b;
    return v;
}

Ref_Ptr<Fake_JS_Value> Fake_JS_Value::number(double n) {
    auto v = blank();
    v->m_type = Type::Number;
    v->m_number = n;
    return v;
}

Ref_Ptr<Fake_JS_Value> Fake_JS_Value::string(const std::string& s) {
    auto v = blank();
    v->m_type = Type::String;
    v->m_string = s;
    return v;
}

Ref_Ptr<Fake_JS_Value> Fake_JS_Value::object() {
    auto v = blank();
    v->m_type = Type::Object;
    v->m_object = new_object(Object_Data::Kind::Plain);
    return v;
}

Ref_Ptr<Fake_JS_Value> Fake_JS_Value::array(int length) {
    auto v = blank();
    v->m_type = Type::Object;
    v->m_object = new_object(Object_Data::Kind::Array);
    // A negative length gives an empty array. The elements start as holes: array(3) has length 3,
    // has_value(0) is false and get_value(0) gives undefined.
    v->m_object->elements.resize(static_cast<size_t>(std::max(0, length)));
    return v;
}

Ref_Ptr<Fake_JS_Value> Fake_JS_Value::array_buffer(const uint8_t* data, size_t size, std::shared_ptr<const void> keep) {
    auto v = blank();
    v->m_type = Type::Object;
    v->m_object = new_object(Object_Data::Kind::Array_Buffer);
    // The bytes are not copied. `keep` must own the memory or otherwise hold it for as long as the
    // object may be read.
    v->m_object->bytes = data;
    v->m_object->byte_size = size;
    v->m_object->keep = std::move(keep);
    return v;
}

// A killed buffer gives a null pointer and size 0, the same answer as a value that is no buffer.
std::pair<const uint8_t*, size_t> Fake_JS_Value::array_buffer_bytes() const {
    if (m_type != Type::Object || !m_object || m_object->kind != Object_Data::Kind::Array_Buffer) return {nullptr, 0};
    return {m_object->bytes, m_object->byte_size};
}

Ref_Ptr<Fake_JS_Value> Fake_JS_Value::date(double ms) {
    auto v = blank();
    v->m_type = Type::Object;
    v->m_object = new_object(Object_Data::Kind::Date);
    // Dates hold whole milliseconds within +-8.64e15; anything else is an invalid date.
    v->m_object->date_ms = (std::isfinite(ms) && std::fabs(ms) <= 8.64e15) ? std::trunc(ms) + 0.0 : NAN;
    return v;
}

Ref_Ptr<Fake_JS_Value> Fake_JS_Value::native_function(const std::string& name, Ref_Ptr<JS_Handler> handler) {
    auto v = blank();
    v->m_type = Type::Object;
    v->m_object = new_object(Object_Data::Kind::Function);
    v->m_object->function_name = name;
    v->m_object->handler = std::move(handler);
    return v;
}

Ref_Ptr<Fake_JS_Value> Fake_JS_Value::page_function(const std::string& name, Page_Function fn) {
    auto v = blank();
    v->m_type = Type::Object;
    v->m_object = new_object(Object_Data::Kind::Function);
    v->m_object->function_name = name;
    v->m_object->page_function = std::move(fn);
    return v;
}

bool Fake_JS_Value::is_int() const { return m_type == Type::Number && number_is_int32(m_number); }
bool Fake_JS_Value::is_uint() const { return m_type == Type::Number && number_is_uint32(m_number); }
bool Fake_JS_Value::is_date() const { return m_object && m_object->kind == Object_Data::Kind::Date; }
bool Fake_JS_Value::is_array() const { return m_object && m_object->kind == Object_Data::Kind::Array; }
bool Fake_JS_Value::is_function() const { return m_object && m_object->kind == Object_Data::Kind::Function; }

// Compares like strict equality in script: objects by identity and not by content, NaN differs
// from itself, and 0 equals -0.
bool Fake_JS_Value::is_same(const JS_Value& other) const {
    auto* o = as_fake(&other);
    if (!o || o->m_type != m_type) return false;
    switch (m_type) {
    case Type::Undefined:
    case Type::Null: return true;
    case Type::Bool: return m_bool == o->m_bool;
    case Type::Number: return m_number == o->m_number;
    case Type::String: return m_string == o->m_string;
    case Type::Object: return m_object == o->m_object;
    }
    return false;
}

int32_t Fake_JS_Value::get_int_value() const { return m_type == Type::Number ? number_to_int32(m_number) : 0; }
uint32_t Fake_JS_Value::get_uint_value() const { return m_type == Type::Number ? number_to_uint32(m_number) : 0; }
double Fake_JS_Value::get_double_value() const {
    if (m_type == Type::Number) return m_number;
    if (is_date()) return m_object->date_ms;
    return 0;
}
std::string Fake_JS_Value::get_string_value() const {
    if (m_type == Type::String) return m_string;
    if (is_date()) return date_to_iso_string(m_object->date_ms);
    return {};
}

// Looks at named properties only; the elements of an array are reached through the overload that
// takes an index.
bool Fake_JS_Value::has_value(const std::string& key) const { return m_object && m_object->find(key) != nullptr; }

bool Fake_JS_Value::has_value(int index) const {
    return is_array() && index >= 0 && static_cast<size_t>(index) < m_object->elements.size() &&
           m_object->elements[static_cast<size_t>(index)];
}

// Null means that this value is not an object, while a missing property gives undefined. Callers
// can tell the two apart.
Ref_Ptr<JS_Value> Fake_JS_Value::get_value(const std::string& key) const {
    if (!m_object) return nullptr;
    Prop* p = m_object->find(key);
    return p ? p->value : Ref_Ptr<JS_Value>(undefined());
}

// A hole and an index past the end both read as undefined; a negative index or a value that is no
// array gives null.
Ref_Ptr<JS_Value> Fake_JS_Value::get_value(int index) const {
    if (!is_array() || index < 0) return nullptr;
    if (static_cast<size_t>(index) >= m_object->elements.size()) return undefined();
    return or_undefined(m_object->elements[static_cast<size_t>(index)]);
}

// An empty value is refused; to store undefined, pass an undefined value. Overwriting also
// replaces the attributes, so a caller that wants to keep them must pass them again, as
// page_assign does.
bool Fake_JS_Value::set_value(const std::string& key, Ref_Ptr<JS_Value> value, uint32_t attributes) {
    if (!m_object || m_object->dead || !value) return false;
    if (Prop* p = m_object->find(key)) {
        if (p->attributes & JS_Property_Read_Only) return false;
        p->value = std::move(value);
        p->attributes = attributes;
        return true;
    }
    m_object->props.push_back({key, std::move(value), attributes});
    return true;
}

bool Fake_JS_Value::set_value(int index, Ref_Ptr<JS_Value> value) {
    constexpr int kMaxIndex = 1 << 24;   // the model's arrays stay small; bigger indices are refused
    if (!is_array() || m_object->dead || !value || index < 0 || index >= kMaxIndex) return false;
    auto i = static_cast<size_t>(index);
    // Writing past the end grows the array and leaves holes between: index 5 on an empty array
    // gives length 6 with five holes.
    if (i >= m_object->elements.size()) m_object->elements.resize(i + 1);
    m_object->elements[i] = std::move(value);
    return true;
}

bool Fake_JS_Value::delete_value(const std::string& key) {
    if (!m_object) return false;
    for (auto it = m_object->props.begin(); it != m_object->props.end(); ++it) {
        if (it->key == key) {
            if (it->attributes & JS_Property_Dont_Delete) return false;
            m_object->props.erase(it);
            return true;
        }
    }
    return true;   // deleting a missing property succeeds, as in script
}

// Array indices come first and skip holes, then the enumerable properties. An array holding a, a
// hole and c, with a property x, gives "0", "2", "x".
bool Fake_JS_Value::get_keys(std::vector<std::string>& keys) const {
    keys.clear();
    if (!m_object) return false;
    if (m_object->kind == Object_Data::Kind::Array) {
        for (size_t i = 0; i < m_object->elements.size(); ++i) {
            if (m_object->elements[i]) keys.push_back(std::to_string(i));
        }
    }
    for (auto& p : m_object->props) {
        if (!(p.attributes & JS_Property_Dont_Enum)) keys.push_back(p.key);
    }
    return true;
}

int Fake_JS_Value::get_array_length() const {
    return is_array() ? static_cast<int>(m_object->elements.size()) : 0;
}

std::string Fake_JS_Value::get_function_name() const { return is_function() ? m_object->function_name : std::string(); }

// Empty for non-objects, for objects made without a context and when the context's data has been
// freed. A disposed context whose data is still held does give a handle, so check is_valid()
// before use.
Ref_Ptr<Fake_JS_Context> Fake_JS_Value::creation_context() const {
    if (!m_object) return nullptr;
    auto data = m_object->context.lock();
    return data ? Ref_Ptr<Fake_JS_Context>(Fake_JS_Context::create_for(data)) : nullptr;
}

// Runs the function and reports a throw in the result instead of raising it. The checks come
// before the context is pushed, so the early returns leave the stack as they found it.
Fake_JS_Value::Call_Result Fake_JS_Value::call(Ref_Ptr<JS_Value> receiver, const JS_Value_List& arguments) {
    Call_Result r;
    if (!is_function() || m_object->dead) {
        r.threw = true;
        r.exception = "TypeError: not a function";
        return r;
    }
    auto owner = m_object;   // keeps the function alive while it runs
    auto data = owner->context.lock();
    // A function made without a context passes this test and runs in whatever context the caller
    // has current, if there is one.
    if (owner->has_context && (!data || !data->valid)) {
        r.threw = true;
        r.exception = "Error: the function's context is gone";
        return r;
    }
    // Empty arguments reach the function as undefined; a list without one is passed on as it is.
    JS_Value_List filled;
    bool has_empty = std::any_of(arguments.begin(), arguments.end(), [](const Ref_Ptr<JS_Value>& a) { return !a; });
    if (has_empty) {
        filled.reserve(arguments.size());
        for (auto& a : arguments) filled.push_back(or_undefined(a));
    }
    const JS_Value_List& args = has_empty ? filled : arguments;
    // The function runs in its own context: the current one when that is it already, else a new handle on it.
    Ref_Ptr<Fake_JS_Context> ctx = Fake_JS_Context::current();
    if (data && (!ctx || ctx->data() != data)) ctx = Fake_JS_Context::create_for(data);
    if (ctx) Fake_JS_Context::push(ctx);
    if (owner->handler) {
        Ref_Ptr<JS_Value> result;
        std::string exception;
        // A local handle, because the body may dispose its own context, and kill() would then drop
        // the handler while it is executing.
        auto handler = owner->handler;
        bool handled = handler->execute(owner->function_name, receiver, args, result, exception);
        // A non-empty exception text wins over the return value and over any result the handler
        // set. A handler that returns false without an exception yields undefined.
        if (!exception.empty()) {
            r.threw = true;
            r.exception = exception;
        } else {
            r.value = handled ? or_undefined(result) : Ref_Ptr<JS_Value>(undefined());
        }
    } else if (owner->page_function) {
        Fake_Page page(ctx);
        // Copied for the same reason as the handler: kill() empties the stored function even while
        // it runs.
        auto fn = owner->page_function;
        try {
            r.value = or_undefined(fn(page, receiver, args));
        } catch (const Page_Exception& e) {
            r.threw = true;
            r.exception = e.what();
        }
    } else {
        r.value = undefined();
    }
    if (ctx) Fake_JS_Context::pop();
    return r;
}

// Page code gets the full result, so a script can see and react to an exception that
// execute_function would hide.
Fake_JS_Value::Call_Result Fake_JS_Value::page_call(Ref_Ptr<JS_Value> receiver, const JS_Value_List& arguments) {
    return call(std::move(receiver), arguments);
}

// Null means failure: the value is no function, or the call threw. A function that returns nothing
// gives an undefined value instead.
Ref_Ptr<JS_Value> Fake_JS_Value::execute_function(Ref_Ptr<JS_Value> receiver, const JS_Value_List& arguments) {
    if (!is_function()) return nullptr;
    auto r = call(std::move(receiver), arguments);
    if (r.threw) {
        // A native caller does not see the page's exception; the page's context records it.
        if (auto data = m_object->context.lock()) data->uncaught.push_back(r.exception);
        return nullptr;
    }
    return r.value;
}

// The entered context matters for a function that has none of its own; any other function still
// runs in the context it was made in.
Ref_Ptr<JS_Value> Fake_JS_Value::execute_function_with_context(Ref_Ptr<JS_Context> context, Ref_Ptr<JS_Value> receiver,
                                                              const JS_Value_List& arguments) {
    if (!context || !context->enter()) return nullptr;
    auto result = execute_function(std::move(receiver), arguments);
    context->exit();
    return result;
}

bool Fake_JS_Value::page_assign(const std::string& key, Ref_Ptr<JS_Value> value) {
    if (!m_object || m_object->dead) return false;
    Prop* p = m_object->find(key);
    if (p && (p->attributes & JS_Property_Read_Only)) return false;
    // Script assignment changes the value but not the attributes: a property hidden from
    // enumeration stays hidden after the page writes to it.
    return set_value(key, std::move(value), p ? p->attributes : JS_Property_None);
}

// ---- contexts ----

Ref_Ptr<Fake_JS_Context> Fake_JS_Context::create(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame) {
    auto data = std::make_shared<Context_Data>();
    data->browser = std::move(browser);
    data->frame = std::move(frame);
    Ref_Ptr<Fake_JS_Context> ctx(new Fake_JS_Context(data));
    push(ctx);   // the global object belongs to the new context
    data->global = Fake_JS_Value::object();
    pop();
    return ctx;
}

// Many handles may share one Context_Data, so contexts are compared by their data and not by
// handle address.
Ref_Ptr<Fake_JS_Context> Fake_JS_Context::create_for(const std::shared_ptr<Context_Data>& data) {
    return Ref_Ptr<Fake_JS_Context>(new Fake_JS_Context(data));
}

bool Fake_JS_Context::is_valid() const { return m_data->valid; }
Ref_Ptr<Browser> Fake_JS_Context::browser() const { return m_data->browser; }
Ref_Ptr<Frame> Fake_JS_Context::frame() const { return m_data->frame; }
Ref_Ptr<JS_Value> Fake_JS_Context::global() const { return m_data->valid ? m_data->global : nullptr; }

bool Fake_JS_Context::enter() {
    if (!m_data->valid) return false;
    push(this);
    return true;
}

// Leaves only the context on top of the stack. Exiting out of order returns false and changes
// nothing, so enter and exit must nest.
bool Fake_JS_Context::exit() {
    if (t_stack.empty() || t_stack.back()->m_data != m_data) return false;
    t_stack.pop_back();
    return true;
}

bool Fake_JS_Context::is_same(const JS_Context& other) const {
    auto* o = dynamic_cast<const Fake_JS_Context*>(&other);
    return o && o->m_data == m_data;
}

void Fake_JS_Context::dispose() {
    if (!m_data->valid) return;
    // Marked invalid before anything is released, so code run by the releases can no longer enter
    // the context, call its functions or add objects to the heap being emptied.
    m_data->valid = false;
    // Strong references are gathered first. Killing one object may release others, and these
    // handles keep those in place until the loop has visited them.
    std::vector<std::shared_ptr<Object_Data>> alive;
    for (auto& w : m_data->heap) {
        if (auto o = w.lock()) alive.push_back(std::move(o));
    }
    m_data->heap.clear();
    for (auto& o : alive) o->kill();
    // Moved out so that the member is already empty when the global object's handle is released at
    // the end of the function. The browser and frame stay set and can still be asked for.
    auto global = std::move(m_data->global);
}

const std::vector<std::string>& Fake_JS_Context::uncaught() const { return m_data->uncaught; }
void Fake_JS_Context::record_uncaught(const std::string& exception) { m_data->uncaught.push_back(exception); }

Ref_Ptr<Fake_JS_Context> Fake_JS_Context::current() { return t_stack.empty() ? nullptr : t_stack.back(); }
// Both questions read the top of one stack, so inside a function from another context this gives
// the function's context, not the one its caller entered.
Ref_Ptr<Fake_JS_Context> Fake_JS_Context::entered() { return current(); }
size_t Fake_JS_Context::depth() { return t_stack.size(); }
void Fake_JS_Context::push(Ref_Ptr<Fake_JS_Context> context) { t_stack.push_back(std::move(context)); }
void Fake_JS_Context::pop() {
    if (!t_stack.empty()) t_stack.pop_back();
}

void release_detached_heap() {
    std::vector<std::shared_ptr<Object_Data>> alive;
    {
        std::lock_guard<std::mutex> lock(g_detached_mutex);
        for (auto& w : g_detached) {
            if (auto o = w.lock()) alive.push_back(std::move(o));
        }
        g_detached.clear();
    }
    // Killed after the lock is released: a destructor run from here may create an object, and
    // new_object would then try to take the same mutex. Handles still held elsewhere now refer to
    // dead objects.
    for (auto& o : alive) o->kill();
}

// ---- page ----

Ref_Ptr<Fake_JS_Value> Fake_Page::global() const {
    if (!m_context) return nullptr;
    auto g = m_context->global();
    return Ref_Ptr<Fake_JS_Value>(const_cast<Fake_JS_Value*>(as_fake(g.get())));
}

// Walks the path from the global object one key at a time: "a.b" looks up "a", then "b" in the
// result. A missing step, or one through a value that is no object, gives null; a property that
// holds undefined gives that undefined value.
Ref_Ptr<Fake_JS_Value> Fake_Page::get(const std::string& path) const {
    Ref_Ptr<JS_Value> v = global();
    size_t start = 0;
    while (v && start <= path.size()) {
        size_t dot = path.find('.', start);
        std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!v->is_object() || !v->has_value(key)) return nullptr;
        v = v->get_value(key);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return Ref_Ptr<Fake_JS_Value>(const_cast<Fake_JS_Value*>(as_fake(v.get())));
}

Fake_JS_Value::Call_Result Fake_Page::call(Ref_Ptr<JS_Value> function, const JS_Value_List& arguments,
                                           Ref_Ptr<JS_Value> receiver) {
    auto* f = const_cast<Fake_JS_Value*>(as_fake(function.get()));
    if (!f) {
        Fake_JS_Value::Call_Result r;
        r.threw = true;
        r.exception = "TypeError: not a function";
        return r;
    }
    return f->page_call(std::move(receiver), arguments);
}

Fake_JS_Value::Call_Result Fake_Page::call(const std::string& path, const JS_Value_List& arguments) {
    size_t dot = path.rfind('.');
    // The receiver is the object before the last dot, as in a script's method call: "a.b.c" calls
    // c with a.b as receiver, and a plain name gets the global object.
    Ref_Ptr<JS_Value> receiver = dot == std::string::npos ? Ref_Ptr<JS_Value>(global()) : get(path.substr(0, dot));
    auto fn = get(path);
    if (!fn || !fn->is_function()) {
        Fake_JS_Value::Call_Result r;
        r.threw = true;
        r.exception = "TypeError: " + path + " is not a function";
        return r;
    }
    return fn->page_call(receiver, arguments);
}

bool Fake_Page::assign(Ref_Ptr<JS_Value> object, const std::string& key, Ref_Ptr<JS_Value> value) {
    auto* o = const_cast<Fake_JS_Value*>(as_fake(object.get()));
    return o && o->page_assign(key, std::move(value));
}

Ref_Ptr<Fake_JS_Value> Fake_Page::array(const JS_Value_List& elements) const {
    auto a = Fake_JS_Value::array(0);
    // Empty entries become undefined because set_value refuses them; without this, a list of a
    // number and an empty entry would give length 1 instead of 2.
    for (size_t i = 0; i < elements.size(); ++i) a->set_value(static_cast<int>(i), or_undefined(elements[i]));
    return a;
}

std::vector<std::string> Fake_Page::uncaught_exceptions() const {
    return m_context ? m_context->uncaught() : std::vector<std::string>();
}

}  // namespace com::velmora::cef::fake
