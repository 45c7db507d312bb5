// Draggable regions of a frameless window: a user script in a world of its own reports the rectangles of
// the elements marked with the CSS property "--app-region: drag" or "no-drag" (on load, resize, scroll and
// DOM change); the window then moves when a press lands in a region the application set. A frameless window
// has no frame to take hold of either: a press on its outermost pixels resizes it.
#pragma once

#include <gdk/gdk.h>
#include <jsc/jsc.h>

#include <optional>
#include <vector>

#include "cef/geometry.h"

namespace com::velmora::cef::webkit {

inline constexpr const char kAppRegionHandler[] = "velmoraAppRegions";
inline constexpr const char kAppRegionWorld[] = "velmora-app-regions";
extern const char kAppRegionScript[];

// Most regions one report may hold; a report with more is refused.
inline constexpr unsigned kMaxAppRegions = 4096;

// The regions of one report: an array of [x, y, width, height, draggable]. Empty for any other shape, for
// numbers that are not finite or lie outside the int range, and beyond kMaxAppRegions.
std::optional<std::vector<Draggable_Region>> regions_from_script(JSCValue* value);

// Whether a press at the point moves the window. Regions count in their order, the last one holding the
// point decides, so a "no-drag" element inside a "drag" one keeps its clicks.
bool in_drag_area(const std::vector<Draggable_Region>& regions, Point point);

// How wide the band along a frameless window's border is that resizes it, and how far a corner reaches.
inline constexpr int kResizeBorder = 5;
inline constexpr int kResizeCorner = 16;

// The edge (or corner) of a window of `size` whose resize band holds the point (window coordinates); none for a
// point inside the band's inner side or outside the window.
std::optional<GdkWindowEdge> resize_edge_at(Size size, Point point);

}  // namespace com::velmora::cef::webkit
