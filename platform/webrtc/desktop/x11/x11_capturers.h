// The X11 capturers behind the desktop capture factories: null when no display can be opened (or, for
// windows, when the display has no window list nor tree to read).
#pragma once

#include <memory>

#include "webrtc/desktop/desktop_capturer.h"

namespace webrtc::x11 {

std::unique_ptr<DesktopCapturer> CreateScreenCapturer(const DesktopCaptureOptions& options);
std::unique_ptr<DesktopCapturer> CreateWindowCapturer(const DesktopCaptureOptions& options);
// Reports the cursor's shape and its position in desktop coordinates.
std::unique_ptr<MouseCursorMonitor> CreateMouseCursorMonitor(const DesktopCaptureOptions& options);

}  // namespace webrtc::x11
