/*
 * Sits between a desktop capturer and its consumer and draws the mouse cursor into the frames on
 * their way through. A capture first polls the cursor monitor, whose callbacks store shape and
 * position here, and then asks the wrapped capturer for a frame. The result comes back to
 * OnCaptureResult, which wraps a suitable frame in a DesktopFrameWithCursor and forwards it. The
 * rectangle painted last and a shape-changed flag are carried from one composed frame to the next,
 * so that the updated region covers what the cursor changed.
 */
#include "velmora_client_lib/velm_video/details/capture/desktop_and_cursor_composer.h"

namespace com::velmora::video {
namespace {

// Premultiplied alpha: a transparent pixel leaves the frame, an opaque one replaces all four bytes.
void blend(webrtc::DesktopFrame& frame, const webrtc::DesktopRect& rect, const webrtc::DesktopFrame& image,
           const webrtc::DesktopVector& image_origin)
{
    // When clipping cut off the cursor's left or top, reading starts inside the image: with the
    // image origin at x = -3 and the rectangle at x = 0, it starts at column 3.
    const uint8_t* src = image.GetFrameDataAtPos(rect.top_left().subtract(image_origin));
    uint8_t* dst = frame.GetFrameDataAtPos(rect.top_left());
    for (int y = 0; y < rect.height(); ++y) {
        for (int x = 0; x < rect.width(); ++x) {
            const uint8_t* s = src + 4 * x;
            uint8_t* d = dst + 4 * x;
            const int a = s[3];
            if (a == 0) continue;
            if (a == 255) {
                d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[3];
                continue;
            }
            // The source is already multiplied by its alpha, so only the frame's share is scaled:
            // 200 under a cursor value of 50 with alpha 128 gives 200 * 127 / 255 + 50 = 149. The
            // sum stays within a byte as long as no colour exceeds its alpha. The frame's fourth
            // byte is left alone.
            for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(d[c] * (255 - a) / 255 + s[c]);
        }
        // Strides are in bytes and may be larger than four times the width, so rows are stepped by
        // each buffer's own stride.
        src += image.stride();
        dst += frame.stride();
    }
}

}  // namespace

// The base is initialised before the members, so it reads the frame's size and data before the
// pointer is moved. captured_frame_ then keeps those shared pixels alive.
DesktopFrameWithCursor::DesktopFrameWithCursor(std::unique_ptr<webrtc::DesktopFrame> frame,
                                               const webrtc::MouseCursor& cursor,
                                               const webrtc::DesktopVector& position,
                                               const webrtc::DesktopRect& previous_cursor_rect, bool cursor_changed)
    : webrtc::DesktopFrame(frame->size(), frame->stride(), frame->data(), frame->shared_memory()),
      captured_frame_(std::move(frame))
{
    // Comes before the AddRect calls, so that the cursor's rectangles are added to the region
    // taken over from the captured frame.
    MoveFrameInfoFrom(captured_frame_.get());
    const webrtc::DesktopFrame* image = cursor.image();
    // Without an image the cursor rectangle stays empty and there is nothing to put back.
    if (!image) return;
    // The hotspot is the image pixel that lies on the pointer: position (1, 10) with hotspot (4,
    // 2) puts the image's corner at (-3, 8). A 32 pixel wide image then clips to 29 columns.
    const webrtc::DesktopVector origin = position.subtract(cursor.hotspot());
    cursor_rect_ = webrtc::DesktopRect::MakeOriginSize(origin, image->size());
    cursor_rect_.IntersectWith(webrtc::DesktopRect::MakeSize(size()));
    // After a move both places differ from the last frame: the new one gained the cursor and the
    // old one lost it. A cursor that stayed put needs an update only when its shape changed.
    if (!previous_cursor_rect.equals(cursor_rect_)) {
        mutable_updated_region()->AddRect(cursor_rect_);
        mutable_updated_region()->AddRect(previous_cursor_rect);
    } else if (cursor_changed) {
        mutable_updated_region()->AddRect(cursor_rect_);
    }
    if (cursor_rect_.is_empty()) return;
    restore_position_ = cursor_rect_.top_left();
    restore_frame_ = std::make_unique<webrtc::BasicDesktopFrame>(cursor_rect_.size());
    // The covered pixels must be saved before blending, or the destructor would put the cursor
    // back.
    restore_frame_->CopyPixelsFrom(*this, restore_position_, webrtc::DesktopRect::MakeSize(cursor_rect_.size()));
    blend(*this, cursor_rect_, *image, origin);
}

// The body runs before the members are destroyed, so the captured frame's memory is still there to
// write to.
DesktopFrameWithCursor::~DesktopFrameWithCursor()
{
    if (restore_frame_)
        CopyPixelsFrom(*restore_frame_, webrtc::DesktopVector(),
                       webrtc::DesktopRect::MakeOriginSize(restore_position_, restore_frame_->size()));
}

DesktopAndCursorComposer::DesktopAndCursorComposer(std::unique_ptr<webrtc::DesktopCapturer> capturer,
                                                   std::unique_ptr<webrtc::MouseCursorMonitor> monitor)
    : desktop_capturer_(std::move(capturer)), mouse_monitor_(std::move(monitor))
{
}

DesktopAndCursorComposer::~DesktopAndCursorComposer()
{
    // The portal's source picker must not stay on screen after its capturer.
    if (desktop_capturer_)
        if (auto* picker = desktop_capturer_->GetDelegatedSourceListController()) picker->EnsureHidden();
    cursor_.reset();
    mouse_monitor_.reset();
    desktop_capturer_.reset();
}

void DesktopAndCursorComposer::Start(webrtc::DesktopCapturer::Callback* callback)
{
    // Set before either source starts, so a result delivered during Start already has a receiver.
    callback_ = callback;
    if (mouse_monitor_) mouse_monitor_->Init(this, webrtc::MouseCursorMonitor::SHAPE_AND_POSITION);
    if (desktop_capturer_) desktop_capturer_->Start(this);
}

void DesktopAndCursorComposer::SetSharedMemoryFactory(std::unique_ptr<webrtc::SharedMemoryFactory> factory)
{
    desktop_capturer_->SetSharedMemoryFactory(std::move(factory));
}

void DesktopAndCursorComposer::CaptureFrame()
{
    // The monitor goes first, so that the frame is composed with the cursor's current shape and
    // position.
    if (mouse_monitor_) mouse_monitor_->Capture();
    desktop_capturer_->CaptureFrame();
}

void DesktopAndCursorComposer::SetExcludedWindow(SourceId window) { desktop_capturer_->SetExcludedWindow(window); }
bool DesktopAndCursorComposer::GetSourceList(SourceList* sources) { return desktop_capturer_->GetSourceList(sources); }
bool DesktopAndCursorComposer::SelectSource(SourceId id) { return desktop_capturer_->SelectSource(id); }
bool DesktopAndCursorComposer::FocusOnSelectedSource() { return desktop_capturer_->FocusOnSelectedSource(); }
bool DesktopAndCursorComposer::IsOccluded(const webrtc::DesktopVector& pos) { return desktop_capturer_->IsOccluded(pos); }
void DesktopAndCursorComposer::SetMaxFrameRate(uint32_t rate) { desktop_capturer_->SetMaxFrameRate(rate); }

webrtc::DelegatedSourceListController* DesktopAndCursorComposer::GetDelegatedSourceListController()
{
    return desktop_capturer_->GetDelegatedSourceListController();
}

void DesktopAndCursorComposer::OnMouseCursor(webrtc::MouseCursor* cursor)
{
    // Takes ownership of the cursor. The flag stays set until a frame is composed, so a shape
    // change is not lost when frames pass through unpainted in between.
    cursor_.reset(cursor);
    cursor_changed_ = true;
}

void DesktopAndCursorComposer::OnMouseCursorPosition(const webrtc::DesktopVector& position)
{
    cursor_position_ = position;
}

void DesktopAndCursorComposer::OnFrameCaptureStart()
{
    if (callback_) callback_->OnFrameCaptureStart();
}

void DesktopAndCursorComposer::OnCaptureResult(Result result, std::unique_ptr<webrtc::DesktopFrame> frame)
{
    if (frame && cursor_ && !frame->may_contain_cursor() && frame->rect().Contains(cursor_position_) &&
        !desktop_capturer_->IsOccluded(cursor_position_)) {
        // The monitor's position and the frame's rectangle share desktop coordinates, while
        // painting needs frame coordinates: a cursor at (2000, 100) over a frame starting at
        // (1920, 0) is painted at (80, 100).
        const webrtc::DesktopVector relative = cursor_position_.subtract(frame->top_left());
        auto composed = std::make_unique<DesktopFrameWithCursor>(std::move(frame), *cursor_, relative,
                                                                 previous_cursor_rect_, cursor_changed_);
        previous_cursor_rect_ = composed->cursor_rect();
        cursor_changed_ = false;
        // Tells a later consumer that the cursor is already in the pixels, so that it is not
        // painted twice.
        composed->set_may_contain_cursor(true);
        frame = std::move(composed);
    }
    // Failed captures are forwarded too, even with an empty frame: DesktopCapturer ends its
    // scheduled frame only when a result arrives.
    if (callback_) callback_->OnCaptureResult(result, std::move(frame));
}

}  // namespace com::velmora::video
