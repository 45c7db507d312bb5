// The shareable window list's rules: a game's "D3DProxy" presenting window merged into its window whichever
// comes first, other windows of one process kept apart, and which processes may share their audio.
#include <gtest/gtest.h>

#include "windows/desktop/common/capture_window_rules.h"

namespace {

using namespace com::velmora::client::ui;

// Only process 7 gets audio support, so a test can tell whether the flag survived a merge.
CaptureWindowSource Window(uint64_t id, uint64_t process, std::string title, bool minimized = false,
                           bool active = false) {
  CaptureWindowSource w;
  w.id = id;
  w.process_id = process;
  w.title = std::move(title);
  w.minimized = minimized;
  w.active = active;
  w.supports_audio = process == 7;
  return w;
}

// The merged entry keeps the game's id 100, title and active flag, takes `minimized` from the
// proxy and records 200 as `proxy_id`. Game and proxy differ in both flags, so a merge that took
// them from the wrong window would show in either order.
TEST(CaptureWindowList, ProxyWindowIsMergedIntoTheApplicationWindowInEitherOrder) {
  for (bool proxy_first : {false, true}) {
    const CaptureWindowSource game = Window(100, 7, "Game", false, true);
    const CaptureWindowSource proxy = Window(200, 7, "D3DProxy Window", true, false);
    std::vector<CaptureWindowSource> list = {Window(1, 3, "Editor")};
    list.push_back(proxy_first ? proxy : game);
    list.push_back(proxy_first ? game : proxy);
    LinkProxyWindows(list);
    ASSERT_EQ(list.size(), 2u) << proxy_first;
    EXPECT_EQ(list[0].id, 1u);
    const auto& merged = list[1];
    EXPECT_EQ(merged.id, 100u) << proxy_first;
    EXPECT_EQ(merged.title, "Game");
    EXPECT_EQ(merged.proxy_id, std::optional<uint64_t>(200));
    EXPECT_TRUE(merged.minimized);  // the proxy's state
    EXPECT_TRUE(merged.active);
    EXPECT_EQ(merged.process_id, 7u);
    EXPECT_TRUE(merged.supports_audio);
    // Window() leaves `display_id` alone, so this is the value it had before the merge.
    EXPECT_EQ(merged.display_id, -1);
  }
}

// Windows 1, 2 and 3 share process 5. The proxy, 3, attaches to 1, the first of them, and leaves
// the list, so "Palette" stays without a proxy and four entries become three.
TEST(CaptureWindowList, OtherWindowsOfOneProcessStayAndALaterProxyJoinsTheFirst) {
  std::vector<CaptureWindowSource> list = {Window(1, 5, "Main"), Window(2, 5, "Palette"), Window(3, 5, "D3DProxy"),
                                           Window(4, 6, "D3DProx")};
  LinkProxyWindows(list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].proxy_id, std::optional<uint64_t>(3));
  EXPECT_EQ(list[1].id, 2u);
  EXPECT_FALSE(list[1].proxy_id.has_value());
  EXPECT_EQ(list[2].id, 4u);  // a title short of the prefix is an ordinary window
  EXPECT_FALSE(list[2].proxy_id.has_value());
}

// Build 19043 is the lowest accepted here, 19042 is refused. The path must also end in ".exe" in
// lower case, so "GAME.EXE" fails while a bare ".exe" passes; explorer.exe is refused whatever the
// build.
TEST(CaptureWindowList, AudioOfAProcessIsSharedForProgramsOtherThanExplorerOnRecentBuilds) {
  const struct {
    const char* path;
    uint32_t build;
    bool supported;
  } cases[] = {
      {"C:\\Games\\game.exe", 19043, true},
      {"C:\\Games\\game.exe", 19042, false},
      {"C:\\Windows\\explorer.exe", 22621, false},
      {"C:\\Games\\GAME.EXE", 22621, false},
      {"", 22621, false},
      {"C:\\Tools\\script.bat", 22621, false},
      {".exe", 22621, true},
  };
  for (const auto& c : cases) EXPECT_EQ(SupportsProcessAudio(c.path, c.build), c.supported) << c.path << " " << c.build;
}

}  // namespace
