// The OpenH264 coders in a process that never loaded the library: they refuse to start and end nothing.
#include <gtest/gtest.h>

#include "velmora_client_lib/velm_video/codec/h264/h264_decoder_impl.h"
#include "velmora_client_lib/velm_video/codec/h264/h264_encoder_impl.h"

namespace com::velmora::video::codec {
namespace {

TEST(OpenH264CodersWithoutTheLibrary, RefuseToStartAndReleaseCleanly)
{
    webrtc::VideoCodec codec;
    codec.codecType = webrtc::kVideoCodecH264;
    codec.width = 320;
    codec.height = 180;
    codec.maxFramerate = 30;
    codec.startBitrate = 300;
    H264EncoderImpl encoder(webrtc::CreateEnvironment(), {});
    EXPECT_EQ(encoder.InitEncode(&codec, webrtc::VideoEncoder::Settings(webrtc::VideoEncoder::Capabilities(false), 1, 1200)),
              -1);
    EXPECT_EQ(encoder.Release(), 0);

    H264DecoderImpl decoder;
    webrtc::VideoDecoder::Settings settings;
    settings.set_codec_type(webrtc::kVideoCodecH264);
    EXPECT_FALSE(decoder.Configure(settings));
    EXPECT_EQ(decoder.Release(), 0);
}

}  // namespace
}  // namespace com::velmora::video::codec
