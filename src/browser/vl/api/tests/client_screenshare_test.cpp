// The screen-share picker's calls through the binding object on the fake engine, with the voice library
// running the binding's callback tables over a recording screen-share manager: the support answer and its
// event, the one source subscription (updates as the capturer delivers them, a second subscriber refused, a
// late update after unsubscribing dropped), and the options and filters as the capturer stores them.
#include "api/client_domain.h"
#include "binding/tests/binding_test_support.h"
#include "velmora_client_lib/tests/mock/recording_screenshare.h"

namespace binding_test {
namespace {

namespace clientlib = com::velmora::clientlib;
namespace video = com::velmora::video;
using com::velmora::client_test::Recording_Screenshare;

class Client_Screenshare : public Binding_Test {
 protected:
  void SetUp() override {
    Binding_Test::SetUp();
    main = open_main_window();
    restart(true);
  }

  // The library again with the binding's tables and, when asked, a screen-share manager that records what
  // it is told.
  void restart(bool withManager) {
    clientlib::Client_Lib_Neighbours neighbours;
    if (withManager) {
      const auto manager = screenshare;
      neighbours.screenshareFactory = [manager](video::Signalling_Sender) { return manager; };
    }
    restartLibrary(std::move(neighbours));
  }

  // Subscribes with persistent callback `id`.
  void subscribe(int32_t id) {
    call(main, "VLClient.subscribeAvailableSourcesWithScreenshots", [id](cef::List_Value& l) {
      l.set_int(0, id);
      l.set_string(1, "sources");
    });
  }
  // The persistent messages of one callback id: updates or removals.
  std::vector<cef::Ref_Ptr<cef::List_Value>> persistent(const char* name, int32_t id) const {
    std::vector<cef::Ref_Ptr<cef::List_Value>> out;
    for (auto& m : renderer->messages(name)) {
      if (m.arguments->get_int(0) == id) out.push_back(m.arguments);
    }
    return out;
  }
  std::vector<cef::Ref_Ptr<cef::List_Value>> updates(int32_t id) const {
    return persistent("vlclient_persistent_callback", id);
  }
  size_t removals(int32_t id) const { return persistent("vlclient_persistent_callback_remove", id).size(); }

  // One pass of the capturer: a camera list it could not read, one screen, no windows.
  static void deliver(const video::Sources_Callback& pass) {
    video::SourceInfoScreenOrWindow screen;
    screen.title = "Screen 1";
    screen.sourceId = 5;
    pass(video::Source_List<video::SourceInfoCamera>(uint32_t{7}),
         video::Source_List<video::SourceInfoScreenOrWindow>(std::vector<video::SourceInfoScreenOrWindow>{screen}),
         video::Source_List<video::SourceInfoScreenOrWindow>(std::vector<video::SourceInfoScreenOrWindow>{}));
  }
  // A number of the update map as the page gets it (the library's whole numbers cross as doubles or ints).
  static double number(const cef::Ref_Ptr<cef::Dictionary_Value>& map, const std::string& key) {
    return map->kind(key) == cef::Value_Kind::Int ? map->get_int(key) : map->get_double(key);
  }
  video::Sources_Callback heldPass() {
    std::lock_guard guard(screenshare->thumbnails.lock);
    return screenshare->thumbnails.active;
  }

  cef::Ref_Ptr<RootWindow> main;
  std::shared_ptr<Recording_Screenshare> screenshare = std::make_shared<Recording_Screenshare>();
};

TEST_F(Client_Screenshare, SupportIsAnsweredWithTheLibrarysMessageAndSentAsAnEvent) {
  screenshare->supportAnswer = {true, false, true, false};
  auto answer = ask(main, "getScreenshareSupport");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_int(2), 0);
  auto message = answer->get_dictionary(3);
  EXPECT_EQ(message->get_string("cmd"), "getScreenshareSupport");
  EXPECT_EQ(message->get_int("error"), 0);
  EXPECT_EQ(message->get_string("returnCode").size(), 5u);
  auto flags = message->get_dictionary("payload");
  ASSERT_TRUE(flags);
  EXPECT_TRUE(flags->get_bool("windows"));
  EXPECT_FALSE(flags->get_bool("screens"));
  EXPECT_TRUE(flags->get_bool("cameras"));
  EXPECT_FALSE(flags->get_bool("wayland"));
  ASSERT_TRUE(wait([&] { return !renderer->events("getScreenshareSupport").empty(); }));
  auto event = renderer->events("getScreenshareSupport")[0].arguments->get_dictionary(1);
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->get_bool("windows"));
  EXPECT_TRUE(event->get_bool("cameras"));
}

TEST_F(Client_Screenshare, RefusedSupportQueriesAnswerTheirCodeWithAnEmptyMapAndNoEvent) {
  vl3client_destroyClientLib();
  auto before = ask(main, "getScreenshareSupport");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->get_int(2), 1801);
  EXPECT_EQ(before->get_dictionary(3)->size(), 0u);
  restart(false);
  auto without = ask(main, "getScreenshareSupport");
  ASSERT_TRUE(without);
  EXPECT_EQ(without->get_int(2), 1);
  EXPECT_EQ(without->get_dictionary(3)->size(), 0u);
  pump();
  EXPECT_TRUE(renderer->events("getScreenshareSupport").empty());
}

TEST_F(Client_Screenshare, TheSubscriptionGetsEveryPassAndASecondSubscriberIsRefused) {
  subscribe(40);
  pump();
  EXPECT_TRUE(updates(40).empty());  // accepted: nothing until the first pass
  ASSERT_TRUE(heldPass());
  deliver(heldPass());
  ASSERT_TRUE(wait([&] { return updates(40).size() == 1; }));
  auto first = updates(40)[0];
  EXPECT_EQ(first->get_int(2), 0);
  auto sources = first->get_dictionary(3);
  EXPECT_EQ(number(sources->get_dictionary("cameras"), "error"), 7);
  EXPECT_EQ(sources->get_dictionary("cameras")->get_list("arr")->size(), 0u);
  auto screens = sources->get_dictionary("screens");
  EXPECT_EQ(number(screens, "error"), 0);
  ASSERT_EQ(screens->get_list("arr")->size(), 1u);
  EXPECT_EQ(screens->get_list("arr")->get_dictionary(0)->get_string("title"), "Screen 1");
  EXPECT_EQ(screens->get_list("arr")->get_dictionary(0)->get_string("sourceId"), "5");
  EXPECT_EQ(sources->get_dictionary("windows")->get_list("arr")->size(), 0u);

  // A second page's subscribe: refused with 1796 and removed; the held one hears the capturer's refusal pass.
  subscribe(41);
  ASSERT_TRUE(wait([&] { return removals(41) == 1; }));
  ASSERT_EQ(updates(41).size(), 1u);
  EXPECT_EQ(updates(41)[0]->get_int(2), 1796);
  EXPECT_EQ(updates(41)[0]->get_dictionary(3)->size(), 0u);
  ASSERT_TRUE(wait([&] { return updates(40).size() == 2; }));
  auto refusal = updates(40)[1]->get_dictionary(3);
  for (const char* kind : {"cameras", "screens", "windows"}) {
    EXPECT_EQ(number(refusal->get_dictionary(kind), "error"), 1796) << kind;
    EXPECT_EQ(refusal->get_dictionary(kind)->get_list("arr")->size(), 0u) << kind;
  }
  EXPECT_EQ(removals(40), 0u);

  deliver(heldPass());
  ASSERT_TRUE(wait([&] { return updates(40).size() == 3; }));
  EXPECT_TRUE(renderer->events("availableScreenShareSources").empty());
}

TEST_F(Client_Screenshare, UnsubscribingRemovesTheCallbackAndALatePassIsDropped) {
  subscribe(50);
  pump();
  const auto pass = heldPass();
  ASSERT_TRUE(pass);
  auto first = ask(main, "unsubscribeAvailableSourcesWithScreenshots");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->get_int(2), 0);
  ASSERT_TRUE(wait([&] { return removals(50) == 1; }));
  auto second = ask(main, "unsubscribeAvailableSourcesWithScreenshots");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get_int(2), 1);
  EXPECT_EQ(removals(50), 1u);

  // A pass that was under way when the subscription went reaches neither the callback nor an event. The
  // slot is free again: a new subscription is accepted, and its first pass (routed after the late one)
  // arrives alone.
  deliver(pass);
  subscribe(51);
  pump();
  EXPECT_TRUE(updates(51).empty());
  ASSERT_TRUE(heldPass());
  deliver(heldPass());
  ASSERT_TRUE(wait([&] { return updates(51).size() == 1; }));
  EXPECT_TRUE(updates(50).empty());
  EXPECT_TRUE(renderer->events("availableScreenShareSources").empty());
}

TEST_F(Client_Screenshare, ASubscribeBeforeTheLibraryStartsIsRefusedAndLeavesTheSlotFree) {
  vl3client_destroyClientLib();
  subscribe(60);
  ASSERT_TRUE(wait([&] { return removals(60) == 1; }));
  ASSERT_EQ(updates(60).size(), 1u);
  EXPECT_EQ(updates(60)[0]->get_int(2), 1801);
  EXPECT_FALSE(binding()->screenSourcesSubscription().callback.has_value());
  restart(true);
  subscribe(61);
  pump();
  EXPECT_TRUE(updates(61).empty());
  EXPECT_EQ(removals(61), 0u);
  EXPECT_TRUE(binding()->screenSourcesSubscription().callback.has_value());
}

TEST_F(Client_Screenshare, OptionsAreStoredClampedAndFiltersWithTheirIdsBits) {
  struct Case {
    double interval;
    int32_t width, height;
    bool lossless;
    double quality;
    int32_t storedInterval, storedWidth, storedHeight;
    float storedQuality;
  };
  const Case cases[] = {
      {2000, 352, 198, false, 25, 2000, 352, 198, 25.0f},
      {500, 20000, -5, true, 150, 500, 16383, -1, 100.0f},
      {4294967295.0, 0, 16383, false, -3, 2147483647, 0, 16383, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    auto answer = ask(main, "setAvailableSourcesWithScreenshotsOptions", [&](cef::List_Value& l) {
      l.set_double(0, c.interval);
      l.set_int(1, c.width);
      l.set_int(2, c.height);
      l.set_bool(3, c.lossless);
      l.set_double(4, c.quality);
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get_int(2), 0);
    ASSERT_TRUE(screenshare->thumbnails.options);
    const auto& stored = *screenshare->thumbnails.options;
    EXPECT_EQ(stored.intervalMs, c.storedInterval);
    EXPECT_EQ(stored.maxWidth, c.storedWidth);
    EXPECT_EQ(stored.maxHeight, c.storedHeight);
    EXPECT_EQ(stored.lossless, c.lossless);
    EXPECT_FLOAT_EQ(stored.quality, c.storedQuality);
  }

  auto answer = ask(main, "setSubscribedScreenshotWhitelist", [](cef::List_Value& l) {
    auto screens = cef::List_Value::create();
    screens->set_string(0, "-1");
    screens->set_string(1, "7");
    l.set_bool(0, true);
    l.set_list(1, screens);
    l.set_bool(2, false);
    l.set_list(3, cef::List_Value::create());
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_int(2), 0);
  ASSERT_TRUE(screenshare->thumbnails.whitelists);
  EXPECT_TRUE(screenshare->thumbnails.whitelists->screensEnabled);
  EXPECT_EQ(screenshare->thumbnails.whitelists->screens, (std::vector<uint64_t>{18446744073709551615ull, 7}));
  EXPECT_FALSE(screenshare->thumbnails.whitelists->windowsEnabled);
  EXPECT_TRUE(screenshare->thumbnails.whitelists->windows.empty());
}

}  // namespace
}  // namespace binding_test
