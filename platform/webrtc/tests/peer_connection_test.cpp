// Two peers of the layer on 127.0.0.1: negotiation, connection, video through each built-in coder and the
// pass-through coder (every frame, in order, with its RTP timestamp; the picture within 35 dB), key-frame
// requests, inactive transceivers, statistics and Close.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <thread>

#include "recording_log_sink.h"
#include "velmlog/src/lib/log.h"
#include "webrtc/codecs/builtin_coders.h"
#include "webrtc/engine/gst_runtime.h"
#include "webrtc/engine/media_paths.h"
#include "webrtc/mock/aiortc_peer.h"
#include "webrtc/mock/peer_pair.h"
#include "webrtc/mock/transport_block.h"
#include "webrtc/sdp/sdp_model.h"

namespace {

using namespace webrtc;
using namespace std::chrono_literals;
using test::PeerPair;
using State = PeerConnectionInterface::PeerConnectionState;


// Adds a send-only video transceiver with `codec` first to `p` and its track.
scoped_refptr<RtpTransceiverInterface> AddVideoSender(PeerPair& pair, test::Peer& p, const std::string& codec,
                                                     scoped_refptr<PushVideoSource>* source) {
    return test::AddVideoSender(pair, p, {test::Codec(codec)}, source);
}

class CoderThroughPeers : public ::testing::TestWithParam<const char*> {};

TEST_P(CoderThroughPeers, EveryFrameArrivesInOrderWithItsTimestampAndPicture) {
    const std::string codec = GetParam();
    const bool pass = codec == test::kPassThroughCodecName;
    PeerPair pair;
    scoped_refptr<PushVideoSource> source;
    AddVideoSender(pair, pair.a, codec, &source);
    std::string offer, answer;
    ASSERT_TRUE(pair.Negotiate(pair.a, pair.b, &offer, &answer));
    EXPECT_NE(offer.find(codec), std::string::npos) << offer;
    ASSERT_TRUE(pair.a.observer.WaitForState(State::kConnected)) << "offerer did not connect";
    ASSERT_TRUE(pair.b.observer.WaitForState(State::kConnected)) << "answerer did not connect";
    ASSERT_TRUE(pair.b.observer.WaitForTracks(1));
    for (const auto& c : pair.a.observer.candidates()) EXPECT_NE(c.find(" 127.0.0.1 "), std::string::npos) << c;
    auto track = pair.b.observer.tracks()[0]->receiver()->track();
    ASSERT_EQ(track->kind(), "video");
    test::RecordingDecodedCallback received;
    static_cast<VideoTrackInterface*>(track.get())->AddOrUpdateSink(&received, VideoSinkWants());

    test::ExpectPatternArrived(test::PushPattern(*source, 60), received, !pass);
    static_cast<VideoTrackInterface*>(track.get())->RemoveSink(&received);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CoderThroughPeers, ::testing::Values("VP8", "VP9", "AV1", test::kPassThroughCodecName),
                         [](const auto& info) { return std::string(info.param).substr(0, 3) == "X-V" ? std::string("PassThrough") : std::string(info.param); });

// The 90 kHz clock of a live source started at `start`: pipelines pace by these timestamps, so they must not run
// ahead of real time however many frames a test pushes.
uint32_t RtpClockSince(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<uint32_t>(3000 + elapsed.count() * 9 / 100);
}

// A viewer whose decoder withholds every picture after a frame lost among the first ones (neither a picture nor
// an error comes out) asks the sender for a key frame, and asks again while none comes: here the first key frame
// the sender answers with is lost too. The pictures come back.
TEST(LossOnTheFirstFrames, AViewerWhosePicturesStopAsksForKeyFramesUntilOneComes) {
    PeerPair pair(std::make_unique<test::FakeEncoderFactory>(true), std::make_unique<test::FakeDecoderFactory>(true, true));
    scoped_refptr<PushVideoSource> source;
    AddVideoSender(pair, pair.a, test::kPassThroughCodecName, &source);
    ASSERT_TRUE(pair.Negotiate(pair.a, pair.b));
    ASSERT_TRUE(pair.a.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(pair.b.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(pair.b.observer.WaitForTracks(1));
    test::RecordingDecodedCallback received;
    auto track = scoped_refptr<VideoTrackInterface>(static_cast<VideoTrackInterface*>(pair.b.observer.tracks()[0]->receiver()->track().get()));
    track->AddOrUpdateSink(&received, VideoSinkWants());
    // The second frame is lost, and so is the first key frame after the first frame's.
    constexpr uint64_t kLost = 1;
    std::atomic<int> keys{0};
    ASSERT_TRUE(test::DropSentVideoPackets(pair.a.pc, [&](uint64_t i, std::span<const uint8_t> payload) {
        return i == kLost || (test::FakeDecoder::IsKeyImage(payload) && keys++ == 1);
    }));
    const auto start = std::chrono::steady_clock::now();
    auto after_loss = [&] {
        for (const auto& f : received.frames())
            if (f.id() > kLost + 1) return true;
        return false;
    };
    for (uint16_t id = 1; !after_loss() && std::chrono::steady_clock::now() - start < 30s; ++id) {
        source->PushFrame(VideoFrame::Builder()
                              .set_video_frame_buffer(test::MakePatternFrame(64, 36, id))
                              .set_rtp_timestamp(RtpClockSince(start))
                              .set_id(id)
                              .build());
        std::this_thread::sleep_for(30ms);
    }
    track->RemoveSink(&received);
    EXPECT_TRUE(after_loss()) << "the pictures stopped at the first frame for good (" << received.frames().size() << " pictures)";
    EXPECT_GE(keys.load(), 3) << "the sender answered no second request";
    const auto report = pair.Stats(pair.b);
    const auto in = report->GetStatsOfType("inbound-rtp");
    ASSERT_FALSE(in.empty());
    EXPECT_GE(in[0]->members().value("keyFramesRequested", 0u), 2u);
}

// The built-in decoders' formats, each made into a decoder that refuses every frame with `answer` (a stream of a
// format the decoder does not show, of pictures past its budget, or key frames broken by a loss); the frames it
// refused are counted.
class RefusingDecoderFactory : public VideoDecoderFactory {
public:
    explicit RefusingDecoderFactory(int32_t answer) : answer_(answer) {}
    std::vector<SdpVideoFormat> GetSupportedFormats() const override { return inner_->GetSupportedFormats(); }
    std::unique_ptr<VideoDecoder> Create(const Environment&, const SdpVideoFormat&) override {
        struct Refusing : VideoDecoder {
            Refusing(int32_t answer, std::atomic<int>& frames, std::atomic<int>& keys) : answer(answer), frames(frames), keys(keys) {}
            bool Configure(const Settings&) override { return true; }
            int32_t Decode(const EncodedImage& image, bool, int64_t) override {
                if (image._frameType == VideoFrameType::kVideoFrameKey) ++keys;
                ++frames;
                return answer;
            }
            int32_t RegisterDecodeCompleteCallback(DecodedImageCallback*) override { return 0; }
            int32_t Release() override { return 0; }
            const int32_t answer;
            std::atomic<int>& frames;
            std::atomic<int>& keys;
        };
        return std::make_unique<Refusing>(answer_, frames, keys);
    }
    std::atomic<int> frames{0}, keys{0};  // refused, and the key frames among them

private:
    const int32_t answer_;
    std::unique_ptr<VideoDecoderFactory> inner_ = CreateBuiltinVideoDecoderFactory();
};

// The built-in encoders, counting the frames they were asked to make key frames (the viewer's requests that
// reached the sender).
class KeyRequestCountingEncoderFactory : public VideoEncoderFactory {
public:
    std::vector<SdpVideoFormat> GetSupportedFormats() const override { return inner_->GetSupportedFormats(); }
    std::unique_ptr<VideoEncoder> Create(const Environment& env, const SdpVideoFormat& format) override {
        struct Counting : VideoEncoder {
            Counting(std::unique_ptr<VideoEncoder> inner, std::atomic<int>& asked) : inner(std::move(inner)), asked(asked) {}
            int InitEncode(const VideoCodec* codec, const Settings& settings) override { return inner->InitEncode(codec, settings); }
            int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* cb) override { return inner->RegisterEncodeCompleteCallback(cb); }
            int32_t Release() override { return inner->Release(); }
            int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) override {
                if (types && !types->empty() && (*types)[0] == VideoFrameType::kVideoFrameKey) ++asked;
                return inner->Encode(frame, types);
            }
            void SetRates(const RateControlParameters& p) override { inner->SetRates(p); }
            EncoderInfo GetEncoderInfo() const override { return inner->GetEncoderInfo(); }
            std::unique_ptr<VideoEncoder> inner;
            std::atomic<int>& asked;
        };
        auto inner = inner_->Create(env, format);
        return inner ? std::make_unique<Counting>(std::move(inner), key_frames_asked) : nullptr;
    }
    std::atomic<int> key_frames_asked{0};

private:
    std::unique_ptr<VideoEncoderFactory> inner_ = CreateBuiltinVideoEncoderFactory();
};

// A viewer whose decoder refuses a stream, its key frames too. A refusal the decoder names (a format it does not
// show, pictures past its budget) stops the requests at once, and says so: each refused frame, and each second
// without a picture, asked the sender for one more, for as long as the stream lasted. Once a frame decodes, it
// asks again. Key frames that fail for any other reason (a loss their retransmission did not mend) are asked
// for on, less often after a few: before, three of them stopped the requests for good, and a sender that makes
// key frames only when asked (AV1) left the picture frozen.
struct Refusal {
    const char* name;
    int32_t answer;
    bool stops;
    std::string warning;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusedStream : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedStream, StopsTheKeyFrameRequestsOnlyWhenTheDecoderNamesTheRefusal) {
    const Refusal& c = GetParam();
    velmora_test::Recording_Sink log;
    auto counting = std::make_unique<KeyRequestCountingEncoderFactory>();
    auto refusing = std::make_unique<RefusingDecoderFactory>(c.answer);
    const std::atomic<int>& asked = counting->key_frames_asked;
    const std::atomic<int>& refused = refusing->frames;
    const std::atomic<int>& refused_keys = refusing->keys;
    PeerPair pair(std::move(counting), std::move(refusing));
    scoped_refptr<PushVideoSource> source;
    AddVideoSender(pair, pair.a, "VP8", &source);
    ASSERT_TRUE(pair.Negotiate(pair.a, pair.b));
    ASSERT_TRUE(pair.b.observer.WaitForState(State::kConnected));
    const auto start = std::chrono::steady_clock::now();
    uint16_t id = 1;
    // Frames at a live source's pace until the decoder refused `count` more of them (bounded).
    auto push_refused = [&](int count) {
        const int until = refused.load() + count;
        while (refused.load() < until && std::chrono::steady_clock::now() - start < 120s) {
            source->PushFrame(VideoFrame::Builder()
                                  .set_video_frame_buffer(test::MakePatternFrame(320, 180, id))
                                  .set_rtp_timestamp(RtpClockSince(start))
                                  .set_id(id)
                                  .build());
            ++id;
            std::this_thread::sleep_for(20ms);
        }
        return refused.load() >= until;
    };
    const int keys_to_refuse = c.stops ? 1 : engine::kFailedKeyFramesBeforeBackOff;
    while (refused_keys.load() < keys_to_refuse) ASSERT_TRUE(push_refused(1)) << refused_keys.load() << " key frames refused";
    const auto warnings = log.messages(com::velmora::logging::LogLevel_WARNING, "");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), c.warning), warnings.end());
    // A request sent just before goes out with the viewer's next report: two seconds of frames later, the sender
    // has had its last; three seconds more (with their checks for pictures, once a second) bring none when the
    // requests stopped, and fewer than one each 300 ms when they back off.
    ASSERT_TRUE(push_refused(100));
    const int settled = asked.load();
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(push_refused(150));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    if (c.stops) {
        EXPECT_EQ(asked.load(), settled) << "the sender was asked for key frames again";
    } else {
        EXPECT_GT(asked.load(), settled) << "the requests stopped: the picture stays frozen";
        EXPECT_LT(asked.load() - settled, seconds * 1e6 / engine::kMinKeyFrameRequestIntervalUs) << "no back-off in " << seconds << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedStream,
    ::testing::Values(Refusal{"AFormatItDoesNotShow", WEBRTC_VIDEO_CODEC_REFUSED_FORMAT, true,
                              "Receiving VP8: the decoder refuses the stream (a format it does not show); no more key frames are asked for "
                              "until a frame decodes"},
                      Refusal{"PicturesPastItsBudget", WEBRTC_VIDEO_CODEC_REFUSED_BUDGET, true,
                              "Receiving VP8: the decoder refuses the stream (pictures past its budget); no more key frames are asked for "
                              "until a frame decodes"},
                      Refusal{"KeyFramesThatDidNotDecode", WEBRTC_VIDEO_CODEC_ERROR, false,
                              "Receiving VP8: " + std::to_string(engine::kFailedKeyFramesBeforeBackOff) +
                                  " key frames in a row did not decode; key frames are asked for less often"}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame lost in the middle of a stream of one of the codecs webrtcbin depacketizes, the one where the picture
// changes: the frames after it carry only what changed since, so a decoder that takes them draws them on the old
// picture (no error, until the next key frame, which the sender sends only when asked). Every picture shown is
// the one sent, and pictures come again after the loss.
class LossMidStream : public ::testing::TestWithParam<const char*> {};

TEST_P(LossMidStream, ShowsNoPictureDrawnOnAMissingReference) {
    PeerPair pair;
    scoped_refptr<PushVideoSource> source;
    AddVideoSender(pair, pair.a, GetParam(), &source);
    ASSERT_TRUE(pair.Negotiate(pair.a, pair.b));
    ASSERT_TRUE(pair.a.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(pair.b.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(pair.b.observer.WaitForTracks(1));
    test::RecordingDecodedCallback received;
    auto track = scoped_refptr<VideoTrackInterface>(static_cast<VideoTrackInterface*>(pair.b.observer.tracks()[0]->receiver()->track().get()));
    track->AddOrUpdateSink(&received, VideoSinkWants());
    std::atomic<bool> lose_next{false};
    ASSERT_TRUE(test::DropSentVideoPackets(pair.a.pc, [&](uint64_t, std::span<const uint8_t>) { return lose_next.exchange(false); }));
    // One still picture, and from frame kChange on another, still too; frames go on as a live source's do until
    // pictures come again well after the change.
    constexpr int kChange = 30, kMost = 300, kWellAfter = 90;
    const auto still = test::MakePatternFrame(320, 180, 0), changed = test::MakePatternFrame(320, 180, 55);
    std::vector<scoped_refptr<I420Buffer>> sent;
    const auto index_of = [&](const VideoFrame& f) {
        int i = 0;
        while (i < static_cast<int>(sent.size()) && test::PatternTimestamp(i) != f.rtp_timestamp()) ++i;
        return i;
    };
    const auto again = [&] {
        const auto frames = received.frames();
        return !frames.empty() && index_of(frames.back()) >= kWellAfter;
    };
    for (int i = 0; i < kMost && !again(); ++i) {
        sent.push_back(i < kChange ? still : changed);
        if (i == kChange) lose_next = true;
        source->PushFrame(VideoFrame::Builder().set_video_frame_buffer(sent.back()).set_rtp_timestamp(test::PatternTimestamp(i))
                              .set_id(static_cast<uint16_t>(i + 1)).build());
        std::this_thread::sleep_for(30ms);
    }
    track->RemoveSink(&received);
    EXPECT_TRUE(again()) << "no picture came after the loss";
    EXPECT_FALSE(lose_next) << "nothing was lost";
    for (const auto& f : received.frames()) {
        const int i = index_of(f);
        ASSERT_LT(i, static_cast<int>(sent.size())) << "a picture that was not sent";
        EXPECT_GT(test::I420Psnr(*sent[i], *f.video_frame_buffer()->ToI420()), 35.0) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, LossMidStream, ::testing::Values("VP8", "VP9"), [](const auto& info) { return std::string(info.param); });


// A local description holds the candidates gathered by the time it is set, as the engine gathers them: each
// end's description as it reads when its setting completes, no candidate sent apart, brings the two together
// (one message each way through a slow relay instead of one per candidate), and the video flows.
TEST(LocalCandidates, EachDescriptionCarriesItsGatheredCandidatesAndAloneConnects) {
    PeerPair pair;
    for (test::Peer* p : {&pair.a, &pair.b}) p->observer.on_candidate = nullptr;
    scoped_refptr<PushVideoSource> source;
    ASSERT_TRUE(AddVideoSender(pair, pair.a, "VP8", &source));
    // Each description as its local description reads in the step that completes its setting.
    std::string made, offer, answer;
    ASSERT_TRUE(pair.CreateAndSet(pair.a, true, &made, &offer));
    ASSERT_NE(offer.find("a=candidate:"), std::string::npos) << offer;
    ASSERT_TRUE(pair.SetRemote(pair.b, SdpType::kOffer, offer));
    ASSERT_TRUE(pair.CreateAndSet(pair.b, false, &made, &answer));
    ASSERT_NE(answer.find("a=candidate:"), std::string::npos) << answer;
    ASSERT_TRUE(pair.SetRemote(pair.a, SdpType::kAnswer, answer));
    EXPECT_TRUE(pair.a.observer.WaitForState(State::kConnected));
    EXPECT_TRUE(pair.b.observer.WaitForState(State::kConnected));
    test::ExpectPatternReaches(pair.b, *source, 10);
}

// An offer names every codec the sender can encode, in its preference order, and the sender then encodes with
// the first one the answer accepted: a peer without the preferred codec falls back to the next one.
TEST(OfferCodecs, TheOfferListsEveryPreferredCodecAndTheAnswersFirstIsSent) {
    PeerPair pair;
    scoped_refptr<PushVideoSource> source;
    test::AddVideoSender(pair, pair.a, {test::Codec(test::kPassThroughCodecName), test::Codec("VP8")}, &source);
    std::string offer, answer;
    ASSERT_TRUE(pair.CreateAndSet(pair.a, true, &offer));
    EXPECT_EQ(test::VideoCodecNames(offer), (std::vector<std::string>{test::kPassThroughCodecName, "VP8"})) << offer;
    // Whichever the answer takes, its lost packets can be sent again.
    EXPECT_TRUE(test::EveryVideoCodecHasRtx(offer)) << offer;

    ASSERT_TRUE(pair.SetRemote(pair.b, SdpType::kOffer, test::WithoutCodec(offer, test::kPassThroughCodecName)));
    ASSERT_TRUE(pair.CreateAndSet(pair.b, false, &answer));
    EXPECT_EQ(test::VideoCodecNames(answer), std::vector<std::string>{"VP8"}) << answer;
    EXPECT_TRUE(test::EveryVideoCodecHasRtx(answer)) << answer;
    ASSERT_TRUE(pair.SetRemote(pair.a, SdpType::kAnswer, answer));
    ASSERT_TRUE(pair.b.observer.WaitForState(State::kConnected));
    // Pictures within 35 dB: VP8 frames (the pass-through codec carries no picture).
    test::ExpectPatternReaches(pair.b, *source, 30);
}


}  // namespace

namespace {

using namespace webrtc;
using namespace std::chrono_literals;
using test::PeerPair;
using State = PeerConnectionInterface::PeerConnectionState;

// A pair streaming the pass-through codec from a to b.
class Streaming : public ::testing::Test {
protected:
    void SetUp() override {
        sender_ = AddVideoSender(pair_, pair_.a, test::kPassThroughCodecName, &source_);
        ASSERT_TRUE(pair_.Negotiate(pair_.a, pair_.b));
        ASSERT_TRUE(pair_.a.observer.WaitForState(State::kConnected));
        ASSERT_TRUE(pair_.b.observer.WaitForState(State::kConnected));
        ASSERT_TRUE(pair_.b.observer.WaitForTracks(1));
        track_ = scoped_refptr<VideoTrackInterface>(static_cast<VideoTrackInterface*>(pair_.b.observer.tracks()[0]->receiver()->track().get()));
        track_->AddOrUpdateSink(&received_, VideoSinkWants());
    }
    void TearDown() override {
        if (track_) track_->RemoveSink(&received_);
    }
    void Push(int first_id, int count) {
        for (int i = 0; i < count; ++i) {
            const int id = first_id + i;
            source_->PushFrame(VideoFrame::Builder()
                                   .set_video_frame_buffer(test::MakePatternFrame(64, 36, id))
                                   .set_rtp_timestamp(RtpNow())
                                   .set_id(static_cast<uint16_t>(id))
                                   .build());
            std::this_thread::sleep_for(5ms);  // a steady frame rate
        }
    }
    // Frames go on, one at a time, until `done`.
    template <class F>
    bool PushUntil(F done) {
        int id = 100;
        return WaitUntil([&] {
            Push(id++, 1);
            return done();
        });
    }
    // Frames pushed from now on reach the viewer.
    bool MediaGoesOn() {
        const size_t before = received_.frames().size();
        return PushUntil([&] { return received_.frames().size() >= before + 5; });
    }
    uint32_t RtpNow() const { return RtpClockSince(start_); }
    bool Received(int id) {
        for (const auto& f : received_.frames())
            if (f.id() == id) return true;
        return false;
    }
    template <class F>
    bool WaitUntil(F f, std::chrono::seconds bound = 60s) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!f()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    PeerPair pair_;
    scoped_refptr<PushVideoSource> source_;
    scoped_refptr<RtpTransceiverInterface> sender_;
    scoped_refptr<VideoTrackInterface> track_;
    test::RecordingDecodedCallback received_;
};

TEST_F(Streaming, KeyFrameRequestOfTheReceiverReachesTheSendersEncode) {
    Push(1, 5);
    ASSERT_TRUE(received_.WaitFor(5, 60));
    auto* encoder = pair_.encoders()->last();
    ASSERT_NE(encoder, nullptr);
    const int before = encoder->key_requests();
    EXPECT_GE(before, 1) << "the first frame is a key frame";
    pair_.b.observer.tracks()[0]->receiver()->RequestKeyFrame();
    // Frames go on until one of them is encoded as a key frame.
    EXPECT_TRUE(PushUntil([&] { return encoder->key_requests() > before; })) << "no PLI reached the encoder";
}

TEST_F(Streaming, ADecoderErrorAsksTheSenderForAKeyFrame) {
    Push(1, 5);
    ASSERT_TRUE(received_.WaitFor(5, 60));
    auto* encoder = pair_.encoders()->last();
    ASSERT_NE(encoder, nullptr);
    const int before = encoder->key_requests();
    // One damaged image: the receiver's decoder answers -1 for it, and nothing else asks for a key frame.
    encoder->CorruptNextImages(1);
    EXPECT_TRUE(PushUntil([&] { return encoder->key_requests() > before; })) << "the decoder error brought no key-frame request";
    scoped_refptr<const RTCStatsReport> in;
    ASSERT_TRUE(WaitUntil([&] {
        in = pair_.Stats(pair_.b);
        auto i = in->GetStatsOfType("inbound-rtp");
        return !i.empty() && i[0]->members().value("keyFramesRequested", 0u) >= 1u;
    }));
}

TEST_F(Streaming, InactiveTransceiverStopsMediaAndItsStateRoundTripsThroughANewOffer) {
    Push(1, 5);
    ASSERT_TRUE(received_.WaitFor(5, 60));
    ASSERT_TRUE(sender_->SetDirectionWithError(RtpTransceiverDirection::kInactive).ok());
    std::string offer, answer;
    ASSERT_TRUE(pair_.Negotiate(pair_.a, pair_.b, &offer, &answer));
    EXPECT_NE(offer.find("a=inactive"), std::string::npos) << offer;
    EXPECT_EQ(sender_->current_direction(), RtpTransceiverDirection::kInactive);
    EXPECT_EQ(pair_.b.observer.tracks()[0]->current_direction(), RtpTransceiverDirection::kInactive);
    Push(10, 10);  // must not arrive
    ASSERT_TRUE(sender_->SetDirectionWithError(RtpTransceiverDirection::kSendOnly).ok());
    ASSERT_TRUE(pair_.Negotiate(pair_.a, pair_.b, &offer, &answer));
    EXPECT_NE(offer.find("a=sendonly"), std::string::npos);
    EXPECT_EQ(pair_.b.observer.tracks().back()->current_direction(), RtpTransceiverDirection::kRecvOnly);
    // Frames 20 on go out again; once one of them arrived, any of 10-19 would have come before it.
    int id = 20;
    ASSERT_TRUE(WaitUntil([&] {
        Push(id++, 1);
        return received_.frames().size() > 5;
    }));
    for (int i = 10; i < 20; ++i) EXPECT_FALSE(Received(i)) << "frame " << i << " was sent while inactive";
}

// The a=ice-ufrag of a description's text.
std::string UfragOf(const std::string& sdp) {
    const auto at = sdp.find("a=ice-ufrag:");
    if (at == std::string::npos) return {};
    return sdp.substr(at + 12, sdp.find_first_of("\r\n", at) - at - 12);
}

std::string LocalUfrag(PeerConnectionInterface* pc) {
    std::string text;
    if (pc->local_description()) pc->local_description()->ToString(&text);
    return UfragOf(text);
}

TEST_F(Streaming, RestartIceGivesNewCredentialsAndMediaGoesOn) {
    Push(1, 5);
    ASSERT_TRUE(received_.WaitFor(5, 60));
    const std::string a_before = LocalUfrag(pair_.a.pc.get()), b_before = LocalUfrag(pair_.b.pc.get());
    ASSERT_FALSE(a_before.empty());
    pair_.a.pc->RestartIce();
    std::string offer, answer;
    ASSERT_TRUE(pair_.Negotiate(pair_.a, pair_.b, &offer, &answer));
    EXPECT_NE(UfragOf(offer), a_before);
    EXPECT_NE(UfragOf(answer), b_before) << "the answerer did not restart with the offerer";
    EXPECT_NE(offer.find("a=candidate:"), std::string::npos) << "a restart offer carries the candidates: " << offer;
    EXPECT_EQ(LocalUfrag(pair_.a.pc.get()), UfragOf(offer));
    // A later offer without a restart keeps the new credentials.
    std::string again;
    ASSERT_TRUE(pair_.Negotiate(pair_.a, pair_.b, &again));
    EXPECT_EQ(UfragOf(again), UfragOf(offer));
    ASSERT_TRUE(pair_.a.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(pair_.b.observer.WaitForState(State::kConnected));
    EXPECT_TRUE(MediaGoesOn()) << "no media after the restart";
}

// Our pending offer rolled back on a connection negotiated before: stable again with the same sections, the peer's
// offer then goes through and media goes on. A first offer has nothing to go back to and is refused.
TEST_F(Streaming, ARollbackOfARenegotiationOfferLeavesTheConnectionAsItWas) {
    Push(1, 5);
    ASSERT_TRUE(received_.WaitFor(5, 60));
    auto rollback = [&](test::Peer& p) {
        test::Waitable<std::string> done;
        p.pc->SetLocalDescription(CreateSessionDescription(SdpType::kRollback, sdp::SessionDescription()),
                                  make_ref_counted<test::SetLocalObserver>([&](RTCError e) { done.Set(e.ok() ? "ok" : e.message()); }));
        EXPECT_TRUE(done.Wait());
        return done.value();
    };
    auto state = [&](test::Peer& p) { return pair_.signaling()->BlockingCall([&] { return p.pc->signaling_state(); }); };
    std::string offer;
    ASSERT_TRUE(pair_.CreateAndSet(pair_.b, true, &offer));
    ASSERT_EQ(state(pair_.b), PeerConnectionInterface::SignalingState::kHaveLocalOffer);
    EXPECT_EQ(rollback(pair_.b), "ok");
    EXPECT_EQ(state(pair_.b), PeerConnectionInterface::SignalingState::kStable);
    ASSERT_TRUE(pair_.Negotiate(pair_.a, pair_.b));
    EXPECT_TRUE(MediaGoesOn()) << "no media after the rollback";

    test::Peer fresh;
    auto made = pair_.factory()->CreatePeerConnectionOrError({}, PeerConnectionDependencies(&fresh.observer));
    ASSERT_TRUE(made.ok());
    fresh.pc = made.MoveValue();
    EXPECT_NE(rollback(fresh), "ok") << "nothing to roll back to";
    std::string first;
    ASSERT_TRUE(pair_.CreateAndSet(fresh, true, &first));
    EXPECT_NE(rollback(fresh), "ok") << "a first offer has no stable state to go back to";
    pair_.signaling()->BlockingCall([&] { fresh.pc->Close(); });
}

// The last stable answer fits only an offer with the stable sections, codecs, directions and ICE credentials:
// our pending offer that adds a section, gives a payload type to another codec, no longer offers the one the
// stable state agreed on, changes a direction or restarts ICE, is not rolled back with it (the peer would be
// taken to have answered what it never saw; after a restart our new credentials would stay against its old
// ones). The offer stays pending, and the peer's answer to it settles the connection as usual.
struct PendingOfferChange {
    const char* name;
    void (*prepare)(test::Peer& offerer);  // before the offer is made, or null
    void (*change)(sdp::Codec& video);     // made to each video codec in the offer's text, or null
    bool sender_offers = false;            // the sending end offers (else the viewing end)
};

void PrintTo(const PendingOfferChange& c, std::ostream* os) { *os << c.name; }

class RollbackOfAChangedOffer : public Streaming, public ::testing::WithParamInterface<PendingOfferChange> {};

TEST_P(RollbackOfAChangedOffer, IsRefusedAndTheOfferCanStillBeAnswered) {
    Push(1, 5);
    ASSERT_TRUE(received_.WaitFor(5, 60));
    auto& b = GetParam().sender_offers ? pair_.a : pair_.b;
    auto& answerer = GetParam().sender_offers ? pair_.b : pair_.a;
    if (GetParam().prepare) pair_.signaling()->BlockingCall([&] { GetParam().prepare(b); });
    std::string offer;
    ASSERT_TRUE(pair_.CreateAndSet(b, true, &offer));
    if (GetParam().change) {
        auto d = sdp::SessionDescription::Parse(offer);
        ASSERT_TRUE(d && d->FirstOf("video"));
        auto codecs = d->FirstOf("video")->codecs();
        for (auto& c : codecs) GetParam().change(c);
        d->FirstOf("video")->SetCodecs(codecs);
        offer = d->ToString();
        test::Waitable<std::string> set;
        b.pc->SetLocalDescription(CreateSessionDescription(SdpType::kOffer, offer),
                                  make_ref_counted<test::SetLocalObserver>([&](RTCError e) { set.Set(e.ok() ? "ok" : e.message()); }));
        ASSERT_TRUE(set.Wait());
        ASSERT_EQ(set.value(), "ok");
    }
    test::Waitable<std::string> rolled;
    b.pc->SetLocalDescription(CreateSessionDescription(SdpType::kRollback, sdp::SessionDescription()),
                              make_ref_counted<test::SetLocalObserver>([&](RTCError e) { rolled.Set(e.ok() ? "ok" : e.message()); }));
    ASSERT_TRUE(rolled.Wait());
    EXPECT_NE(rolled.value(), "ok") << "the stable answer was taken for an answer to another offer";
    EXPECT_EQ(pair_.signaling()->BlockingCall([&] { return b.pc->signaling_state(); }), PeerConnectionInterface::SignalingState::kHaveLocalOffer);
    std::string answer;
    ASSERT_TRUE(pair_.SetRemote(answerer, SdpType::kOffer, offer));
    ASSERT_TRUE(pair_.CreateAndSet(answerer, false, &answer));
    ASSERT_TRUE(pair_.SetRemote(b, SdpType::kAnswer, answer));
    EXPECT_TRUE(MediaGoesOn()) << "no media after the offer was answered";
}

const PendingOfferChange kPendingOfferChanges[] = {
    {"ASectionMore",
     [](test::Peer& b) {
         RtpTransceiverInit init;
         init.direction = RtpTransceiverDirection::kRecvOnly;
         ASSERT_TRUE(b.pc->AddTransceiver(MediaType::AUDIO, init).ok());
     },
     nullptr},
    {"APayloadTypeOfAnotherCodec", nullptr, [](sdp::Codec& c) { c.name = "VP8"; }},
    {"TheAgreedCodecUnderAnotherPayloadType", nullptr, [](sdp::Codec& c) { c.payload_type = 120; }},
    {"AnotherDirection",
     [](test::Peer& a) {
         for (const auto& t : a.pc->GetTransceivers()) ASSERT_TRUE(t->SetDirectionWithError(RtpTransceiverDirection::kSendRecv).ok());
     },
     nullptr, true},
    {"AnIceRestart", [](test::Peer& b) { b.pc->RestartIce(); }, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, RollbackOfAChangedOffer, ::testing::ValuesIn(kPendingOfferChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Streaming, ABlockedTransportFailsAndAnIceRestartBringsItBack) {
    Push(1, 5);
    ASSERT_TRUE(received_.WaitFor(5, 60));
    int id = 1000;
    {
        test::TransportBlock block(pair_.a.pc);
        ASSERT_TRUE(block.active());
        // Keepalives go unanswered on both ends; frames go on meanwhile and must not arrive.
        EXPECT_TRUE(WaitUntil(
            [&] {
                Push(id++, 1);
                const auto a = pair_.a.observer.states(), b = pair_.b.observer.states();
                return !a.empty() && a.back() == State::kFailed && !b.empty() && b.back() == State::kFailed;
            },
            180s))
            << "the blocked connection did not fail";
    }
    const int blocked_until = id;
    for (int i = 1000; i < blocked_until; ++i) ASSERT_FALSE(Received(i)) << "frame " << i << " passed the block";
    pair_.a.pc->RestartIce();
    ASSERT_TRUE(pair_.Negotiate(pair_.a, pair_.b));
    EXPECT_TRUE(pair_.a.observer.WaitForState(State::kConnected, 120));
    EXPECT_TRUE(pair_.b.observer.WaitForState(State::kConnected, 120));
    // Numbers (and RTP timestamps) go on from those sent during the block, as a real source's would.
    EXPECT_TRUE(WaitUntil([&] {
        Push(id++, 1);
        const auto frames = received_.frames();
        return std::any_of(frames.begin(), frames.end(), [&](const VideoFrame& f) { return f.id() >= blocked_until; });
    })) << "no media after the restart";
}

TEST_F(Streaming, StatsCarryTheW3cTypesAndOurCounts) {
    Push(1, 10);
    ASSERT_TRUE(received_.WaitFor(10, 60));
    scoped_refptr<const RTCStatsReport> out, in;
    ASSERT_TRUE(WaitUntil([&] {
        out = pair_.Stats(pair_.a);
        in = pair_.Stats(pair_.b);
        auto o = out->GetStatsOfType("outbound-rtp");
        auto i = in->GetStatsOfType("inbound-rtp");
        return !o.empty() && !i.empty() && i[0]->members().value("packetsReceived", 0) >= 10;
    }));
    const auto* o = out->GetStatsOfType("outbound-rtp")[0];
    EXPECT_GE(o->members().value("framesEncoded", 0u), 10u);
    EXPECT_GE(o->members().value("packetsSent", 0u), 10u);
    EXPECT_GE(in->GetStatsOfType("inbound-rtp")[0]->members().value("framesDecoded", 0u), 10u);
    EXPECT_FALSE(out->GetStatsOfType("transport").empty());
    EXPECT_FALSE(out->GetStatsOfType("codec").empty());
    auto json = nlohmann::json::parse(in->ToJson());
    ASSERT_TRUE(json.is_array());
    for (const auto& s : json) {
        EXPECT_TRUE(s.contains("id") && s.contains("type") && s.contains("timestamp"));
        EXPECT_EQ(s["type"].get<std::string>().find('_'), std::string::npos);
    }
}

// webrtcbin drops a stats request on its own thread. The callback, and whatever its reader holds, is let go on
// the signalling thread all the same: a reader holding the last reference of a stream would close it there.
TEST_F(Streaming, AStatsCallbackIsLetGoOnTheSignallingThread) {
    for (int round = 0; round < 5; ++round) {
        test::Waitable<bool> delivered, released_on_signaling;
        pair_.signaling()->BlockingCall([&] {
            std::shared_ptr<void> guard(nullptr, [&](void*) { released_on_signaling.Set(pair_.signaling()->IsCurrent()); });
            auto cb = make_ref_counted<test::StatsObserver>([&, guard](const scoped_refptr<const RTCStatsReport>& r) { delivered.Set(r != nullptr); });
            guard = nullptr;
            pair_.a.pc->GetStats(cb.get());
        });
        ASSERT_TRUE(delivered.Wait());
        EXPECT_TRUE(delivered.value());
        ASSERT_TRUE(released_on_signaling.Wait());
        EXPECT_TRUE(released_on_signaling.value()) << "round " << round;
    }
}

// The other end closes: ours says disconnected within seconds and failed within half a minute, not only when
// its ICE checks give up.
TEST_F(Streaming, WhenThePeerClosesTheConnectionIsDisconnectedThenFailed) {
    Push(1, 5);
    ASSERT_TRUE(received_.WaitFor(5, 60));
    const auto closed = std::chrono::steady_clock::now();
    pair_.signaling()->BlockingCall([&] { pair_.b.pc->Close(); });
    auto last_is = [&](State s) {
        const auto states = pair_.a.observer.states();
        return !states.empty() && states.back() == s;
    };
    int id = 10;
    ASSERT_TRUE(WaitUntil([&] {
        Push(id++, 1);
        return last_is(State::kDisconnected);
    }, 20s)) << "not disconnected";
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 15s);
    ASSERT_TRUE(WaitUntil([&] { return last_is(State::kFailed); }, 40s)) << "not failed";
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 35s);
    EXPECT_EQ(pair_.a.pc->peer_connection_state(), State::kFailed);
}

TEST_F(Streaming, CloseGivesClosedAndNoFurtherObserverCall) {
    Push(1, 3);
    pair_.signaling()->BlockingCall([&] { pair_.a.pc->Close(); });
    EXPECT_EQ(pair_.a.pc->peer_connection_state(), State::kClosed);
    EXPECT_EQ(pair_.a.pc->signaling_state(), PeerConnectionInterface::SignalingState::kClosed);
    const int calls = pair_.a.observer.calls();
    Push(10, 3);
    // Whatever was queued on the signalling thread has run once a blocking call returns.
    for (int i = 0; i < 3; ++i) pair_.signaling()->BlockingCall([] {});
    EXPECT_EQ(pair_.a.observer.calls(), calls);
    // Operations on a closed connection answer with errors instead of acting.
    auto r = pair_.a.pc->AddTransceiver(MediaType::VIDEO, RtpTransceiverInit());
    EXPECT_FALSE(r.ok());
    test::Waitable<std::string> failed;
    pair_.a.pc->CreateOffer(make_ref_counted<test::DescriptionObserver>([&](SessionDescriptionInterface* d) { delete d; failed.Set("made"); },
                                                                        [&](RTCError e) { failed.Set(ToString(e.type())); })
                                .get(),
                            {});
    ASSERT_TRUE(failed.Wait());
    EXPECT_EQ(failed.value(), "INVALID_STATE");
}

// The built-in and pass-through decoders, but a VP9 decoder that refuses to be set up.
class Vp9DecoderThatCannotStart : public VideoDecoderFactory {
public:
    std::vector<SdpVideoFormat> GetSupportedFormats() const override { return inner_.GetSupportedFormats(); }
    std::unique_ptr<VideoDecoder> Create(const Environment& env, const SdpVideoFormat& format) override {
        if (format.name != "VP9") return inner_.Create(env, format);
        struct Refusing : VideoDecoder {
            bool Configure(const Settings&) override { return false; }
            int32_t Decode(const EncodedImage&, bool, int64_t) override { return WEBRTC_VIDEO_CODEC_ERROR; }
            int32_t RegisterDecodeCompleteCallback(DecodedImageCallback*) override { return 0; }
            int32_t Release() override { return 0; }
        };
        return std::make_unique<Refusing>();
    }

private:
    test::FakeDecoderFactory inner_{true};
};

// Video of `codec` and audio from a to b, negotiated, until b has both tracks.
void SendVideoAndAudio(PeerPair& pair, const std::string& codec, scoped_refptr<PushVideoSource>* camera,
                       scoped_refptr<PushAudioSource>* microphone) {
    AddVideoSender(pair, pair.a, codec, camera);
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    auto audio = pair.a.pc->AddTransceiver(MediaType::AUDIO, init);
    ASSERT_TRUE(audio.ok());
    *microphone = make_ref_counted<PushAudioSource>();
    audio.value()->sender()->SetTrack(pair.factory()->CreateAudioTrack("audio", microphone->get()).get());
    ASSERT_TRUE(pair.Negotiate(pair.a, pair.b));
    ASSERT_TRUE(pair.b.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(pair.b.observer.WaitForTracks(2));
}

// A received stream whose path cannot be made is dropped; the connection's other streams, which come through the
// same transport, go on.
TEST(ReceivedStreams, OneWhosePathCannotBeMadeIsDroppedAndTheOthersPlay) {
    PeerPair pair(std::make_unique<test::FakeEncoderFactory>(true), std::make_unique<Vp9DecoderThatCannotStart>());
    scoped_refptr<PushVideoSource> camera;
    scoped_refptr<PushAudioSource> microphone;
    ASSERT_NO_FATAL_FAILURE(SendVideoAndAudio(pair, "VP9", &camera, &microphone));
    test::Received got;
    test::AttachReceivers(pair.b, got);
    {
        test::ColourFeeder pictures(*camera);
        test::ToneFeeder tone(*microphone);
        // Five seconds of the tone, while the video stream's packets arrive beside it.
        EXPECT_TRUE(test::WaitUntil([&] { return got.samples() >= 5 * 48000; }, 30s)) << "the tone stopped after " << got.samples();
        EXPECT_NEAR(got.ToneHz(), 440, 10);
    }
    EXPECT_EQ(got.frames(), 0);
    test::DetachReceivers(pair.b, got);
}

// Our coders' counts go into the record of the stream they code, found by its SSRC, and each stream's record names
// its own kind, on both sides: the two streams share one bundled transport, whose streams webrtcbin all names after
// one of its pads (which one depends on which stream's first packet came first).
TEST(ReceivedStreams, FramesDecodedIsInTheVideoStreamsRecordAlone) {
    PeerPair pair;
    scoped_refptr<PushVideoSource> camera;
    scoped_refptr<PushAudioSource> microphone;
    ASSERT_NO_FATAL_FAILURE(SendVideoAndAudio(pair, "VP8", &camera, &microphone));
    test::Received got;
    test::AttachReceivers(pair.b, got);
    test::ColourFeeder pictures(*camera);
    test::ToneFeeder tone(*microphone);
    ASSERT_TRUE(test::WaitUntil([&] { return got.frames() >= 20 && got.samples() >= 48000; }, 30s));
    struct Side {
        test::Peer& peer;
        const char *type, *count;
    } sides[] = {{pair.b, "inbound-rtp", "framesDecoded"}, {pair.a, "outbound-rtp", "framesEncoded"}};
    for (const auto& side : sides) {
        SCOPED_TRACE(side.type);
        std::vector<const RTCStats*> records;
        scoped_refptr<const RTCStatsReport> report;
        ASSERT_TRUE(test::WaitUntil([&] {
            report = pair.Stats(side.peer);
            records = report->GetStatsOfType(side.type);
            std::erase_if(records, [](const RTCStats* s) { return !s->members().contains("ssrc"); });
            return records.size() == 2;
        }));
        std::multiset<std::string> kinds;
        int with_frames = 0;
        for (const auto* s : records) {
            kinds.insert(s->members().value("kind", std::string()));
            if (!s->members().contains(side.count)) continue;
            ++with_frames;
            EXPECT_EQ(s->members().value("kind", std::string()), "video") << s->members().dump();
            EXPECT_GE(s->members().value(side.count, 0u), 20u);
        }
        EXPECT_EQ(with_frames, 1);
        EXPECT_EQ(kinds, (std::multiset<std::string>{"audio", "video"}));
    }
    test::DetachReceivers(pair.b, got);
}

// The a=msid and a=ssrc values of the `type` section of `text`.
struct StreamSignal {
    std::vector<std::string> msid, ssrc;
};
StreamSignal SignalOf(const std::string& text, const std::string& type) {
    auto d = sdp::SessionDescription::Parse(text);
    EXPECT_TRUE(d) << text;
    const auto* s = d ? d->FirstOf(type) : nullptr;
    return s ? StreamSignal{s->Attributes("msid"), s->Attributes("ssrc")} : StreamSignal{};
}

// Between two of our peers, both ends name the stream and the SSRC of every section they send in, from the first
// description on, and an answerer's audio reaches the offerer: on a section both send in, and on one the
// offerer only receives in.
TEST(StreamSignals, EverySendingSectionNamesItsStreamAndSsrcAndTheAnswerersAudioArrives) {
    struct Case {
        const char* what;
        RtpTransceiverDirection offered, answered;
    } cases[] = {
        {"both send audio", RtpTransceiverDirection::kSendRecv, RtpTransceiverDirection::kSendRecv},
        {"a receive-only offer answered send-only", RtpTransceiverDirection::kRecvOnly, RtpTransceiverDirection::kSendOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PeerPair pair;
        scoped_refptr<PushVideoSource> camera;
        AddVideoSender(pair, pair.a, "VP8", &camera);  // its stream: "outgoing_video"
        RtpTransceiverInit init;
        init.direction = c.offered;
        init.stream_ids = {"outgoing_video"};
        auto audio = pair.a.pc->AddTransceiver(MediaType::AUDIO, init);
        ASSERT_TRUE(audio.ok());
        auto their_microphone = make_ref_counted<PushAudioSource>(), our_microphone = make_ref_counted<PushAudioSource>();
        if (c.offered == RtpTransceiverDirection::kSendRecv)
            audio.value()->sender()->SetTrack(pair.factory()->CreateAudioTrack("a-audio", our_microphone.get()).get());
        std::string offer, answer;
        ASSERT_TRUE(pair.CreateAndSet(pair.a, true, &offer));
        ASSERT_TRUE(pair.SetRemote(pair.b, SdpType::kOffer, offer));
        for (const auto& t : pair.b.pc->GetTransceivers())
            if (t->media_type() == MediaType::AUDIO) {
                t->sender()->SetTrack(pair.factory()->CreateAudioTrack("b-audio", their_microphone.get()).get());
                ASSERT_TRUE(t->SetDirectionWithError(c.answered).ok());
            }
        ASSERT_TRUE(pair.CreateAndSet(pair.b, false, &answer));
        ASSERT_TRUE(pair.SetRemote(pair.a, SdpType::kAnswer, answer));

        for (const char* type : c.offered == RtpTransceiverDirection::kSendRecv ? std::vector<const char*>{"video", "audio"}
                                                                                 : std::vector<const char*>{"video"}) {
            const auto ours = SignalOf(offer, type);
            ASSERT_EQ(ours.msid.size(), 1u) << type << " in\n" << offer;
            EXPECT_EQ(ours.msid[0].rfind("outgoing_video ", 0), 0u) << ours.msid[0];
            // Video's retransmissions have an SSRC of their own, signalled alike.
            ASSERT_EQ(ours.ssrc.size(), std::string(type) == "video" ? 4u : 2u) << type << " in\n" << offer;
            for (size_t i = 0; i < ours.ssrc.size(); i += 2) {
                EXPECT_NE(ours.ssrc[i].find(" cname:"), std::string::npos);
                EXPECT_NE(ours.ssrc[i + 1].find(" msid:" + ours.msid[0]), std::string::npos);
            }
        }
        const auto theirs = SignalOf(answer, "audio");
        ASSERT_EQ(theirs.ssrc.size(), 2u) << answer;
        EXPECT_EQ(theirs.msid.size(), 1u) << answer;

        ASSERT_TRUE(pair.a.observer.WaitForState(State::kConnected));
        ASSERT_TRUE(pair.a.observer.WaitForTracks(1));
        test::Received got;
        test::AttachReceivers(pair.a, got);
        {
            test::ToneFeeder their_tone(*their_microphone), our_tone(*our_microphone);
            EXPECT_TRUE(test::WaitUntil([&] { return got.samples() >= 2 * 48000; }, 30s)) << "the offerer heard " << got.samples();
            EXPECT_NEAR(got.ToneHz(), 440, 10);
        }
        test::DetachReceivers(pair.a, got);
    }
}

TEST(PeerConnectionErrors, CandidatesAndDescriptionsThatDoNotFitAreRefused) {
    PeerPair pair;
    // No remote description yet.
    test::Waitable<std::string> r;
    pair.a.pc->AddIceCandidate(CreateIceCandidate("0", 0, "candidate:1 1 udp 2130706431 127.0.0.1 9 typ host"),
                               [&](RTCError e) { r.Set(ToString(e.type())); });
    ASSERT_TRUE(r.Wait());
    EXPECT_EQ(r.value(), "INVALID_STATE");
    // An answer without an offer, and a description webrtcbin cannot take.
    test::Waitable<std::string> s;
    const char answer[] = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\na=rtpmap:96 VP8/90000\r\n";
    pair.a.pc->SetRemoteDescription(CreateSessionDescription(SdpType::kAnswer, answer),
                                    make_ref_counted<test::SetRemoteObserver>([&](RTCError e) { s.Set(e.ok() ? "ok" : "error"); }));
    ASSERT_TRUE(s.Wait());
    EXPECT_EQ(s.value(), "error");
    test::Waitable<std::string> n;
    pair.a.pc->SetRemoteDescription(nullptr, make_ref_counted<test::SetRemoteObserver>([&](RTCError e) { n.Set(ToString(e.type())); }));
    ASSERT_TRUE(n.Wait());
    EXPECT_EQ(n.value(), "INVALID_PARAMETER");
    // An answer asked for with no offer to answer.
    test::Waitable<std::string> a;
    pair.a.pc->CreateAnswer(make_ref_counted<test::DescriptionObserver>([&](SessionDescriptionInterface* d) { delete d; a.Set("made"); },
                                                                        [&](RTCError e) { a.Set(ToString(e.type())); })
                                .get(),
                            {});
    ASSERT_TRUE(a.Wait());
    EXPECT_EQ(a.value(), "INVALID_STATE");
}

}  // namespace

namespace {

TEST(PeerConnectionFactory, NoneOfItsThreadsOutlivesIt) {
    auto count = [] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream f(e.path() / "comm");
            std::string name;
            std::getline(f, name);
            if (name == "VideoGstLoop" || name == "VideoSignaling") ++n;
        }
        return n;
    };
    const int before = count();
    {
        // No signalling thread given: the factory starts its own.
        auto factory = webrtc::CreatePeerConnectionFactory(nullptr, nullptr, nullptr, webrtc::CreateDummyAudioDeviceModule(), nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr);
        webrtc::test::RecordingPeerObserver observer;
        auto pc = factory->CreatePeerConnectionOrError({}, webrtc::PeerConnectionDependencies(&observer));
        ASSERT_TRUE(pc.ok());
        EXPECT_EQ(count(), before + 2);
        pc.value()->Close();
    }
    // A joined thread can stay listed for a moment while the kernel tears it down.
    for (int i = 0; i < 500 && count() != before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(count(), before);
}

TEST(PeerConnectionFactory, PreparedConnectionsHaveTheDtlsCertificateBeforeTheFirstConnection) {
    {
        auto factory = webrtc::CreatePeerConnectionFactory(nullptr, nullptr, nullptr, webrtc::CreateDummyAudioDeviceModule(), nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr);
        factory->PrepareConnections();
        factory->PrepareConnections();
        // The factory's end waits for what it prepares; no connection was made.
    }
    EXPECT_TRUE(webrtc::engine::DtlsCertificateMade());
}

}  // namespace
