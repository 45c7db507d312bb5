// Desktop geometry and frames: rectangles' set operations, pixel copies inside and outside a frame, frame
// information carried over; the Wayland check reads the session's environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "webrtc/desktop/desktop_capturer.h"
#include "scoped_environment.h"

namespace {

using namespace webrtc;

TEST(DesktopGeometry, RectanglesIntersectUniteAndContain) {
    auto a = DesktopRect::MakeXYWH(10, 10, 100, 50);
    auto b = DesktopRect::MakeLTRB(50, 0, 200, 30);
    // The set operations change the rectangle they are called on, so each one works on a copy and
    // `a` stays whole for the checks below.
    auto i = a;
    i.IntersectWith(b);
    // `a` spans x 10 to 110 and y 10 to 60, `b` x 50 to 200 and y 0 to 30; the overlap takes the
    // larger starts and the smaller ends.
    EXPECT_TRUE(i.equals(DesktopRect::MakeLTRB(50, 10, 110, 30)));
    auto u = a;
    u.UnionWith(b);
    EXPECT_TRUE(u.equals(DesktopRect::MakeLTRB(10, 0, 200, 60)));
    auto none = a;
    none.IntersectWith(DesktopRect::MakeXYWH(500, 500, 1, 1));
    EXPECT_TRUE(none.is_empty());
    EXPECT_TRUE(a.Contains(DesktopVector(10, 10)));
    // The right edge is exclusive: 10 + 100 = 110 is the first column outside.
    EXPECT_FALSE(a.Contains(DesktopVector(110, 10)));
    EXPECT_TRUE(a.ContainsRect(i));
}

TEST(DesktopFrame, CopiesPixelsWithinBoundsOnly) {
    BasicDesktopFrame src(DesktopSize(4, 3));
    // Each pixel's first byte encodes its position, so (3, 2) holds 23 and a misplaced copy shows
    // in the value.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) src.GetFrameDataAtPos(DesktopVector(x, y))[0] = static_cast<uint8_t>(10 * y + x);
    src.set_top_left(DesktopVector(100, 200));
    src.set_may_contain_cursor(true);
    BasicDesktopFrame dst(DesktopSize(4, 3));
    // Source (1, 1) lands on destination (0, 0), hence 11 there and 22 at (1, 1); (2, 2) is past
    // the 2x2 rectangle and keeps its initial 0.
    dst.CopyPixelsFrom(src, DesktopVector(1, 1), DesktopRect::MakeXYWH(0, 0, 2, 2));
    EXPECT_EQ(dst.GetFrameDataAtPos(DesktopVector(0, 0))[0], 11);
    EXPECT_EQ(dst.GetFrameDataAtPos(DesktopVector(1, 1))[0], 22);
    EXPECT_EQ(dst.GetFrameDataAtPos(DesktopVector(2, 2))[0], 0);
    // A source or destination rectangle outside its frame copies nothing.
    BasicDesktopFrame untouched(DesktopSize(4, 3));
    // Columns 3 to 5 overrun the width of 4; a copy clipped to fit would leave 23 at (0, 0).
    untouched.CopyPixelsFrom(src, DesktopVector(3, 2), DesktopRect::MakeXYWH(0, 0, 2, 2));
    untouched.CopyPixelsFrom(src, DesktopVector(0, 0), DesktopRect::MakeXYWH(3, 0, 2, 2));
    EXPECT_EQ(untouched.GetFrameDataAtPos(DesktopVector(0, 0))[0], 0);
    auto copy = BasicDesktopFrame::CopyOf(src);
    EXPECT_EQ(copy->GetFrameDataAtPos(DesktopVector(3, 2))[0], 23);
    EXPECT_TRUE(copy->rect().equals(DesktopRect::MakeXYWH(100, 200, 4, 3)));
    EXPECT_TRUE(copy->may_contain_cursor());
    EXPECT_EQ(BasicDesktopFrame(DesktopSize(0, 5)).stride(), 0);
}

TEST(DesktopCapturer, WaylandIsTheSessionsWord) {
    const char* keep_type = std::getenv("XDG_SESSION_TYPE");
    // Copied before the variable changes, since setting it may invalidate getenv's pointer;
    // afterwards that pointer only tells unset from empty.
    const std::string saved = keep_type ? keep_type : "";
    const char* keep_display = std::getenv("DISPLAY");
    const std::string saved_display = keep_display ? keep_display : "";
    velmora_test::set_environment_variable("XDG_SESSION_TYPE", "wayland");
    EXPECT_TRUE(DesktopCapturer::IsRunningUnderWayland());
    velmora_test::set_environment_variable("XDG_SESSION_TYPE", "x11");
    velmora_test::set_environment_variable("DISPLAY", ":99");
    EXPECT_FALSE(DesktopCapturer::IsRunningUnderWayland());
    // EXPECT failures do not return early, so the restoring is still reached.
    if (keep_type)
        velmora_test::set_environment_variable("XDG_SESSION_TYPE", saved);
    else
        unsetenv("XDG_SESSION_TYPE");
    if (keep_display)
        velmora_test::set_environment_variable("DISPLAY", saved_display);
    else
        unsetenv("DISPLAY");
}

}  // namespace
