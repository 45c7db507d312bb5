// The client's windows on the fake engine: the main window and its identity, its size and place on screens
// of two sizes and from saved placements, the page's window commands (from the web UI only), popups of the
// web UI and the page's list of them, closing with and without active transfers, and the end of the run
// when the last window has gone.
#include <thread>

#include "desktop_session.h"
#include "program_test_support.h"
#include "shell/window_placement.h"

namespace program_test {
namespace {

using Window_Events = std::vector<std::string>;

// Compares whole lines, so a caller spells an event out in full, such as "center_window 1280x768";
// a part of a line is not found.
bool has(const Window_Events& events, const std::string& line) {
  return std::find(events.begin(), events.end(), line) != events.end();
}

class RootWindows : public Client_Test {};

TEST_F(RootWindows, TheMainWindowOpensTheStartPageFramelessWithTheClientsIdentity) {
  ASSERT_TRUE(started);
  auto window = open_main_window();
  EXPECT_EQ(window->GetStartupUrl(), kStartPage);
  // The same id keys the window's entry in the placement file: the placement tests save under it
  // before the start, and the closing test reads it back.
  EXPECT_EQ(window->GetWindowId(), "vl_main_window");
  EXPECT_FALSE(window->IsPopup());
  auto native = fake_window(window);
  ASSERT_TRUE(native);
  EXPECT_TRUE(native->frameless());
  ASSERT_TRUE(native->linux_properties());
  EXPECT_EQ(native->linux_properties()->wayland_app_id, "velmora-client");
  EXPECT_EQ(native->linux_properties()->wm_class_class, "Velmora");
  EXPECT_EQ(native->linux_properties()->wm_class_name, "Velmora");
  EXPECT_EQ(native->linux_properties()->wm_role_name, "Velmora");
  EXPECT_EQ(native->title(), "Velmora");
  EXPECT_TRUE(native->is_visible());
  EXPECT_EQ(native->id(), 1);
  // The parentheses around the braces keep the preprocessor from taking the comma inside them for
  // one between macro arguments. The rectangles below are wrapped for the same reason.
  EXPECT_EQ((native->minimum_size()), (cef::Size{300, 400}));
  // The whole window drags until the page says otherwise.
  ASSERT_EQ(native->draggable_regions().size(), 1u);
  EXPECT_EQ(native->draggable_regions()[0].bounds.width, native->bounds().width);
  EXPECT_TRUE(native->draggable_regions()[0].draggable);
  // Every window shares one request context, made from the global one.
  auto shared = manager().GetRequestContext(window.get());
  // Asking with no window gives the very same object, so the context does not depend on which
  // window asks.
  EXPECT_EQ(shared.get(), manager().GetRequestContext(nullptr).get());
  EXPECT_TRUE(shared->is_sharing_with(*cef::Request_Context::global_context()));
  // Lookups.
  EXPECT_EQ(manager().GetWindowForBrowser(window->GetBrowser()->identifier()).get(), window.get());
  EXPECT_EQ(manager().GetWindowForStartupUrl(kStartPage).get(), window.get());
  // The lookup answers null for an address no window was started with; it does not fall back to
  // the main window.
  EXPECT_FALSE(manager().GetWindowForStartupUrl("http://ui.test/index.html#"));
}

TEST_F(RootWindows, ANonEmptyUrlIsOpenedUnchanged) {
  // Scripted before the window opens, so that the fake engine has an answer when the page is asked
  // for.
  engine->script_response("http://ui.test/other.html", {200, "text/html", {}, {"<html></html>"}});
  auto window = open_main_window("http://ui.test/other.html");
  EXPECT_EQ(window->GetStartupUrl(), "http://ui.test/other.html");
  EXPECT_EQ(window->GetBrowser()->main_frame()->url(), "http://ui.test/other.html");
}

// The size of a first window without placement follows the screen (an X server of that size).
struct Screen_Case {
  int width, height;
  // Each side is the smaller of the screen's and 1280 or 768, and the origin is half of what is
  // left over. On 1920 x 1080 that is (1920 - 1280) / 2 = 320 and (1080 - 768) / 2 = 156; on 1024
  // x 600 the window fills the screen from 0, 0.
  cef::Rect expected;
};

// Gives each parameter a screen of its own. The base class's SetUp() comes last, so that the
// display and the screen size are settled before it runs.
class RootWindowsOnScreens : public Client_Test, public ::testing::WithParamInterface<Screen_Case> {
 protected:
  void SetUp() override {
    velmora_test::Desktop_Session::Options options;
    // Without a window manager no other program places or resizes windows on this display, so the
    // bounds are the client's own choice.
    options.window_manager = false;
    options.width = GetParam().width;
    options.height = GetParam().height;
    desktop = std::make_unique<velmora_test::Desktop_Session>(options);
    home.env().set("DISPLAY", desktop->display());
    // The size is given twice, to the X server through the options and here to the configuration.
    // The two must stay equal, or the expected centre would belong to another screen.
    config.screen_size = {GetParam().width, GetParam().height};
    Client_Test::SetUp();
  }
  // Kept as a member so that the display lasts through the test and its TearDown(). It is
  // destroyed before the base class's members, as members of a derived class go first.
  std::unique_ptr<velmora_test::Desktop_Session> desktop;
};

TEST_P(RootWindowsOnScreens, AFirstWindowIsAtMost1280By768AndCentred) {
  auto window = open_main_window();
  auto native = fake_window(window);
  ASSERT_TRUE(native);
  // The bounds tell where the window ended up, the event how it got there: it was centred with its
  // size and not moved to a computed position.
  EXPECT_EQ(native->bounds(), GetParam().expected);
  EXPECT_TRUE(has(native->events(), "center_window " + std::to_string(GetParam().expected.width) + "x" +
                                        std::to_string(GetParam().expected.height)));
}

INSTANTIATE_TEST_SUITE_P(Screens, RootWindowsOnScreens,
                         ::testing::Values(Screen_Case{1920, 1080, {320, 156, 1280, 768}},
                                           Screen_Case{1024, 600, {0, 0, 1024, 600}}));

// A saved placement is restored exactly; one the screen cannot show is not applied.
struct Placement_Case {
  // The name generator at the end of the instantiation turns this into the test's suffix, so it
  // must be unique in the list and made of letters and digits.
  const char* name;
  cef::Rect saved;
  // True where some part of the rectangle lies on the 1920 x 1080 screen. {-100, -50, 800, 600}
  // still shows 700 x 550 of itself and is kept with its negative origin; {-900, 10, 800, 600}
  // ends at x = -100 and shows nothing. A side of zero or less is refused wherever the origin
  // lies.
  bool applied;
};

// Puts a saved placement in the client's configuration folder before the start. The hook is set
// before the base class's SetUp() is called, since a file written after the start would come too
// late for the first window.
class RootWindowsFromPlacements : public Client_Test, public ::testing::WithParamInterface<Placement_Case> {
 protected:
  void SetUp() override {
    velmora_test::Desktop_Session::Options options;
    options.window_manager = false;
    desktop = std::make_unique<velmora_test::Desktop_Session>(options);   // a 1920 x 1080 screen
    home.env().set("DISPLAY", desktop->display());
    before_start = [](const Private_Home& h) {
      WindowPlacement placement;
      placement.normal_bounds = GetParam().saved;
      // A failed ASSERT_TRUE returns from this lambda only, so the test body may still run; the
      // failure is recorded all the same.
      ASSERT_TRUE(SaveWindowPlacement(h.config() / WindowPlacement::kFileName, "vl_main_window", placement));
    };
    Client_Test::SetUp();
  }
  std::unique_ptr<velmora_test::Desktop_Session> desktop;
};

TEST_P(RootWindowsFromPlacements, TheSavedBoundsAreUsedWhenTheScreenShowsThem) {
  auto native = fake_window(open_main_window());
  ASSERT_TRUE(native);
  if (GetParam().applied) {
    EXPECT_EQ(native->bounds(), GetParam().saved);
  } else {
    // A refused placement is dropped as a whole: the window gets the size and centre of a first
    // window and is not pushed back to the nearest edge with its saved size.
    EXPECT_EQ(native->bounds(), (cef::Rect{320, 156, 1280, 768}));
  }
}

INSTANTIATE_TEST_SUITE_P(Placements, RootWindowsFromPlacements,
                         ::testing::Values(Placement_Case{"OnScreen", {120, 80, 1100, 700}, true},
                                           Placement_Case{"PartlyOffScreen", {-100, -50, 800, 600}, true},
                                           Placement_Case{"WhollyOffScreen", {5000, 4000, 800, 600}, false},
                                           Placement_Case{"LeftOfTheScreen", {-900, 10, 800, 600}, false},
                                           Placement_Case{"NoWidth", {10, 10, 0, 600}, false},
                                           Placement_Case{"NegativeHeight", {10, 10, 800, -5}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RootWindows, TheMinimumSizeHoldsOnceShown) {
  auto window = open_main_window();
  // Asks for less than the minimum of 300 x 400. The position is taken as given and each side is
  // raised on its own, so 100 x 100 becomes 300 x 400 at 10, 20.
  window->SetBounds(10, 20, 100, 100);
  pump();
  EXPECT_EQ(fake_window(window)->bounds(), (cef::Rect{10, 20, 300, 400}));
}

TEST_F(RootWindows, PageWindowCommandsActOnTheWindowThatShowsThePage) {
  auto window = open_main_window();
  auto native = fake_window(window);
  ASSERT_TRUE(run_in_page(window, [](fake::Fake_Page& page) { page.call("setTitle", {page.string("Chat")}); }));
  EXPECT_EQ(native->title(), "Chat");
  // A call without a title changes nothing: the earlier title stays and is not blanked.
  ASSERT_TRUE(run_in_page(window, [](fake::Fake_Page& page) { page.call("setTitle", {}); }));
  EXPECT_EQ(native->title(), "Chat");

  // Maximize toggles.
  ASSERT_TRUE(run_in_page(window, [](fake::Fake_Page& page) { page.call("maximize", {}); }));
  EXPECT_TRUE(native->is_maximized());
  ASSERT_TRUE(run_in_page(window, [](fake::Fake_Page& page) { page.call("maximize", {}); }));
  EXPECT_FALSE(native->is_maximized());

  // Minimized while maximized: the next normal show maximizes again; it comes from another thread.
  ASSERT_TRUE(run_in_page(window, [](fake::Fake_Page& page) { page.call("maximize", {}); }));
  ASSERT_TRUE(run_in_page(window, [](fake::Fake_Page& page) { page.call("minimize", {}); }));
  EXPECT_TRUE(native->is_minimized());
  // Show() has returned once the thread is joined, but the window itself changes on the UI thread.
  // That is why the test waits for the state below and does not read it at once.
  std::thread([window] { window->Show(RootWindow::ShowNormal); }).join();
  wait([&] { return !native->is_minimized(); });
  EXPECT_TRUE(native->is_visible());
  EXPECT_TRUE(native->is_maximized());
  EXPECT_TRUE(native->active());

  ASSERT_TRUE(run_in_page(window, [](fake::Fake_Page& page) { page.call("activate", {}); }));
  EXPECT_TRUE(has(native->events(), "activate"));

  // With no transfer and no connection in the store there is nothing to ask the user, so the first
  // request closes the window.
  ASSERT_TRUE(run_in_page(window, [](fake::Fake_Page& page) { page.call("close", {}); }));
  EXPECT_TRUE(wait([&] { return native->is_closed(); }));
}

TEST_F(RootWindows, MinimizingTheMainWindowHidesItToTheTrayWhenThePreferenceSaysSo) {
  auto window = open_main_window();
  auto native = fake_window(window);
  binding()->GetPrefRegistry().Set("application.minimize_to_tray", true);
  // Maximized first, so that the return from the tray has a state to restore that differs from the
  // plain one ShowNormal names.
  window->Show(RootWindow::ShowMaximized);
  ASSERT_TRUE(run_in_page(window, [](fake::Fake_Page& page) { page.call("minimize", {}); }));
  // Hiding takes the place of minimizing and is not added to it, so both answers must be false.
  EXPECT_FALSE(native->is_visible());
  EXPECT_FALSE(native->is_minimized());
  // Any show brings it back as it was.
  window->Show(RootWindow::ShowNormal);
  EXPECT_TRUE(native->is_visible());
  EXPECT_TRUE(native->is_maximized());
}

TEST_F(RootWindows, WindowCommandsOfAPageOfAnotherOriginAreIgnored) {
  engine->script_response("http://other.test/page.html", {200, "text/html", {}, {"<html></html>"}});
  auto window = open_main_window();
  auto native = fake_window(window);
  // Taken before the navigation. A count above this one means that the other page has its script
  // context, so the calls below run in that page; without the wait they could still come from the
  // web UI's page and be obeyed.
  int contexts = engine->contexts_created();
  // Not a link the user followed: those may reach only the web UI's own host.
  engine->navigate(window->GetBrowser()->main_frame(), "http://other.test/page.html", cef::Transition_Explicit);
  ASSERT_TRUE(wait([&] { return engine->contexts_created() > contexts; }));
  ASSERT_TRUE(run_in_page(window, [](fake::Fake_Page& page) {
    page.call("setTitle", {page.string("Not the client")});
    page.call("close", {});
  }));
  // Both calls did run, as the assertion above shows, so the unchanged title and the open window
  // mean that they were dropped on the way.
  EXPECT_EQ(native->title(), "Velmora");
  EXPECT_FALSE(native->is_closed());
}

TEST_F(RootWindows, TheWebUisPopupsAreRootWindowsThatThePageHearsOf) {
  for (auto url : {"http://ui.test/a.html", "http://ui.test/b.html"}) {
    engine->script_response(url, {200, "text/html", {}, {"<html></html>"}});
  }
  auto main = open_main_window();
  // The addresses of the latest event, sorted so that the order in which windows are listed does
  // not matter. "(none)" stands for no event so far, which is not the same as an event with an
  // empty list.
  auto popup_urls = [&] {
    auto events = renderer->events("popupWindowsChanged");
    std::vector<std::string> urls;
    if (events.empty()) return std::vector<std::string>{"(none)"};
    auto list = events.back().arguments->get_dictionary(1)->get_list("popupUrls");
    // An event without a "popupUrls" list reads as no popups and does not crash the test.
    for (size_t i = 0; list && i < list->size(); ++i) urls.push_back(list->get_string(i));
    std::sort(urls.begin(), urls.end());
    return urls;
  };

  fake::Popup_Request request;
  request.target_url = "http://ui.test/a.html";
  request.features.width = 500;
  request.features.width_set = true;
  request.features.height = 420;
  request.features.height_set = true;
  auto first = engine->inject_popup(main->GetBrowser()->main_frame(), request);
  // The engine's answer comes later, so value() is read only after ready() has turned true.
  ASSERT_TRUE(wait([&] { return first->ready(); }));
  EXPECT_TRUE(first->value().cancelled);   // the engine's own popup gives way to a root window
  ASSERT_TRUE(wait([&] { return popup_urls().size() == 1 && popup_urls()[0] == "http://ui.test/a.html"; }));
  // Looked up only after the event has named the popup, when its window is known to the manager.
  // Its browser may come later still, hence the wait for it below.
  auto popup = manager().GetWindowForStartupUrl("http://ui.test/a.html");
  ASSERT_TRUE(popup);
  EXPECT_TRUE(popup->IsPopup());
  EXPECT_TRUE(wait([&] { return popup->GetBrowser() != nullptr; }));
  // Only a size was asked for: the popup is centred with it.
  EXPECT_TRUE(has(fake_window(popup)->events(), "center_window 500x420"));

  // Only the target changes, so this popup asks for 500 x 420 as well. The event names the open
  // popups together, the earlier one included.
  request.target_url = "http://ui.test/b.html";
  engine->inject_popup(main->GetBrowser()->main_frame(), request);
  EXPECT_TRUE(wait([&] { return popup_urls() == std::vector<std::string>{"http://ui.test/a.html", "http://ui.test/b.html"}; }));

  // Another site's window is no root window.
  request.target_url = "https://elsewhere.test/";
  auto foreign = engine->inject_popup(main->GetBrowser()->main_frame(), request);
  ASSERT_TRUE(wait([&] { return foreign->ready(); }));
  // The engine's popup is cancelled here too, exactly as for the web UI's own address, so this
  // flag cannot tell the two cases apart; the lookup below does.
  EXPECT_TRUE(foreign->value().cancelled);
  EXPECT_FALSE(manager().GetWindowForStartupUrl("https://elsewhere.test/"));

  popup->Close(true);
  EXPECT_TRUE(wait([&] { return popup_urls() == std::vector<std::string>{"http://ui.test/b.html"}; }));
  EXPECT_TRUE(fake_window(main) && !fake_window(main)->is_closed());

  // The main window's end closes every popup; the last window's end quits the loop, which releases the
  // binding first.
  fake_window(main)->user_close();
  EXPECT_TRUE(wait([&] { return !context->GetApiBinding(); }));
  EXPECT_TRUE(engine->windows().empty());
}

// Running transfers are asked about first (their question ends the connections too); with none left, the live
// connection is, so that its call ends with a goodbye; a confirmed close goes.
TEST_F(RootWindows, ClosingTheMainWindowSavesItsPlacementAndAsksWhileTransfersOrConnectionsRun) {
  auto window = open_main_window();
  auto native = fake_window(window);
  window->SetBounds(120, 80, 1100, 700);
  pump();
  auto record = std::make_unique<Connection>(7);
  // One running transfer is enough to hold the window. The record's own id and its key in the
  // store are both 7.
  record->setActiveUiTransfers(1);
  ASSERT_TRUE(binding()->GetConnectionStore().insert(7, std::move(record)));

  native->user_close();
  pump();
  EXPECT_FALSE(native->is_closed());
  EXPECT_TRUE(has(native->events(), "can_close -> 0"));
  ASSERT_TRUE(wait([&] { return !renderer->events("has_active_transfers_on_close").empty(); }));
  EXPECT_EQ(renderer->events("has_active_transfers_on_close")[0].arguments->size(), 1u);
  // The placement is written when the close is asked for, even though that close was refused. It
  // does not wait for the window to go.
  WindowPlacement saved;
  ASSERT_TRUE(LoadWindowPlacement(home.config() / WindowPlacement::kFileName, "vl_main_window", saved));
  EXPECT_EQ(saved.normal_bounds, (cef::Rect{120, 80, 1100, 700}));

  // The record stays in the store with its transfers at 0. It now counts as a live connection, so
  // the next request raises the other question.
  binding()->GetConnectionStore().withRecord(7, [](Connection& r) { r.setActiveUiTransfers(0); });
  native->user_close();
  ASSERT_TRUE(wait([&] { return !renderer->events(MainContext::kLiveConnectionsOnClose).empty(); }));
  // One more turn of the loop gives a wrong close the time to happen before the test states that
  // there was none.
  pump();
  EXPECT_FALSE(native->is_closed());
  // Still one from the first request: the question about transfers is not repeated once none runs.
  EXPECT_EQ(renderer->events("has_active_transfers_on_close").size(), 1u);
  EXPECT_EQ(renderer->events(MainContext::kLiveConnectionsOnClose).size(), 1u);

  // The page's answer ("ignoreTransfers", "beginClose") confirms; the next request closes.
  context->ConfirmClose();
  // The connection is still in the store, yet nothing more is asked: the confirmation outweighs
  // it.
  native->user_close();
  EXPECT_TRUE(wait([&] { return native->is_closed(); }));
}

TEST_F(RootWindows, CloseAllWindowsFromAnotherThreadClosesThemOnTheUiThread) {
  auto window = open_main_window();
  auto native = fake_window(window);
  std::thread([this] { manager().CloseAllWindows(true); }).join();
  EXPECT_TRUE(wait([&] { return native->is_closed(); }));
  EXPECT_FALSE(has(native->events(), "can_close -> 1"));   // forced: not asked
}

TEST_F(RootWindows, ARelaunchActivatesEveryWindowAndIsHandled) {
  auto window = open_main_window();
  auto native = fake_window(window);
  // Minimized first, so that the window is not active and the change made by the relaunch can be
  // seen.
  window->Show(RootWindow::ShowMinimized);
  EXPECT_FALSE(native->active());
  auto answer = engine->inject_relaunch({"velmora"}, "/");
  ASSERT_TRUE(wait([&] { return answer->ready(); }));
  EXPECT_TRUE(answer->value());
  pump();
  EXPECT_TRUE(native->active());
  // The relaunch is answered by the window that is there; a second one would make this 2.
  EXPECT_EQ(engine->windows().size(), 1u);
}

}  // namespace
}  // namespace program_test
