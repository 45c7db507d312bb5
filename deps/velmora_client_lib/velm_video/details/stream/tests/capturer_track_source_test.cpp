// The outgoing track's source: what it answers of itself, sinks attached to the session's transformer, and
// a capturer's frames carried through the transformer and the track to a viewing stream on loopback, in each
// built-in codec, close to what was captured.
#include "track_media.h"

namespace {

using namespace stream_test;

struct Counting_Sink : webrtc::VideoSinkInterface<webrtc::VideoFrame> {
    void OnFrame(const webrtc::VideoFrame&) override { ++frames; }
    std::atomic<int> frames{0};
};

class TrackSource : public TwoStreams {};

TEST_F(TrackSource, AnswersForItsKindAndAttachesSinksToTheTransformer)
{
    Session_Frames session(signaling_);
    std::weak_ptr<ScalableSharedVideoTransformer> transformer_alive = session.transformer;
    auto camera = CapturerTrackSource::Create(session.transformer, false);
    auto screen = CapturerTrackSource::Create(session.transformer, true);
    EXPECT_FALSE(camera->is_screencast());
    EXPECT_TRUE(screen->is_screencast());
    for (const auto& source : {camera, screen}) {
        EXPECT_FALSE(source->remote());
        EXPECT_EQ(source->state(), webrtc::MediaSourceInterface::kInitializing);
        EXPECT_FALSE(source->needs_denoising());
    }

    Pattern_Capturer capturer;
    capturer.SetCaptureSink(session.transformer);
    Counting_Sink sink;
    EXPECT_FALSE(session.transformer->WantsFrames());
    screen->AddOrUpdateSink(&sink, webrtc::VideoSinkWants());
    EXPECT_TRUE(session.transformer->WantsFrames());
    capturer.Push(PatternFrame(1));
    EXPECT_EQ(sink.frames, 1);
    screen->RemoveSink(&sink);
    EXPECT_FALSE(session.transformer->WantsFrames());
    capturer.Push(PatternFrame(2));
    EXPECT_EQ(sink.frames, 1);

    // The transformer lives on while a track source or the capturer holds it, and not longer.
    capturer.SetCaptureSink(nullptr);
    session.transformer = nullptr;
    EXPECT_FALSE(transformer_alive.expired());
    camera = nullptr;
    screen = nullptr;
    EXPECT_TRUE(transformer_alive.expired());
}

TEST_P(TrackMedia, CapturedFramesReachTheViewerCloseToTheOriginal)
{
    ExpectCapturedFramesReachTheViewer();
}

INSTANTIATE_TEST_SUITE_P(BuiltInCodecs, TrackMedia,
                         ::testing::Values(Codec_Case{kSupportedCodecVP8, "VP8"}, Codec_Case{kSupportedCodecVP9, "VP9"},
                                           Codec_Case{kSupportedCodecAV1, "AV1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
