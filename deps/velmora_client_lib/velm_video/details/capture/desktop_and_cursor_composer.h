// Paints the mouse cursor into captured desktop frames that do not already hold it. The composed frame shares
// the captured frame's pixels and puts back what the cursor covered when it is destroyed, so the capture
// buffer holds the captured pixels again once nobody shows the composed frame.
#pragma once

#include <memory>

#include "webrtc/desktop/desktop_capturer.h"

namespace com::velmora::video {

class DesktopFrameWithCursor : public webrtc::DesktopFrame {
public:
    // Blends `cursor` (premultiplied by its alpha) at `position` (frame coordinates of the pointer), clipped to
    // the frame, and records the cursor's rectangle, and the previous one when it moved, as updated.
    DesktopFrameWithCursor(std::unique_ptr<webrtc::DesktopFrame> frame, const webrtc::MouseCursor& cursor,
                           const webrtc::DesktopVector& position, const webrtc::DesktopRect& previous_cursor_rect,
                           bool cursor_changed);
    ~DesktopFrameWithCursor() override;

    const webrtc::DesktopRect& cursor_rect() const { return cursor_rect_; }

private:
    std::unique_ptr<webrtc::DesktopFrame> captured_frame_;
    webrtc::DesktopVector restore_position_;
    std::unique_ptr<webrtc::BasicDesktopFrame> restore_frame_;
    webrtc::DesktopRect cursor_rect_;
};

class DesktopAndCursorComposer : public webrtc::DesktopCapturer,
                                 public webrtc::DesktopCapturer::Callback,
                                 public webrtc::MouseCursorMonitor::Callback {
public:
    // Without a monitor no cursor is painted.
    DesktopAndCursorComposer(std::unique_ptr<webrtc::DesktopCapturer> capturer,
                             std::unique_ptr<webrtc::MouseCursorMonitor> monitor);
    ~DesktopAndCursorComposer() override;

    void Start(webrtc::DesktopCapturer::Callback* callback) override;
    void SetSharedMemoryFactory(std::unique_ptr<webrtc::SharedMemoryFactory> factory) override;
    void CaptureFrame() override;
    void SetExcludedWindow(SourceId window) override;
    bool GetSourceList(SourceList* sources) override;
    bool SelectSource(SourceId id) override;
    bool FocusOnSelectedSource() override;
    bool IsOccluded(const webrtc::DesktopVector& pos) override;
    void SetMaxFrameRate(uint32_t max_frame_rate) override;
    webrtc::DelegatedSourceListController* GetDelegatedSourceListController() override;

    void OnMouseCursor(webrtc::MouseCursor* cursor) override;
    void OnMouseCursorPosition(const webrtc::DesktopVector& position) override;
    void OnFrameCaptureStart() override;
    void OnCaptureResult(Result result, std::unique_ptr<webrtc::DesktopFrame> frame) override;

private:
    std::unique_ptr<webrtc::DesktopCapturer> desktop_capturer_;
    std::unique_ptr<webrtc::MouseCursorMonitor> mouse_monitor_;
    webrtc::DesktopCapturer::Callback* callback_ = nullptr;
    std::unique_ptr<webrtc::MouseCursor> cursor_;
    webrtc::DesktopVector cursor_position_;
    webrtc::DesktopRect previous_cursor_rect_;
    bool cursor_changed_ = false;
};

}  // namespace com::velmora::video
