// Windows: the window manager's client list (_NET_CLIENT_LIST), or the top-level windows holding WM_STATE when
// there is no such manager; a selected window is redirected with XComposite, so its pixels are read from its
// own pixmap even while other windows cover it.
#include "webrtc/desktop/x11/x11_capturers.h"
#include "webrtc/desktop/x11/x_utils.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>

namespace webrtc::x11 {
namespace {

// Lists client windows, follows one selected window and reads its pixels frame by frame.
// SelectSource checks the window, drops the previous redirection and sets up a new one; Capture
// then names the window's pixmap and passes it to the image reader, or passes the window itself
// when it is not redirected. Windows can vanish between any two requests, so the X calls run under
// error traps. A trap holds a lock that is not recursive, so no method may call another one that
// traps while its own trap is alive.
class WindowCapturerX11 : public DesktopCapturer {
public:
    explicit WindowCapturerX11(std::unique_ptr<XDisplay> display)
        : display_(std::move(display)), reader_(display_->get()) {
        int event_base = 0, error_base = 0, major = 0, minor = 2;
        // Naming a window's pixmap needs Composite 0.2: version 0.1 fails this test, 0.4 and 1.0
        // pass.
        composite_ = XCompositeQueryExtension(display_->get(), &event_base, &error_base) &&
                     XCompositeQueryVersion(display_->get(), &major, &minor) && (major > 0 || minor >= 2);
    }

    // Runs before the members are destroyed, so the connection is still open for the call.
    ~WindowCapturerX11() override { Unredirect(); }

    void Start(Callback* callback) override { callback_ = callback; }
    void SetSharedMemoryFactory(std::unique_ptr<SharedMemoryFactory> factory) override { factory_ = std::move(factory); }
    void SetExcludedWindow(SourceId window) override { excluded_ = window; }

    bool GetSourceList(SourceList* sources) override {
        for (Window window : ClientWindows()) {
            if (static_cast<SourceId>(window) == excluded_) continue;
            std::string title;
            {
                // One trap per window, so an error on a window that has just closed skips that
                // window alone.
                XErrorTrap trap(display_->get());
                title = GetWindowTitle(display_->get(), window);
                if (!trap.ok()) continue;   // gone while listing
            }
            if (title.empty()) continue;
            sources->push_back(Source{static_cast<SourceId>(window), std::move(title), -1});
        }
        return true;
    }

    bool SelectSource(SourceId id) override {
        if (id <= 0) return false;
        const Window window = static_cast<Window>(id);
        XWindowAttributes attributes{};
        {
            // The check comes before anything changes, so a bad id leaves the old selection
            // working. The block ends the trap before Unredirect sets its own.
            XErrorTrap trap(display_->get());
            if (!XGetWindowAttributes(display_->get(), window, &attributes) || !trap.ok()) return false;
        }
        // Must precede the assignment below: it works on the old selected_ and then clears it.
        Unredirect();
        selected_ = window;
        if (composite_) {
            XErrorTrap trap(display_->get());
            // Automatic redirection leaves the server painting the window on screen as before.
            XCompositeRedirectWindow(display_->get(), window, CompositeRedirectAutomatic);
            // A refused redirection does not fail the selection; captures then read the window
            // directly.
            redirected_ = trap.ok();
        }
        return true;
    }

    bool FocusOnSelectedSource() override {
        if (!selected_) return false;
        ::Display* d = display_->get();
        XErrorTrap trap(d);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = selected_;
        event.xclient.message_type = display_->atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;   // from a pager: the manager obeys without second-guessing
        event.xclient.data.l[1] = CurrentTime;
        // The message goes to the root window, where the window manager listens with these masks.
        // The raise that follows also lifts the window when no manager acts on the message.
        XSendEvent(d, display_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XRaiseWindow(d, selected_);
        // True says only that no X error came, not that the window has the focus.
        return trap.ok();
    }

    // Whether the top-level window at `pos` (desktop coordinates) is another one than the selected window's.
    bool IsOccluded(const DesktopVector& pos) override {
        if (!selected_) return false;
        ::Display* d = display_->get();
        XErrorTrap trap(d);
        // The root's children are manager frames rather than clients, so the selected window's own
        // frame is what has to be compared.
        const Window top = TopLevelOf(selected_);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        bool occluded = false;
        if (XQueryTree(d, display_->root(), &root, &parent, &children, &count) && children) {
            // Children come bottom to top.
            for (unsigned i = count; i-- > 0;) {
                XWindowAttributes a{};
                if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
                // Width and height leave out the border, which lies on both sides: 100 wide with a
                // border of 2 covers 104.
                if (!DesktopRect::MakeXYWH(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width)
                         .Contains(pos))
                    continue;
                // The first hit from the top decides. If no window contains the point, the answer
                // stays false.
                occluded = children[i] != top;
                break;
            }
            XFree(children);
        }
        return trap.ok() && occluded;
    }

    void CaptureFrame() override {
        if (!callback_) return;
        callback_->OnFrameCaptureStart();
        Result result = Result::ERROR_PERMANENT;
        std::unique_ptr<DesktopFrame> frame = selected_ ? Capture(&result) : nullptr;
        // Capture leaves a temporary error in result even when it returns a frame, so success is
        // set here.
        if (frame) result = Result::SUCCESS;
        callback_->OnCaptureResult(result, std::move(frame));
    }

private:
    std::unique_ptr<DesktopFrame> Capture(Result* result) {
        ::Display* d = display_->get();
        XWindowAttributes attributes{};
        Window child = 0;
        int x = 0, y = 0;
        {
            // Closed before the reader is called, because Read sets a trap of its own.
            XErrorTrap trap(d);
            if (!XGetWindowAttributes(d, selected_, &attributes) || !trap.ok()) {
                *result = Result::ERROR_PERMANENT;   // the window is gone
                return nullptr;
            }
            // The x and y in the attributes are relative to the parent, often a frame, so the
            // window's corner is translated to root coordinates.
            XTranslateCoordinates(d, selected_, display_->root(), 0, 0, &x, &y, &child);
        }
        // Minimised (unmapped) windows have no pixels until they come back.
        *result = Result::ERROR_TEMPORARY;
        if (attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0) return nullptr;
        const DesktopSize size(attributes.width, attributes.height);
        Pixmap pixmap = 0;
        if (redirected_) {
            XErrorTrap trap(d);
            // Named again for each frame: a resized window gets a new pixmap, and an old name
            // would keep showing the old contents.
            pixmap = XCompositeNameWindowPixmap(d, selected_);
            // Xlib picks the id on the client's side, so it is non-zero even when the server
            // refused. Cleared, it makes the read fall back to the window.
            if (!trap.ok()) pixmap = 0;
        }
        std::unique_ptr<DesktopFrame> frame = reader_.Read(pixmap ? pixmap : selected_, DesktopRect::MakeSize(size),
                                                           attributes.depth, attributes.visual, factory_.get());
        // The frame already has its own pixels by now, so the pixmap can go whether or not the
        // read worked.
        if (pixmap) {
            XErrorTrap trap(d);
            XFreePixmap(d, pixmap);
        }
        if (!frame) return nullptr;
        frame->set_top_left(DesktopVector(x, y));
        frame->mutable_updated_region()->AddRect(DesktopRect::MakeSize(size));
        return frame;
    }

    // Also clears the selection, so a caller that wants a new one sets it afterwards. The trap
    // covers a window that was destroyed while redirected.
    void Unredirect() {
        if (redirected_) {
            XErrorTrap trap(display_->get());
            XCompositeUnredirectWindow(display_->get(), selected_, CompositeRedirectAutomatic);
        }
        redirected_ = false;
        selected_ = 0;
    }

    std::vector<Window> ClientWindows() {
        ::Display* d = display_->get();
        // One trap covers the whole walk. ClientOf relies on it and must not set another.
        XErrorTrap trap(d);
        std::vector<Window> windows;
        for (unsigned long w : GetCardinalProperty(d, display_->root(), display_->atom("_NET_CLIENT_LIST"), XA_WINDOW))
            windows.push_back(static_cast<Window>(w));
        if (!windows.empty()) return windows;
        // No window manager list: the viewable top-level windows, or their client inside a frame.
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, display_->root(), &root, &parent, &children, &count) && children) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes a{};
                if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
                // Depth 2 looks at the top-level window, its children and its grandchildren.
                // Windows without a client among them, such as menus, are left out.
                if (Window client = ClientOf(children[i], 2)) windows.push_back(client);
            }
            XFree(children);
        }
        return windows;
    }

    // The window itself or a descendant up to `depth` levels down that holds WM_STATE.
    Window ClientOf(Window window, int depth) {
        ::Display* d = display_->get();
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // A length of 0 fetches no data, just the type, and a non-zero type is enough to show that
        // the property exists.
        if (XGetWindowProperty(d, window, display_->atom("WM_STATE"), 0, 0, False, AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success) {
            if (data) XFree(data);
            if (type != 0) return window;
        }
        if (depth == 0) return 0;
        Window root = 0, parent = 0, *children = nullptr, found = 0;
        unsigned n = 0;
        if (XQueryTree(d, window, &root, &parent, &children, &n) && children) {
            // Depth first, stopping at the first client, so one top-level window yields at most
            // one entry.
            for (unsigned i = 0; i < n && !found; ++i) found = ClientOf(children[i], depth - 1);
            XFree(children);
        }
        return found;
    }

    // The child of the root that holds `window` (its frame under a window manager).
    Window TopLevelOf(Window window) {
        Window current = window;
        for (;;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            // If the window goes away during the climb, the starting window is returned. The
            // caller's trap absorbs the error.
            if (!XQueryTree(display_->get(), current, &root, &parent, &children, &n)) return window;
            if (children) XFree(children);
            // For a client in a frame, the first round moves up to the frame and the second finds
            // the root above it and returns the frame. Parent 0 means the start was the root
            // itself.
            if (parent == root || parent == 0) return current;
            current = parent;
        }
    }

    // Must stay ahead of reader_, whose destructor still talks to the server through this
    // connection.
    std::unique_ptr<XDisplay> display_;
    XImageReader reader_;
    bool composite_ = false;
    bool redirected_ = false;
    Window selected_ = 0;
    SourceId excluded_ = 0;
    Callback* callback_ = nullptr;
    std::unique_ptr<SharedMemoryFactory> factory_;
};

}  // namespace

std::unique_ptr<DesktopCapturer> CreateWindowCapturer(const DesktopCaptureOptions&) {
    auto display = std::make_unique<XDisplay>();
    if (!display->get()) return nullptr;
    return std::make_unique<WindowCapturerX11>(std::move(display));
}

}  // namespace webrtc::x11
