// What the X11 capturers share: a connection of their own, X errors caught around calls that may hit a window
// that went away, window properties, and pixels read from a drawable (through MIT-SHM when the server offers it)
// into a desktop frame.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webrtc/desktop/desktop_frame.h"

// Last: X11's headers define macros (None, Bool, Status) that other headers' names clash with.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace webrtc::x11 {

// A connection to the default display (DISPLAY), closed with the object; null `get()` when there is none.
class XDisplay {
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    ::Display* get() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    Atom atom(const char* name);

private:
    ::Display* display_ = nullptr;
};

// Catches the X errors of the calls made while it lives (error handlers are process-wide, so one trap at a time
// across all threads); `ok()` syncs and says whether none came.
class XErrorTrap {
public:
    explicit XErrorTrap(::Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;
    bool ok();

private:
    std::unique_lock<std::mutex> lock_;
    ::Display* display_;
    int (*previous_)(::Display*, XErrorEvent*);
};

// The 32-bit items of a window property (CARDINAL, WINDOW, ATOM); empty when it is missing.
std::vector<unsigned long> GetCardinalProperty(::Display* display, Window window, Atom property, Atom type);
// The window's title: _NET_WM_NAME, else WM_NAME in whatever encoding it has, as valid UTF-8.
std::string GetWindowTitle(::Display* display, Window window);
// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string SanitizeUtf8(const std::string& text);

// Reads rectangles of drawables of the default visual's depth (or 32-bit windows) into frames, through a shared
// segment kept for the last size, or XGetImage where MIT-SHM is not offered.
class XImageReader {
public:
    explicit XImageReader(::Display* display);
    ~XImageReader();
    XImageReader(const XImageReader&) = delete;
    XImageReader& operator=(const XImageReader&) = delete;
    // Copies `rect` of `drawable` (its own coordinates; `depth` and `visual` are the drawable's) into `frame` (of
    // the same size); false on an X error or a pixel layout other than 4 bytes a pixel.
    bool Read(Drawable drawable, const DesktopRect& rect, int depth, Visual* visual, DesktopFrame* frame);

private:
    bool EnsureSegment(const DesktopSize& size, int depth, Visual* visual);
    void ReleaseSegment();
    static bool CopyImage(const XImage& image, DesktopFrame* frame);

    ::Display* display_;
    bool use_shm_ = false;
    XShmSegmentInfo shm_{};
    XImage* shm_image_ = nullptr;
    DesktopSize shm_size_;
    int shm_depth_ = 0;
};

// A frame of `size` in memory from `factory` when one is given (null when it gives none), else of its own.
std::unique_ptr<DesktopFrame> CreateFrame(const DesktopSize& size, SharedMemoryFactory* factory);

}  // namespace webrtc::x11
