// Draggable regions of a frameless window: a user script in a world of its own reports the rectangles of
// the elements marked with the CSS property "--app-region: drag" or "no-drag" (on load, resize, scroll and
// DOM change); the window then moves when a press lands in a region the application set.
#pragma once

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

}  // namespace com::velmora::cef::webkit
