// The OpenH264 coders in a process that never loaded the library: they refuse to start and end nothing, and
// peers that prefer H.264 offer and use VP8.
#include <gtest/gtest.h>

#include <algorithm>

#include "velmora_client_lib/velm_video/codec/decoder_factory.h"
#include "velmora_client_lib/velm_video/codec/encoder_factory.h"
#include "velmora_client_lib/velm_video/codec/h264/h264_decoder_impl.h"
#include "velmora_client_lib/velm_video/codec/h264/h264_encoder_impl.h"
#include "webrtc/mock/peer_pair.h"
#include "webrtc/sdp/sdp_model.h"

namespace com::velmora::video::codec {
namespace {

TEST(OpenH264CodersWithoutTheLibrary, RefuseToStartAndReleaseCleanly)
{
    // Plain 320x180 settings, so that the refusal below cannot be blamed on the input.
    webrtc::VideoCodec codec;
    codec.codecType = webrtc::kVideoCodecH264;
    codec.width = 320;
    codec.height = 180;
    codec.maxFramerate = 30;
    codec.startBitrate = 300;
    H264EncoderImpl encoder(webrtc::CreateEnvironment(), {});
    EXPECT_EQ(encoder.InitEncode(&codec, webrtc::VideoEncoder::Settings(webrtc::VideoEncoder::Capabilities(false), 1, 1200)),
              -1);
    // Release has to succeed even though InitEncode failed and there is no running encoder to end.
    EXPECT_EQ(encoder.Release(), 0);

    H264DecoderImpl decoder;
    webrtc::VideoDecoder::Settings settings;
    settings.set_codec_type(webrtc::kVideoCodecH264);
    EXPECT_FALSE(decoder.Configure(settings));
    EXPECT_EQ(decoder.Release(), 0);
}

TEST(H264WithoutTheLibrary, ASenderPreferringH264SendsVp8)
{
    using State = webrtc::PeerConnectionInterface::PeerConnectionState;
    webrtc::test::PeerPair pair(create_video_encoder_factory(), create_internal_decoder_factory());
    webrtc::scoped_refptr<webrtc::PushVideoSource> source;
    ASSERT_TRUE(webrtc::test::AddVideoSender(pair, pair.a, {webrtc::test::Codec("H264"), webrtc::test::Codec("VP8")}, &source));
    std::string offer, answer;
    ASSERT_TRUE(pair.Negotiate(pair.a, pair.b, &offer, &answer));
    // Comparing the whole list shows that H264 is absent from the offer and not merely ranked
    // behind VP8.
    EXPECT_EQ(webrtc::test::VideoCodecNames(offer), std::vector<std::string>{"VP8"}) << offer;
    EXPECT_EQ(webrtc::test::VideoCodecNames(answer), std::vector<std::string>{"VP8"}) << answer;
    ASSERT_TRUE(pair.a.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(pair.b.observer.WaitForTracks(1));
    // Index 0 exists because the wait for one track succeeded, and the cast holds because the only
    // sender added is a video sender.
    auto track = static_cast<webrtc::VideoTrackInterface*>(pair.b.observer.tracks()[0]->receiver()->track().get());
    webrtc::test::RecordingDecodedCallback received;
    track->AddOrUpdateSink(&received, webrtc::VideoSinkWants());
    webrtc::test::ExpectPatternArrived(webrtc::test::PushPattern(*source, 30), received);
    // The track keeps a plain pointer to the sink, and the sink is a local, so it must be detached
    // before the test returns.
    track->RemoveSink(&received);
}

// Unlike the test above, no codec preference is set here, so the offer shows what the factories
// support by themselves. Only the offer matters, so the second peer never answers.
TEST(H264WithoutTheLibrary, AReceiverOffersEveryCodecButH264)
{
    webrtc::test::PeerPair pair(create_video_encoder_factory(), create_internal_decoder_factory());
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kRecvOnly;
    ASSERT_TRUE(pair.a.pc->AddTransceiver(webrtc::MediaType::VIDEO, init).ok());
    std::string offer;
    ASSERT_TRUE(pair.CreateAndSet(pair.a, true, &offer));
    const auto names = webrtc::test::VideoCodecNames(offer);
    EXPECT_EQ(std::find(names.begin(), names.end(), "H264"), names.end()) << offer;
    // Without this check an offer with no video codecs would also pass the test for a missing
    // H264.
    for (const char* name : {"VP8", "VP9", "AV1"}) EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

}  // namespace
}  // namespace com::velmora::video::codec
