// The shared encoder factory under the layer's peer connections on loopback, as a relayed stream uses it: one
// publisher's connections to several viewers share one encoder, which encodes a frame once every connection that
// sends offered it and delivers the image to all of them.
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "velmora_client_lib/velm_video/codec/shared_encoder_factory.h"
#include "webrtc/codecs/builtin_coders.h"
#include "webrtc/mock/peer_pair.h"

namespace com::velmora::video::codec {
namespace {

using State = webrtc::PeerConnectionInterface::PeerConnectionState;
using webrtc::test::PeerPair;

// The broadcasters one shared factory made, in order.
struct Made_Broadcasters {
    std::mutex mutex;
    std::vector<std::shared_ptr<VelmoraSFUEncoderBroadcaster>> list;
    // The last one made for the codec `name`.
    std::shared_ptr<VelmoraSFUEncoderBroadcaster> last(const std::string& name)
    {
        std::lock_guard lock(mutex);
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if ((*it)->name() == name) return *it;
        return nullptr;
    }
};

// A receiver of the shared factory that, when its completion callback is taken away, first has the broadcaster
// deliver `image` to every registered callback: what the encode of another connection, under way on its own
// thread, does just before the removal gets the broadcaster's lock.
class Delivering_On_Removal : public webrtc::VideoEncoder {
public:
    Delivering_On_Removal(std::unique_ptr<webrtc::VideoEncoder> inner, std::shared_ptr<VelmoraSFUEncoderBroadcaster> broadcaster,
                          const webrtc::EncodedImage* image)
        : inner_(std::move(inner)), broadcaster_(std::move(broadcaster)), image_(image)
    {
    }
    ~Delivering_On_Removal() override { deliver_if_registered(); }
    int InitEncode(const webrtc::VideoCodec* codec, const Settings& settings) override { return inner_->InitEncode(codec, settings); }
    int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) override
    {
        if (!callback) deliver_if_registered();
        registered_ = callback != nullptr;
        return inner_->RegisterEncodeCompleteCallback(callback);
    }
    int32_t Release() override { return inner_->Release(); }
    int32_t Encode(const webrtc::VideoFrame& frame, const std::vector<webrtc::VideoFrameType>* types) override
    {
        return inner_->Encode(frame, types);
    }
    void SetRates(const RateControlParameters& parameters) override { inner_->SetRates(parameters); }
    EncoderInfo GetEncoderInfo() const override { return inner_->GetEncoderInfo(); }

private:
    void deliver_if_registered()
    {
        if (registered_ && image_ && broadcaster_) broadcaster_->OnEncodedImage(*image_, nullptr);
    }
    std::unique_ptr<webrtc::VideoEncoder> inner_;
    std::shared_ptr<VelmoraSFUEncoderBroadcaster> broadcaster_;
    const webrtc::EncodedImage* image_;
    bool registered_ = false;
};

// What each PeerPair's factory gets: the one shared factory (each pair owns its encoder factory), its VP8
// receivers wrapped in Delivering_On_Removal when a VP8 `removal_image` is given.
class Forwarding_Factory : public webrtc::VideoEncoderFactory {
public:
    Forwarding_Factory(webrtc::VideoEncoderFactory& shared, Made_Broadcasters& made, const webrtc::EncodedImage* removal_image)
        : shared_(shared), made_(made), removal_image_(removal_image)
    {
    }
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return shared_.GetSupportedFormats(); }
    std::unique_ptr<webrtc::VideoEncoder> Create(const webrtc::Environment& env, const webrtc::SdpVideoFormat& format) override
    {
        auto receiver = shared_.Create(env, format);
        if (!receiver || !removal_image_ || format.name != "VP8") return receiver;
        return std::make_unique<Delivering_On_Removal>(std::move(receiver), made_.last(format.name), removal_image_);
    }

private:
    webrtc::VideoEncoderFactory& shared_;
    Made_Broadcasters& made_;
    const webrtc::EncodedImage* removal_image_;
};

// Publishers (each pair's a) and viewers (each pair's b) whose video encoders come from one shared factory.
class Shared_Viewers : public ::testing::Test {
protected:
    Shared_Viewers()
        : shared_(create_shared_encoder_factory(
              [this](auto b) {
                  std::lock_guard lock(made_.mutex);
                  made_.list.push_back(b);
              },
              [](auto) {}))
    {
        // A GLib or GStreamer complaint (a pushed buffer meeting a freed element) ends the test.
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
    }
    ~Shared_Viewers() override { g_log_set_always_fatal(G_LOG_LEVEL_ERROR); }

    std::unique_ptr<PeerPair> pair(const webrtc::EncodedImage* removal_image = nullptr)
    {
        return std::make_unique<PeerPair>(std::make_unique<Forwarding_Factory>(*shared_, made_, removal_image),
                                          std::make_unique<webrtc::test::FakeDecoderFactory>(true));
    }

    // The viewer's first remote video track, with `sink` on it.
    static void watch(webrtc::test::Peer& viewer, webrtc::test::RecordingDecodedCallback& sink)
    {
        ASSERT_TRUE(viewer.observer.WaitForState(State::kConnected));
        ASSERT_TRUE(viewer.observer.WaitForTracks(1));
        static_cast<webrtc::VideoTrackInterface*>(viewer.observer.tracks()[0]->receiver()->track().get())
            ->AddOrUpdateSink(&sink, webrtc::VideoSinkWants());
    }
    static void stop_watching(webrtc::test::Peer& viewer, webrtc::test::RecordingDecodedCallback& sink)
    {
        static_cast<webrtc::VideoTrackInterface*>(viewer.observer.tracks()[0]->receiver()->track().get())->RemoveSink(&sink);
    }

    Made_Broadcasters made_;
    std::unique_ptr<webrtc::VideoEncoderFactory> shared_;
    // The publisher's camera: each publisher connection sends a track of it.
    webrtc::scoped_refptr<webrtc::PushVideoSource> camera_;
};

// Pushes frames into `camera`, `count` at a time, as a camera goes on giving them, until `sink` holds `wanted`
// more than before (false when it does not within 20 s): a viewer whose key-frame request comes after the first
// batch (a loaded machine) still gets its picture, as it would from a live camera.
bool viewer_gets(webrtc::PushVideoSource& camera, webrtc::test::RecordingDecodedCallback& sink, size_t wanted, int count = 60)
{
    const size_t before = sink.frames().size();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        webrtc::test::PushPattern(camera, count, 320, 180);
        if (sink.WaitFor(before + wanted, 1)) return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

TEST_F(Shared_Viewers, AViewerThatReceivesNothingLeavesTheOthersPictureAndItsOwnComesBack)
{
    auto first = pair(), second = pair();
    webrtc::scoped_refptr<webrtc::PushVideoSource> ignored;
    webrtc::test::AddVideoSender(*first, first->a, {webrtc::test::Codec("VP8")}, &camera_);
    auto to_second = webrtc::test::AddVideoSender(*second, second->a, {webrtc::test::Codec("VP8")}, &ignored);
    to_second->sender()->SetTrack(second->factory()->CreateVideoTrack(camera_, "camera").get());
    ASSERT_TRUE(first->Negotiate(first->a, first->b));
    ASSERT_TRUE(second->Negotiate(second->a, second->b));
    webrtc::test::RecordingDecodedCallback first_sees, second_sees;
    ASSERT_NO_FATAL_FAILURE(watch(first->b, first_sees));
    ASSERT_NO_FATAL_FAILURE(watch(second->b, second_sees));
    ASSERT_TRUE(viewer_gets(*camera_, first_sees, 30));
    ASSERT_TRUE(second_sees.WaitFor(30, 20));

    // The second viewer answers that it receives nothing now.
    ASSERT_TRUE(second->b.observer.tracks()[0]->SetDirectionWithError(webrtc::RtpTransceiverDirection::kInactive).ok());
    std::string offer, answer;
    ASSERT_TRUE(second->Negotiate(second->a, second->b, &offer, &answer));
    ASSERT_NE(answer.find("a=inactive"), std::string::npos) << answer;
    EXPECT_TRUE(viewer_gets(*camera_, first_sees, 50)) << "the first viewer got " << first_sees.frames().size();

    // The first viewer goes: the second viewer's connection is the shared encoder's last user, and once it
    // receives again its picture comes back.
    stop_watching(first->b, first_sees);
    first.reset();
    ASSERT_TRUE(second->b.observer.tracks()[0]->SetDirectionWithError(webrtc::RtpTransceiverDirection::kRecvOnly).ok());
    ASSERT_TRUE(second->Negotiate(second->a, second->b));
    EXPECT_TRUE(viewer_gets(*camera_, second_sees, 30)) << "the second viewer got " << second_sees.frames().size();
    stop_watching(second->b, second_sees);
}

// `text` with the video codec `name` taken out: what a viewer without that codec would be offered.
std::string without_codec(const std::string& text, const std::string& name)
{
    auto d = webrtc::sdp::SessionDescription::Parse(text);
    if (!d) return text;
    for (auto& s : d->sections()) {
        std::vector<webrtc::sdp::Codec> kept;
        for (const auto& c : s.codecs())
            if (c.name != name) kept.push_back(c);
        if (s.type() == "video") s.SetCodecs(kept);
    }
    return d->ToString();
}

// A VP8 key frame of a 320x180 picture.
webrtc::EncodedImage vp8_key_frame()
{
    auto encoder = webrtc::CreateVp8Encoder(webrtc::CreateEnvironment());
    webrtc::VideoCodec codec;
    codec.codecType = webrtc::kVideoCodecVP8;
    codec.width = 320;
    codec.height = 180;
    codec.maxFramerate = 30;
    codec.startBitrate = 500;
    webrtc::test::RecordingEncodedCallback images;
    encoder->RegisterEncodeCompleteCallback(&images);
    encoder->InitEncode(&codec, webrtc::VideoEncoder::Settings(webrtc::VideoEncoder::Capabilities(false), 1, 1200));
    const std::vector<webrtc::VideoFrameType> key{webrtc::VideoFrameType::kVideoFrameKey};
    encoder->Encode(webrtc::VideoFrame::Builder().set_video_frame_buffer(webrtc::test::MakePatternFrame(320, 180, 0)).set_rtp_timestamp(90).build(),
                    &key);
    return images.images().empty() ? webrtc::EncodedImage() : images.images()[0];
}

// The viewer accepts only the publisher's second codec: the publisher's VP8 send path is replaced by a VP9 one,
// and the VP8 path goes while the shared VP8 encoder still delivers to it.
TEST_F(Shared_Viewers, ASendPathThatGoesWhileTheSharedEncoderDeliversToItTakesTheImageWhole)
{
    const webrtc::EncodedImage image = vp8_key_frame();
    ASSERT_GT(image.size(), 0u);
    auto viewed = pair(&image);
    webrtc::test::AddVideoSender(*viewed, viewed->a, {webrtc::test::Codec("VP8"), webrtc::test::Codec("VP9")}, &camera_);
    std::string offer, answer;
    ASSERT_TRUE(viewed->CreateAndSet(viewed->a, true, &offer));
    ASSERT_TRUE(viewed->SetRemote(viewed->b, webrtc::SdpType::kOffer, without_codec(offer, "VP8")));
    ASSERT_TRUE(viewed->CreateAndSet(viewed->b, false, &answer));
    ASSERT_TRUE(viewed->SetRemote(viewed->a, webrtc::SdpType::kAnswer, answer));
    webrtc::test::RecordingDecodedCallback sees;
    ASSERT_NO_FATAL_FAILURE(watch(viewed->b, sees));
    EXPECT_TRUE(viewer_gets(*camera_, sees, 20)) << "the viewer got " << sees.frames().size() << " VP9 frames";
    stop_watching(viewed->b, sees);
}

}  // namespace
}  // namespace com::velmora::video::codec
