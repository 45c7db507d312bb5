// The main window's Windows parts: the placement record to and from the native fields and the subclass's
// decisions checked on Linux; under Wine (Xvfb) a window given the native style, a saved maximized placement
// and the subclass, minimized to the tray or not, restored, sent Alt+F4 and the taskbar button's creation.
#include <gtest/gtest.h>

#include "desktop_session.h"
#include "desktop_wine_fixture.h"
#include "windows/desktop/common/main_window_rules.h"

namespace {

using namespace std::chrono_literals;
using namespace com::velmora::client::ui;

TEST(MainWindowRules, PlacementRecordRoundTripsThroughTheNativeFields) {
  Native_Placement native;
  native.show_cmd = 3;
  native.min_position = {-1, -1};
  native.max_position = {-8, -8};
  native.left = 100, native.top = 120, native.right = 740, native.bottom = 600;
  const WindowPlacement record = PlacementFromNative(native);
  EXPECT_EQ(record.normal_bounds, (com::velmora::cef::Rect{100, 120, 640, 480}));
  EXPECT_EQ(record.minimized_position, (com::velmora::cef::Point{-1, -1}));
  EXPECT_EQ(record.maximized_position, (com::velmora::cef::Point{-8, -8}));
  EXPECT_EQ(record.show_state, 3);
  EXPECT_EQ(NativeFromPlacement(record), native);
  // A record without positions (written by another build) gives 0, 0 for them.
  WindowPlacement bare;
  bare.normal_bounds = {5, 6, 7, 8};
  bare.show_state = 1;
  const Native_Placement from_bare = NativeFromPlacement(bare);
  EXPECT_EQ(from_bare.min_position, (com::velmora::cef::Point{0, 0}));
  EXPECT_EQ(from_bare.max_position, (com::velmora::cef::Point{0, 0}));
  EXPECT_EQ((std::vector<int>{from_bare.left, from_bare.top, from_bare.right, from_bare.bottom}),
            (std::vector<int>{5, 6, 12, 14}));
}

TEST(MainWindowRules, MinimizeToTrayOnlyForTheMainWindowAndAQuickRestoreHidesAgain) {
  const auto minutes = std::chrono::nanoseconds(std::chrono::minutes(5));
  const struct {
    uint32_t message;
    uint64_t wparam;
    bool on, main;
    std::chrono::nanoseconds since;
    Window_Step step;
  } cases[] = {
      {kWmSize, kSizeMinimized, true, true, minutes, Window_Step::HideToTray},
      {kWmSize, 0, true, true, minutes, Window_Step::Pass},                     // restored, not minimized
      {kWmSize, kSizeMinimized, false, true, minutes, Window_Step::Pass},       // preference off
      {kWmSize, kSizeMinimized, true, false, minutes, Window_Step::Pass},       // another root window
      {kWmSysCommand, kScRestore, true, true, 500ms, Window_Step::ShowMinimized},
      {kWmSysCommand, kScRestore, true, true, 500999999ns, Window_Step::ShowMinimized},
      {kWmSysCommand, kScRestore, true, true, 501ms, Window_Step::Pass},
      {kWmSysCommand, kScRestore | 2, true, true, 10ms, Window_Step::ShowMinimized},  // the system's low bits
      {kWmSysCommand, kScRestore, true, false, 10ms, Window_Step::Pass},
      {kWmSysCommand, 0xF020, true, true, 10ms, Window_Step::Pass},             // SC_MINIMIZE
  };
  for (const auto& c : cases)
    EXPECT_EQ(MinimizeToTrayStep(c.message, c.wparam, c.on, c.main, c.since), c.step)
        << std::hex << c.message << " " << c.wparam << std::dec << " " << c.on << c.main << " " << c.since.count();
  EXPECT_TRUE(MarksExitRequest(kWmSysKeyDown, kVkF4, true));
  EXPECT_FALSE(MarksExitRequest(kWmSysKeyDown, kVkF4, false));
  EXPECT_FALSE(MarksExitRequest(kWmSysKeyDown, kVkF4 + 1, true));
  EXPECT_FALSE(MarksExitRequest(0x0100, kVkF4, true));  // WM_KEYDOWN: F4 without Alt
}

class MainWindowWine : public velmora_test::Desktop_Host_Test {
protected:
  MainWindowWine() : Desktop_Host_Test("badge_test_host.exe") {}
};

TEST_F(MainWindowWine, PlacementStyleMinimizeToTrayExitRequestAndBadgeReapplied) {
  // Minimizing needs a window manager: without one Wine takes the window's next mapping for a restore.
  velmora_test::end_wine_session();  // the prefix's desktop starts anew, on this display
  velmora_test::Desktop_Session desktop({.display = true, .window_manager = true});
  auto values = host({"main-window"}, {"DISPLAY=" + desktop.display()});
  using Row = std::vector<std::string>;
  EXPECT_EQ(values["screen"], Row{"1920:1080"});
  EXPECT_EQ(values["style"], Row{std::to_string(0xC70000)});
  // Shown maximized from the saved record, which keeps the saved normal bounds for restoring.
  EXPECT_EQ(values["placed"], Row{"1:1"});
  EXPECT_EQ(values["read"], Row{"3:100,120,640,480:11"});
  EXPECT_EQ(values["restored"], Row{"1:100,120,640,480:11"});
  // (calls : visible : minimized) after each minimize.
  EXPECT_EQ(values["off"], Row{":1:1"});
  EXPECT_EQ(values["other"], Row{":1:1"});
  EXPECT_EQ(values["unfound"], Row{":1:1"});
  EXPECT_EQ(values["main"], Row{"hide;:0:1"});
  EXPECT_EQ(values["quick_restore"], Row{"show_minimized;:0:1"});
  EXPECT_EQ(values["late_restore"], Row{":1:0"});
  EXPECT_EQ(values["alt_f4"], Row{"exit;"});
  // Set with an icon, set again on the button's creation, removed, and removed again: the count remembered.
  EXPECT_EQ(values["badge"], Row{"1;1;0;0;:0"});
}

}  // namespace
