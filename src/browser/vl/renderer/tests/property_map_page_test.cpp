// A property map as the page reads it: the browser's conversion into message values, the message's byte form
// between the processes, and the renderer's conversion into page values, on the fake engine's script model (in
// a page on its renderer thread) and on JavaScriptCore (in this process). The edge values of the numbers, a null
// entry and nested maps and lists. And the other way: a page's object on JavaScriptCore as the browser reads it.
#include <gtest/gtest.h>

#include <string>

#include "binding/mock/page_text.h"
#include "binding/property_map_values.h"
#include "cef/fake/fake_engine.h"
#include "cef/process.h"
#include "cef/process_message.h"
#include "cef/webkit/extension/jsc_values.h"
#include "renderer/client_app_renderer.h"
#include "renderer/v8_value_conversions.h"

namespace {

namespace cef = com::velmora::cef;
using namespace com::velmora::client::ui;

// {"a": [{"b": [0.5, 1.5]}, {"b": [0.5, 1.5]}], ...}: the edge values of the conversion.
PropertyMap edgeValues() {
  PropertyMap inner;
  inner.emplace("b", std::vector<double>{0.5, 1.5});
  PropertyMap map;
  map.emplace("u32", uint32_t{4294967295u});
  map.emplace("u16", uint16_t{65535});
  map.emplace("i64", int64_t{9007199254740993ll});
  map.emplace("u64", uint64_t{18446744073709551615ull});
  map.emplace("x", VariantType());
  map.emplace("a", std::vector<PropertyMap>{inner, inner});
  map.emplace("empty", PropertyMap{});
  map.emplace("none", std::vector<std::string>{});
  map.emplace("text", std::string(""));
  map.emplace("u32s", std::vector<uint32_t>{4294967295u, 1u});
  return map;
}

// What the page reads: every value in the page's own kinds.
const char kExpected[] =
    "{a:[{b:[0.5,1.5]},{b:[0.5,1.5]}],empty:{},i64:9007199254740992,none:[],text:\"\",u16:65535,"
    "u32:-1,u32s:[-1,1],u64:1.8446744073709552e+19,x:null}";

// The event message as the renderer gets it: encoded by the browser, decoded on the other side.
cef::Ref_Ptr<cef::List_Value> arrived() {
  auto message = cef::Process_Message::create("vlclient_event");
  auto list = message->argument_list();
  list->set_string(0, "edges");
  listSetPropertyMap(list, 1, edgeValues());
  auto decoded = cef::decode_process_message(cef::encode_process_message(*message));
  return decoded ? decoded->argument_list() : nullptr;
}

// Runs inside a context of either engine.
std::string pageReads() {
  auto list = arrived();
  if (!list) return "<not decoded>";
  cef::JS_Value_List values;
  listToV8Values(list, values);
  if (values.size() != 2) return "<" + std::to_string(values.size()) + " values>";
  return velmora_binding_test::pageText(*values[1]);
}

TEST(PropertyMapInThePage, OnTheFakeEnginesScriptModel) {
  auto engine = cef::fake::Fake_Engine::install();
  cef::set_renderer_app_factory([]() -> cef::Ref_Ptr<cef::App> { return cef::make_ref<ClientAppRenderer>(); });
  ASSERT_EQ(cef::initialize(cef::Main_Args({"velmora"}), cef::Settings(), nullptr), cef::Init_Result::Started);
  engine->script_response("http://page.test/", {200, "text/html", {}, {"<html></html>"}});
  auto view = cef::Browser_View::create(cef::make_ref<cef::Client>(), "http://page.test/", cef::Browser_Settings(), nullptr, nullptr);
  ASSERT_TRUE(cef::fake::Fake_Engine::run_until([&] { return engine->contexts_created() > 0; }));
  std::string read;
  auto ran = engine->run_script(view->browser()->main_frame(), [&read](cef::fake::Fake_Page&) { read = pageReads(); });
  ASSERT_TRUE(cef::fake::Fake_Engine::run_until([&] { return ran.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(ran.get());
  EXPECT_EQ(read, kExpected);
  view->browser()->host()->close_browser(true);
  cef::fake::Fake_Engine::run_until([&] { return engine->browsers().empty(); });
  cef::shutdown();
  cef::set_renderer_app_factory(nullptr);
  cef::set_engine(nullptr);
}

TEST(PropertyMapInThePage, OnJavaScriptCore) {
  cef::set_engine(cef::webkit::make_renderer_engine({2, 50, 0, 0}));
  auto context = cef::webkit::Jsc_Context::create(jsc_context_new(), nullptr, nullptr);
  ASSERT_TRUE(context->enter());
  EXPECT_EQ(pageReads(), kExpected);
  // The page's own JSON of the value agrees (JavaScriptCore's number forms).
  auto list = arrived();
  cef::JS_Value_List values;
  listToV8Values(list, values);
  context->global()->set_value("__edges", values[1], cef::JS_Property_None);
  JSCValue* text = jsc_context_evaluate(context->jsc(), "JSON.stringify(__edges.u64) + ' ' + JSON.stringify(__edges.i64)", -1);
  char* chars = jsc_value_to_string(text);
  EXPECT_STREQ(chars, "18446744073709552000 9007199254740992");
  g_free(chars);
  g_object_unref(text);
  context->exit();
  context->end();
  context.reset();
  cef::set_engine(nullptr);
}

// A page's object literal: JavaScriptCore's values, the renderer's dictionary, the message's byte form and the
// browser's reader, which narrows whole numbers and takes a list's kind from its first element.
TEST(PropertyMapFromThePage, OnJavaScriptCore) {
  cef::set_engine(cef::webkit::make_renderer_engine({2, 50, 0, 0}));
  auto context = cef::webkit::Jsc_Context::create(jsc_context_new(), nullptr, nullptr);
  ASSERT_TRUE(context->enter());
  JSCValue* evaluated = jsc_context_evaluate(
      context->jsc(),
      "globalThis.__doc = ({whole: 608.0, big: 3e9, minus: -1.0, huge: 1e19, half: 2.5, flags: [true, false],"
      " texts: ['a', 'b'], rows: [{k: 1}, {k: 'x'}], mixed: [1, 2.5], ints: [1, 2], empty: [], none: null,"
      " inner: {n: 608}})",
      -1);
  if (evaluated) g_object_unref(evaluated);
  auto dictionary = cef::Dictionary_Value::create();
  ASSERT_TRUE(V8ObjectToDictionaryValue(context->global()->get_value("__doc"), dictionary));
  auto message = cef::Process_Message::create("VLClient.argumentTests");
  message->argument_list()->set_dictionary(0, dictionary);
  auto decoded = cef::decode_process_message(cef::encode_process_message(*message));
  ASSERT_TRUE(decoded);
  const PropertyMap map = dictionaryToPropertyMap(*decoded->argument_list()->get_dictionary(0));
  struct Case {
    const char* key;
    VariantType value;
  };
  const Case cases[] = {
      {"whole", int32_t{608}},
      {"big", uint32_t{3000000000u}},
      {"minus", int32_t{-1}},
      {"huge", uint64_t{10000000000000000000ull}},
      {"half", 2.5},
      {"flags", std::vector<bool>{true, false}},
      {"texts", std::vector<std::string>{"a", "b"}},
      {"rows", std::vector<PropertyMap>{PropertyMap{{"k", int32_t{1}}}, PropertyMap{{"k", std::string("x")}}}},
      {"mixed", std::vector<double>{1.0, 2.5}},
      {"ints", std::vector<int32_t>{1, 2}},
      {"empty", VariantType()},
      {"none", VariantType()},
      {"inner", PropertyMap{{"n", int32_t{608}}}},
  };
  EXPECT_EQ(map.size(), std::size(cases));
  for (const auto& c : cases) {
    ASSERT_TRUE(map.count(c.key)) << c.key;
    EXPECT_TRUE(map.at(c.key) == c.value) << c.key << " holds alternative " << map.at(c.key).index();
  }
  context->exit();
  context->end();
  context.reset();
  cef::set_engine(nullptr);
}

}  // namespace
