// A capturer's frames carried through the session's transformer and the outgoing track's source to a viewing
// stream on loopback, and compared with what was captured.
#pragma once

#include <thread>

#include "two_streams.h"
#include "velmora_client_lib/velm_video/details/capture/capture_base.h"
#include "velmora_client_lib/velm_video/details/stream/capturer_track_source.h"
#include "velmora_client_lib/velm_video/details/stream/session_subscriber_manager.h"
#include "velmora_client_lib/velm_video/memory/buffer_manager.h"
#include "webrtc/mock/fake_coders.h"

namespace stream_test {

// A capture source the test feeds by hand; it hands each frame to whatever sink it was given.
class Pattern_Capturer : public CaptureBase {
public:
    Pattern_Capturer() : CaptureBase(nullptr) {}
    bool SelectSource(int64_t) override { return true; }
    void SetPaused(bool) override {}
    void SetMaxFramerate(int64_t) override {}
    double GetCaptureTime() override { return 0; }
    void Push(const webrtc::VideoFrame& frame)
    {
        if (auto s = sink()) s->OnFrame(frame);
    }
};

inline webrtc::VideoFrame PatternFrame(int n, webrtc::scoped_refptr<webrtc::I420Buffer>* kept = nullptr)
{
    auto buffer = webrtc::test::MakePatternFrame(320, 180, n);
    if (kept) *kept = buffer;
    return webrtc::VideoFrame::Builder()
        .set_video_frame_buffer(buffer)
        .set_timestamp_us(1'000'000 + int64_t{n} * 33'333)
        .set_id(static_cast<uint16_t>(n))
        .build();
}

// The session's side of the chain: its transformer over a buffer pool and a subscriber manager.
struct Session_Frames {
    explicit Session_Frames(std::shared_ptr<webrtc::Thread> thread)
        : buffers(BufferManager::Create(thread, {}, {})),
          subscribers(std::make_shared<SessionSubscriberManager>(thread, 1, std::make_shared<IncrementingIdGenerator>(),
                                                                 nullptr)),
          transformer(ScalableSharedVideoTransformer::Create(thread, buffers, subscribers))
    {
    }
    std::shared_ptr<BufferManager> buffers;
    std::shared_ptr<SessionSubscriberManager> subscribers;
    std::shared_ptr<ScalableSharedVideoTransformer> transformer;
};

struct Codec_Case {
    int32_t preferred;  // the streams' preferred codec, which the sending end's offer puts first
    const char* name;
};

class TrackMedia : public TwoStreams, public ::testing::WithParamInterface<Codec_Case> {
protected:
    void SetUp() override
    {
        const int32_t preferred = GetParam().preferred;
        preferred_codec_ = [preferred] { return preferred; };
        TwoStreams::SetUp();
    }

    // The sending end's track over a capturer and the transformer; the viewer's remote track gets pictures
    // close to the captured ones in the codec of the case, which the answer names first.
    void ExpectCapturedFramesReachTheViewer()
    {
        Session_Frames session(signaling_);
        Pattern_Capturer capturer;
        capturer.SetCaptureSink(session.transformer);
        auto video = factory_->CreateVideoTrack(CapturerTrackSource::Create(session.transformer, true), "video");
        auto audio = factory_->CreateAudioTrack("audio", factory_->CreateAudioSource({}).get());
        sender_->SetupTransceivers();
        ASSERT_TRUE(sender_->SetTracks(video, audio, std::nullopt));
        sender_->StartOfferAnswer(false);
        ASSERT_TRUE(BothConnected());
        ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return !w.replies.empty(); }));
        std::string answer;
        {
            std::lock_guard lock(sender_wire_.mutex);
            answer = sender_wire_.replies[0].args.value("answer", "");
        }
        auto desc = webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, answer);
        ASSERT_TRUE(desc);
        ASSERT_TRUE(desc->description().FirstOf("video"));
        ASSERT_FALSE(desc->description().FirstOf("video")->codecs().empty());
        EXPECT_EQ(desc->description().FirstOf("video")->codecs()[0].name, GetParam().name);

        ASSERT_TRUE(viewer_wire_.WaitFor([](Wire& w) { return w.video_tracks > 0; }));
        auto track = viewer_->GetRemoteVideoTrack();
        ASSERT_TRUE(track);
        webrtc::test::RecordingDecodedCallback received;
        track->AddOrUpdateSink(&received, webrtc::VideoSinkWants());
        std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>> sent;
        constexpr size_t kWanted = 20;
        // The best match of each of the last five frames among the pictures captured shortly before (a frame
        // shows one of the last few seconds' pictures).
        const auto last_matches = [&](const std::vector<webrtc::VideoFrame>& frames) {
            std::vector<double> out;
            for (size_t i = frames.size() - 5; i < frames.size(); ++i) {
                auto picture = frames[i].video_frame_buffer()->ToI420();
                double best = 0;
                if (picture->width() == 320 && picture->height() == 180)
                    for (size_t k = sent.size() > 90 ? sent.size() - 90 : 0; k < sent.size(); ++k)
                        best = std::max(best, webrtc::test::I420Psnr(*sent[k], *picture));
                out.push_back(best);
            }
            return out;
        };
        const auto settled = [&] {
            const auto frames = received.frames();
            if (frames.size() < kWanted) return false;
            const auto matches = last_matches(frames);
            return std::all_of(matches.begin(), matches.end(), [](double psnr) { return psnr > 30.0; });
        };
        // A camera's pace, until the encoder settled: on a loaded machine its rate starts low and the first
        // pictures are coarse.
        for (int n = 0; n < 900 && !(n % 10 == 0 && settled()); ++n) {
            sent.emplace_back();
            capturer.Push(PatternFrame(n, &sent.back()));
            std::this_thread::sleep_for(33ms);
        }
        track->RemoveSink(&received);
        const auto frames = received.frames();
        ASSERT_GE(frames.size(), kWanted);
        // The later frames: each is 320x180 and matches one of the captured pictures closely.
        for (size_t i = frames.size() - 5; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].video_frame_buffer()->width(), 320);
            ASSERT_EQ(frames[i].video_frame_buffer()->height(), 180);
        }
        const auto matches = last_matches(frames);
        for (size_t i = 0; i < matches.size(); ++i) EXPECT_GT(matches[i], 30.0) << "frame " << frames.size() - 5 + i;
        capturer.SetCaptureSink(nullptr);
    }
};

}  // namespace stream_test
