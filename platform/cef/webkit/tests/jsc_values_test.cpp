// Script values of the renderer side on JavaScriptCore (as the web-process module has them), in this
// process: the kind predicates and getters against node for the same sources, read-only properties the
// page cannot replace, strings with NUL or lone surrogates, member names with NUL, and native functions with
// their exceptions.
#include <gtest/gtest.h>

#include "cef/process.h"
#include "cef/webkit/extension/jsc_values.h"
#include "js_value_rules.h"

namespace {

using namespace com::velmora::cef;
using namespace com::velmora::cef::webkit;
using namespace velmora_cef_test;

class JscValues : public ::testing::Test {
protected:
    void SetUp() override {
        set_engine(make_renderer_engine({2, 50, 0, 0}));
        m_context = Jsc_Context::create(jsc_context_new(), nullptr, nullptr);
        ASSERT_TRUE(m_context->enter());
    }
    void TearDown() override {
        m_context->exit();
        m_context->end();
        m_context.reset();
        set_engine(nullptr);
    }
    // Runs the page's script; its result as a layer value.
    Ref_Ptr<JS_Value> eval(const std::string& source) {
        JSCValue* v = jsc_context_evaluate(m_context->jsc(), ("globalThis.__result = (" + source + ")").c_str(), -1);
        if (v) g_object_unref(v);
        if (JSCException* e = jsc_context_get_exception(m_context->jsc())) {
            ADD_FAILURE() << source << " threw " << jsc_exception_get_message(e);
            jsc_context_clear_exception(m_context->jsc());
        }
        return m_context->global()->get_value("__result");
    }
    bool page_says(const std::string& source) { return eval(source)->get_bool_value(); }

    Ref_Ptr<Jsc_Context> m_context;
};

TEST_F(JscValues, PredicatesAndGettersAgreeWithNode) {
    const std::vector<std::string> sources = {
        "0", "-0", "1", "-1", "2.0", "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295",
        "4294967296", "6442450943.75", "-4294967297", "2.5", "-2.5", "0.1", "1e300", "-5e-324", "9007199254740993",
        "NaN", "Infinity", "-Infinity", "true", "false", "null", "undefined", "''",
        "'Gr\\u00fc\\u00dfe \\ud83c\\udfa7'", "'12'", "'a\\u0000b\\u0000'", "new String('boxed')", "[]", "[1, 2]",
        "({})", "(function f() {})", "(() => 1)", "Object.create(null)", "new Date(0)", "new Date(1700000000123)",
        "new Date(-1)", "new Date(-62198755200000)", "new Date(8.64e15)", "new Date(8.64e15 + 1)", "new Date(NaN)",
        // Only a real Date is a date, whatever it claims.
        "({getTime() { return 5; }, __proto__: Date.prototype.__proto__})", "Object.create(Date.prototype)",
    };
    auto expected = node_value_rules(sources);
    ASSERT_EQ(expected.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        expect_value_follows(*eval(sources[i]), expected[i]);
    }
}

TEST_F(JscValues, ReadOnlyPropertiesHoldAgainstThePage) {
    auto api = JS_Value::create_object();
    ASSERT_TRUE(api);
    EXPECT_TRUE(api->set_value("n", JS_Value::create_int(7), JS_Property_None));
    EXPECT_TRUE(api->set_value("hidden", JS_Value::create_int(3), JS_Property_Dont_Enum));
    EXPECT_TRUE(m_context->global()->set_value("api", api, JS_Property_Read_Only));
    EXPECT_TRUE(page_says("(() => { api = 1; const gone = delete globalThis.api;"
                          "  const d = Object.getOwnPropertyDescriptor(globalThis, 'api');"
                          "  return !gone && !d.writable && !d.configurable && typeof api === 'object'; })()"));
    // Nor does native code replace it.
    EXPECT_FALSE(m_context->global()->set_value("api", JS_Value::create_int(1), JS_Property_None));
    EXPECT_TRUE(m_context->global()->get_value("api")->is_same(*api));
    std::vector<std::string> keys;
    ASSERT_TRUE(api->get_keys(keys));
    EXPECT_EQ(keys, std::vector<std::string>{"n"});
    EXPECT_TRUE(page_says("(api.n = 9, api.n === 9)"));   // its ordinary properties stay the page's

    // Strings cross as bytes, NUL and all, both ways.
    const std::string nul("a\0b", 3);
    EXPECT_TRUE(m_context->global()->set_value("s", JS_Value::create_string(nul), JS_Property_None));
    EXPECT_TRUE(page_says("s.length === 3 && s.charCodeAt(1) === 0"));
    EXPECT_EQ(eval("'x\\u0000y'")->get_string_value(), std::string("x\0y", 3));

    auto array = JS_Value::create_array(2);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->get_array_length(), 2);
    EXPECT_FALSE(array->has_value(0));
    EXPECT_TRUE(array->set_value(3, JS_Value::create_uint(4000000000u)));
    m_context->global()->set_value("arr", array, JS_Property_None);
    EXPECT_TRUE(page_says("arr.length === 4 && arr[3] === 4000000000"));
}

// Texts the page hands over keep all they hold: a lone half of a surrogate pair (a text sliced inside an emoji)
// becomes U+FFFD and the rest stays; a member is found by its whole name, NUL and all.
TEST_F(JscValues, PageTextsAndMemberNamesArriveWhole) {
    struct Case {
        const char* source;
        std::string text;
    } cases[] = {
        {"'ab\\uD800cd'", "ab\xEF\xBF\xBD" "cd"},
        {"'ab\\uDC00cd'", "ab\xEF\xBF\xBD" "cd"},
        {"'\\uD83C\\uDFA7'.slice(0, 1) + ' rest'", "\xEF\xBF\xBD rest"},
        {"'x\\uDFA7\\uD83C'", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"'\\uD83C\\uDFA7 stays'", "\xF0\x9F\x8E\xA7 stays"},
        {"'a\\u0000b'", std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(eval(c.source)->get_string_value(), c.text);
    }

    auto object = eval("({'a\\u0000b': 1, a: 2})");
    std::vector<std::string> keys;
    ASSERT_TRUE(object->get_keys(keys));
    ASSERT_EQ(keys.size(), 2u);
    const std::string with_nul("a\0b", 3);
    EXPECT_EQ(object->get_value(with_nul)->get_int_value(), 1);
    EXPECT_EQ(object->get_value("a")->get_int_value(), 2);
    EXPECT_TRUE(object->has_value(with_nul));
    EXPECT_FALSE(object->has_value(std::string("a\0c", 3)));
    EXPECT_TRUE(object->set_value(std::string("n\0m", 3), JS_Value::create_int(7), JS_Property_None));
    m_context->global()->set_value("o", object, JS_Property_None);
    EXPECT_TRUE(page_says("o['n\\u0000m'] === 7 && o.n === undefined"));
    EXPECT_TRUE(object->delete_value(with_nul));
    EXPECT_TRUE(page_says("!('a\\u0000b' in o) && o.a === 2"));
    // A getter that throws still reads as no value, with no exception left behind.
    auto thrower = eval("({get x() { throw new Error('no'); }})");
    EXPECT_EQ(thrower->get_value("x"), nullptr);
    EXPECT_EQ(jsc_context_get_exception(m_context->jsc()), nullptr);
}

class Echo_Handler final : public JS_Handler {
public:
    bool execute(const std::string& name, Ref_Ptr<JS_Value> receiver, const JS_Value_List& args,
                 Ref_Ptr<JS_Value>& result, std::string& exception) override {
        ++calls;
        in_context = JS_Context::current_context() != nullptr;
        if (name == "fail") {
            exception = "native failure";
        } else if (name == "echo") {
            result = args.empty() ? nullptr : args[0];
            receiver_seen = receiver && receiver->is_object() && receiver->has_value("tag");
        } else {
            return false;
        }
        return true;
    }
    int calls = 0;
    bool in_context = false;
    bool receiver_seen = false;
};

TEST_F(JscValues, NativeFunctionsAndExceptions) {
    auto handler = make_ref<Echo_Handler>();
    auto global = m_context->global();
    for (const char* name : {"echo", "fail", "other"}) {
        global->set_value(name, JS_Value::create_function(name, handler), JS_Property_Read_Only);
    }
    EXPECT_EQ(eval("echo.name")->get_string_value(), "echo");
    EXPECT_TRUE(page_says("echo(4) === 4 && ({tag: 1, echo}).echo('x') === 'x'"));
    EXPECT_TRUE(handler->in_context);
    EXPECT_TRUE(handler->receiver_seen);
    EXPECT_EQ(eval("(() => { try { fail(); return ''; } catch (e) { return e.message; } })()")->get_string_value(),
              "native failure");
    EXPECT_TRUE(eval("other()")->is_undefined());   // not handled: undefined

    // Native code calling a page function: the result, or empty when the page threw, which leaves no
    // exception behind in the context.
    auto add = eval("(a, b) => a + b");
    EXPECT_EQ(add->execute_function(nullptr, {JS_Value::create_int(2), JS_Value::create_double(0.5)})->get_double_value(), 2.5);
    auto thrower = eval("() => { throw new Error('page failure'); }");
    EXPECT_EQ(thrower->execute_function(nullptr, {}), nullptr);
    EXPECT_EQ(jsc_context_get_exception(m_context->jsc()), nullptr);
    EXPECT_EQ(handler->calls, 4);

    // A value of an ended context answers like one of a gone page.
    auto echo = global->get_value("echo");
    m_context->exit();
    m_context->end();
    EXPECT_EQ(echo->execute_function(nullptr, {}), nullptr);
    EXPECT_FALSE(m_context->enter());
    m_context = Jsc_Context::create(jsc_context_new(), nullptr, nullptr);
    m_context->enter();
}

}  // namespace

namespace {

// An ArrayBuffer of native memory is the engine's own copy: wrapping outside memory makes the engine give up the
// cage its buffers live in, which ends a web process. The page reads the bytes as they were, later changes do
// not show, and the holder of the memory is let go at once.
TEST_F(JscValues, AnArrayBufferOfNativeMemoryIsACopyAndLetsItsHolderGo) {
    auto memory = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3, 4});
    std::weak_ptr<std::vector<uint8_t>> watched = memory;
    {
        auto buffer = JS_Value::create_array_buffer(memory->data(), memory->size(), memory);
        ASSERT_TRUE(buffer);
        ASSERT_TRUE(m_context->global()->set_value("frame", buffer, JS_Property_None));
        auto empty = JS_Value::create_array_buffer(nullptr, 0, nullptr);
        ASSERT_TRUE(empty);
        ASSERT_TRUE(m_context->global()->set_value("none", empty, JS_Property_None));
    }
    EXPECT_TRUE(page_says("frame instanceof ArrayBuffer && frame.byteLength === 4 && new Uint8Array(frame).join() === '1,2,3,4'"));
    EXPECT_TRUE(page_says("none instanceof ArrayBuffer && none.byteLength === 0"));
    (*memory)[2] = 9;
    EXPECT_TRUE(page_says("new Uint8Array(frame)[2] === 3"));   // a copy: the change does not show
    memory.reset();
    EXPECT_TRUE(watched.expired());   // nothing holds the memory any more
}

}  // namespace
