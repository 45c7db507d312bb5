// Page values to message values and back, held alike against the fake engine's script model (on its
// renderer thread, in a page) and against JavaScriptCore (in this process): the kinds of arguments, array
// elements and object members, the integers above 2^31, cycles, depth and size, and the way back.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cef/fake/fake_engine.h"
#include "cef/process.h"
#include "cef/process_message.h"
#include "cef/webkit/extension/jsc_values.h"
#include "renderer/client_app_renderer.h"
#include "renderer/v8_value_conversions.h"

namespace {

namespace cef = com::velmora::cef;
using namespace com::velmora::client::ui;

// What the layer's value functions cannot make on their own.
struct Page_Values {
  std::function<cef::Ref_Ptr<cef::JS_Value>()> undefined, date, function;
};

cef::Ref_Ptr<cef::JS_Value> array_of(std::vector<cef::Ref_Ptr<cef::JS_Value>> items) {
  auto a = cef::JS_Value::create_array(static_cast<int>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) a->set_value(static_cast<int>(i), items[i]);
  return a;
}

cef::Ref_Ptr<cef::JS_Value> number(double v) { return cef::JS_Value::create_double(v); }

// Every case of the rules, on whichever engine made the values. Runs inside a context.
void check_conversions(const Page_Values& page) {
  auto list = cef::List_Value::create();
  // Arguments: true, 7, 2.5, a text, 2^31 - 1, 3000000000, -1, null, undefined, a date and a function.
  ASSERT_TRUE(v8ValuesToList({cef::JS_Value::create_bool(true), number(7), number(2.5), cef::JS_Value::create_string("Grüße"),
                              number(2147483647), number(3000000000.0), number(-1), cef::JS_Value::create_null(),
                              page.undefined(), page.date(), page.function()},
                             list));
  ASSERT_EQ(list->size(), 11u);
  EXPECT_EQ(list->kind(0), cef::Value_Kind::Bool);
  EXPECT_EQ(list->kind(1), cef::Value_Kind::Int);
  EXPECT_EQ(list->get_int(1), 7);
  EXPECT_EQ(list->kind(2), cef::Value_Kind::Double);
  EXPECT_EQ(list->get_string(3), "Grüße");
  EXPECT_EQ(list->get_int(4), 2147483647);
  EXPECT_EQ(list->kind(5), cef::Value_Kind::Double);   // the number itself, not its bits as an int
  EXPECT_EQ(list->get_double(5), 3000000000.0);
  EXPECT_EQ(list->get_int(6), -1);
  for (size_t i = 7; i < 11; ++i) EXPECT_EQ(list->kind(i), cef::Value_Kind::Null) << i;

  // An array of null, undefined and a nested array of two numbers.
  list = cef::List_Value::create();
  ASSERT_TRUE(v8ValuesToList(
      {array_of({cef::JS_Value::create_null(), page.undefined(), array_of({number(1), number(2)})})}, list));
  auto array = list->get_list(0);
  ASSERT_TRUE(array);
  ASSERT_EQ(array->size(), 3u);
  EXPECT_EQ(array->kind(0), cef::Value_Kind::Null);
  EXPECT_EQ(array->kind(1), cef::Value_Kind::Null);
  ASSERT_EQ(array->get_list(2)->size(), 2u);
  EXPECT_EQ(array->get_list(2)->get_int(1), 2);

  // An object: the boolean, text and null members stay; undefined, function and date members are left out.
  auto object = cef::JS_Value::create_object();
  object->set_value("b", cef::JS_Value::create_bool(false), cef::JS_Property_None);
  object->set_value("s", cef::JS_Value::create_string("x"), cef::JS_Property_None);
  object->set_value("n", cef::JS_Value::create_null(), cef::JS_Property_None);
  object->set_value("u", page.undefined(), cef::JS_Property_None);
  object->set_value("f", page.function(), cef::JS_Property_None);
  object->set_value("d", page.date(), cef::JS_Property_None);
  object->set_value("big", number(4294967295.0), cef::JS_Property_None);
  auto dictionary = cef::Dictionary_Value::create();
  ASSERT_TRUE(V8ObjectToDictionaryValue(object, dictionary));
  EXPECT_EQ(dictionary->keys(), (std::vector<std::string>{"b", "big", "n", "s"}));
  EXPECT_EQ(dictionary->kind("n"), cef::Value_Kind::Null);
  EXPECT_EQ(dictionary->get_double("big"), 4294967295.0);

  // A cycle ends in null where the object comes round again; a shared object that is no cycle is kept.
  auto cyclic = cef::JS_Value::create_object();
  auto shared = cef::JS_Value::create_object();
  shared->set_value("v", number(1), cef::JS_Property_None);
  cyclic->set_value("self", cyclic, cef::JS_Property_None);
  cyclic->set_value("one", shared, cef::JS_Property_None);
  cyclic->set_value("two", shared, cef::JS_Property_None);
  list = cef::List_Value::create();
  ASSERT_TRUE(v8ValuesToList({cyclic}, list));
  auto converted = list->get_dictionary(0);
  EXPECT_EQ(converted->kind("self"), cef::Value_Kind::Null);
  EXPECT_EQ(converted->get_dictionary("two")->get_int("v"), 1);

  // Nesting: containers below the depth a message may carry become null, and the message stays sendable.
  auto deep = cef::JS_Value::create_array(0);
  for (int i = 0; i < 80; ++i) deep = array_of({deep});
  auto message = cef::Process_Message::create("VLClient.test");
  ASSERT_TRUE(v8ValuesToList({deep}, message->argument_list()));
  EXPECT_FALSE(cef::encode_process_message(*message).empty());
  int depth = 1;
  auto level = message->argument_list();
  while (level->kind(0) == cef::Value_Kind::List) {
    level = level->get_list(0);
    ++depth;
  }
  EXPECT_EQ(depth, cef::default_message_limits().max_depth);
  EXPECT_EQ(level->kind(0), cef::Value_Kind::Null);

  // More than a message carries: refused.
  cef::Message_Limits limits = cef::default_message_limits();
  cef::Message_Limits small = limits;
  small.max_bytes = 64 * 1024;
  cef::set_default_message_limits(small);
  auto texts = cef::JS_Value::create_array(40);
  for (int i = 0; i < 40; ++i) texts->set_value(i, cef::JS_Value::create_string(std::string(4096, 'x')));
  list = cef::List_Value::create();
  EXPECT_FALSE(v8ValuesToList({texts}, list));
  list = cef::List_Value::create();
  EXPECT_TRUE(v8ValuesToList({cef::JS_Value::create_string(std::string(4096, 'x'))}, list));
  cef::set_default_message_limits(limits);

  // The way back: every kind, binary as null, three nested dictionaries to objects of the same shape.
  auto back = cef::List_Value::create();
  back->set_null(0);
  back->set_bool(1, true);
  back->set_int(2, -5);
  back->set_double(3, 0.25);
  back->set_string(4, "t");
  auto outer = cef::Dictionary_Value::create();
  auto middle = cef::Dictionary_Value::create();
  auto inner = cef::Dictionary_Value::create();
  inner->set_int("z", 3);
  middle->set_dictionary("y", inner);
  outer->set_dictionary("x", middle);
  back->set_dictionary(5, outer);
  auto items = cef::List_Value::create();
  items->set_string(0, "a");
  back->set_list(6, items);
  back->set_binary(7, cef::Binary_Value::create(std::string("\x01\x02", 2)));
  cef::JS_Value_List values;
  listToV8Values(back, values);
  ASSERT_EQ(values.size(), 8u);
  EXPECT_TRUE(values[0]->is_null());
  EXPECT_TRUE(values[1]->get_bool_value());
  EXPECT_EQ(values[2]->get_int_value(), -5);
  EXPECT_EQ(values[3]->get_double_value(), 0.25);
  EXPECT_EQ(values[4]->get_string_value(), "t");
  EXPECT_EQ(values[5]->get_value("x")->get_value("y")->get_value("z")->get_int_value(), 3);
  EXPECT_TRUE(values[6]->is_array());
  EXPECT_EQ(values[6]->get_value(0)->get_string_value(), "a");
  EXPECT_TRUE(values[7]->is_null());
  // And once more to a message: the same dictionary.
  auto again = cef::List_Value::create();
  ASSERT_TRUE(v8ValuesToList({values[5]}, again));
  EXPECT_TRUE(again->get_dictionary(0)->is_equal(*outer));
}

TEST(V8ValueConversions, OnTheFakeEnginesScriptModel) {
  auto engine = cef::fake::Fake_Engine::install();
  cef::set_renderer_app_factory([]() -> cef::Ref_Ptr<cef::App> { return cef::make_ref<ClientAppRenderer>(); });
  ASSERT_EQ(cef::initialize(cef::Main_Args({"velmora"}), cef::Settings(), nullptr), cef::Init_Result::Started);
  engine->script_response("http://page.test/", {200, "text/html", {}, {"<html></html>"}});
  auto view = cef::Browser_View::create(cef::make_ref<cef::Client>(), "http://page.test/", cef::Browser_Settings(), nullptr, nullptr);
  ASSERT_TRUE(cef::fake::Fake_Engine::run_until([&] { return engine->contexts_created() > 0; }));
  auto ran = engine->run_script(view->browser()->main_frame(), [](cef::fake::Fake_Page& page) {
    Page_Values values{[&] { return cef::Ref_Ptr<cef::JS_Value>(page.undefined()); },
                       [&] { return cef::Ref_Ptr<cef::JS_Value>(page.date(0)); },
                       [] {
                         return cef::Ref_Ptr<cef::JS_Value>(cef::fake::Fake_JS_Value::page_function(
                             "f", [](cef::fake::Fake_Page&, cef::Ref_Ptr<cef::JS_Value>, const cef::JS_Value_List&) {
                               return cef::Ref_Ptr<cef::JS_Value>();
                             }));
                       }};
    check_conversions(values);
  });
  ASSERT_TRUE(cef::fake::Fake_Engine::run_until([&] { return ran.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(ran.get());
  view->browser()->host()->close_browser(true);
  cef::fake::Fake_Engine::run_until([&] { return engine->browsers().empty(); });
  cef::shutdown();
  cef::set_renderer_app_factory(nullptr);
  cef::set_engine(nullptr);
}

TEST(V8ValueConversions, OnJavaScriptCore) {
  cef::set_engine(cef::webkit::make_renderer_engine({2, 50, 0, 0}));
  auto context = cef::webkit::Jsc_Context::create(jsc_context_new(), nullptr, nullptr);
  ASSERT_TRUE(context->enter());
  auto eval = [&](const char* source) {
    JSCValue* v = jsc_context_evaluate(context->jsc(), (std::string("globalThis.__v = (") + source + ")").c_str(), -1);
    if (v) g_object_unref(v);
    return context->global()->get_value("__v");
  };
  check_conversions({[&] { return eval("undefined"); }, [&] { return eval("new Date(0)"); },
                     [&] { return eval("function f() {}"); }});
  context->exit();
  context->end();
  context.reset();
  cef::set_engine(nullptr);
}

}  // namespace
