// Screens: one source per XRandR monitor (id = its index, title = its name) and the whole display
// (kFullDesktopScreenId), read from the root window.
#include "webrtc/desktop/x11/x11_capturers.h"
#include "webrtc/desktop/x11/x_utils.h"

#include <X11/extensions/Xrandr.h>

namespace webrtc::x11 {
namespace {

// Captures one monitor or the whole display by reading a rectangle of the root window. Start sets
// the callback and SelectSource the screen; each CaptureFrame then works out the rectangle afresh,
// lets the image reader fetch it, and reports either a frame or an error. The monitor list is
// queried from the server each time it is needed and never cached, so a source id is only an index
// into the list of that moment.
struct Monitor {
    DesktopRect rect;
    std::string name;
};

class ScreenCapturerX11 : public DesktopCapturer {
public:
    explicit ScreenCapturerX11(std::unique_ptr<XDisplay> display)
        : display_(std::move(display)), reader_(display_->get()) {
        int event_base = 0, error_base = 0;
        randr_ = XRRQueryExtension(display_->get(), &event_base, &error_base);
    }

    void Start(Callback* callback) override { callback_ = callback; }
    void SetSharedMemoryFactory(std::unique_ptr<SharedMemoryFactory> factory) override { factory_ = std::move(factory); }

    void CaptureFrame() override {
        if (!callback_) return;
        callback_->OnFrameCaptureStart();
        const DesktopRect rect = SelectedRect();
        // Empty means the selected index no longer exists or lies wholly outside the display,
        // which is reported as permanent. A failed read further down is only temporary.
        if (rect.is_empty()) {
            callback_->OnCaptureResult(Result::ERROR_PERMANENT, nullptr);
            return;
        }
        ::Display* d = display_->get();
        std::unique_ptr<DesktopFrame> frame = reader_.Read(display_->root(), rect, DefaultDepth(d, DefaultScreen(d)),
                                                           DefaultVisual(d, DefaultScreen(d)), factory_.get());
        if (!frame) {
            callback_->OnCaptureResult(Result::ERROR_TEMPORARY, nullptr);
            return;
        }
        frame->set_top_left(rect.top_left());
        // The region is in the frame's own coordinates, from 0,0, while top_left is on the
        // desktop. All of it is marked, as no changes are tracked here.
        frame->mutable_updated_region()->AddRect(DesktopRect::MakeSize(frame->size()));
        callback_->OnCaptureResult(Result::SUCCESS, std::move(frame));
    }

    bool GetSourceList(SourceList* sources) override {
        const std::vector<Monitor> monitors = Monitors();
        for (size_t i = 0; i < monitors.size(); ++i)
            sources->push_back(Source{static_cast<SourceId>(i), monitors[i].name, static_cast<int64_t>(i)});
        sources->push_back(Source{kFullDesktopScreenId, "", -1});
        return true;
    }

    bool SelectSource(SourceId id) override {
        // With two monitors, ids 0 and 1 pass and 2 is refused. A refused id leaves the earlier
        // selection in place.
        if (id != kFullDesktopScreenId && (id < 0 || static_cast<size_t>(id) >= Monitors().size())) return false;
        selected_ = id;
        return true;
    }

private:
    std::vector<Monitor> Monitors() {
        std::vector<Monitor> monitors;
        // Without XRandR the list is empty, so the full desktop is the only source that can be
        // listed or selected.
        if (!randr_) return monitors;
        int count = 0;
        XRRMonitorInfo* info = XRRGetMonitors(display_->get(), display_->root(), True, &count);
        for (int i = 0; info && i < count; ++i) {
            // Atom 0 names nothing and asking for its name would raise an X error, so such a
            // monitor gets an empty title.
            char* name = info[i].name ? XGetAtomName(display_->get(), info[i].name) : nullptr;
            monitors.push_back(Monitor{DesktopRect::MakeXYWH(info[i].x, info[i].y, info[i].width, info[i].height),
                                       name ? SanitizeUtf8(name) : std::string()});
            if (name) XFree(name);
        }
        if (info) XRRFreeMonitors(info);
        return monitors;
    }

    // The selected screen as it is now (monitors come and go), clipped to the display.
    DesktopRect SelectedRect() {
        ::Display* d = display_->get();
        const DesktopRect whole =
            DesktopRect::MakeWH(DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
        if (selected_ == kFullDesktopScreenId) return whole;
        const std::vector<Monitor> monitors = Monitors();
        if (selected_ < 0 || static_cast<size_t>(selected_) >= monitors.size()) return DesktopRect();
        DesktopRect rect = monitors[static_cast<size_t>(selected_)].rect;
        // Reading outside the root window is an X error. A monitor at x 1920, 1920 wide, on a
        // display now 2560 wide is cut to its left 640 columns.
        rect.IntersectWith(whole);
        return rect;
    }

    // Declared before the reader, so it is destroyed after it: the reader's destructor still needs
    // the open connection to detach its segments.
    std::unique_ptr<XDisplay> display_;
    XImageReader reader_;
    bool randr_ = false;
    Callback* callback_ = nullptr;
    std::unique_ptr<SharedMemoryFactory> factory_;
    SourceId selected_ = kFullDesktopScreenId;
};

}  // namespace

std::unique_ptr<DesktopCapturer> CreateScreenCapturer(const DesktopCaptureOptions&) {
    auto display = std::make_unique<XDisplay>();
    if (!display->get()) return nullptr;
    return std::make_unique<ScreenCapturerX11>(std::move(display));
}

}  // namespace webrtc::x11
