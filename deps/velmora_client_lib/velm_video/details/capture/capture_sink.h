// What a capture source hands its frames to: camera and decoded frames as WebRTC frames, desktop frames with
// the capturer's frame id. The session's video transformer is the one implementation.
#pragma once

#include <cstdint>
#include <memory>

#include "webrtc/api/video/video_frame.h"
#include "webrtc/desktop/desktop_frame.h"

namespace com::velmora::video {

class CaptureSinkInterface : public webrtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    virtual void OnConstraintsChanged() {}
    virtual void OnDesktopFrame(std::unique_ptr<webrtc::DesktopFrame>& frame, uint16_t frame_id) = 0;
    // True while anyone consumes frames: a capturer may idle otherwise.
    virtual bool WantsFrames() = 0;
};

}  // namespace com::velmora::video
