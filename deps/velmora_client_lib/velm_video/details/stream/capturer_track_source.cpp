/*
 * Wraps a shared frame source as a reference-counted WebRTC track source.
 */
#include "velmora_client_lib/velm_video/details/stream/capturer_track_source.h"

namespace com::velmora::video {

webrtc::scoped_refptr<CapturerTrackSource> CapturerTrackSource::Create(std::shared_ptr<ScalableVideoSourceInterface> source,
                                                                       bool screencast)
{
    // The constructor is protected; make_ref_counted reaches it through the counting subclass it
    // instantiates.
    return webrtc::make_ref_counted<CapturerTrackSource>(std::move(source), screencast);
}

// The base's false means not remote: the frames originate locally.
CapturerTrackSource::CapturerTrackSource(std::shared_ptr<ScalableVideoSourceInterface> source, bool screencast)
    : webrtc::VideoTrackSource(false), source_(std::move(source)), screencast_(screencast)
{
}

}  // namespace com::velmora::video
