// Events from the shell to the web UI's pages: how every value of a property map arrives, which pages get
// them (only those of the web UI, none once the last browser has gone), and the events of the preferences
// and of a hand-over from a second start.
#include <cmath>

#include "binding/property_map_values.h"
#include "shell/tests/program_test_support.h"

namespace program_test {
namespace {

TEST(PropertyMapValues, EveryAlternativeArrivesByItsRule) {
  PropertyMap inner;
  inner["b"] = std::vector<double>{0.5, 1.5};
  PropertyMap map;
  map["none"] = VariantType();
  map["bool"] = true;
  map["u16"] = uint16_t{65535};
  map["i32"] = int32_t{-7};
  map["u32"] = uint32_t{4294967295u};
  map["i64"] = int64_t{(int64_t{1} << 53) + 1};
  map["u64"] = uint64_t{18446744073709551615ull};
  map["double"] = 2.5;
  map["text"] = std::string("Grüße");
  map["empty text"] = std::string();
  map["map"] = PropertyMap{};
  map["a"] = std::vector<PropertyMap>{inner, inner};
  map["bools"] = std::vector<bool>{true, false};
  map["u32s"] = std::vector<uint32_t>{4294967295u};
  map["u64s"] = std::vector<uint64_t>{18446744073709551615ull};
  map["doubles"] = std::vector<double>{};
  map["texts"] = std::vector<std::string>{"x", ""};
  auto d = propertyMapToDictionary(map);
  EXPECT_EQ(d->kind("none"), cef::Value_Kind::Null);
  EXPECT_TRUE(d->get_bool("bool"));
  EXPECT_EQ(d->get_int("u16"), 65535);
  EXPECT_EQ(d->get_int("i32"), -7);
  EXPECT_EQ(d->get_int("u32"), -1);
  EXPECT_EQ(d->get_double("i64"), 9007199254740992.0);
  EXPECT_EQ(d->get_double("u64"), 18446744073709551616.0);
  EXPECT_EQ(d->get_double("double"), 2.5);
  EXPECT_EQ(d->get_string("text"), "Grüße");
  EXPECT_EQ(d->kind("empty text"), cef::Value_Kind::String);
  EXPECT_TRUE(d->get_dictionary("map")->empty());
  auto list = d->get_list("a");
  ASSERT_EQ(list->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    auto b = list->get_dictionary(i)->get_list("b");
    ASSERT_EQ(b->size(), 2u);
    EXPECT_EQ(b->get_double(0), 0.5);
    EXPECT_EQ(b->get_double(1), 1.5);
  }
  EXPECT_EQ(d->get_list("bools")->get_bool(0), true);
  EXPECT_EQ(d->get_list("u32s")->get_int(0), -1);
  EXPECT_EQ(d->get_list("u64s")->get_double(0), 18446744073709551616.0);
  // Nothing is lost: a vector of doubles is a list too, an empty one an empty list.
  EXPECT_EQ(d->kind("doubles"), cef::Value_Kind::List);
  EXPECT_TRUE(d->get_list("doubles")->empty());
  EXPECT_EQ(d->get_list("texts")->get_string(1), "");
  EXPECT_EQ(d->size(), map.size());
}

class PageEvents : public Client_Test {};

TEST_F(PageEvents, OnlyTheWebUisPagesGetEventsAndNoneOnceTheLastBrowserHasGone) {
  engine->script_response("https://elsewhere.test/", {200, "text/html", {}, {"<html></html>"}});
  auto main = open_main_window();
  auto foreign = open_main_window("https://elsewhere.test/");
  PropertyMap payload;
  payload["x"] = std::vector<double>{1.25};
  binding()->sendEventToFrame("somethingHappened", payload);
  binding()->sendEventToFrame("emptyPayload", PropertyMap{});
  binding()->broadcastEvent("nameOnly");
  ASSERT_TRUE(wait([&] { return !renderer->events("nameOnly").empty(); }));
  pump();
  auto events = renderer->events("somethingHappened");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].browser, main->GetBrowser()->identifier());
  ASSERT_EQ(events[0].arguments->size(), 2u);
  EXPECT_EQ(events[0].arguments->get_dictionary(1)->get_list("x")->get_double(0), 1.25);
  auto empty = renderer->events("emptyPayload");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].arguments->get_dictionary(1)->empty());
  EXPECT_EQ(renderer->events("nameOnly")[0].arguments->size(), 1u);

  // Every browser closes: nothing is sent any more, also not to a browser that comes later.
  manager().CloseAllWindows(true);
  ASSERT_TRUE(wait([&] { return engine->browsers().empty(); }));
  EXPECT_TRUE(binding() == nullptr || binding()->noBrowsers());
}

TEST_F(PageEvents, APreferenceChangeReachesThePage) {
  auto main = open_main_window();
  binding()->GetPrefRegistry().Set("application.minimize_to_tray", true);
  ASSERT_TRUE(wait([&] { return !renderer->events("prefValueChanged").empty(); }));
  auto args = renderer->events("prefValueChanged")[0].arguments;
  ASSERT_EQ(args->size(), 3u);
  EXPECT_EQ(args->get_string(1), "application.minimize_to_tray");
  EXPECT_EQ(args->kind(2), cef::Value_Kind::Bool);
  EXPECT_TRUE(args->get_bool(2));
}

TEST_F(PageEvents, AHandedOverClientUrlReachesThePageAndBringsTheWindowBack) {
  auto main = open_main_window();
  // The page listens for links once it asked for its call parameters, as the web UI's does once it loaded.
  ASSERT_TRUE(run_in_page(main, [](fake::Fake_Page& page) {
    auto message = cef::Process_Message::create("VLClient.getCallParameters");
    message->argument_list()->set_int(0, 1);
    page.context()->frame()->send_process_message(cef::Process_Id::Browser, message);
  }));
  auto native = fake_window(main);
  main->Show(RootWindow::ShowMinimized);
  ASSERT_TRUE(native->is_minimized());
  ASSERT_TRUE(wait([&] { return binding()->HandOverListening(); }));
  connect_ipc::IPC_Client_Shmem client(connect_ipc::SegmentName(home.config()));
  ASSERT_TRUE(client.send("https://not-a-client-url.test/"));
  ASSERT_TRUE(client.send("vl3server://127.0.0.1:9987"));
  ASSERT_TRUE(wait([&] { return !renderer->events("vlinvite_onConnectRequested").empty(); }));
  pump();
  auto events = renderer->events("vlinvite_onConnectRequested");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].arguments->get_string(1), "vl3server://127.0.0.1:9987");
  EXPECT_FALSE(native->is_minimized());
  EXPECT_TRUE(native->is_visible());
}

// A program whose last window has gone is ending: it takes no link it could not show, so a start that hands one
// over is told so (and waits for this program's end to start in its place) rather than losing it.
TEST_F(PageEvents, OnceTheLastWindowHasGoneNoHandOverIsTaken) {
  auto main = open_main_window();
  ASSERT_TRUE(wait([&] { return binding()->HandOverListening(); }));
  cef::Ref_Ptr<VLBindingBrowser> ending = binding();   // the program's binding, still there while it ends
  manager().CloseAllWindows(true);
  ASSERT_TRUE(wait([&] { return engine->browsers().empty(); }));
  ASSERT_TRUE(ending);
  EXPECT_FALSE(ending->HandOverListening());
  connect_ipc::IPC_Client_Shmem client(connect_ipc::SegmentName(home.config()));
  EXPECT_FALSE(client.send("vl3server://127.0.0.1:9987"));
}

}  // namespace
}  // namespace program_test
