/*
 * Gives the capturers their X connection, error trapping, window text and pixel reading. Read
 * first tries a shared segment from the reader's pool, which the server fills and the returned
 * frame wraps; otherwise it fetches an image and copies it. Segments, their held flags and the
 * closed flag sit behind the pool's mutex, because frames may be destroyed on other threads.
 * Trapping rests on process-wide globals behind a second mutex, so a thread that has a trap alive
 * must not create another.
 */
#include "webrtc/desktop/x11/x_utils.h"

#include <algorithm>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace webrtc::x11 {

XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) {}

XDisplay::~XDisplay() {
    if (display_) XCloseDisplay(display_);
}

// False creates a missing atom instead of returning none.
Atom XDisplay::atom(const char* name) { return XInternAtom(display_, name, False); }

namespace {
// Held for a trap's whole life; it guards the two variables below and the installed error handler.
std::mutex g_trap_mutex;
::Display* g_trapped_display = nullptr;
int g_trapped_error = 0;

// Returning instead of exiting is what keeps the process alive, as Xlib's default handler ends it.
// Errors of other connections are dropped unrecorded.
int TrapHandler(::Display* display, XErrorEvent* event) {
    if (display == g_trapped_display) g_trapped_error = event->error_code;
    return 0;
}
}  // namespace

XErrorTrap::XErrorTrap(::Display* display) : lock_(g_trap_mutex), display_(display) {
    // Brings in errors of earlier requests while the previous handler is still installed, so they
    // are not counted against this trap.
    XSync(display_, False);
    g_trapped_display = display_;
    g_trapped_error = 0;
    previous_ = XSetErrorHandler(&TrapHandler);
}

XErrorTrap::~XErrorTrap() {
    // Requests are buffered and errors arrive late, so the sync has to come before the old handler
    // returns. The lock is released after this body, when lock_ is destroyed.
    XSync(display_, False);
    XSetErrorHandler(previous_);
    g_trapped_display = nullptr;
}

// Each call costs a round trip. Once an error is recorded, the answer stays false for the rest of
// this trap's life.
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
    // The length counts 32-bit units, so up to 4 MiB is read and anything beyond is left out.
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, type, &actual_type, &format, &count, &after,
                           &data) == Success &&
        data) {
        // Xlib hands 32-bit items as longs.
        if (actual_type == type && format == 32) {
            // On 64-bit systems each item takes 8 bytes here although format says 32, so reading
            // them as uint32_t would give wrong values.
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
        // Stays 0 for a byte that cannot start a sequence: a stray continuation byte, or 0xF8 and
        // above.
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
        // The bytes C0 AF decode to 0x2F, below the 0x80 minimum for two bytes, so they are
        // refused and each one is replaced.
        if (valid && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        if (valid) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Moves on by a single byte, so good text after a broken start survives: E2 41 gives
            // U+FFFD and then A.
            ++i;
        }
    }
    return out;
}

// Sets no trap, so the caller must hold one in case the window has gone.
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
                        // Byte E9 becomes C3 A9: the top two bits go into the first byte, the low
                        // six into the second.
                        title += static_cast<char>(0xC0 | (c >> 6));
                        title += static_cast<char>(0x80 | (c & 0x3F));
                    }
                }
            } else if (Xutf8TextPropertyToTextList(display, &property, &list, &n) >= Success && list) {
                // The list is used even when some characters could not be converted, as only
                // negative results are failures. Its parts are joined without a separator.
                for (int i = 0; i < n; ++i) title += list[i];
                XFreeStringList(list);
            }
            XFree(property.value);
        }
    }
    // Applies to both properties, since the client wrote the bytes and the type alone does not
    // make them valid UTF-8.
    return SanitizeUtf8(title);
}

// The XImage keeps a pointer to info, so a segment must not move in memory. It therefore lives
// behind a unique_ptr, and only that pointer is passed around.
struct XImageReader::Segment {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    DesktopSize size;
    int depth = 0;
    bool held = false;
};

// The reader's segments, shared with the frames that hold them. Frames only mark theirs free (or, once the
// reader has gone, unmap it): every X call stays on the reader's thread.
struct XImageReader::Pool {
    // Guards the list, the closed flag and the held flag of every segment in the list.
    std::mutex mutex;
    std::vector<std::unique_ptr<Segment>> segments;
    bool closed = false;

    // The client's side of a segment whose server side is already gone (or was never there).
    static void Unmap(std::unique_ptr<Segment> segment) {
        if (segment->image) {
            // The pixels are shared memory, not heap memory, so they are taken off the image first
            // and released by shmdt below. The value -1 tested there is shmat's failure result.
            segment->image->data = nullptr;
            XDestroyImage(segment->image);
        }
        if (segment->info.shmaddr && segment->info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment->info.shmaddr);
    }

    void GiveBack(Segment* segment) {
        std::unique_ptr<Segment> orphan;
        {
            std::lock_guard lock(mutex);
            segment->held = false;
            // While the reader lives, the segment simply becomes free for the next TakeSegment.
            // After that nobody else will release it, so it is taken out of the list here and
            // unmapped once the lock is dropped.
            if (!closed) return;
            const auto at = std::find_if(segments.begin(), segments.end(), [&](const auto& s) { return s.get() == segment; });
            if (at == segments.end()) return;
            orphan = std::move(*at);
            segments.erase(at);
        }
        Unmap(std::move(orphan));
    }
};

namespace {

// A frame whose pixels are a segment of the pool, given back when the frame goes.
class SegmentFrame : public DesktopFrame {
public:
    SegmentFrame(std::shared_ptr<XImageReader::Pool> pool, XImageReader::Segment* segment, const XImage& image)
        : DesktopFrame(DesktopSize(image.width, image.height), image.bytes_per_line,
                       reinterpret_cast<uint8_t*>(image.data), nullptr),
          pool_(std::move(pool)), segment_(segment) {}
    ~SegmentFrame() override { pool_->GiveBack(segment_); }

private:
    // Shared ownership keeps the mutex and the mapped segment alive for a frame that outlives the
    // reader.
    std::shared_ptr<XImageReader::Pool> pool_;
    XImageReader::Segment* segment_;
};

}  // namespace

XImageReader::XImageReader(::Display* display) : display_(display), pool_(std::make_shared<Pool>()) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    // This shows only that the extension exists. Attaching can still fail, for example on a remote
    // display, and Read then copies instead.
    use_shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps);
}

XImageReader::~XImageReader() {
    std::vector<std::unique_ptr<Segment>> unheld;
    {
        std::lock_guard lock(pool_->mutex);
        // Set under the lock, so a frame given back at the same time either frees its segment
        // before the sweep below or sees the flag and unmaps it itself.
        pool_->closed = true;
        XErrorTrap trap(display_);
        // Held segments are detached too: frames read the client's mapping, which does not depend
        // on the server's.
        for (auto& segment : pool_->segments) XShmDetach(display_, &segment->info);
        // Held segments stay mapped until their frames go (the server's side went above).
        for (auto it = pool_->segments.begin(); it != pool_->segments.end();) {
            if ((*it)->held) {
                ++it;
                continue;
            }
            unheld.push_back(std::move(*it));
            it = pool_->segments.erase(it);
        }
    }
    for (auto& segment : unheld) Pool::Unmap(std::move(segment));
}

void XImageReader::DropSegment(std::unique_ptr<Segment> segment) {
    {
        XErrorTrap trap(display_);
        XShmDetach(display_, &segment->info);
    }
    Pool::Unmap(std::move(segment));
}

std::unique_ptr<XImageReader::Segment> XImageReader::MakeSegment(const DesktopSize& size, int depth, Visual* visual) {
    auto segment = std::make_unique<Segment>();
    XShmSegmentInfo& info = segment->info;
    // Created without data, because the row length Xlib chooses is needed to size the segment. At
    // 1920x1080 with 7680-byte rows that is 8294400 bytes.
    XImage* image = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info,
                                    static_cast<unsigned>(size.width()), static_cast<unsigned>(size.height()));
    if (!image) return nullptr;
    segment->image = image;
    // Only 4-byte little-endian pixels make a frame as they are.
    if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
        Pool::Unmap(std::move(segment));
        return nullptr;
    }
    info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (info.shmid < 0) {
        Pool::Unmap(std::move(segment));
        return nullptr;
    }
    // Both pointers must name the mapping: info's is used for detaching, the image's for the
    // pixels.
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    bool attached = false;
    if (info.shmaddr != reinterpret_cast<char*>(-1)) {
        XErrorTrap trap(display_);
        // ok() waits for the server, so its attachment is in place before the segment is marked
        // for removal below.
        attached = XShmAttach(display_, &info) && trap.ok();
    }
    // Marked for removal at once: it goes when both sides have detached, even if this process dies.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (!attached) {
        Pool::Unmap(std::move(segment));
        return nullptr;
    }
    segment->size = size;
    segment->depth = depth;
    return segment;
}

XImageReader::Segment* XImageReader::TakeSegment(const DesktopSize& size, int depth, Visual* visual) {
    // Collected under the lock but dropped after it, so frames being given back do not wait for
    // the X calls.
    std::vector<std::unique_ptr<Segment>> stale;
    Segment* taken = nullptr;
    {
        std::lock_guard lock(pool_->mutex);
        auto& segments = pool_->segments;
        for (auto& s : segments)
            if (!s->held && s->size.equals(size) && s->depth == depth) {
                s->held = true;
                taken = s.get();
                break;
            }
        // Free segments of another size or depth are not used again; nor are free ones beyond the pool's size,
        // made while frames held the others.
        for (auto it = segments.begin(); it != segments.end();) {
            const bool fits = (*it)->size.equals(size) && (*it)->depth == depth;
            // The size shrinks as the loop erases: with five fitting segments of which two are
            // free, both go and three remain. The one just taken is already held, so the sweep
            // passes over it.
            if (!(*it)->held && (!fits || segments.size() > kPooledSegments)) {
                stale.push_back(std::move(*it));
                it = segments.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& segment : stale) DropSegment(std::move(segment));
    if (taken) return taken;
    std::unique_ptr<Segment> made = MakeSegment(size, depth, visual);
    if (!made) return nullptr;
    // Marked before it joins the list. The pointer returned stays valid as the vector grows, since
    // the vector holds only owning pointers.
    made->held = true;
    std::lock_guard lock(pool_->mutex);
    pool_->segments.push_back(std::move(made));
    return pool_->segments.back().get();
}

bool XImageReader::CopyImage(const XImage& image, DesktopFrame* frame) {
    if (image.bits_per_pixel != 32 || image.byte_order != LSBFirst || image.width != frame->size().width() ||
        image.height != frame->size().height())
        return false;
    // Rows are copied one by one because either side may pad them; only width times four bytes
    // hold pixels.
    const size_t row = static_cast<size_t>(image.width) * DesktopFrame::kBytesPerPixel;
    const size_t width = static_cast<size_t>(image.width);
    for (int y = 0; y < image.height; ++y) {
        uint8_t* out = frame->data() + static_cast<size_t>(frame->stride()) * y;
        const char* in = image.data + static_cast<size_t>(image.bytes_per_line) * y;
        // At other depths, such as 32, the fourth byte may carry alpha and is kept. At depth 24,
        // 0x00336699 becomes 0xFF336699.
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

std::unique_ptr<DesktopFrame> XImageReader::Read(Drawable drawable, const DesktopRect& rect, int depth, Visual* visual,
                                                 SharedMemoryFactory* factory) {
    if (rect.is_empty()) return nullptr;
    if (Segment* segment = use_shm_ ? TakeSegment(rect.size(), depth, visual) : nullptr) {
        bool read = false;
        {
            XErrorTrap trap(display_);
            read = XShmGetImage(display_, drawable, segment->image, rect.left(), rect.top(), AllPlanes) && trap.ok();
        }
        // The frame owns the segment from here: a failed read gives it back with the frame.
        auto frame = std::make_unique<SegmentFrame>(pool_, segment, *segment->image);
        if (!read) return nullptr;
        return frame;
    }
    std::unique_ptr<DesktopFrame> frame = CreateFrame(rect.size(), factory);
    if (!frame) return nullptr;
    XErrorTrap trap(display_);
    XImage* image = XGetImage(display_, drawable, rect.left(), rect.top(), static_cast<unsigned>(rect.width()),
                              static_cast<unsigned>(rect.height()), AllPlanes, ZPixmap);
    // The sync makes sure an error from the request has arrived before the result is judged.
    const bool read = trap.ok();
    if (!image) return nullptr;
    const bool copied = read && CopyImage(*image, frame.get());
    // Frees the image with its pixels, so the copy has to be finished first.
    XDestroyImage(image);
    return copied ? std::move(frame) : nullptr;
}

std::unique_ptr<DesktopFrame> CreateFrame(const DesktopSize& size, SharedMemoryFactory* factory) {
    if (factory) return SharedMemoryDesktopFrame::Create(size, factory);
    return std::make_unique<BasicDesktopFrame>(size);
}

}  // namespace webrtc::x11
