// The tray menu's entries and the icon's clicks without the system: ids by count, insertion, the exit entry
// only with an exit callback, separators that are never commands, and the mouse messages' buttons and kinds.
#include <gtest/gtest.h>

#include "windows/desktop/common/tray_entries.h"

namespace {

using namespace com::velmora::client::ui;

TEST(TrayEntries, MouseMessagesGiveButtonAndKindAndOthersNothing) {
  using B = Tray_Click_Button;
  using T = Tray_Click_Type;
  const struct {
    uint32_t message;
    std::optional<std::pair<B, T>> click;
  } cases[] = {
      {0x0200, std::nullopt},  // WM_MOUSEMOVE
      {0x0201, {{B::Left, T::Down}}},    {0x0202, {{B::Left, T::Up}}},    {0x0203, {{B::Left, T::DoubleClick}}},
      {0x0204, {{B::Right, T::Down}}},   {0x0205, {{B::Right, T::Up}}},   {0x0206, {{B::Right, T::DoubleClick}}},
      {0x0207, {{B::Middle, T::Down}}},  {0x0208, {{B::Middle, T::Up}}},  {0x0209, {{B::Middle, T::DoubleClick}}},
      {0x020A, std::nullopt},  // WM_MOUSEWHEEL
      {0x007B, std::nullopt},  // WM_CONTEXTMENU
  };
  for (const auto& c : cases) EXPECT_EQ(TrayClickOf(c.message), c.click) << std::hex << c.message;
}

TEST(TrayEntries, MenuWithoutExitCallbackHasNoExitEntryAndSeparatorsAreNoCommands) {
  Tray_Entries entries;
  int runs = 0;
  const int a = entries.Add("A", "", [&] { ++runs; }, -1);
  const int sep = entries.Add("SEP", "", [&] { ++runs; }, 5);  // past the end: appended
  const int empty = entries.Add("B", "", {}, -1);
  entries.SetEnabled(empty, true);
  entries.SetLabel(4711, "nobody");  // no entry has the id: nothing changes
  EXPECT_EQ(entries.Menu(std::nullopt), (std::vector<Tray_Menu_Item>{
                                            {a, false, false, "A"}, {sep, true, false, ""}, {empty, false, true, "B"}}));
  EXPECT_FALSE(entries.Run(sep));
  EXPECT_FALSE(entries.Run(empty));
  EXPECT_FALSE(entries.Run(4711));
  EXPECT_TRUE(entries.Run(a));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(entries.Menu(std::string("Exit")).back(), (Tray_Menu_Item{Tray_Entries::kExitId, false, true, "Exit"}));
}

TEST(TrayEntries, IdsComeFromTheCountSoAfterARemovalTheFirstEntryWithARepeatedIdGetsTheChanges) {
  Tray_Entries entries;
  std::string ran;
  EXPECT_EQ(entries.Add("A", "", [&] { ran += "A"; }, -1), 40002);
  EXPECT_EQ(entries.Add("B", "", [&] { ran += "B"; }, -1), 40003);
  EXPECT_TRUE(entries.Remove(40002));
  EXPECT_FALSE(entries.Remove(40002));
  // Inserted first, with the id that B still holds.
  EXPECT_EQ(entries.Add("C", "", [&] { ran += "C"; }, 0), 40003);
  entries.SetEnabled(40003, true);
  EXPECT_TRUE(entries.Run(40003));
  EXPECT_EQ(ran, "C");
  EXPECT_EQ(entries.Menu(std::nullopt),
            (std::vector<Tray_Menu_Item>{{40003, false, true, "C"}, {40003, false, false, "B"}}));
}

}  // namespace
