// Draggable regions of frameless windows: the page's report read from a script value (only well-formed
// reports count), and which region decides a press.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "cef/webkit/app_regions.h"

namespace {

using namespace com::velmora::cef;
using namespace com::velmora::cef::webkit;

std::optional<std::vector<Draggable_Region>> read_report(const char* script) {
    JSCContext* context = jsc_context_new();
    JSCValue* value = jsc_context_evaluate(context, script, -1);
    auto out = regions_from_script(value);
    g_object_unref(value);
    g_object_unref(context);
    return out;
}

TEST(AppRegions, WellFormedReportsAreRead) {
    auto regions = read_report("[[0, 0, 900, 80, true], [20, 10, 160, 60, false], [-5, 2.6, 0, 1, true]]");
    ASSERT_TRUE(regions);
    std::vector<Draggable_Region> expected = {{{0, 0, 900, 80}, true}, {{20, 10, 160, 60}, false}, {{-5, 2, 0, 1}, true}};
    EXPECT_EQ(*regions, expected);
    auto empty = read_report("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(AppRegions, OtherReportsAreRefused) {
    for (const char* script : {
             "null", "({length: 1, 0: [0, 0, 1, 1, true]})", "'[[0,0,1,1,true]]'",
             "[[0, 0, 1, 1]]",                  // a field short
             "[[0, 0, 1, 1, true, 5]]",         // a field too many
             "[[0, 0, 1, 1, 'yes']]",           // draggable no bool
             "[['0', 0, 1, 1, true]]",          // a number as text
             "[[NaN, 0, 1, 1, true]]", "[[0, Infinity, 1, 1, true]]",
             "[[0, 0, 4294967296, 1, true]]",   // beyond int
             "[[0, 0, -1, 1, true]]",           // negative size
             "[[0, 0, 1, 1, true], 7]",
             "Array.from({length: 4097}, () => [0, 0, 1, 1, true])",   // more than a report may hold
         }) {
        EXPECT_FALSE(read_report(script)) << script;
    }
}

TEST(AppRegions, TheLastRegionHoldingThePointDecides) {
    std::vector<Draggable_Region> regions = {{{0, 0, 900, 80}, true}, {{20, 10, 160, 60}, false}};
    struct Case {
        Point at;
        bool drag;
    };
    for (const Case& c : std::vector<Case>{
             {{400, 40}, true},    // the bar
             {{60, 40}, false},    // the no-drag button inside it
             {{180, 40}, true},    // just right of the button (its right edge is exclusive)
             {{899, 79}, true}, {{900, 40}, false}, {{400, 80}, false},   // edges of the bar
             {{-1, 0}, false},
         }) {
        EXPECT_EQ(in_drag_area(regions, c.at), c.drag) << c.at.x << "," << c.at.y;
    }
    // A rectangle at the end of the int range does not wrap around.
    std::vector<Draggable_Region> edge = {{{INT_MAX - 1, 0, INT_MAX, 10}, true}};
    EXPECT_TRUE(in_drag_area(edge, {INT_MAX - 1, 5}));
    EXPECT_FALSE(in_drag_area(edge, {0, 5}));
    EXPECT_FALSE(in_drag_area({}, {0, 0}));
}

TEST(AppRegions, TheBorderOfAFramelessWindowResizesItCornersFirst) {
    const Size size{1280, 768};
    struct Case {
        Point at;
        std::optional<GdkWindowEdge> edge;
    };
    for (const Case& c : std::vector<Case>{
             {{640, 0}, GDK_WINDOW_EDGE_NORTH}, {{640, 767}, GDK_WINDOW_EDGE_SOUTH}, {{0, 400}, GDK_WINDOW_EDGE_WEST},
             {{1279, 400}, GDK_WINDOW_EDGE_EAST}, {{1275, 400}, GDK_WINDOW_EDGE_EAST}, {{1274, 400}, std::nullopt},
             {{0, 0}, GDK_WINDOW_EDGE_NORTH_WEST}, {{15, 2}, GDK_WINDOW_EDGE_NORTH_WEST},
             {{2, 15}, GDK_WINDOW_EDGE_NORTH_WEST}, {{16, 2}, GDK_WINDOW_EDGE_NORTH},
             {{1279, 767}, GDK_WINDOW_EDGE_SOUTH_EAST}, {{1270, 766}, GDK_WINDOW_EDGE_SOUTH_EAST},
             {{1, 760}, GDK_WINDOW_EDGE_SOUTH_WEST}, {{1278, 3}, GDK_WINDOW_EDGE_NORTH_EAST},
             {{640, 400}, std::nullopt}, {{10, 10}, std::nullopt},   // inside the band, even near a corner
             {{-1, 400}, std::nullopt}, {{1280, 400}, std::nullopt}, {{640, 768}, std::nullopt},
         }) {
        EXPECT_EQ(resize_edge_at(size, c.at), c.edge) << c.at.x << "," << c.at.y;
    }
}

}  // namespace
