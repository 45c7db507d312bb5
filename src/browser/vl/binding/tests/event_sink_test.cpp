// Events on their way out: the three senders reach only the web UI's pages and nothing once the last browser
// went; a persistent continuation answers its one page repeatedly; the sink's remote-app text equals Python's
// canonical JSON byte for byte; the library's own messages become events, a subscription's answers or nothing;
// requests waiting on a library notification complete.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "binding/tests/binding_test_support.h"

namespace binding_test {
namespace {

class Event_Delivery : public Binding_Test {};

TEST_F(Event_Delivery, TheThreeSendersReachOnlyTheWebUiAndNothingAfterTheLastBrowser) {
  engine->script_response("https://elsewhere.test/", {200, "text/html", {}, {"<html></html>"}});
  auto main = open_main_window();
  auto foreign = open_main_window("https://elsewhere.test/");
  PropertyMap one;
  one.emplace("a", int32_t{1});
  binding()->sendEventToFrame("", PropertyMap{});
  binding()->sendStringEventToFrame("text", "Grüße");
  binding()->sendListEventToFrame("list", {one, PropertyMap{}});
  binding()->sendListEventToFrame("emptyList", {});
  ASSERT_TRUE(wait([&] { return !renderer->events("emptyList").empty(); }));
  pump();
  const int web_ui = main->GetBrowser()->identifier();
  for (const char* name : {"", "text", "list", "emptyList"}) {
    auto events = renderer->events(name);
    ASSERT_EQ(events.size(), 1u) << name;
    EXPECT_EQ(events[0].browser, web_ui) << name;
    EXPECT_EQ(events[0].arguments->size(), 2u) << name;
  }
  EXPECT_EQ(renderer->events("")[0].arguments->kind(0), cef::Value_Kind::String);
  EXPECT_TRUE(renderer->events("")[0].arguments->get_dictionary(1)->empty());
  EXPECT_EQ(renderer->events("text")[0].arguments->get_string(1), "Grüße");
  auto list = renderer->events("list")[0].arguments->get_list(1);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->get_dictionary(0)->get_int("a"), 1);
  EXPECT_TRUE(list->get_dictionary(1)->empty());
  EXPECT_TRUE(renderer->events("emptyList")[0].arguments->get_list(1)->empty());

  // The last browser goes: nothing is sent, not even to a browser made afterwards.
  auto kept = binding();
  manager().CloseAllWindows(true);
  ASSERT_TRUE(wait([&] { return engine->browsers().empty(); }));
  pump();
  auto later = open_main_window();
  kept->sendEventToFrame("late", one);
  kept->sendStringEventToFrame("late", "x");
  kept->sendListEventToFrame("late", {one});
  kept->GetEvents().dispatchEvent("late", one);
  pump();
  EXPECT_TRUE(renderer->events("late").empty());
}

TEST_F(Event_Delivery, APersistentContinuationAnswersItsPageEachTimeWithOneId) {
  auto main = open_main_window();
  {
    PersistentCallback<uint32_t, PropertyMap> progress(main->GetBrowser()->main_frame(), cef::Process_Id::Renderer, 41);
    for (uint32_t code : {0u, 1u, 4294967295u}) {
      PropertyMap values;
      values.emplace("step", code);
      progress(code, values);
    }
  }
  ASSERT_TRUE(wait([&] { return renderer->messages("vlclient_persistent_callback").size() == 3; }));
  auto sent = renderer->messages("vlclient_persistent_callback");
  const std::vector<int32_t> codes = {0, 1, -1};
  for (size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(sent[i].arguments->size(), 4u);
    EXPECT_EQ(sent[i].arguments->get_int(0), 41);
    EXPECT_FALSE(sent[i].arguments->get_bool(1));
    EXPECT_EQ(sent[i].arguments->get_int(2), codes[i]);
    EXPECT_EQ(sent[i].arguments->get_dictionary(3)->get_int("step"), codes[i]);
  }
}

// Python's canonical text of each JSON line: json.dumps(sort_keys, no blanks, UTF-8 as it is).
std::vector<std::string> pythonCanonical(const std::vector<std::string>& texts) {
  const std::string base = ::testing::TempDir() + "remote_texts_" + std::to_string(::getpid());
  const std::string script = base + ".py", in = base + ".in", out = base + ".out";
  {
    std::ofstream file(script);
    file << "import json, sys\n"
            "with open(sys.argv[1], encoding='utf-8') as f, open(sys.argv[2], 'w', encoding='utf-8') as o:\n"
            "    for line in f:\n"
            "        o.write(json.dumps(json.loads(line), sort_keys=True, separators=(',', ':'), ensure_ascii=False) + '\\n')\n";
    std::ofstream lines(in, std::ios::binary);
    for (const auto& t : texts) lines << t << '\n';
  }
  const std::string run = "/usr/bin/python3 " + script + " " + in + " " + out;
  EXPECT_EQ(std::system(run.c_str()), 0) << run;
  std::vector<std::string> lines;
  std::ifstream result(out, std::ios::binary);
  for (std::string line; std::getline(result, line);) lines.push_back(line);
  for (const auto& path : {script, in, out}) std::remove(path.c_str());
  return lines;
}

TEST_F(Event_Delivery, TheRemoteAppTextIsPythonsCanonicalJson) {
  auto apps = std::make_shared<Recording_Remote_Apps>();
  context->SetRemoteAppsServer(apps);
  auto main = open_main_window();
  PropertyMap nested;
  nested.emplace("b", std::vector<double>{0.5, 1.5, 1e16, -0.0});
  PropertyMap payload;
  payload.emplace("zeta", std::string("Grüße \"quoted\" \\ / \n\t\x01 \x7f 🎧"));
  payload.emplace("Alpha", true);
  payload.emplace("alpha", uint16_t{65535});
  payload.emplace("u64", uint64_t{9007199254740993ull});
  payload.emplace("i64", int64_t{-9007199254740993ll});
  payload.emplace("i32", int32_t{-7});
  payload.emplace("u32", uint32_t{4294967295u});
  payload.emplace("d", 0.1);
  payload.emplace("whole", 2.0);
  payload.emplace("none", VariantType());
  payload.emplace("nested", nested);
  payload.emplace("maps", std::vector<PropertyMap>{nested, PropertyMap{}});
  payload.emplace("texts", std::vector<std::string>{"ä", ""});
  payload.emplace("é", std::vector<bool>{true, false});
  PropertyMap bad;
  bad.emplace("text", std::string("\xff\xfe"));
  std::thread([&] {
    binding()->GetEvents().dispatchEvent("full", payload);
    binding()->GetEvents().dispatchEvent("empty", PropertyMap{});
    binding()->GetEvents().dispatchEvent("bad", bad);
  }).join();
  ASSERT_TRUE(wait([&] { return !renderer->events("bad").empty(); }));
  // Text that is no UTF-8 reaches the page and the apps alike, the apps' copy with each bad byte as U+FFFD: a
  // server cannot hide an event from the apps with one.
  EXPECT_EQ(renderer->events("full").size(), 1u);
  EXPECT_FALSE(log->contains("Error notifying remote apps"));
  // Only the three events sent here (the library's log lines may reach the apps meanwhile).
  std::vector<std::string> texts;
  for (const auto& text : apps->texts()) {
    const std::string type = nlohmann::json::parse(text).value("type", "");
    if (type == "full" || type == "empty" || type == "bad") texts.push_back(text);
  }
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], R"({"payload":null,"type":"empty"})");
  EXPECT_EQ(texts[2], "{\"payload\":{\"text\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"},\"type\":\"bad\"}");
  EXPECT_EQ(texts[0].rfind(R"({"payload":{)", 0), 0u);
  EXPECT_EQ(pythonCanonical(texts), texts);
}

TEST_F(Event_Delivery, TheLibrarysMessagesBecomeEventsOrTheSubscriptionsAnswers) {
  auto main = open_main_window();
  auto& events = binding()->GetEvents();
  using nlohmann::json;
  struct Case {
    const char* message;
    const char* event;   // nullptr: no event
  };
  const std::vector<Case> cases = {
      {R"({"type":"typed","payload":{"a":1}})", "typed"},
      {R"({"cmd":"commanded","connectionId":5,"payload":{"b":2}})", "commanded"},
      {R"({"cmd":"ownId","connectionId":5,"payload":{"connectionId":7}})", "ownId"},
      {R"({"cmd":"noPayload","connectionId":5})", nullptr},
      {R"({"payload":{"a":1}})", nullptr},
      {R"({"type":7,"payload":{}})", nullptr},
      {R"({"cmd":["x"],"payload":{}})", nullptr},
      {R"({"type":"listPayload","payload":[1,2]})", nullptr},
      {R"({"cmd":"textPayload","payload":"x"})", nullptr},
      {R"({"type":"nothing"})", nullptr},
      {R"([1,2])", nullptr},
  };
  for (const auto& c : cases) events.dispatchMessage(json::parse(c.message));
  // Screen sources without a subscription: dropped.
  events.dispatchMessage(json::parse(R"({"cmd":"availableScreenShareSources","payload":{"n":1}})"));
  {
    auto& subscription = binding()->screenSourcesSubscription();
    std::lock_guard<std::mutex> lock(subscription.mutex);
    subscription.callback.emplace(main->GetBrowser()->main_frame(), cef::Process_Id::Renderer, 77);
  }
  events.dispatchMessage(json::parse(R"({"cmd":"availableScreenShareSources","connectionId":3,"payload":{"n":2}})"));
  {
    auto& subscription = binding()->screenSourcesSubscription();
    std::lock_guard<std::mutex> lock(subscription.mutex);
    subscription.callback.reset();
  }
  events.dispatchMessage(json::parse(R"({"type":"last","payload":{}})"));
  ASSERT_TRUE(wait([&] { return !renderer->events("last").empty(); }));
  pump();
  // Numbers of the library's JSON arrive as the page's numbers, whatever width they were kept in.
  auto number = [](const cef::Ref_Ptr<cef::Dictionary_Value>& d, const char* key) {
    return d->kind(key) == cef::Value_Kind::Int ? double(d->get_int(key)) : d->get_double(key);
  };
  EXPECT_EQ(number(renderer->events("typed")[0].arguments->get_dictionary(1), "a"), 1.0);
  auto commanded = renderer->events("commanded")[0].arguments->get_dictionary(1);
  EXPECT_EQ(number(commanded, "b"), 2.0);
  EXPECT_EQ(number(commanded, "connectionId"), 5.0);
  auto own = renderer->events("ownId")[0].arguments->get_dictionary(1);
  EXPECT_EQ(number(own, "connectionId"), 7.0);
  for (const char* absent : {"noPayload", "listPayload", "textPayload", "nothing", "availableScreenShareSources"}) {
    EXPECT_TRUE(renderer->events(absent).empty()) << absent;
  }
  auto answers = renderer->messages("vlclient_persistent_callback");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].arguments->get_int(0), 77);
  EXPECT_EQ(answers[0].arguments->get_int(2), 0);
  EXPECT_EQ(number(answers[0].arguments->get_dictionary(3), "n"), 2.0);
  EXPECT_TRUE(log->contains("no text"));
  EXPECT_TRUE(log->contains("no object"));
}

TEST_F(Event_Delivery, NotificationsCompleteTheRequestsWaitingForThem) {
  auto& codes = binding()->getReturnCodeManager();
  std::vector<std::string> seen;
  codes.add([&](uint32_t error, std::string, PropertyMap) { seen.push_back("closed " + std::to_string(error)); },
            "closePlaybackDevice5");
  codes.add([&](uint32_t, std::string, PropertyMap result) {
    std::string token;
    result.getString("token", token);
    seen.push_back("token " + token);
  }, "authtoken:6");
  auto& events = binding()->GetEvents();
  events.onPlaybackDeviceClosed(4);
  events.onPlaybackDeviceClosed(5);
  events.onAuthTokenMessage(6, "secret-token");
  events.onAuthTokenMessage(7, "dropped");
  EXPECT_EQ(seen, (std::vector<std::string>{"closed 0", "token secret-token"}));
  // Chat tokens and the audio settings of clients a subscription brought go to their domains.
  events.forwardChatText(8, "chat");
  events.onChannelsSubscribed(8, {"1"}, {});
  events.onChannelsSubscribed(8, {"1", "2"}, {3, 4});
  EXPECT_EQ(domains->lines(), (std::vector<std::string>{"onChatLoginToken 8 chat", "applyStoredClientAudioSettings 8 3 4"}));
  // The catalogue of a server without a build number is not stored.
  events.storeGroupPermissionLists(99, "1:a:b:", {1, 2});
  EXPECT_FALSE(context->GetSettingsDatabase().TryGetValue("permissionLists", "0").has_value());
}

}  // namespace
}  // namespace binding_test
