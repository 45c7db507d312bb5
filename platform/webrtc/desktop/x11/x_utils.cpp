#include "webrtc/desktop/x11/x_utils.h"

#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace webrtc::x11 {

XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) {}

XDisplay::~XDisplay() {
    if (display_) XCloseDisplay(display_);
}

Atom XDisplay::atom(const char* name) { return XInternAtom(display_, name, False); }

namespace {
std::mutex g_trap_mutex;
::Display* g_trapped_display = nullptr;
int g_trapped_error = 0;

int TrapHandler(::Display* display, XErrorEvent* event) {
    if (display == g_trapped_display) g_trapped_error = event->error_code;
    return 0;
}
}  // namespace

XErrorTrap::XErrorTrap(::Display* display) : lock_(g_trap_mutex), display_(display) {
    XSync(display_, False);
    g_trapped_display = display_;
    g_trapped_error = 0;
    previous_ = XSetErrorHandler(&TrapHandler);
}

XErrorTrap::~XErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
    g_trapped_display = nullptr;
}

bool XErrorTrap::ok() {
    XSync(display_, False);
    return g_trapped_error == 0;
}

std::vector<unsigned long> GetCardinalProperty(::Display* display, Window window, Atom property, Atom type) {
    std::vector<unsigned long> items;
    Atom actual_type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, type, &actual_type, &format, &count, &after,
                           &data) == Success &&
        data) {
        // Xlib hands 32-bit items as longs.
        if (actual_type == type && format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            items.assign(values, values + count);
        }
        XFree(data);
    }
    return items;
}

std::string SanitizeUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) { len = 1; cp = c; }
        else if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        bool valid = len > 0 && i + len <= n;
        for (size_t k = 1; valid && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) valid = false;
            else cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8 either.
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        if (valid) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string GetWindowTitle(::Display* display, Window window) {
    std::string title;
    Atom actual_type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (XGetWindowProperty(display, window, net_name, 0, 1 << 16, False, utf8, &actual_type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (actual_type == utf8 && format == 8) title.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    if (title.empty()) {
        XTextProperty property{};
        if (XGetWMName(display, window, &property) && property.value) {
            char** list = nullptr;
            int n = 0;
            if (property.encoding == XA_STRING) {
                // Latin-1: every byte is its own code point.
                for (unsigned long i = 0; i < property.nitems; ++i) {
                    const unsigned char c = property.value[i];
                    if (c < 0x80) title += static_cast<char>(c);
                    else {
                        title += static_cast<char>(0xC0 | (c >> 6));
                        title += static_cast<char>(0x80 | (c & 0x3F));
                    }
                }
            } else if (Xutf8TextPropertyToTextList(display, &property, &list, &n) >= Success && list) {
                for (int i = 0; i < n; ++i) title += list[i];
                XFreeStringList(list);
            }
            XFree(property.value);
        }
    }
    return SanitizeUtf8(title);
}

XImageReader::XImageReader(::Display* display) : display_(display) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    use_shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps);
}

XImageReader::~XImageReader() { ReleaseSegment(); }

void XImageReader::ReleaseSegment() {
    if (!shm_image_) return;
    {
        XErrorTrap trap(display_);
        XShmDetach(display_, &shm_);
    }
    XDestroyImage(shm_image_);
    shmdt(shm_.shmaddr);
    shm_image_ = nullptr;
    shm_ = {};
    shm_size_ = DesktopSize();
}

bool XImageReader::EnsureSegment(const DesktopSize& size, int depth, Visual* visual) {
    if (shm_image_ && shm_size_.equals(size) && shm_depth_ == depth) return true;
    ReleaseSegment();
    XImage* image = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm_,
                                    static_cast<unsigned>(size.width()), static_cast<unsigned>(size.height()));
    if (!image) return false;
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (shm_.shmid < 0) {
        XDestroyImage(image);
        return false;
    }
    shm_.shmaddr = image->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    bool attached = false;
    if (shm_.shmaddr != reinterpret_cast<char*>(-1)) {
        XErrorTrap trap(display_);
        attached = XShmAttach(display_, &shm_) && trap.ok();
    }
    // Marked for removal at once: it goes when both sides have detached, even if this process dies.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (!attached) {
        if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        shm_ = {};
        return false;
    }
    shm_image_ = image;
    shm_size_ = size;
    shm_depth_ = depth;
    return true;
}

bool XImageReader::CopyImage(const XImage& image, DesktopFrame* frame) {
    if (image.bits_per_pixel != 32 || image.byte_order != LSBFirst || image.width != frame->size().width() ||
        image.height != frame->size().height())
        return false;
    const size_t row = static_cast<size_t>(image.width) * DesktopFrame::kBytesPerPixel;
    const size_t width = static_cast<size_t>(image.width);
    for (int y = 0; y < image.height; ++y) {
        uint8_t* out = frame->data() + static_cast<size_t>(frame->stride()) * y;
        const char* in = image.data + static_cast<size_t>(image.bytes_per_line) * y;
        if (image.depth != 24) {
            std::memcpy(out, in, row);
            continue;
        }
        // The fourth byte of a 24-bit drawable is padding: such pixels are opaque. Copied and set in one pass
        // over whole pixels (rows of both are 4-byte aligned), which the compiler vectorises.
        const auto* from = reinterpret_cast<const uint32_t*>(in);
        auto* to = reinterpret_cast<uint32_t*>(out);
        for (size_t x = 0; x < width; ++x) to[x] = from[x] | 0xFF000000u;
    }
    return true;
}

bool XImageReader::Read(Drawable drawable, const DesktopRect& rect, int depth, Visual* visual, DesktopFrame* frame) {
    if (rect.is_empty() || !frame->size().equals(rect.size())) return false;
    if (use_shm_ && EnsureSegment(rect.size(), depth, visual)) {
        bool read = false;
        {
            XErrorTrap trap(display_);
            read = XShmGetImage(display_, drawable, shm_image_, rect.left(), rect.top(), AllPlanes) && trap.ok();
        }
        return read && CopyImage(*shm_image_, frame);
    }
    XErrorTrap trap(display_);
    XImage* image = XGetImage(display_, drawable, rect.left(), rect.top(), static_cast<unsigned>(rect.width()),
                              static_cast<unsigned>(rect.height()), AllPlanes, ZPixmap);
    const bool read = trap.ok();
    if (!image) return false;
    const bool copied = read && CopyImage(*image, frame);
    XDestroyImage(image);
    return copied;
}

std::unique_ptr<DesktopFrame> CreateFrame(const DesktopSize& size, SharedMemoryFactory* factory) {
    if (factory) return SharedMemoryDesktopFrame::Create(size, factory);
    return std::make_unique<BasicDesktopFrame>(size);
}

}  // namespace webrtc::x11
