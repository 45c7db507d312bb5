#include "windows/desktop/common/taskbar_badge_rules.h"

#include <algorithm>

namespace com::velmora::client::ui {

namespace {
constexpr int kCell = 18;
constexpr int kSize = 16;
constexpr int kLastCell = 9;
}  // namespace

std::optional<int> BadgeCell(int32_t count) {
  if (count <= 0) return std::nullopt;
  return static_cast<int>(std::min<int64_t>(int64_t{count} - 1, kLastCell));
}

Badge_Source BadgeSource(int cell) { return {kCell * cell + 1, 1, kSize, kSize}; }

}  // namespace com::velmora::client::ui
