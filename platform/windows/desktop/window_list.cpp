#include "windows/desktop/window_list.h"

#include <dwmapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "windows/desktop/wide_text.h"

namespace com::velmora::client::ui {

namespace {

struct Listing {
  uint32_t flags = 0;
  LONG ex_style_filter = 0;
  std::vector<CaptureWindowSource>* windows = nullptr;
  HWND foreground = nullptr;
};

std::mutex g_listing_lock;  // listings run one at a time

bool Responds(HWND window) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 50, &result) != 0;
}

// The system's build number, asked once per process; 0 (too old) when the call fails.
uint32_t OsBuild() {
  static const uint32_t build = [] {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const BOOL read = GetVersionExW(&version);
#pragma GCC diagnostic pop
    return read ? static_cast<uint32_t>(version.dwBuildNumber) : 0u;
  }();
  return build;
}

bool ProcessSupportsAudio(DWORD process_id) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
  if (!process) return false;
  char path[1024] = {};
  DWORD size = sizeof path;
  const bool read = QueryFullProcessImageNameA(process, 0, path, &size) != 0;
  CloseHandle(process);
  return read && SupportsProcessAudio(std::string_view(path, size), OsBuild());
}

std::string TitleOf(HWND window) {
  if (GetWindowTextLengthW(window) == 0) return {};
  wchar_t text[500] = {};
  const int units = GetWindowTextW(window, text, 500);
  if (units <= 0) return {};
  return windows_text::wideToUtf8(text, static_cast<int>(wcsnlen(text, static_cast<size_t>(units))));
}

// Windows on another virtual desktop and cloaked ones (hidden by the system although "visible") leave the
// list. Without a virtual-desktop manager every window counts as on the current desktop.
class Desktop_Filter {
 public:
  Desktop_Filter() {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    m_uninitialize = SUCCEEDED(init);
    if (FAILED(CoCreateInstance(CLSID_VirtualDesktopManager, nullptr, CLSCTX_ALL, IID_IVirtualDesktopManager,
                                reinterpret_cast<void**>(&m_manager)))) {
      m_manager = nullptr;
    }
  }
  ~Desktop_Filter() {
    if (m_manager) m_manager->Release();
    if (m_uninitialize) CoUninitialize();
  }
  Desktop_Filter(const Desktop_Filter&) = delete;
  Desktop_Filter& operator=(const Desktop_Filter&) = delete;

  bool keeps(HWND window) const {
    BOOL on_current = TRUE;
    if (m_manager && SUCCEEDED(m_manager->IsWindowOnCurrentVirtualDesktop(window, &on_current)) && !on_current)
      return false;
    DWORD cloaked = 0;
    return !(SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked != 0);
  }

 private:
  IVirtualDesktopManager* m_manager = nullptr;
  bool m_uninitialize = false;
};

}  // namespace

BOOL CALLBACK enum_capture_windows(HWND window, LPARAM parameters) {
  Listing& listing = *reinterpret_cast<Listing*>(parameters);
  const bool minimized = IsIconic(window) != 0;
  if (!IsWindowVisible(window) || ((listing.flags & kSkipMinimized) && minimized)) return TRUE;
  const HWND owner = GetWindow(window, GW_OWNER);
  const LONG ex_style = GetWindowLongW(window, GWL_EXSTYLE);
  if ((owner && !(ex_style & WS_EX_APPWINDOW)) || (ex_style & listing.ex_style_filter)) return TRUE;
  if ((listing.flags & kSkipUnresponsive) && !Responds(window)) return TRUE;

  CaptureWindowSource entry;
  entry.id = reinterpret_cast<uint64_t>(window);
  entry.minimized = minimized;
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (process_id == GetCurrentProcessId()) {
    if (listing.flags & kSkipOwnProcess) return TRUE;
    // A window of our own process may belong to a thread that hangs: its text is asked for only when it
    // answers, so the listing never waits on it.
    if (Responds(window)) entry.title = TitleOf(window);
  } else {
    entry.title = TitleOf(window);
  }
  if ((listing.flags & kSkipUntitled) && entry.title.empty()) return TRUE;
  wchar_t class_name[256] = {};
  if (GetClassNameW(window, class_name, 256) < 1) return TRUE;
  if (std::wcscmp(class_name, L"Progman") == 0 || std::wcscmp(class_name, L"Button") == 0) return TRUE;
  entry.process_id = process_id;
  entry.active = window == listing.foreground;
  entry.supports_audio = ProcessSupportsAudio(process_id);
  listing.windows->push_back(std::move(entry));
  return TRUE;
}

bool list_capture_windows(uint32_t flags, std::vector<CaptureWindowSource>& windows, LONG ex_style_filter) {
  std::lock_guard<std::mutex> guard(g_listing_lock);
  Listing listing{flags, ex_style_filter, &windows, GetForegroundWindow()};
  const size_t before = windows.size();
  if (!EnumWindows(&enum_capture_windows, reinterpret_cast<LPARAM>(&listing))) return false;
  // Only this listing's entries are filtered and joined; what the caller held before stays as it was.
  std::vector<CaptureWindowSource> added(std::make_move_iterator(windows.begin() + static_cast<ptrdiff_t>(before)),
                                         std::make_move_iterator(windows.end()));
  windows.resize(before);
  const Desktop_Filter filter;
  added.erase(std::remove_if(added.begin(), added.end(),
                             [&](const CaptureWindowSource& w) { return !filter.keeps(reinterpret_cast<HWND>(w.id)); }),
              added.end());
  LinkProxyWindows(added);
  windows.insert(windows.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  return true;
}

bool is_cursor_showing() {
  CURSORINFO info{};
  info.cbSize = sizeof info;
  return GetCursorInfo(&info) && (info.flags & CURSOR_SHOWING) != 0;
}

}  // namespace com::velmora::client::ui
