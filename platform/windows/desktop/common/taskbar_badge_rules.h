// Which part of the taskbar badge's sprite strip a count shows, without the system: the strip holds ten cells
// of 18 by 18 pixels side by side (the figures 1 to 9, then 9 and a plus sign), each 16 by 16 pixels of
// drawing inside a transparent margin of one pixel.
#pragma once

#include <cstdint>
#include <optional>

namespace com::velmora::client::ui {

struct Badge_Source {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Badge_Source&) const = default;
};

// The cell of a count: count - 1 up to 9 (every count from 10 on shows "9+"); nothing for 0 or less, which
// removes the badge.
std::optional<int> BadgeCell(int32_t count);
// The 16 by 16 pixels of the cell's drawing in the strip.
Badge_Source BadgeSource(int cell);

}  // namespace com::velmora::client::ui
