// The decoder factory of every peer-connection factory: the formats the client receives and the decoder of
// a negotiated one, the codec manager's chosen coder through the registry or else the built-in decoder.
#pragma once

#include <memory>
#include <vector>

#include "webrtc/api/video_codecs/video_codec_factory.h"

namespace com::velmora::video::codec {

class InternalDecoderFactory : public webrtc::VideoDecoderFactory {
public:
    // VP8, the built-in VP9 decoder's profiles, the four H.264 formats of the encoder side, AV1 profiles 0 and 1.
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
    // Reference scaling is supported by VP9 and AV1 only.
    CodecSupport QueryCodecSupport(const webrtc::SdpVideoFormat& format, bool reference_scaling) const override;
    // Null (and a warning) for a format that is not in the list; null too when H.264 has neither a chosen
    // coder nor the OpenH264 library. The environment is not used.
    std::unique_ptr<webrtc::VideoDecoder> Create(const webrtc::Environment& env, const webrtc::SdpVideoFormat& format) override;
};

std::unique_ptr<webrtc::VideoDecoderFactory> create_internal_decoder_factory();

}  // namespace com::velmora::video::codec
