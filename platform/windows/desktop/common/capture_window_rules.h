// The rules of the shareable window list that need no window call: joining an application's window with the
// separate "D3DProxy" window it presents through, and whether a window's process may share its audio.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace com::velmora::client::ui {

// One shareable window as the screen-share manager sees it.
struct CaptureWindowSource {
  uint64_t id = 0;                   // the window handle; the source id the page sees
  std::string title;                 // UTF-8; empty when the window has none
  int64_t display_id = -1;           // always -1 for a window
  uint64_t process_id = 0;
  std::optional<uint64_t> proxy_id;  // the linked "D3DProxy" window
  bool minimized = false;
  bool supports_audio = false;
  bool active = false;               // it was the foreground window when the listing began
};

// Merges each process's "D3DProxy" window into that process's first listed window, in list order: the entry
// left has the application window's id and title, the proxy window's id as proxy id and its minimized state,
// and is active when either was. Other windows of one process all stay.
void LinkProxyWindows(std::vector<CaptureWindowSource>& windows);

// True when the process image `image_path` may be captured for audio: it names an ".exe" (case-sensitive),
// is not Explorer, and the system (build `os_build`) is 19043 or later.
bool SupportsProcessAudio(std::string_view image_path, uint32_t os_build);

}  // namespace com::velmora::client::ui
