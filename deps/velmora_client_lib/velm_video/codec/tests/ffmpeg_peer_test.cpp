// VP9 and AV1 between two peer connections of the layer, encoded by the FFmpeg encoders over "libvpx-vp9" and
// "libaom-av1" in their realtime modes and decoded by the FFmpeg decoders over "vp9" and "libdav1d": every 720p
// frame arrives in order with its timestamp and picture (the VP9 decoder learns the picture size from the layer).
#include <gtest/gtest.h>

#include <strings.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "velmora_client_lib/velm_video/codec/ffmpeg_coders.h"
#include "webrtc/mock/peer_pair.h"

namespace com::velmora::video::codec {
namespace {

using State = webrtc::PeerConnectionInterface::PeerConnectionState;

std::shared_ptr<CoderInfo> software(const char* name, nlohmann::json options = nlohmann::json::object())
{
    return std::make_shared<CoderInfo>(name, name, true, nullptr, AV_PIX_FMT_YUV420P,
                                       std::vector<int>{AV_PIX_FMT_YUV420P}, nlohmann::json::object(),
                                       std::move(options), nlohmann::json::object(), std::vector<std::string>{});
}

const std::vector<webrtc::SdpVideoFormat> kFormats = {
    webrtc::SdpVideoFormat("VP9", {{"profile-id", "0"}}),
    webrtc::SdpVideoFormat("AV1", {{"profile", "0"}, {"level-idx", "5"}, {"tier", "0"}}),
};

bool is(const webrtc::SdpVideoFormat& format, const char* name) { return strcasecmp(format.name.c_str(), name) == 0; }

class FFmpegEncoders : public webrtc::VideoEncoderFactory {
public:
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return kFormats; }
    std::unique_ptr<webrtc::VideoEncoder> Create(const webrtc::Environment& env,
                                                 const webrtc::SdpVideoFormat& format) override
    {
        // Option documents hold named constants by value: deadline 1 and usage 1 are "realtime".
        if (is(format, "VP9"))
            return std::make_unique<FFmpegEncoderVP9>(
                software("libvpx-vp9", {{"deadline", {{"value", 1}}}, {"cpu-used", {{"value", 8}}},
                                        {"lag-in-frames", {{"value", 0}}}}),
                env);
        if (is(format, "AV1"))
            return std::make_unique<FFmpegEncoderAV1>(
                software("libaom-av1", {{"usage", {{"value", 1}}}, {"cpu-used", {{"value", 8}}},
                                        {"lag-in-frames", {{"value", 0}}}}),
                env);
        return nullptr;
    }
};

class FFmpegDecoders : public webrtc::VideoDecoderFactory {
public:
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return kFormats; }
    std::unique_ptr<webrtc::VideoDecoder> Create(const webrtc::Environment&, const webrtc::SdpVideoFormat& format) override
    {
        if (is(format, "VP9")) return std::make_unique<FFmpegDecoderVP9>(software("vp9"));
        // With more than one thread dav1d holds pictures back for its frame threads (the layer gives its decoders
        // two cores), and the last pictures would wait for images that never come: one thread here.
        if (is(format, "AV1"))
            return std::make_unique<FFmpegDecoderAV1>(software("libdav1d", {{"framethreads", {{"value", 1}}}}));
        return nullptr;
    }
};

class FFmpegCodersThroughPeers : public ::testing::TestWithParam<const char*> {};

TEST_P(FFmpegCodersThroughPeers, EveryFrameArrivesInOrderWithItsTimestampAndPicture)
{
    const std::string codec = GetParam();
    webrtc::test::PeerPair pair(std::make_unique<FFmpegEncoders>(), std::make_unique<FFmpegDecoders>());
    webrtc::scoped_refptr<webrtc::PushVideoSource> source;
    ASSERT_TRUE(webrtc::test::AddVideoSender(pair, pair.a, {webrtc::test::Codec(codec)}, &source));
    std::string offer, answer;
    ASSERT_TRUE(pair.Negotiate(pair.a, pair.b, &offer, &answer));
    EXPECT_EQ(webrtc::test::VideoCodecNames(answer).front(), codec) << answer;
    ASSERT_TRUE(pair.a.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(pair.b.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(pair.b.observer.WaitForTracks(1));
    auto* track = static_cast<webrtc::VideoTrackInterface*>(pair.b.observer.tracks()[0]->receiver()->track().get());
    webrtc::test::RecordingDecodedCallback received;
    track->AddOrUpdateSink(&received, webrtc::VideoSinkWants());
    const auto sent = webrtc::test::PushPattern(*source, 40, 1280, 720);
    ASSERT_TRUE(received.WaitFor(sent.size(), 60)) << "got " << received.frames().size() << " of " << sent.size();
    track->RemoveSink(&received);
    const auto frames = received.frames();
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(frames[i].rtp_timestamp(), webrtc::test::PatternTimestamp(static_cast<int>(i))) << "frame " << i;
        EXPECT_EQ(frames[i].width(), 1280) << "frame " << i;
        EXPECT_EQ(frames[i].height(), 720) << "frame " << i;
        // The realtime modes at the layer's start rate: the bases' quality floor.
        EXPECT_GT(webrtc::test::I420Psnr(*sent[i], *frames[i].video_frame_buffer()->ToI420()), 32.0) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, FFmpegCodersThroughPeers, ::testing::Values("VP9", "AV1"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace com::velmora::video::codec
