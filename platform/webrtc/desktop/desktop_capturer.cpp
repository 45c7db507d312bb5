#include "webrtc/desktop/desktop_capturer.h"

#include <cstdlib>
#include <cstring>

namespace webrtc {

// No capturer yet on this platform: the X11 ones come with the capture work.
std::unique_ptr<DesktopCapturer> DesktopCapturer::CreateScreenCapturer(const DesktopCaptureOptions&) { return nullptr; }
std::unique_ptr<DesktopCapturer> DesktopCapturer::CreateWindowCapturer(const DesktopCaptureOptions&) { return nullptr; }
std::unique_ptr<MouseCursorMonitor> MouseCursorMonitor::Create(const DesktopCaptureOptions&) { return nullptr; }
MouseCursorMonitor* MouseCursorMonitor::CreateForScreen(const DesktopCaptureOptions&, DesktopCapturer::SourceId) { return nullptr; }

bool DesktopCapturer::IsRunningUnderWayland() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (type && std::strcmp(type, "wayland") == 0) return true;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x = std::getenv("DISPLAY");
    return wayland && *wayland && !(x && *x);
}

MouseCursor* MouseCursor::CopyOf(const MouseCursor& cursor) {
    return new MouseCursor(cursor.image() ? BasicDesktopFrame::CopyOf(*cursor.image()) : nullptr, cursor.hotspot());
}

}  // namespace webrtc
