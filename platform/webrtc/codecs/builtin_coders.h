// The built-in video coders: VP8 and VP9 over libvpx, AV1 encoding over libaom and AV1 decoding over dav1d,
// and the factories that serve exactly these. Each coder serves one stream (no simulcast: InitEncode answers
// -15 for more than one active stream) and works on I420 frames (others are converted first).
#pragma once

#include <memory>

#include "webrtc/api/video_codecs/video_codec_factory.h"

namespace webrtc {

struct Vp8EncoderSettings {};
// The built-in VP9 encoder is 8-bit 4:2:0 and serves profile 0 whatever is asked.
struct Vp9EncoderSettings {
    VP9Profile profile = VP9Profile::kProfile0;
};

std::unique_ptr<VideoEncoder> CreateVp8Encoder(const Environment& env, Vp8EncoderSettings settings = {});
std::unique_ptr<VideoDecoder> CreateVp8Decoder(const Environment& env);
std::unique_ptr<VideoEncoder> CreateVp9Encoder(const Environment& env, Vp9EncoderSettings settings = {});

class VP9Decoder : public VideoDecoder {
public:
    static std::unique_ptr<VP9Decoder> Create();
};

std::unique_ptr<VideoEncoder> CreateLibaomAv1Encoder(const Environment& env);
std::unique_ptr<VideoDecoder> CreateDav1dDecoder();
std::unique_ptr<VideoDecoder> CreateDav1dDecoder(const Environment& env);

// VP8, VP9 (profile 0) and AV1 (profile 0), in that order.
std::unique_ptr<VideoEncoderFactory> CreateBuiltinVideoEncoderFactory();
std::unique_ptr<VideoDecoderFactory> CreateBuiltinVideoDecoderFactory();

}  // namespace webrtc
