// Script values of the fake engine: the kind predicates and getters against node for the same values,
// properties (read-only ones too), calls with page exceptions, and contexts whose end frees the page's
// object cycles.
#include <cmath>

#include "engine_fixture.h"
#include "js_value_rules.h"

namespace {

using namespace velmora_cef_test;
using V = Ref_Ptr<Fake_JS_Value>;

// Pairs one script source with a factory for the same value on the fake engine. Nothing ties the
// two together but this table, so an edit to one side needs the matching edit to the other.
struct Value_Case {
    const char* js;
    std::function<V()> make;
};

// Script has a single number type, so whether a case counts as int, uint or just double must
// follow from the value, not from how it was built.
V num(double d) { return Fake_JS_Value::number(d); }

// The numbers sit on the edges of the 32-bit conversions. 2147483648 is uint but not int, and
// reads as -2147483648 through get_int. 6442450943.75 drops its fraction and wraps by 4294967296
// to 2147483647. -4294967297 wraps to -1 as int and 4294967295 as uint. NaN and the infinities
// give 0. For dates, 8.64e15 is the last valid time, so one millisecond more reads as NaN and an
// empty string.
const std::vector<Value_Case>& value_cases() {
    static const std::vector<Value_Case> cases = {
        {"0", [] { return num(0); }},
        {"-0", [] { return num(-0.0); }},
        {"1", [] { return num(1); }},
        {"-1", [] { return num(-1); }},
        {"2.0", [] { return num(2.0); }},
        {"2147483647", [] { return num(2147483647.0); }},
        {"2147483648", [] { return num(2147483648.0); }},
        {"-2147483648", [] { return num(-2147483648.0); }},
        {"-2147483649", [] { return num(-2147483649.0); }},
        {"4294967295", [] { return num(4294967295.0); }},
        {"4294967296", [] { return num(4294967296.0); }},
        {"6442450943.75", [] { return num(6442450943.75); }},
        {"-4294967297", [] { return num(-4294967297.0); }},
        {"2.5", [] { return num(2.5); }},
        {"-2.5", [] { return num(-2.5); }},
        {"0.1", [] { return num(0.1); }},
        {"1e300", [] { return num(1e300); }},
        {"-5e-324", [] { return num(-5e-324); }},
        {"9007199254740993", [] { return num(9007199254740993.0); }},
        {"NaN", [] { return num(NAN); }},
        {"Infinity", [] { return num(INFINITY); }},
        {"-Infinity", [] { return num(-INFINITY); }},
        {"true", [] { return Fake_JS_Value::boolean(true); }},
        {"false", [] { return Fake_JS_Value::boolean(false); }},
        {"null", [] { return Fake_JS_Value::null(); }},
        {"undefined", [] { return Fake_JS_Value::undefined(); }},
        {"''", [] { return Fake_JS_Value::string(""); }},
        {"'Gr\\u00fc\\u00dfe \\ud83c\\udfa7'", [] { return Fake_JS_Value::string("Grüße 🎧"); }},
        {"'12'", [] { return Fake_JS_Value::string("12"); }},
        {"[]", [] { return Fake_JS_Value::array(0); }},
        {"[1, 2]",
         [] {
             auto a = Fake_JS_Value::array(0);
             a->set_value(0, num(1));
             a->set_value(1, num(2));
             return a;
         }},
        {"({})", [] { return Fake_JS_Value::object(); }},
        {"(function f() {})", [] { return Fake_JS_Value::page_function("f", nullptr); }},
        {"new Date(0)", [] { return Fake_JS_Value::date(0); }},
        {"new Date(1700000000123)", [] { return Fake_JS_Value::date(1700000000123.0); }},
        {"new Date(-1)", [] { return Fake_JS_Value::date(-1); }},
        {"new Date(-62198755200000)", [] { return Fake_JS_Value::date(-62198755200000.0); }},
        {"new Date(8.64e15)", [] { return Fake_JS_Value::date(8.64e15); }},
        {"new Date(8.64e15 + 1)", [] { return Fake_JS_Value::date(8.64e15 + 1); }},
        {"new Date(NaN)", [] { return Fake_JS_Value::date(NAN); }},
    };
    return cases;
}

TEST(JsValues, PredicatesAndGettersAgreeWithNode) {
    std::vector<std::string> sources;
    // Order matters: the answers come back as an array in source order, so expected[i] belongs to
    // case i.
    for (auto& c : value_cases()) sources.push_back(c.js);
    auto expected = node_value_rules(sources);
    // When node fails, the answers are an empty array; stopping here keeps the loop from indexing
    // into it.
    ASSERT_EQ(expected.size(), value_cases().size());
    for (size_t i = 0; i < value_cases().size(); ++i) {
        SCOPED_TRACE(value_cases()[i].js);
        expect_value_follows(*value_cases()[i].make(), expected[i]);
    }
}

TEST(JsValues, PropertiesElementsAndReadOnly) {
    auto ctx = Fake_JS_Context::create(nullptr, nullptr);
    ASSERT_TRUE(ctx->enter());
    auto o = Fake_JS_Value::object();
    EXPECT_TRUE(o->set_value("b", num(1), JS_Property_None));
    EXPECT_TRUE(o->set_value("a", Fake_JS_Value::string("x"), JS_Property_Read_Only));
    EXPECT_TRUE(o->set_value("hidden", num(3), JS_Property_Dont_Enum));
    std::vector<std::string> keys;
    ASSERT_TRUE(o->get_keys(keys));
    // Keys come in insertion order, "b" before "a", and the Dont_Enum property is left out.
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));
    // A missing name on an object gives an undefined value, not a null pointer, unlike the
    // negative index and the string receiver below.
    EXPECT_TRUE(o->get_value("missing")->is_undefined());
    EXPECT_FALSE(o->has_value("missing"));

    // Neither the page nor native code replaces a read-only property.
    Fake_Page page(ctx);
    EXPECT_FALSE(page.assign(o, "a", num(5)));
    // Passing JS_Property_None does not lift the read-only mark set earlier.
    EXPECT_FALSE(o->set_value("a", num(5), JS_Property_None));
    EXPECT_EQ(o->get_value("a")->get_string_value(), "x");
    EXPECT_TRUE(page.assign(o, "b", num(5)));
    EXPECT_EQ(o->get_value("b")->get_int_value(), 5);

    auto a = Fake_JS_Value::array(2);
    EXPECT_EQ(a->get_array_length(), 2);
    EXPECT_FALSE(a->has_value(0));               // a hole
    EXPECT_TRUE(a->get_value(0)->is_undefined());
    // Writing past the end grows the array to index + 1, here from 2 to 4.
    EXPECT_TRUE(a->set_value(3, num(7)));
    EXPECT_EQ(a->get_array_length(), 4);
    EXPECT_EQ(a->get_value(3)->get_int_value(), 7);
    EXPECT_EQ(a->get_value(-1), nullptr);
    EXPECT_FALSE(a->set_value(1 << 30, num(1)));   // refused, not a giant allocation

    // Getters on other kinds give the safe defaults.
    auto s = Fake_JS_Value::string("s");
    EXPECT_EQ(s->get_value("length"), nullptr);
    EXPECT_FALSE(s->set_value("x", num(1), JS_Property_None));
    EXPECT_EQ(s->get_array_length(), 0);
    EXPECT_EQ(s->execute_function(nullptr, {}), nullptr);
    EXPECT_FALSE(num(NAN)->is_same(*num(NAN)));   // strict equality
    // Zero and negative zero are the same here, although same_number in the rules header tells
    // them apart by their bits.
    EXPECT_TRUE(num(0)->is_same(*num(-0.0)));
    EXPECT_FALSE(Fake_JS_Value::object()->is_same(*Fake_JS_Value::object()));
    EXPECT_TRUE(o->is_same(*o));
    ctx->exit();
    ctx->dispose();
}

// One handler serves several functions and tells them apart by name. A failure is reported by
// filling exception and still returning true; returning false means the name was not handled.
class Echo_Handler : public JS_Handler {
public:
    bool execute(const std::string& name, Ref_Ptr<JS_Value> receiver, const JS_Value_List& args,
                 Ref_Ptr<JS_Value>& result, std::string& exception) override {
        // Counted before the name is looked at, so failing and unhandled calls count too.
        ++calls;
        // Overwritten on every call, so it describes the latest one only.
        seen_context = JS_Context::current_context() != nullptr || Fake_JS_Context::current() != nullptr;
        if (name == "fail") {
            exception = "native failure";
        } else if (name == "echo") {
            result = args.empty() ? nullptr : args[0];
        } else {
            return false;
        }
        return true;
    }
    int calls = 0;
    bool seen_context = false;
};

TEST(JsValues, CallsAndExceptions) {
    auto ctx = Fake_JS_Context::create(nullptr, nullptr);
    Fake_Page page(ctx);
    auto handler = make_ref<Echo_Handler>();
    ctx->enter();
    auto echo = Fake_JS_Value::native_function("echo", handler);
    auto fail = Fake_JS_Value::native_function("fail", handler);
    auto other = Fake_JS_Value::native_function("other", handler);
    // The return type is spelled out because the body has no return statement to deduce it from.
    auto thrower = page.function("thrower", [](Fake_Page& p, Ref_Ptr<JS_Value>, const JS_Value_List&) -> Ref_Ptr<JS_Value> {
        p.throw_error("page failure");
    });
    // Left before the calls, so the context the handler sees must have been entered by the call
    // itself.
    ctx->exit();

    auto r = page.call(echo, {num(4)});
    ASSERT_FALSE(r.threw);
    EXPECT_EQ(r.value->get_int_value(), 4);
    EXPECT_TRUE(handler->seen_context);   // a native function runs inside its context
    r = page.call(fail, {});
    EXPECT_TRUE(r.threw);
    EXPECT_EQ(r.exception, "native failure");
    EXPECT_TRUE(page.call(other, {}).value->is_undefined());   // not handled: undefined
    r = page.call(thrower, {});
    EXPECT_TRUE(r.threw);

    // Native code calling a page function does not see the page's exception.
    EXPECT_EQ(thrower->execute_function(nullptr, {}), nullptr);
    // Just one entry: the earlier throw went back to page.call's caller in r, and only the one
    // under execute_function counts as uncaught.
    EXPECT_EQ(page.uncaught_exceptions(), (std::vector<std::string>{"page failure"}));
    EXPECT_EQ(echo->execute_function_with_context(ctx, nullptr, {Fake_JS_Value::string("x")})->get_string_value(), "x");

    ctx->dispose();
    EXPECT_FALSE(ctx->enter());
    EXPECT_EQ(echo->execute_function(nullptr, {}), nullptr);   // its context is gone
    // The four are echo, fail, other and echo with a context. thrower never uses this handler, and
    // the call after dispose does not reach it.
    EXPECT_EQ(handler->calls, 4);
}

TEST(JsValues, ReleasedContextFreesPageCycles) {
    auto ctx = Fake_JS_Context::create(nullptr, nullptr);
    ctx->enter();
    auto a = Fake_JS_Value::object();
    auto b = Fake_JS_Value::array(0);
    a->set_value("b", b, JS_Property_None);
    // Each object now holds a reference to the other, so dropping the local handles alone would
    // not bring either count to zero.
    b->set_value(0, a);   // a cycle through two objects
    auto self = Fake_JS_Value::object();
    auto fn = Fake_JS_Value::page_function("keeps", [self](Fake_Page&, Ref_Ptr<JS_Value>, const JS_Value_List&) {
        return Ref_Ptr<JS_Value>(self);
    });
    // self is never attached to the global object, so a release that only walked the properties
    // from there would miss this cycle.
    self->set_value("fn", fn, JS_Property_None);   // a cycle through a page function's capture
    ctx->global()->set_value("a", a, JS_Property_None);
    ctx->exit();
    ctx->dispose();   // LeakSanitizer reports the objects if this does not free them
    // The local handle still keeps the object alive, so this shows that dispose breaks the cycle
    // by emptying the object of its properties.
    EXPECT_FALSE(a->has_value("b"));
    EXPECT_EQ(ctx->global(), nullptr);
}

}  // namespace
