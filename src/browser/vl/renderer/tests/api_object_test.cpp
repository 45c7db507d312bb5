// The page's API object on the fake engine, two browsers and a sub-frame in one renderer: what a call
// sends and keeps, how answers, persistent answers and events reach the page's functions (at once or
// through the pump), which listeners an event reaches, what a reload leaves, and the window functions.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cef/fake/fake_engine.h"
#include "cef/process.h"
#include "renderer/client_app_renderer.h"

namespace {

namespace cef = com::velmora::cef;
namespace fake = com::velmora::cef::fake;
using namespace com::velmora::client::ui;

// One message from a page with the identifier of the browser it came from. The reference keeps the
// message readable after the callback has returned.
struct Received {
  int browser;
  cef::Ref_Ptr<cef::Process_Message> message;
};

// Stands in for the browser process's handler: it keeps the messages in arrival order and claims
// each as handled. The mutex lets a test look at the list while messages may still come in.
class Recording_Client final : public cef::Client {
 public:
  bool on_process_message_received(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame>, cef::Process_Id,
                                   cef::Ref_Ptr<cef::Process_Message> message) override {
    // The page's announcement of itself (one per page) is no call of the page's.
    if (message->name() == ClientAppRenderer::kRendererReady) return true;
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back({browser->identifier(), message});
    return true;
  }
  std::vector<Received> messages() {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy of the list, so a test can walk it without the lock; the messages themselves
    // are shared.
    return received;
  }
  std::mutex mutex;
  std::vector<Received> received;
};

// Runs a browser side and a renderer side in one process. The renderer's objects belong to its own
// thread, so tests reach them inside page scripts and compare copied results or the log
// afterwards.
class ApiObject : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = fake::Fake_Engine::install();
    // Set before initialize, so that the renderer's app is made by this function. It keeps a
    // reference for the tests' scripts to use.
    cef::set_renderer_app_factory([this]() -> cef::Ref_Ptr<cef::App> {
      auto app = cef::make_ref<ClientAppRenderer>();
      renderer = app;   // renderer thread; read only from page scripts
      return app;
    });
    ASSERT_EQ(cef::initialize(cef::Main_Args({"velmora"}), cef::Settings(), cef::make_ref<ClientAppBase>()),
              cef::Init_Result::Started);
    // The pages and the sub-frame the tests open use these three addresses.
    for (const char* url : {"http://a.test/", "http://b.test/", "http://a.test/sub"}) {
      engine->script_response(url, {200, "text/html", {}, {"<html></html>"}});
    }
    client = cef::make_ref<Recording_Client>();
  }

  void TearDown() override {
    // The order matters: browsers are closed and waited for, then the views are let go, and only
    // then is the engine shut down.
    for (auto& view : views) view->browser()->host()->close_browser(true);
    fake::Fake_Engine::run_until([&] { return engine->browsers().empty(); });
    views.clear();
    cef::shutdown();
    // The factory captures this fixture, so it must not outlive it.
    cef::set_renderer_app_factory(nullptr);
    cef::set_engine(nullptr);
  }

  cef::Ref_Ptr<cef::Browser> open(const std::string& url) {
    // Read before the view is created; a context made quickly would otherwise already be counted
    // and the wait would not end. With 1 context before, the wait ends at 2.
    int before = engine->contexts_created();
    auto view = cef::Browser_View::create(client, url, cef::Browser_Settings(), nullptr, nullptr);
    views.push_back(view);
    // A page script needs a context, so the browser is returned only after this wait.
    EXPECT_TRUE(fake::Fake_Engine::run_until([&] { return engine->contexts_created() > before; }));
    return view->browser();
  }
  cef::Ref_Ptr<cef::Frame> sub_frame(const cef::Ref_Ptr<cef::Browser>& browser, const std::string& url) {
    // The same count-then-wait as in open, for a frame inside an existing browser.
    int before = engine->contexts_created();
    auto frame = engine->add_sub_frame(browser, url);
    EXPECT_TRUE(fake::Fake_Engine::run_until([&] { return engine->contexts_created() > before; }));
    return frame;
  }

  // Runs a page script in the frame and waits for it (the renderer handled everything queued before).
  void script(const cef::Ref_Ptr<cef::Frame>& frame, std::function<void(fake::Fake_Page&)> fn) {
    // Because this waits for the script, a test's lambda may capture locals by reference and the
    // test may read them right afterwards.
    auto ran = engine->run_script(frame, std::move(fn));
    ASSERT_TRUE(fake::Fake_Engine::run_until(
        [&] { return ran.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    ASSERT_TRUE(ran.get());
  }
  // A message of the browser process to the frame's renderer, and a barrier behind it.
  void send(const cef::Ref_Ptr<cef::Frame>& frame, const std::string& name,
            std::function<void(cef::List_Value&)> fill = nullptr) {
    auto m = cef::Process_Message::create(name);
    if (fill) fill(*m->argument_list());
    frame->send_process_message(cef::Process_Id::Renderer, m);
    // The empty script runs behind the message. Page functions the message called at once have
    // therefore written to the log by the time send returns.
    script(frame, [](fake::Fake_Page&) {});
  }
  // Builds an answer as the tests send it: the callback id, whether it may run at once, and one
  // value. The message name chooses between one-shot and persistent callbacks.
  void answer(const cef::Ref_Ptr<cef::Frame>& frame, int id, bool at_once, const std::string& value,
              const char* name = "vlclient_callback") {
    send(frame, name, [&](cef::List_Value& l) {
      l.set_int(0, id);
      l.set_bool(1, at_once);
      l.set_string(2, value);
    });
  }
  std::vector<Received> wait_messages(size_t n) {
    // A timeout is not reported here: the caller gets what has arrived and has to check the size
    // itself. The pending work run afterwards lets surplus messages show up too, so an exact size
    // check also catches one too many.
    fake::Fake_Engine::run_until([&] { return client->messages().size() >= n; }, std::chrono::seconds(5));
    fake::Fake_Engine::run_pending();
    return client->messages();
  }

  // What the page's functions saw, in order: "<tag> <arguments>".
  void note(const std::string& line) {
    // Page functions write on the renderer thread while the test thread reads.
    std::lock_guard<std::mutex> lock(m_log_mutex);
    m_log.push_back(line);
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(m_log_mutex);
    return m_log;
  }
  // Short text for a value, made for comparing log lines. %g prints a whole number without
  // decimals, so 1 gives "1". Arrays are asked for before objects because a JavaScript array is an
  // object too; it shows its length, so three items give "[3]".
  static std::string text_of(const cef::Ref_Ptr<cef::JS_Value>& v) {
    if (v->is_string()) return v->get_string_value();
    if (v->is_double()) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", v->get_double_value());
      return buf;
    }
    if (v->is_bool()) return v->get_bool_value() ? "true" : "false";
    if (v->is_null()) return "null";
    if (v->is_array()) return "[" + std::to_string(v->get_array_length()) + "]";
    if (v->is_object()) return "{}";
    return "undefined";
  }
  // A page function that notes its tag and arguments, then runs `more`.
  cef::Ref_Ptr<cef::JS_Value> fn(fake::Fake_Page& page, const std::string& tag,
                                 std::function<void(fake::Fake_Page&)> more = nullptr) {
    // The tag and the follow-up are captured by value, since the page calls this function long
    // after the script that made it has ended.
    return page.function(tag, [this, tag, more](fake::Fake_Page& p, cef::Ref_Ptr<cef::JS_Value>,
                                                const cef::JS_Value_List& args) {
      std::string line = tag;
      for (auto& a : args) line += " " + text_of(a);
      // Written before the follow-up runs, so a function's own line comes ahead of lines from
      // calls nested in it.
      note(line);
      if (more) more(p);
      return cef::Ref_Ptr<cef::JS_Value>();
    });
  }
  // Calls a method of the page's API object and hands back the result or the exception, so a
  // refused call can be examined instead of ending the script.
  static fake::Fake_JS_Value::Call_Result api(fake::Fake_Page& page, const std::string& method,
                                              const cef::JS_Value_List& args) {
    return page.call("vlclient_internal." + method, args);
  }

  std::shared_ptr<fake::Fake_Engine> engine;
  cef::Ref_Ptr<ClientAppRenderer> renderer;
  cef::Ref_Ptr<Recording_Client> client;
  std::vector<cef::Ref_Ptr<cef::Browser_View>> views;

 private:
  std::mutex m_log_mutex;
  std::vector<std::string> m_log;
};

TEST_F(ApiObject, IdsAreConsecutiveInArgumentOrderAndARefusedCallDrawsNone) {
  auto a = open("http://a.test/");
  auto frame = a->main_frame();
  std::string refusal;
  script(frame, [&](fake::Fake_Page& page) {
    // The two functions draw ids 0 and 1 from one counter, though the first is a one-shot callback
    // and the second a persistent one.
    EXPECT_FALSE(api(page, "startInputRecording", {fn(page, "once"), fn(page, "again")}).threw);
    // A number where a function is expected. The call throws, and the counts below show that it
    // took no id.
    auto refused = api(page, "getAccountState", {page.number(1)});
    EXPECT_TRUE(refused.threw);
    refusal = refused.exception;
    EXPECT_FALSE(api(page, "downloadFile", {page.number(1), page.string("a"), page.string("b"), page.string("c"),
                                            page.string("d"), page.boolean(true), page.boolean(false),
                                            fn(page, "done"), fn(page, "progress")})
                     .threw);
    auto& object = *renderer->api();
    // Each accepted call left one callback of either kind, and four ids were drawn in all, so the
    // next is 4.
    EXPECT_EQ(object.callbackCount(), 2u);
    EXPECT_EQ(object.persistentCallbackCount(), 2u);
    EXPECT_EQ(object.nextCallbackId(), 4u);
  });
  // The whole text is compared, so the argument's place and both type names are part of what pages
  // can rely on.
  EXPECT_EQ(refusal, "Argument 0 has wrong type int, expected N3com7velmora6client2ui8CallbackIJjEEE");
  auto got = wait_messages(2);
  // Two messages for three calls: the refused one was not sent.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message->name(), "VLClient.startInputRecording");
  auto first = got[0].message->argument_list();
  ASSERT_EQ(first->size(), 2u);
  // A function cannot cross to the other process, so its id travels in the same argument place.
  EXPECT_EQ(first->kind(0), cef::Value_Kind::Int);
  EXPECT_EQ(first->get_int(0), 0);
  EXPECT_EQ(first->get_int(1), 1);
  EXPECT_EQ(got[1].message->name(), "VLClient.downloadFile");
  auto second = got[1].message->argument_list();
  ASSERT_EQ(second->size(), 9u);
  EXPECT_EQ(second->get_int(0), 1);
  EXPECT_EQ(second->get_string(4), "d");
  // The seven plain arguments keep places 0 to 6, and the two functions follow as ids 2 and 3.
  EXPECT_EQ(second->kind(7), cef::Value_Kind::Int);
  EXPECT_EQ(second->get_int(7), 2);
  EXPECT_EQ(second->get_int(8), 3);

  // The mask decides where each function went: the persistent one keeps answering, the one-shot once.
  for (int i = 0; i < 2; ++i) answer(frame, 1, true, "tick", "vlclient_persistent_callback");
  // Id 0 is used up by this answer, so the next one finds nothing and leaves no line.
  answer(frame, 0, true, "first");
  answer(frame, 0, true, "second");
  EXPECT_EQ(log(), (std::vector<std::string>{"again tick", "again tick", "once first"}));
}

TEST_F(ApiObject, AnswersRunAtOnceOrWaitForThePumpOnceThePageHasPumped) {
  auto frame = open("http://a.test/")->main_frame();
  // Each flag starts as the opposite of what is expected, so a script that failed to set it fails
  // the test.
  bool pumped_any = true, pumped_held = false, pumped_again = true;
  script(frame, [&](fake::Fake_Page& page) {
    // The tags a to d get the ids 0 to 3.
    for (const char* tag : {"a", "b", "c", "d"}) api(page, "getAccountState", {fn(page, tag)});
  });
  answer(frame, 0, true, "at once");
  EXPECT_EQ(log(), std::vector<std::string>{"a at once"});
  // Before the page ever pumped, a held answer runs at the end of the message that brought it.
  answer(frame, 1, false, "end of message");
  EXPECT_EQ(log().back(), "b end of message");
  script(frame, [&](fake::Fake_Page& page) {
    // Nothing is waiting, so the result is false, but from here on held answers wait for the pump.
    pumped_any = api(page, "pump_messages", {}).value->get_bool_value();
  });
  EXPECT_FALSE(pumped_any);
  answer(frame, 2, false, "held");
  // Read inside a script because the API object belongs to the renderer thread.
  script(frame, [&](fake::Fake_Page&) { EXPECT_EQ(renderer->api()->heldDeliveryCount(), 1u); });
  // May run at once, so it overtakes the answer for c that is still held.
  answer(frame, 3, true, "still at once");
  EXPECT_EQ(log(), (std::vector<std::string>{"a at once", "b end of message", "d still at once"}));
  script(frame, [&](fake::Fake_Page& page) {
    // The first pump delivers c and reports true; the second finds nothing left.
    pumped_held = api(page, "pump_messages", {}).value->get_bool_value();
    pumped_again = api(page, "pump_messages", {}).value->get_bool_value();
  });
  EXPECT_TRUE(pumped_held);
  EXPECT_FALSE(pumped_again);
  EXPECT_EQ(log().back(), "c held");
  // A second answer, an unknown id and a removal of a gone one change nothing.
  answer(frame, 2, true, "again");
  // Neither id has a callback: 2 was used up by the pump, and 99 was not handed out.
  answer(frame, 99, true, "never issued");
  send(frame, "vlclient_callback_remove", [](cef::List_Value& l) { l.set_int(0, 3); });
  EXPECT_EQ(log().size(), 4u);
}

TEST_F(ApiObject, PersistentAnswersUntilRemovedAndOneShotRemoval) {
  auto frame = open("http://a.test/")->main_frame();
  script(frame, [&](fake::Fake_Page& page) {
    // Gets id 0 and stays registered across answers; the one-shot callback after it gets id 1.
    api(page, "subscribeAvailableSourcesWithScreenshots", {fn(page, "sources")});
    api(page, "getAccountState", {fn(page, "never")});
  });
  for (int i = 0; i < 3; ++i) answer(frame, 0, true, std::to_string(i), "vlclient_persistent_callback");
  // Each kind has its own removal message.
  send(frame, "vlclient_persistent_callback_remove", [](cef::List_Value& l) { l.set_int(0, 0); });
  answer(frame, 0, true, "after removal", "vlclient_persistent_callback");
  // Removes a one-shot callback before it was answered, so the answer that follows has nobody to
  // call.
  send(frame, "vlclient_callback_remove", [](cef::List_Value& l) { l.set_int(0, 1); });
  answer(frame, 1, true, "after removal");
  EXPECT_EQ(log(), (std::vector<std::string>{"sources 0", "sources 1", "sources 2"}));
  // Shows that the removals emptied both stores and did not merely silence the functions.
  script(frame, [&](fake::Fake_Page&) {
    EXPECT_EQ(renderer->api()->persistentCallbackCount(), 0u);
    EXPECT_EQ(renderer->api()->callbackCount(), 0u);
  });
}

TEST_F(ApiObject, EventsReachOnlyTheReceivingBrowsersListenersWithOneArgumentPerValue) {
  auto a = open("http://a.test/");
  auto b = open("http://b.test/");
  auto sub = sub_frame(a, "http://a.test/sub");
  script(a->main_frame(), [&](fake::Fake_Page& page) {
    // One function registered twice counts as two listeners and is called twice for one event.
    auto twice = fn(page, "a-main");
    api(page, "on", {page.string("ev"), twice});
    api(page, "on", {page.string("ev"), twice});
    api(page, "on", {page.string("other"), fn(page, "a-other")});
  });
  // A sub-frame has its own context but belongs to browser a, so events for that browser reach it
  // as well.
  script(sub, [&](fake::Fake_Page& page) { api(page, "on", {page.string("ev"), fn(page, "a-sub")}); });
  script(b->main_frame(), [&](fake::Fake_Page& page) { api(page, "on", {page.string("ev"), fn(page, "b-main")}); });

  // Item 0 is the event's name and the rest become the arguments. The message goes to the main
  // frame, yet the sub-frame hears it too, while browser b and the listener for the other name
  // stay quiet.
  send(a->main_frame(), "vlclient_event", [](cef::List_Value& l) {
    l.set_string(0, "ev");
    l.set_int(1, 1);
    l.set_string(2, "x");
  });
  EXPECT_EQ(log(), (std::vector<std::string>{"a-main 1 x", "a-main 1 x", "a-sub 1 x"}));
  // An event without values calls its listener without arguments, so the log line is the bare tag.
  send(b->main_frame(), "vlclient_event", [](cef::List_Value& l) { l.set_string(0, "ev"); });
  EXPECT_EQ(log().back(), "b-main");
  // A name that is no string reads as the empty name.
  send(b->main_frame(), "vlclient_event", [](cef::List_Value& l) { l.set_int(0, 5); });
  // Nobody listens for the empty name, so the log keeps its four lines.
  EXPECT_EQ(log().size(), 4u);
}

TEST_F(ApiObject, ThePumpDeliversEveryHeldAnswerInArrivalOrderAcrossContexts) {
  auto a = open("http://a.test/");
  auto b = open("http://b.test/");
  auto sub = sub_frame(a, "http://a.test/sub");
  script(a->main_frame(), [&](fake::Fake_Page& page) {
    // One pump from one page is enough for the whole renderer: the answers to the sub-frame and to
    // browser b are held as well, though neither has pumped yet.
    api(page, "pump_messages", {});
    api(page, "getAccountState", {fn(page, "a-main")});   // 0
  });
  script(b->main_frame(), [&](fake::Fake_Page& page) { api(page, "getAccountState", {fn(page, "b-main")}); });   // 1
  script(sub, [&](fake::Fake_Page& page) { api(page, "getAccountState", {fn(page, "a-sub")}); });   // 2
  // The answers arrive for ids 2, 1 and 0, so arrival order and id order differ and the log shows
  // which one counts.
  answer(sub, 2, false, "first");
  answer(b->main_frame(), 1, false, "second");
  answer(a->main_frame(), 0, false, "third");
  // Ids are matched with the receiving browser: browser b's answer for a's id finds nothing.
  answer(b->main_frame(), 0, true, "wrong browser");
  // Three answers wait and the fourth was dropped. It was marked to run at once, so a match would
  // have shown here.
  EXPECT_TRUE(log().empty());
  bool pumped = false;
  // Pumped from browser b, yet it delivers what waits for browser a's two frames as well.
  script(b->main_frame(), [&](fake::Fake_Page& page) { pumped = api(page, "pump_messages", {}).value->get_bool_value(); });
  EXPECT_TRUE(pumped);
  EXPECT_EQ(log(), (std::vector<std::string>{"a-sub first", "b-main second", "a-main third"}));
}

TEST_F(ApiObject, OnRefusesOtherCountsAndKindsAndRegistersNothing) {
  auto frame = open("http://a.test/")->main_frame();
  script(frame, [&](fake::Fake_Page& page) {
    auto f = fn(page, "f");
    // Too few and too many arguments give the count error; with two arguments, a name that is no
    // string or a listener that is no function gives the kind error.
    const std::vector<std::pair<cef::JS_Value_List, std::string>> cases = {
        {{page.string("ev")}, VLApiBindingRenderer::kOnCountError},
        {{page.string("ev"), f, f}, VLApiBindingRenderer::kOnCountError},
        {{page.number(1), f}, VLApiBindingRenderer::kOnKindError},
        {{page.string("ev"), page.string("f")}, VLApiBindingRenderer::kOnKindError},
    };
    for (auto& [args, text] : cases) {
      auto r = api(page, "on", args);
      EXPECT_TRUE(r.threw);
      EXPECT_EQ(r.exception, text);
    }
    // The refusals happen before anything is stored.
    EXPECT_EQ(renderer->api()->eventListenerCount(), 0u);
    // Taken without arguments and without an earlier pump; it returns undefined.
    auto paused = api(page, "message_pump_paused", {});
    EXPECT_FALSE(paused.threw);
    EXPECT_TRUE(paused.value->is_undefined());
  });
}

TEST_F(ApiObject, AfterAReloadNothingReachesTheOldPageAndIdsGoOn) {
  auto a = open("http://a.test/");
  auto frame = a->main_frame();
  script(frame, [&](fake::Fake_Page& page) {
    // Pumping first makes the event below wait, so the reload happens with a delivery still held.
    api(page, "pump_messages", {});
    api(page, "getAccountState", {fn(page, "old answer")});                      // 0
    api(page, "subscribeAvailableSourcesWithScreenshots", {fn(page, "old persistent")});   // 1
    api(page, "on", {page.string("ev"), fn(page, "old listener")});
  });
  send(frame, "vlclient_event", [](cef::List_Value& l) { l.set_string(0, "ev"); });   // held
  // Both counts are read before navigating and both must grow, because the checks need the old
  // context gone and the new one ready.
  int released = engine->contexts_released();
  int created = engine->contexts_created();
  engine->navigate(frame, "http://a.test/");
  ASSERT_TRUE(fake::Fake_Engine::run_until(
      [&] { return engine->contexts_released() > released && engine->contexts_created() > created; }));
  frame = a->main_frame();
  script(frame, [&](fake::Fake_Page& page) {
    // The object outlives the page, but what the old context registered or had waiting is gone
    // from it.
    auto& object = *renderer->api();
    EXPECT_EQ(object.callbackCount(), 0u);
    EXPECT_EQ(object.persistentCallbackCount(), 0u);
    EXPECT_EQ(object.eventListenerCount(), 0u);
    EXPECT_EQ(object.heldDeliveryCount(), 0u);
    api(page, "getAccountState", {fn(page, "new answer")});
  });
  // Both ids belonged to the old page and must not reach the function the new page has just
  // registered.
  answer(frame, 0, true, "late");
  answer(frame, 1, true, "late", "vlclient_persistent_callback");
  send(frame, "vlclient_event", [](cef::List_Value& l) { l.set_string(0, "ev"); });
  // Gives anything wrongly held a chance to run before the log is checked.
  script(frame, [&](fake::Fake_Page& page) { api(page, "pump_messages", {}); });
  EXPECT_TRUE(log().empty());
  auto got = wait_messages(3);
  ASSERT_EQ(got.size(), 3u);
  // Numbering continues at 2 after the old page's 0 and 1. If it began again at 0, the late answer
  // above would have called the new page's function.
  EXPECT_EQ(got[2].message->argument_list()->get_int(0), 2);
  answer(frame, 2, true, "fresh");
  EXPECT_EQ(log(), std::vector<std::string>{"new answer fresh"});
}

TEST_F(ApiObject, RestartListenersRunOncePerPauseAtItsFirstHeldDelivery) {
  auto frame = open("http://a.test/")->main_frame();
  script(frame, [&](fake::Fake_Page& page) {
    // Registered like a listener for an ordinary event, under a name the renderer itself raises.
    api(page, "on", {page.string("message_pump_restart"), fn(page, "restart")});
    for (const char* tag : {"a", "b", "c", "d"}) api(page, "getAccountState", {fn(page, tag)});
    api(page, "pump_messages", {});
  });
  // Pumping: a held answer waits quietly.
  answer(frame, 0, false, "1");
  // The page is pumping and will collect the answer by itself, so no restart is raised.
  EXPECT_TRUE(log().empty());
  script(frame, [&](fake::Fake_Page& page) {
    // Delivers what waited, then declares a pause; the next held answer is the first of that
    // pause.
    api(page, "pump_messages", {});
    api(page, "message_pump_paused", {});
  });
  EXPECT_EQ(log(), std::vector<std::string>{"a 1"});
  // Paused: the first held answer tells the listeners once, before anything is delivered.
  answer(frame, 1, false, "2");
  answer(frame, 2, false, "3");
  // Two answers were held but the listener ran once, and neither answer has been delivered yet.
  EXPECT_EQ(log(), (std::vector<std::string>{"a 1", "restart"}));
  script(frame, [&](fake::Fake_Page& page) {
    // This pump delivers b and c and ends the pause. The pause declared after it is a new one, so
    // the next held answer raises the restart again.
    api(page, "pump_messages", {});
    api(page, "message_pump_paused", {});
  });
  answer(frame, 3, false, "4");
  EXPECT_EQ(log(), (std::vector<std::string>{"a 1", "restart", "b 2", "c 3", "restart"}));
}

TEST_F(ApiObject, PageFunctionsMayReenterEveryEntryPoint) {
  auto frame = open("http://a.test/")->main_frame();
  std::vector<std::string> inner;
  script(frame, [&](fake::Fake_Page& page) {
    api(page, "pump_messages", {});
    // A held answer that pumps again: the nested pump delivers nothing and says what is still held.
    api(page, "getAccountState", {fn(page, "a", [&](fake::Fake_Page& p) {
          // Two answers still wait while the first one runs, so the nested call returns true. The
          // log further down shows it did not deliver them itself, since "b" and "c" follow in
          // order.
          inner.push_back(text_of(api(p, "pump_messages", {}).value));
        })});                                                                                    // 0
    api(page, "getAccountState", {fn(page, "b", [&](fake::Fake_Page& p) {
          // An answer that calls the API, and registers a listener for the event being walked.
          EXPECT_FALSE(api(p, "getAccountState", {fn(p, "z")}).threw);                           // 3
        })});                                                                                    // 1
    api(page, "getAccountState", {fn(page, "c")});                                                // 2
    // Adds one more listener each time it runs, so the second event also adds one, which is not
    // heard in this test.
    api(page, "on", {page.string("ev"), fn(page, "first listener", [&](fake::Fake_Page& p) {
          api(p, "on", {p.string("ev"), fn(p, "added listener")});
        })});
  });
  for (int id = 0; id < 3; ++id) answer(frame, id, false, std::to_string(id));
  script(frame, [&](fake::Fake_Page& page) { api(page, "pump_messages", {}); });
  // The outer pump carried on past the nested pump and the nested API call, and ran each answer
  // once.
  EXPECT_EQ(log(), (std::vector<std::string>{"a 0", "b 1", "c 2"}));
  EXPECT_EQ(inner, std::vector<std::string>{"true"});
  auto got = wait_messages(4);
  EXPECT_EQ(got.back().message->name(), "VLClient.getAccountState");
  // The call made while an answer was running took the next free id, as the three before it had 0
  // to 2.
  EXPECT_EQ(got.back().message->argument_list()->get_int(0), 3);
  // The walk over an event's listeners is a copy: the one added during it hears the next event.
  for (int i = 0; i < 2; ++i) {
    send(frame, "vlclient_event", [](cef::List_Value& l) { l.set_string(0, "ev"); });
    script(frame, [&](fake::Fake_Page& page) { api(page, "pump_messages", {}); });
  }
  // The first event gives one line. The second gives two: the original listener and the one added
  // during the first event.
  EXPECT_EQ(log(), (std::vector<std::string>{"a 0", "b 1", "c 2", "first listener", "first listener",
                                             "added listener"}));
}

TEST_F(ApiObject, EveryFrameGetsTheWindowFunctionsOsAndTheReadOnlyApi) {
  auto a = open("http://a.test/");
  auto sub = sub_frame(a, "http://a.test/sub");
  bool kept = false;
  std::vector<std::string> keys;
  // Run in a sub-frame to show that these functions are not limited to the main frame.
  script(sub, [&](fake::Fake_Page& page) {
    page.call("setTitle", {});
    page.call("setTitle", {page.number(42)});
    page.call("setTitle", {page.string("a"), page.number(1), page.string("b")});
    auto api_object = page.get("vlclient_internal");
    // Each assignment must be refused, and the reads after it show that the old values are still
    // in place.
    kept = !page.assign(page.global(), "minimize", page.number(1)) && !page.assign(page.global(), "os", page.string("win32")) &&
           !page.assign(page.global(), "vlclient_internal", page.number(1)) &&
           !page.assign(api_object, "getAccountState", page.number(1)) && page.get("os")->get_string_value() == "linux" &&
           page.get("minimize")->is_function() && page.get("vlclient_internal.getAccountState")->is_function();
    api_object->get_keys(keys);
  });
  EXPECT_TRUE(kept);
  // Exactly the methods of the registry and the three functions.
  std::set<std::string> expected = {"on", "pump_messages", "message_pump_paused"};
  // The registry belongs to the renderer thread, so the names are collected inside a script.
  script(sub, [&](fake::Fake_Page&) {
    for (const auto& [name, check] : renderer->api()->typeChecks()) expected.insert(name);
  });
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
  // The set comparison would hide a key listed twice; the count does not. It has to be changed
  // when a method is added or removed.
  EXPECT_EQ(keys.size(), 343u);

  auto got = wait_messages(3);
  ASSERT_EQ(got.size(), 3u);
  for (auto& r : got) EXPECT_EQ(r.message->name(), "Window.SetTitle");
  // A call without arguments is still sent, with an empty list.
  EXPECT_TRUE(got[0].message->argument_list()->empty());
  ASSERT_EQ(got[1].message->argument_list()->size(), 1u);
  // An argument that is no string goes out as null in its own place instead of being dropped, so
  // the third argument below keeps index 2.
  EXPECT_EQ(got[1].message->argument_list()->kind(0), cef::Value_Kind::Null);
  auto three = got[2].message->argument_list();
  ASSERT_EQ(three->size(), 3u);
  EXPECT_EQ(three->get_string(0), "a");
  EXPECT_EQ(three->kind(1), cef::Value_Kind::Null);
  EXPECT_EQ(three->get_string(2), "b");
}

TEST_F(ApiObject, TheRendererReportsEveryMessageUnhandledAlsoThoseItActedOn) {
  auto frame = open("http://a.test/")->main_frame();
  std::vector<bool> handled;
  script(frame, [&](fake::Fake_Page& page) {
    api(page, "getAccountState", {fn(page, "answered")});
    auto context = page.context();
    // The handler is called directly, already on the renderer thread, so that its return value can
    // be seen. One name is acted on and the other is unknown.
    for (const char* name : {"vlclient_callback", "something_else"}) {
      auto m = cef::Process_Message::create(name);
      // Id 0 belongs to the call above. The list has no third item, so the function runs without
      // arguments and the log line is the bare tag.
      m->argument_list()->set_int(0, 0);
      m->argument_list()->set_bool(1, true);
      handled.push_back(renderer->on_process_message_received(context->browser(), context->frame(),
                                                              cef::Process_Id::Browser, m));
    }
  });
  // The result does not tell whether the message was used; the log does.
  EXPECT_EQ(handled, (std::vector<bool>{false, false}));
  EXPECT_EQ(log(), std::vector<std::string>{"answered"});
}

// Accepts each scheme and keeps its name and options in the order they were declared.
class Recording_Registrar final : public cef::Scheme_Registrar {
 public:
  bool add_custom_scheme(const std::string& name, uint32_t options) override {
    added.emplace_back(name, options);
    return true;
  }
  std::vector<std::pair<std::string, uint32_t>> added;
};

// Needs no engine: the renderer's app is made directly and handed the recording registrar.
TEST(ClientAppBase, DeclaresVluiVlicAndVl3imageAlikeAndNotVlif) {
  Recording_Registrar registrar;
  cef::make_ref<ClientAppRenderer>()->on_register_custom_schemes(registrar);
  const uint32_t options = cef::Scheme_Standard | cef::Scheme_Secure | cef::Scheme_Cors_Enabled |
                           cef::Scheme_Csp_Bypassing | cef::Scheme_Fetch_Enabled;
  // Compares the whole list, so an extra scheme, a missing one, another order or differing options
  // would fail the test.
  EXPECT_EQ(registrar.added, (std::vector<std::pair<std::string, uint32_t>>{
                                 {"vlui", options}, {"vlic", options}, {"vl3image", options}}));
}

}  // namespace
