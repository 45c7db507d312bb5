#include "webrtc/desktop/desktop_capturer.h"
#include "webrtc/desktop/x11/x11_capturers.h"

#include <cstdlib>
#include <cstring>

namespace webrtc {

// X11 only: under Wayland nothing is captured through the X server (its windows would be a fraction of the desktop).
std::unique_ptr<DesktopCapturer> DesktopCapturer::CreateScreenCapturer(const DesktopCaptureOptions& options) {
    return IsRunningUnderWayland() ? nullptr : x11::CreateScreenCapturer(options);
}
std::unique_ptr<DesktopCapturer> DesktopCapturer::CreateWindowCapturer(const DesktopCaptureOptions& options) {
    return IsRunningUnderWayland() ? nullptr : x11::CreateWindowCapturer(options);
}
std::unique_ptr<DesktopCapturer> DesktopCapturer::CreateGenericCapturer(const DesktopCaptureOptions&) {
    return nullptr;
}
std::unique_ptr<MouseCursorMonitor> MouseCursorMonitor::Create(const DesktopCaptureOptions& options) {
    return DesktopCapturer::IsRunningUnderWayland() ? nullptr : x11::CreateMouseCursorMonitor(options);
}
// Positions are desktop coordinates whichever screen or window is captured (a window's frames carry its place on
// the desktop), so a screen's or a window's monitor is the desktop's.
MouseCursorMonitor* MouseCursorMonitor::CreateForScreen(const DesktopCaptureOptions& options, DesktopCapturer::SourceId) {
    return Create(options).release();
}
MouseCursorMonitor* MouseCursorMonitor::CreateForWindow(const DesktopCaptureOptions& options, DesktopCapturer::SourceId) {
    return Create(options).release();
}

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
