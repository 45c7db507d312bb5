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

// Reads rectangles of drawables of the default visual's depth (or 32-bit windows) into frames. With MIT-SHM the
// server writes into one of a few shared segments and that segment is the frame's pixel buffer, with no copy:
// it goes back to the reader's pool when the frame is destroyed (on any thread, also after the reader), and a
// segment is never grabbed into while a frame holds it. The fourth byte of a 24-bit drawable's pixels is X's
// padding, left as the server wrote it: whoever needs opaque pixels sets it on its own picture. Without
// MIT-SHM, pixels are read with XGetImage and copied (padding set opaque).
class XImageReader {
public:
    explicit XImageReader(::Display* display);
    // Takes the server's side of every segment down; segments still held by frames are unmapped with them.
    ~XImageReader();
    XImageReader(const XImageReader&) = delete;
    XImageReader& operator=(const XImageReader&) = delete;
    // `rect` of `drawable` (its own coordinates; `depth` and `visual` are the drawable's) as a frame of its size:
    // a pooled segment, or, when no segment can be had, a copy in memory from `factory` (its own when null);
    // null on an X error or a pixel layout other than 4 bytes a pixel.
    std::unique_ptr<DesktopFrame> Read(Drawable drawable, const DesktopRect& rect, int depth, Visual* visual,
                                       SharedMemoryFactory* factory);

    // Segments kept for reuse; more are made while frames hold all of them, and let go once given back.
    static constexpr size_t kPooledSegments = 3;

    struct Segment;
    struct Pool;

private:
    // A free segment of `size` and `depth`, marked held, made when there is none; null when none can be made.
    Segment* TakeSegment(const DesktopSize& size, int depth, Visual* visual);
    std::unique_ptr<Segment> MakeSegment(const DesktopSize& size, int depth, Visual* visual);
    void DropSegment(std::unique_ptr<Segment> segment);
    static bool CopyImage(const XImage& image, DesktopFrame* frame);

    ::Display* display_;
    bool use_shm_ = false;
    std::shared_ptr<Pool> pool_;
};

// A frame of `size` in memory from `factory` when one is given (null when it gives none), else of its own.
std::unique_ptr<DesktopFrame> CreateFrame(const DesktopSize& size, SharedMemoryFactory* factory);

}  // namespace webrtc::x11
