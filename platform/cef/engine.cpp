// The layer's static entry points that the installed engine answers.
#include "cef/engine.h"

#include <unistd.h>

#include <cmath>
#include <ctime>

#include "cef/tasks.h"

namespace com::velmora::cef {
namespace {

// Also null while an engine is installed but the layer is not initialised. The JS_Context and
// JS_Value functions below ask installed_engine directly, without this gate.
std::shared_ptr<Engine> running_engine() { return is_initialized() ? installed_engine() : nullptr; }

}  // namespace

Ref_Ptr<Request_Context> Request_Context::global_context() {
    auto e = running_engine();
    return e ? e->global_request_context() : nullptr;
}

Ref_Ptr<Request_Context> Request_Context::create_context(Ref_Ptr<Request_Context> other) {
    auto e = running_engine();
    return e ? e->create_request_context(std::move(other)) : nullptr;
}

Ref_Ptr<Browser_View> Browser_View::create(Ref_Ptr<Client> client, const std::string& url,
                                           const Browser_Settings& settings, Ref_Ptr<Request_Context> request_context,
                                           Ref_Ptr<Browser_View_Delegate> delegate) {
    auto e = running_engine();
    // Called from another thread, this returns null without asking the engine.
    if (!e || !currently_on(Thread_Id::UI)) return nullptr;
    return e->create_browser_view(std::move(client), url, settings, std::move(request_context), std::move(delegate));
}

Ref_Ptr<Browser_View> Browser_View::for_browser(Ref_Ptr<Browser> browser) {
    auto e = running_engine();
    return e && browser ? e->browser_view_for(std::move(browser)) : nullptr;
}

Ref_Ptr<Window> Window::create_top_level(Ref_Ptr<Window_Delegate> delegate) {
    auto e = running_engine();
    if (!e || !currently_on(Thread_Id::UI)) return nullptr;
    return e->create_top_level_window(std::move(delegate));
}

Ref_Ptr<JS_Context> JS_Context::current_context() {
    auto e = installed_engine();
    return e ? e->current_context() : nullptr;
}

Ref_Ptr<JS_Context> JS_Context::entered_context() {
    auto e = installed_engine();
    return e ? e->entered_context() : nullptr;
}

bool JS_Context::in_context() { return current_context() != nullptr; }

namespace {
// The value the installed engine makes, empty without one.
template <class Make>
Ref_Ptr<JS_Value> made_by_engine(Make make) {
    auto e = installed_engine();
    return e ? make(*e) : nullptr;
}
}  // namespace

Ref_Ptr<JS_Value> JS_Value::create_null() {
    return made_by_engine([](Engine& e) { return e.js_null(); });
}
Ref_Ptr<JS_Value> JS_Value::create_bool(bool value) {
    return made_by_engine([&](Engine& e) { return e.js_bool(value); });
}
Ref_Ptr<JS_Value> JS_Value::create_int(int32_t value) {
    return made_by_engine([&](Engine& e) { return e.js_number(value); });
}
Ref_Ptr<JS_Value> JS_Value::create_uint(uint32_t value) {
    return made_by_engine([&](Engine& e) { return e.js_number(value); });
}
Ref_Ptr<JS_Value> JS_Value::create_double(double value) {
    return made_by_engine([&](Engine& e) { return e.js_number(value); });
}
Ref_Ptr<JS_Value> JS_Value::create_string(const std::string& value) {
    return made_by_engine([&](Engine& e) { return e.js_string(value); });
}
Ref_Ptr<JS_Value> JS_Value::create_object() {
    return made_by_engine([](Engine& e) { return e.js_object(); });
}
Ref_Ptr<JS_Value> JS_Value::create_array(int length) {
    return made_by_engine([&](Engine& e) { return e.js_array(length < 0 ? 0 : length); });
}
Ref_Ptr<JS_Value> JS_Value::create_function(const std::string& name, Ref_Ptr<JS_Handler> handler) {
    if (!handler) return nullptr;
    return made_by_engine([&](Engine& e) { return e.js_function(name, handler); });
}

Ref_Ptr<JS_Value> JS_Value::create_array_buffer(const uint8_t* data, size_t size, std::shared_ptr<const void> keep) {
    // Null data is accepted only for an empty buffer. Without an engine the lambda never runs, and
    // keep is released on return.
    if (data == nullptr && size > 0) return nullptr;
    return made_by_engine([&](Engine& e) { return e.js_array_buffer(data, size, std::move(keep)); });
}

void Render_Process_Handler::on_descriptor_received(Ref_Ptr<Browser>, Ref_Ptr<Frame>, const std::string&,
                                                    int descriptor) {
    // The handler owns the descriptor it is given, so the default closes it; an override takes
    // over that duty.
    if (descriptor >= 0) ::close(descriptor);
}

// ---- number rules ----

bool number_is_int32(double v) {
    // NaN fails the comparisons, and -0 is refused because an integer would lose its sign.
    return v >= -2147483648.0 && v <= 2147483647.0 && std::trunc(v) == v && !(v == 0 && std::signbit(v));
}

bool number_is_uint32(double v) {
    return v >= 0 && v <= 4294967295.0 && std::trunc(v) == v && !(v == 0 && std::signbit(v));
}

uint32_t number_to_uint32(double v) {
    if (!std::isfinite(v)) return 0;
    // Reduces modulo 2^32. fmod keeps the sign, so -1 stays -1 and the next line makes it
    // 4294967295; 4294967301.7 gives 5. Infinity and NaN must be gone by now, as fmod would yield
    // NaN and the cast would be undefined.
    double t = std::fmod(std::trunc(v), 4294967296.0);
    if (t < 0) t += 4294967296.0;
    return static_cast<uint32_t>(t);
}

// The same 32 bits read as signed: 4294967295 becomes -1.
int32_t number_to_int32(double v) { return static_cast<int32_t>(number_to_uint32(v)); }

std::string date_to_iso_string(double ms) {
    // Valid dates lie within 8.64e15 ms of 1970.
    if (!std::isfinite(ms) || std::fabs(ms) > 8.64e15) return {};
    double t = std::trunc(ms);
    long long total = static_cast<long long>(t);
    long long days = total / 86400000;
    long long rem = total % 86400000;
    // Division rounds toward zero, but days before 1970 need rounding down: -1 ms gives day 0 and
    // rem -1, corrected here to day -1 and 23:59:59.999.
    if (rem < 0) {
        rem += 86400000;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    long long z = days + 719468;
    // An era is 400 years or 146097 days, and years start in March so that a leap day comes last.
    // For day 0, z is 719468, era 4, doe 135080, yoe 369, y 1969, doy 306 and mp 10, which gives d
    // 1 and m 1.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February still count to the March-based year before, so 1969 becomes 1970 in the
    // example.
    if (m <= 2) ++y;
    char year[16];
    if (y >= 0 && y <= 9999) {
        std::snprintf(year, sizeof year, "%04lld", y);
    } else {
        // Years outside 0 to 9999 get a sign and six digits, such as "+010000" or "-000001".
        std::snprintf(year, sizeof year, "%c%06lld", y < 0 ? '-' : '+', y < 0 ? -y : y);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", year, m, d, rem / 3600000,
                  rem / 60000 % 60, rem / 1000 % 60, rem % 1000);
    return buf;
}

}  // namespace com::velmora::cef
