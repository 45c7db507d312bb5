// Hostile calls of a page, on the fake engine and on JavaScriptCore alike: very deep and cyclic values,
// sub-objects shared so widely that they would explode, a text larger than a message carries, a thousand
// functions in one array, and the numbers no integer holds at each numeric width. Each call is sent with
// bounded values or refused with "Arguments too large to send"; a refused call draws no id, keeps nothing
// and sends nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "binding/mock/recording_frame.h"
#include "cef/fake/fake_engine.h"
#include "cef/process.h"
#include "cef/webkit/extension/jsc_values.h"
#include "renderer/client_app_renderer.h"

namespace {

namespace cef = com::velmora::cef;
namespace fake = com::velmora::cef::fake;
using namespace com::velmora::client::ui;

class Nothing_Handler final : public cef::JS_Handler {
 public:
  bool execute(const std::string&, cef::Ref_Ptr<cef::JS_Value>, const cef::JS_Value_List&, cef::Ref_Ptr<cef::JS_Value>&,
               std::string&) override {
    return true;
  }
};

// What the calls got; filled in the page's context, looked at afterwards.
struct Outcome {
  std::vector<std::string> texts;   // one per call, "" when it was sent
  uint32_t ids_before = 0, ids_after = 0;
  size_t callbacks = 0, persistent = 0;
};

cef::Ref_Ptr<cef::JS_Value> number(double v) { return cef::JS_Value::create_double(v); }
cef::Ref_Ptr<cef::JS_Value> text(const std::string& v) { return cef::JS_Value::create_string(v); }

// The calls, made as the page's function calls reach the API object. Runs inside the page's context.
Outcome hostile_calls(VLApiBindingRenderer& api) {
  Outcome out;
  auto function = [] { return cef::JS_Value::create_function("f", cef::make_ref<Nothing_Handler>()); };
  auto call = [&](const std::string& method, const cef::JS_Value_List& args) {
    cef::Ref_Ptr<cef::JS_Value> result;
    std::string exception;
    api.execute("VLClient." + method, nullptr, args, result, exception);
    out.texts.push_back(exception);
  };
  out.ids_before = api.nextCallbackId();

  auto deep = cef::JS_Value::create_array(0);
  for (int i = 0; i < 10000; ++i) {
    auto up = cef::JS_Value::create_array(1);
    up->set_value(0, deep);
    deep = up;
  }
  call("setPreference", {text("deep"), deep});

  auto cyclic = cef::JS_Value::create_object();
  auto in_list = cef::JS_Value::create_array(1);
  in_list->set_value(0, cyclic);
  cyclic->set_value("name", text("o"), cef::JS_Property_None);
  cyclic->set_value("self", cyclic, cef::JS_Property_None);
  cyclic->set_value("list", in_list, cef::JS_Property_None);
  call("setPreference", {text("cycle"), cyclic});

  // 40 levels, each object's two members the same object of the level below: 2^40 paths.
  auto shared = cef::JS_Value::create_object();
  shared->set_value("leaf", number(1), cef::JS_Property_None);
  for (int i = 0; i < 40; ++i) {
    auto up = cef::JS_Value::create_object();
    up->set_value("a", shared, cef::JS_Property_None);
    up->set_value("b", shared, cef::JS_Property_None);
    shared = up;
  }
  call("postMessage", {shared, function()});

  call("requestSendChannelTextMsg", {number(5), text("general"), text(std::string(40u << 20, 'x')), function()});

  auto functions = cef::JS_Value::create_array(1000);
  for (int i = 0; i < 1000; ++i) functions->set_value(i, function());
  call("prerequestContactAvatars", {functions, function()});

  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  call("setAvailableSourcesWithScreenshotsOptions",
       {number(nan), number(inf), number(-inf), cef::JS_Value::create_bool(true), number(-0.0), function()});
  call("setClientVolumeModifier", {number(18446744073709551616.0), number(1e308), number(-0.0), cef::JS_Value::create_bool(false)});
  call("getChatMessages", {text("a"), text("b"), text("c"), number(1e308), number(-1e308), function()});
  call("getBanList", {number(2147483647), number(-2147483648.0), number(3000000000.0), function()});

  out.ids_after = api.nextCallbackId();
  out.callbacks = api.callbackCount();
  out.persistent = api.persistentCallbackCount();
  return out;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

void expect_hostile_outcome(const Outcome& out, const std::vector<cef::Ref_Ptr<cef::Process_Message>>& sent) {
  const std::string too_large = VLApiBindingRenderer::kTooLargeError;
  EXPECT_EQ(out.texts, (std::vector<std::string>{"", "", too_large, too_large, "", "", "", "", ""}));
  // Only the four accepted calls with a function drew an id, one each.
  EXPECT_EQ(out.ids_after - out.ids_before, 4u);
  EXPECT_EQ(out.callbacks, 4u);
  EXPECT_EQ(out.persistent, 0u);
  ASSERT_EQ(sent.size(), 7u);
  std::vector<std::string> names;
  for (auto& m : sent) {
    names.push_back(m->name());
    EXPECT_TRUE(cef::within_message_limits(*m, cef::default_message_limits())) << m->name();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"VLClient.setPreference", "VLClient.setPreference",
                                             "VLClient.prerequestContactAvatars",
                                             "VLClient.setAvailableSourcesWithScreenshotsOptions",
                                             "VLClient.setClientVolumeModifier", "VLClient.getChatMessages",
                                             "VLClient.getBanList"}));

  // The deep array: as deep as a message may carry, null below.
  auto level = sent[0]->argument_list()->get_list(1);
  int depth = 2;   // the argument list is depth 1
  while (level && level->kind(0) == cef::Value_Kind::List) {
    level = level->get_list(0);
    ++depth;
  }
  ASSERT_TRUE(level);
  EXPECT_EQ(depth, cef::default_message_limits().max_depth);
  EXPECT_EQ(level->kind(0), cef::Value_Kind::Null);

  // The cycle: where the object comes round again, null.
  auto cycle = sent[1]->argument_list()->get_dictionary(1);
  ASSERT_TRUE(cycle);
  EXPECT_EQ(cycle->get_string("name"), "o");
  EXPECT_EQ(cycle->kind("self"), cef::Value_Kind::Null);
  ASSERT_TRUE(cycle->get_list("list"));
  EXPECT_EQ(cycle->get_list("list")->kind(0), cef::Value_Kind::Null);

  // A thousand functions inside an array are no callbacks: null entries; the call's own function an id.
  auto avatars = sent[2]->argument_list();
  ASSERT_EQ(avatars->get_list(0)->size(), 1000u);
  for (size_t i = 0; i < 1000; ++i) EXPECT_EQ(avatars->get_list(0)->kind(i), cef::Value_Kind::Null);
  EXPECT_EQ(avatars->kind(1), cef::Value_Kind::Int);

  // Numbers: every one that is no int32 integer travels as the double it is, bit for bit.
  auto expect_double = [&](const cef::Ref_Ptr<cef::List_Value>& l, size_t i, double v) {
    EXPECT_EQ(l->kind(i), cef::Value_Kind::Double) << i;
    EXPECT_TRUE(same_bits(l->get_double(i), v)) << i << ": " << l->get_double(i);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  auto options = sent[3]->argument_list();
  expect_double(options, 0, nan);
  expect_double(options, 1, inf);
  expect_double(options, 2, -inf);
  expect_double(options, 4, -0.0);
  auto volume = sent[4]->argument_list();
  expect_double(volume, 0, 18446744073709551616.0);
  expect_double(volume, 1, 1e308);
  expect_double(volume, 2, -0.0);
  auto messages = sent[5]->argument_list();
  expect_double(messages, 3, 1e308);
  expect_double(messages, 4, -1e308);
  auto bans = sent[6]->argument_list();
  EXPECT_EQ(bans->kind(0), cef::Value_Kind::Int);
  EXPECT_EQ(bans->get_int(0), 2147483647);
  EXPECT_EQ(bans->kind(1), cef::Value_Kind::Int);
  EXPECT_EQ(bans->get_int(1), -2147483647 - 1);
  expect_double(bans, 2, 3000000000.0);
}

// The rule is the same at any limit; a smaller one keeps the shared case (which is refused once it has
// counted past the limit) quick under the sanitizers.
class Small_Limits {
 public:
  Small_Limits() : m_saved(cef::default_message_limits()) {
    cef::Message_Limits small = m_saved;
    small.max_bytes = 4u << 20;
    cef::set_default_message_limits(small);
  }
  ~Small_Limits() { cef::set_default_message_limits(m_saved); }

 private:
  cef::Message_Limits m_saved;
};

class Recording_Client final : public cef::Client {
 public:
  bool on_process_message_received(cef::Ref_Ptr<cef::Browser>, cef::Ref_Ptr<cef::Frame>, cef::Process_Id,
                                   cef::Ref_Ptr<cef::Process_Message> message) override {
    // The page's announcement of itself is no call of the page's.
    if (message->name() == ClientAppRenderer::kRendererReady) return true;
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(message);
    return true;
  }
  std::mutex mutex;
  std::vector<cef::Ref_Ptr<cef::Process_Message>> received;
};

TEST(HostileCalls, OnTheFakeEngineAreSentBoundedOrRefused) {
  Small_Limits limits;
  auto engine = fake::Fake_Engine::install();
  cef::Ref_Ptr<ClientAppRenderer> renderer;
  cef::set_renderer_app_factory([&]() -> cef::Ref_Ptr<cef::App> {
    renderer = cef::make_ref<ClientAppRenderer>();
    return renderer;
  });
  ASSERT_EQ(cef::initialize(cef::Main_Args({"velmora"}), cef::Settings(), cef::make_ref<ClientAppBase>()),
            cef::Init_Result::Started);
  engine->script_response("http://page.test/", {200, "text/html", {}, {"<html></html>"}});
  auto client = cef::make_ref<Recording_Client>();
  auto view = cef::Browser_View::create(client, "http://page.test/", cef::Browser_Settings(), nullptr, nullptr);
  ASSERT_TRUE(fake::Fake_Engine::run_until([&] { return engine->contexts_created() > 0; }));
  Outcome out;
  auto ran = engine->run_script(view->browser()->main_frame(), [&](fake::Fake_Page&) { out = hostile_calls(*renderer->api()); });
  ASSERT_TRUE(fake::Fake_Engine::run_until([&] { return ran.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                           std::chrono::seconds(120)));
  ASSERT_TRUE(ran.get());
  fake::Fake_Engine::run_until([&] {
    std::lock_guard<std::mutex> lock(client->mutex);
    return client->received.size() >= 7;
  });
  fake::Fake_Engine::run_pending();
  {
    std::lock_guard<std::mutex> lock(client->mutex);
    expect_hostile_outcome(out, client->received);
  }
  EXPECT_EQ(engine->refused_messages(), 0);
  view->browser()->host()->close_browser(true);
  fake::Fake_Engine::run_until([&] { return engine->browsers().empty(); });
  cef::shutdown();
  cef::set_renderer_app_factory(nullptr);
  cef::set_engine(nullptr);
}

TEST(HostileCalls, OnJavaScriptCoreAreSentBoundedOrRefused) {
  Small_Limits limits;
  cef::set_engine(cef::webkit::make_renderer_engine({2, 50, 0, 0}));
  auto frame = velmora_binding_test::Recording_Frame::create("vlui://client_ui/index.html");
  auto context = cef::webkit::Jsc_Context::create(jsc_context_new(), nullptr, frame);
  ASSERT_TRUE(context->enter());
  auto api = cef::make_ref<VLApiBindingRenderer>();
  Outcome out = hostile_calls(*api);
  expect_hostile_outcome(out, frame->sent());
  context->exit();
  context->end();
  context.reset();
  api.reset();
  cef::set_engine(nullptr);
}

}  // namespace
