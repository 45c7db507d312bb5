// Result continuations as a page receives them: the page calls the API on the fake engine, the browser
// side answers through a Callback (or a wrap_callback fallback), and the test renderer hands the page the
// entries of "vlclient_callback" with the kinds the browser wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "binding/callback.h"
#include "binding/mock/error_return_code.h"
#include "binding/mock/recording_frame.h"
#include "binding/mock/page_text.h"
#include "cef/tests/engine_fixture.h"
#include "cef/tests/test_renderer.h"

namespace myvl_proto = com::velmora::myvelmora::proto::user;

namespace {

using namespace velmora_cef_test;
namespace ui = com::velmora::client::ui;
using ui::Callback;
using ui::PropertyMap;
using ui::TimePoint;
using ui::VariantType;


// An answer the browser side gives to the call with callback id `id` from `frame`.
using Answer = std::function<void(Ref_Ptr<Frame> frame, int32_t id)>;

// Every explicit template argument goes to R, the types of the page's continuation, and V is
// deduced from the values. The two can differ: wrapped<uint32_t>(int32_t(1)) fills a uint32_t
// result from an int32_t, so the conversion inside wrap_callback is exercised too.
template <class... R, class... V>
Answer wrapped(V... values) {
  // The values are captured by copy because the answer runs later, from the client's message
  // handler, when the caller's temporaries are gone.
  return [=](Ref_Ptr<Frame> frame, int32_t id) {
    auto fallback = ui::wrap_callback<Callback<R...>>(values...);
    fallback(Callback<R...>(frame, Process_Id::Renderer, id));
  };
}

// Like wrapped, but the values go straight to the Callback's call operator, without a fallback in
// between.
template <class... R, class... V>
Answer direct(V... values) {
  return [=](Ref_Ptr<Frame> frame, int32_t id) { Callback<R...>(frame, Process_Id::Renderer, id)(values...); };
}

// One browser serves a whole test, and roundTrip runs one call and its answer on it. The mutex
// guards answer and received, which the test body shares with the message handler and the page's
// function.
class Callback_Page : public Engine_Test {
 protected:
  // renderer_app is inherited and is filled here because the constructor runs before SetUp, so the
  // base's SetUp already finds it in place.
  Callback_Page() {
    renderer = make_ref<Test_Renderer>();
    renderer_app = make_ref<Test_App>();
    renderer_app->renderer = renderer;
  }

  void SetUp() override {
    Engine_Test::SetUp();
    client = make_ref<Test_Client>();
    // The handler is set before the browser is opened, so no message can arrive without it.
    client->on_message = [this](Ref_Ptr<Browser>, Ref_Ptr<Frame> frame, Ref_Ptr<Process_Message> m) {
      auto args = m->argument_list();
      std::lock_guard<std::mutex> lock(mutex);
      // The callback id is the last argument of the call, after the page's own ones, so the list
      // must not be empty. The answer runs with the mutex held: it must not take that lock itself,
      // nor lead to the page's function on the same thread.
      if (answer) answer(frame, args->get_int(args->size() - 1));
      return true;
    };
    browser = open_browser(client, "");
    ASSERT_TRUE(browser);
  }

  void TearDown() override {
    // A failed ASSERT in SetUp leaves browser null, and gtest still runs TearDown.
    if (browser) close(browser);
    Engine_Test::TearDown();
  }

  // Calls the API from the page, answers with `a`, and returns what the page received (the entries after
  // the id: the deliver-at-once flag first) and the kinds the renderer saw.
  std::pair<std::vector<std::string>, std::vector<Value_Kind>> roundTrip(Answer a) {
    {
      // Clearing received keeps the wait below from ending on the previous round's result. The
      // block releases the lock before the script starts, as the handlers need it.
      std::lock_guard<std::mutex> lock(mutex);
      answer = std::move(a);
      received.reset();
    }
    engine->run_script(browser->main_frame(), [this](Fake_Page& page) {
      auto done = page.function("done", [this](Fake_Page&, Ref_Ptr<JS_Value>, const JS_Value_List& args) {
        std::vector<std::string> values;
        // Values are compared as text, so one vector type covers every kind; strings keep their
        // quotes, which tells "0" the number from "\"0\"" the string.
        for (auto& v : args) values.push_back(velmora_binding_test::pageText(*v));
        std::lock_guard<std::mutex> lock(mutex);
        received = values;
        return nullptr;
      });
      page.call("vlclient_internal.call", {page.number(1), done});
    });
    // A timeout is recorded as a failure but does not stop the function, which then returns an
    // empty list of values.
    EXPECT_TRUE(wait([this] {
      std::lock_guard<std::mutex> lock(mutex);
      return received.has_value();
    }));
    std::lock_guard<std::mutex> lock(mutex);
    return {received.value_or(std::vector<std::string>()), renderer->seen().answer_kinds};
  }

  Ref_Ptr<Test_Renderer> renderer;
  Ref_Ptr<Test_Client> client;
  Ref_Ptr<Fake_Browser> browser;
  std::mutex mutex;
  Answer answer;
  std::optional<std::vector<std::string>> received;
};

const Value_Kind B = Value_Kind::Bool, I = Value_Kind::Int, D = Value_Kind::Double, S = Value_Kind::String,
                 M = Value_Kind::Dictionary, L = Value_Kind::List;

TEST_F(Callback_Page, EveryResultTypeArrivesWithItsKindAndValue) {
  // The expected text lists the keys alphabetically, not in this order. An empty VariantType
  // arrives as null, and the number rules for plain results hold inside maps and lists as well.
  const PropertyMap nested{{"inner", PropertyMap{{"x", uint16_t(65535)}}},
                           {"none", VariantType()},
                           {"big", uint32_t(4294967295u)},
                           {"ids", std::vector<uint64_t>{9007199254740993ull}},
                           {"levels", std::vector<double>{0.5, -1.5}}};
  const std::vector<PropertyMap> maps{PropertyMap{{"a", true}}, PropertyMap()};
  struct Case {
    const char* what;
    Answer answer;
    std::vector<Value_Kind> kinds;   // from the flag on
    std::vector<std::string> page;
  };
  // A uint32_t travels as a signed Int with the same bits, so 4294967295 reads -1. A uint64_t
  // travels as a Double, exact only up to 2^53: 9007199254740993 rounds to 9007199254740992. Time
  // points drop the fraction of a millisecond toward zero, so 1500 microseconds give 1 and -1500
  // give -1, not -2. An int32_t -1 wrapped for a uint64_t result first becomes 2^64-1, hence
  // 1.8446744073709552e+19.
  const Case cases[] = {
      {"Callback<> sends two entries", direct<>(), {B}, {"false"}},
      {"uint32 0", direct<uint32_t>(0u), {B, I}, {"false", "0"}},
      {"uint32 max arrives as -1", direct<uint32_t>(4294967295u), {B, I}, {"false", "-1"}},
      {"uint64 2^53+1 arrives as 2^53", direct<uint64_t>(9007199254740993ull), {B, D},
       {"false", "9007199254740992"}},
      {"time points in milliseconds", direct<uint32_t, TimePoint, uint64_t>(0u, TimePoint(std::chrono::microseconds(1500)), uint64_t(1)),
       {B, I, D, D}, {"false", "0", "1", "1"}},
      {"negative time point", direct<uint32_t, TimePoint, uint64_t>(0u, TimePoint(std::chrono::microseconds(-1500)), uint64_t(0)),
       {B, I, D, D}, {"false", "0", "-1", "0"}},
      {"empty string", direct<uint32_t, std::string>(0u, std::string()), {B, I, S}, {"false", "0", "\"\""}},
      {"float widened", direct<uint32_t, float>(0u, 0.5f), {B, I, D}, {"false", "0", "0.5"}},
      {"int32, string, uint16", direct<int32_t, std::string, uint16_t>(-3, std::string("h"), uint16_t(65535)),
       {B, I, S, I}, {"false", "-3", "\"h\"", "65535"}},
      {"nested map, null entry, a list of doubles", direct<PropertyMap>(nested), {B, M},
       {"false",
        "{big:-1,ids:[9007199254740992],inner:{x:65535},levels:[0.5,-1.5],none:null}"}},
      {"lists", direct<uint32_t, std::vector<uint64_t>>(0u, std::vector<uint64_t>{1, 2}), {B, I, L},
       {"false", "0", "[1,2]"}},
      // The fallbacks of the account methods, as wrap_callback builds them.
      {"wrap uint32", wrapped<uint32_t>(int32_t(1)), {B, I}, {"false", "1"}},
      {"wrap uint32, const string&", wrapped<uint32_t, const std::string&>(int32_t(0), std::string("t")), {B, I, S},
       {"false", "0", "\"t\""}},
      {"wrap uint32, string", wrapped<uint32_t, std::string>(int32_t(-1), std::string()), {B, I, S},
       {"false", "-1", "\"\""}},
      {"wrap uint32, uint32", wrapped<uint32_t, uint32_t>(int32_t(0), int32_t(2)), {B, I, I}, {"false", "0", "2"}},
      {"wrap string", wrapped<std::string>(std::string("id")), {B, S}, {"false", "\"id\""}},
      {"wrap bool", wrapped<bool>(false), {B, B}, {"false", "false"}},
      {"wrap uint32, PropertyMap", wrapped<uint32_t, PropertyMap>(int32_t(0), PropertyMap()), {B, I, M},
       {"false", "0", "{}"}},
      {"wrap list<PropertyMap>", wrapped<std::vector<PropertyMap>>(maps), {B, L}, {"false", "[{a:true},{}]"}},
      {"wrap uint32, list<PropertyMap>", wrapped<uint32_t, std::vector<PropertyMap>>(int32_t(0), std::vector<PropertyMap>()),
       {B, I, L}, {"false", "0", "[]"}},
      {"wrap uint32, list<uint32>", wrapped<uint32_t, std::vector<uint32_t>>(int32_t(0), std::vector<uint32_t>{4294967295u}),
       {B, I, L}, {"false", "0", "[-1]"}},
      {"wrap bool, string, string", wrapped<bool, std::string, std::string>(false, std::string(), std::string("e")),
       {B, B, S, S}, {"false", "false", "\"\"", "\"e\""}},
      {"wrap bool, string, string, uint64",
       wrapped<bool, std::string, std::string, uint64_t>(false, std::string(), std::string("internal structures not initialized"), int32_t(-1)),
       {B, B, S, S, D}, {"false", "false", "\"\"", "\"internal structures not initialized\"", "1.8446744073709552e+19"}},
      {"wrap uint32, string, string, string",
       wrapped<uint32_t, std::string, std::string, std::string>(int32_t(0), std::string(), std::string(), std::string()),
       {B, I, S, S, S}, {"false", "0", "\"\"", "\"\"", "\"\""}},
      {"wrap list<PropertyMap>, list<string>",
       wrapped<std::vector<PropertyMap>, std::vector<std::string>>(std::vector<PropertyMap>(), std::vector<std::string>{"x"}),
       {B, L, L}, {"false", "[]", "[\"x\"]"}},
  };
  // The cases share one page and run in turn; the trace names the case in a failure message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [page, kinds] = roundTrip(c.answer);
    EXPECT_EQ(page, c.page);
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST_F(Callback_Page, DeliverAtOnceFlagAndTheStoredForms) {
  auto [page, kinds] = roundTrip([](Ref_Ptr<Frame> frame, int32_t id) {
    Callback<uint32_t> cb(frame, Process_Id::Renderer, id);
    // The flag is set before the Callback is copied into the std::function, and the copy carries
    // it: the page sees true where the table above has false.
    cb.setDeliverAtOnce(true);
    // Stored as the account side's continuation of an error enumeration: its number arrives.
    std::function<void(myvl_proto::ErrorReturnCode)> stored = cb;
    stored(myvl_proto::NOT_FOUND);
  });
  EXPECT_EQ(page, (std::vector<std::string>{"true", "17"}));

  // A std::function fallback of the chat download path.
  std::vector<std::string> seen;
  // wrap_callback is not tied to Callback: for any of these continuation types it returns a
  // function that takes the continuation and calls it with the stored values in order. No frame is
  // involved, so seen is filled before the next line.
  auto fallback = ui::wrap_callback<std::function<void(bool, std::string, std::string)>>(false, std::string(), std::string("x"));
  fallback([&](bool b, std::string a, std::string c) { seen = {b ? "true" : "false", a, c}; });
  EXPECT_EQ(seen, (std::vector<std::string>{"false", "", "x"}));
}

TEST(Callback, CopiesMovesAndDestructionOnARecordingFrame) {
  auto frame = velmora_binding_test::Recording_Frame::create();
  {
    Callback<uint32_t> uncalled(frame, Process_Id::Renderer, 4);
  }
  EXPECT_TRUE(frame->sent().empty());   // destroying an uncalled Callback sends nothing
  // The destroyed Callback also gave back its reference, leaving the one held here.
  EXPECT_TRUE(frame->has_one_ref());

  // A copy shares the frame and the id but sends for itself, so two calls give two messages with
  // id 9. Entry 0 is the id, entry 1 the flag and entry 2 the first value.
  Callback<uint32_t> a(frame, Process_Id::Renderer, 9);
  Callback<uint32_t> b = a;
  a(1u);
  b(2u);
  auto sent = frame->sent();
  ASSERT_EQ(sent.size(), 2u);
  for (auto& m : sent) {
    EXPECT_EQ(m->name(), "vlclient_callback");
    EXPECT_EQ(m->argument_list()->get_int(0), 9);
  }
  EXPECT_EQ(sent[1]->argument_list()->get_int(2), 2);

  Callback<uint32_t> c = std::move(a);
  EXPECT_FALSE(a.frame());
  EXPECT_EQ(c.frame().get(), frame.get());
  c = std::move(c);   // onto itself: unchanged
  EXPECT_EQ(c.frame().get(), frame.get());
  // Emptied first, so that the check below sees only what the moved-from call would send.
  frame->clear();
  a(3u);   // a moved-from Callback holds no frame and sends nothing
  EXPECT_TRUE(frame->sent().empty());

  // A persistent continuation: each call one message with the same id and false; the last copy's release
  // tells the renderer to forget the page's function.
  {
    // Calls through the copy count for the same continuation. Both p and q end with this block,
    // yet only one removal follows: three calls and one removal make the four messages expected
    // below.
    ui::PersistentCallback<uint64_t, uint64_t> p(frame, Process_Id::Renderer, 12);
    auto q = p;
    for (uint64_t i = 0; i < 3; ++i) q(i, 100);
  }
  sent = frame->sent();
  ASSERT_EQ(sent.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i]->name(), "vlclient_persistent_callback");
    EXPECT_EQ(sent[i]->argument_list()->get_int(0), 12);
    EXPECT_FALSE(sent[i]->argument_list()->get_bool(1));
    // The uint64_t values are sent as doubles, so they are read back with get_double.
    EXPECT_EQ(sent[i]->argument_list()->get_double(2), i);
  }
  EXPECT_EQ(sent[3]->name(), "vlclient_persistent_callback_remove");
  // The removal has a single entry, with neither flag nor values.
  EXPECT_EQ(sent[3]->argument_list()->size(), 1u);
}

}  // namespace
