#include "windows/desktop/common/capture_window_rules.h"

#include <map>

namespace com::velmora::client::ui {
namespace {

bool IsProxyTitle(const std::string& title) { return title.rfind("D3DProxy", 0) == 0; }

}  // namespace

void LinkProxyWindows(std::vector<CaptureWindowSource>& windows) {
  std::vector<CaptureWindowSource> kept;
  kept.reserve(windows.size());
  std::map<uint64_t, size_t> first_of_process;  // process id -> position in `kept`
  for (auto& entry : windows) {
    const auto [at, added] = first_of_process.try_emplace(entry.process_id, kept.size());
    if (added) {
      kept.push_back(std::move(entry));
      continue;
    }
    CaptureWindowSource& first = kept[at->second];
    if (IsProxyTitle(entry.title)) {
      first.proxy_id = entry.id;
      first.minimized = entry.minimized;  // the presenting window tells whether the application shows
      first.active = first.active || entry.active;
    } else if (IsProxyTitle(first.title)) {
      // The proxy came first: the entry becomes the application's, keeping the proxy's minimized state.
      first.proxy_id = first.id;
      first.title = std::move(entry.title);
      first.id = entry.id;
      first.active = first.active || entry.active;
    } else {
      kept.push_back(std::move(entry));
    }
  }
  windows = std::move(kept);
}

bool SupportsProcessAudio(std::string_view image_path, uint32_t os_build) {
  if (image_path.size() < 4 || image_path.find(".exe") == std::string_view::npos) return false;
  if (image_path.substr(0, image_path.size() - 4).find("explorer") != std::string_view::npos) return false;
  return os_build >= 19043;
}

}  // namespace com::velmora::client::ui
