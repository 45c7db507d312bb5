// The video track source of an outgoing stream: every sink WebRTC attaches to the track (the encoders of the
// viewers' connections) is attached to the session's video transformer, which the capturer feeds.
#pragma once

#include <memory>

#include "velmora_client_lib/velm_video/details/scalable_shared_video_transformer.h"
#include "webrtc/api/media_stream_interface.h"

namespace com::velmora::video {

class CapturerTrackSource : public webrtc::VideoTrackSource {
public:
    // `source` must not be empty; screencast is true for screen and window capture, false for a camera.
    static webrtc::scoped_refptr<CapturerTrackSource> Create(std::shared_ptr<ScalableVideoSourceInterface> source,
                                                             bool screencast);

    bool is_screencast() const override { return screencast_; }

protected:
    CapturerTrackSource(std::shared_ptr<ScalableVideoSourceInterface> source, bool screencast);
    webrtc::VideoSourceInterface<webrtc::VideoFrame>* source() override { return source_.get(); }

private:
    const std::shared_ptr<ScalableVideoSourceInterface> source_;
    const bool screencast_;
};

}  // namespace com::velmora::video
