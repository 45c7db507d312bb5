// The cursor from XFixes: its picture (premultiplied ARGB, as the composer blends it) when its serial changes,
// and the pointer's position on the desktop.
#include "webrtc/desktop/x11/x11_capturers.h"
#include "webrtc/desktop/x11/x_utils.h"

#include <X11/extensions/Xfixes.h>

namespace webrtc::x11 {
namespace {

// Polls the X server for the cursor on every Capture and reports to one callback. Init has to come
// first, since Capture does nothing without a callback. A capture fetches the image under an error
// trap, passes the shape on if its serial is new, then the position if the mode asks for it, and
// frees the image. The factory returns a monitor only if a display opens and offers XFixes.
class MouseCursorMonitorX11 : public MouseCursorMonitor {
public:
    explicit MouseCursorMonitorX11(std::unique_ptr<XDisplay> display) : display_(std::move(display)) {}

    void Init(Callback* callback, Mode mode) override {
        callback_ = callback;
        mode_ = mode;
    }

    void Capture() override {
        if (!callback_) return;
        XFixesCursorImage* image = nullptr;
        {
            // The trap must end before the callbacks run: it holds a process-wide lock, and a
            // callback that set a trap on this thread would block on it.
            XErrorTrap trap(display_->get());
            image = XFixesGetCursorImage(display_->get());
            if (!trap.ok() && image) {
                XFree(image);
                image = nullptr;
            }
        }
        if (!image) return;
        // The flag makes the first image count as new whatever its serial, even one equal to the
        // initial 0.
        if (!have_serial_ || image->cursor_serial != serial_) {
            have_serial_ = true;
            serial_ = image->cursor_serial;
            callback_->OnMouseCursor(ToCursor(*image));
        }
        if (mode_ == SHAPE_AND_POSITION) callback_->OnMouseCursorPosition(DesktopVector(image->x, image->y));
        XFree(image);
    }

private:
    static MouseCursor* ToCursor(const XFixesCursorImage& image) {
        const DesktopSize size(image.width, image.height);
        auto frame = std::make_unique<BasicDesktopFrame>(size);
        // Xlib hands each 32-bit ARGB pixel in a long; written out as B, G, R, A bytes.
        for (int y = 0; y < size.height(); ++y) {
            uint8_t* row = frame->GetFrameDataAtPos(DesktopVector(0, y));
            for (int x = 0; x < size.width(); ++x) {
                // The cast drops the upper half of a 64-bit long. Pixel 0x80402010 comes out as
                // the bytes 10 20 40 80.
                const auto argb = static_cast<uint32_t>(image.pixels[static_cast<size_t>(y) * size.width() + x]);
                row[4 * x] = static_cast<uint8_t>(argb);
                row[4 * x + 1] = static_cast<uint8_t>(argb >> 8);
                row[4 * x + 2] = static_cast<uint8_t>(argb >> 16);
                row[4 * x + 3] = static_cast<uint8_t>(argb >> 24);
            }
        }
        // Keeps the hotspot inside the picture: xhot 40 in a 32-wide image becomes 31, and a zero
        // width gives 0.
        const DesktopVector hotspot(std::min<int>(image.xhot, std::max(0, size.width() - 1)),
                                    std::min<int>(image.yhot, std::max(0, size.height() - 1)));
        return new MouseCursor(std::move(frame), hotspot);
    }

    std::unique_ptr<XDisplay> display_;
    Callback* callback_ = nullptr;
    Mode mode_ = SHAPE_AND_POSITION;
    bool have_serial_ = false;
    unsigned long serial_ = 0;
};

}  // namespace

std::unique_ptr<MouseCursorMonitor> CreateMouseCursorMonitor(const DesktopCaptureOptions&) {
    auto display = std::make_unique<XDisplay>();
    if (!display->get()) return nullptr;
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(display->get(), &event_base, &error_base)) return nullptr;
    return std::make_unique<MouseCursorMonitorX11>(std::move(display));
}

}  // namespace webrtc::x11
