// The taskbar badge: the strip cell each count shows, checked on Linux, and under Wine the overlay drawn from
// the strip built into the host, handed to the taskbar with its description, or removed, and the count stored
// whatever the taskbar answered.
#include <gtest/gtest.h>

#include "desktop_session.h"
#include "desktop_wine_fixture.h"
#include "windows/desktop/common/taskbar_badge_rules.h"

namespace {

using namespace std::chrono_literals;
using namespace com::velmora::client::ui;

TEST(TaskbarBadge, CountsPickTheirCellAndTheCellsDrawingInsideItsMargin) {
  const struct {
    int32_t count;
    std::optional<int> cell;
  } cases[] = {{1, 0}, {2, 1}, {9, 8}, {10, 9}, {11, 9}, {2147483647, 9},
               {0, std::nullopt}, {-1, std::nullopt}, {-2147483647 - 1, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(BadgeCell(c.count), c.cell) << c.count;
  EXPECT_EQ(BadgeSource(0), (Badge_Source{1, 1, 16, 16}));
  EXPECT_EQ(BadgeSource(9), (Badge_Source{163, 1, 16, 16}));
}

class TaskbarBadgeWine : public velmora_test::Desktop_Host_Test {
protected:
  TaskbarBadgeWine() : Desktop_Host_Test("badge_test_host.exe") {}
};

TEST_F(TaskbarBadgeWine, OverlayShowsTheCellOfTheCountOrIsRemovedAndTheCountIsStored) {
  velmora_test::end_wine_session();  // the prefix's desktop starts anew, on this display
  velmora_test::Desktop_Session desktop({.display = true, .window_manager = false});
  const auto values = host({"badge", "1", "2", "9", "10", "250", "0", "-3"}, {"DISPLAY=" + desktop.display()});
  ASSERT_EQ(values.at("cells"), std::vector<std::string>{"10"});
  const std::vector<std::string>& badges = values.at("badge");
  ASSERT_EQ(badges.size(), 7u);
  // (count, this window, cell shown, description, the taskbar's answer, count stored)
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"1", "0"}, {"2", "1"}, {"9", "8"}, {"10", "9"}, {"250", "9"}, {"0", "none"}, {"-3", "none"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& [count, cell] = expected[i];
    // Wine's taskbar list object accepts the overlay (it draws none: its taskbar has no buttons to draw on).
    EXPECT_EQ(badges[i], count + ":1:" + cell + ":Unread Counter:00000000:" + count);
  }
}

}  // namespace
