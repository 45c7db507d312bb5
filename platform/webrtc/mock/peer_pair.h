// Two peer connections of the layer in one process on 127.0.0.1, their candidates handed across on the
// signalling thread, with helpers for the offer/answer round and a frame sink that keeps what arrives.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "webrtc/api/peer_connection_interface.h"
#include "webrtc/mock/fake_coders.h"
#include "webrtc/mock/frame_tools.h"
#include "webrtc/mock/lossy_relay.h"
#include "webrtc/mock/recording_observers.h"
#include "webrtc/sdp/sdp_model.h"

namespace webrtc::test {

struct Peer {
    RecordingPeerObserver observer;
    scoped_refptr<PeerConnectionInterface> pc;
};

class PeerPair {
public:
    // `stun`: the ICE server URL both use ("" for none). The coders are the pass-through ones beside the
    // built-in ones.
    explicit PeerPair(const std::string& stun = "")
        : PeerPair(std::make_unique<FakeEncoderFactory>(true), std::make_unique<FakeDecoderFactory>(true), stun) {}

    // Both peers with one ICE server entry for each of these URLs, in this order.
    explicit PeerPair(const std::vector<std::string>& ice_urls)
        : PeerPair(std::make_unique<FakeEncoderFactory>(true), std::make_unique<FakeDecoderFactory>(true), ice_urls) {}

    // Both peers with these coder factories.
    PeerPair(std::unique_ptr<VideoEncoderFactory> encoders, std::unique_ptr<VideoDecoderFactory> decoders, const std::string& stun = "")
        : PeerPair(std::move(encoders), std::move(decoders), stun.empty() ? std::vector<std::string>() : std::vector<std::string>{stun}) {}

    // A long jitter buffer, the same for every stream: on a loaded machine a packet lost on loopback and sent
    // again late would be given up by a short one, and most tests check that every frame arrives.
    static constexpr int kTestJitterBufferMs = 2000;
    // The program's streams' audio minimum (their video has delays that follow the path).
    static constexpr int kProgramAudioMinimumMs = 100;
    // How the receive jitter buffers wait: kLongFixed, or as the program's streams do (for tests of loss and
    // repair and of delay).
    enum class Buffers { kLongFixed, kProgram };

    PeerPair(std::unique_ptr<VideoEncoderFactory> encoders, std::unique_ptr<VideoDecoderFactory> decoders,
             const std::vector<std::string>& ice_urls, Buffers buffers = Buffers::kLongFixed) {
        signaling_ = Thread::Create();
        signaling_->SetName("VideoSignaling", nullptr);
        signaling_->Start();
        worker_ = Thread::Create();
        worker_->SetName("VideoWork", nullptr);
        worker_->Start();
        encoders_ = dynamic_cast<FakeEncoderFactory*>(encoders.get());
        factory_ = CreatePeerConnectionFactory(nullptr, worker_.get(), signaling_.get(), CreateDummyAudioDeviceModule(),
                                               CreateBuiltinAudioEncoderFactory(), CreateBuiltinAudioDecoderFactory(),
                                               std::move(encoders), std::move(decoders), nullptr, nullptr);
        factory_->SetOptions({.ice_local_addresses = {"127.0.0.1"}});
        PeerConnectionInterface::RTCConfiguration config;
        const bool program = buffers == Buffers::kProgram;
        config.audio_jitter_buffer_min_delay_ms = program ? kProgramAudioMinimumMs : kTestJitterBufferMs;
        config.media_config.video.enable_prerenderer_smoothing = program;
        for (const auto& url : ice_urls) config.servers.push_back({{url}, "", ""});
        for (Peer* p : {&a, &b}) {
            auto r = factory_->CreatePeerConnectionOrError(config, PeerConnectionDependencies(&p->observer));
            EXPECT_TRUE(r.ok()) << r.error().message();
            if (r.ok()) p->pc = r.MoveValue();
        }
        a.observer.on_candidate = [this](const IceCandidateInterface& c) { Forward(c, b); };
        b.observer.on_candidate = [this](const IceCandidateInterface& c) { Forward(c, a); };
    }

    ~PeerPair() {
        for (Peer* p : {&a, &b})
            if (p->pc) signaling_->BlockingCall([&] { p->pc->Close(); });
        a.pc = nullptr;
        b.pc = nullptr;
        factory_ = nullptr;
        worker_->Stop();
        signaling_->Stop();
    }

    // The offer of `from`, set on both, and the answer of `to`, set on both. False with a test failure when a
    // step fails.
    bool Negotiate(Peer& from, Peer& to, std::string* offer_text = nullptr, std::string* answer_text = nullptr) {
        std::string offer, answer;
        if (!CreateAndSet(from, true, &offer) || !SetRemote(to, SdpType::kOffer, offer) || !CreateAndSet(to, false, &answer) ||
            !SetRemote(from, SdpType::kAnswer, answer))
            return false;
        if (offer_text) *offer_text = offer;
        if (answer_text) *answer_text = answer;
        return true;
    }

    // `p`'s offer or answer, its text in `text`, set as `p`'s local description; `described` (when given) gets
    // that description as it reads in the step that completes the setting.
    bool CreateAndSet(Peer& p, bool offer, std::string* text, std::string* described = nullptr) {
        Waitable<std::pair<std::string, std::string>> made;  // text, error
        auto obs = make_ref_counted<DescriptionObserver>(
            [&](SessionDescriptionInterface* d) {
                std::unique_ptr<SessionDescriptionInterface> owned(d);
                std::string t;
                owned->ToString(&t);
                made.Set({t, ""});
            },
            [&](RTCError e) { made.Set({"", e.message()}); });
        if (offer)
            p.pc->CreateOffer(obs.get(), {});
        else
            p.pc->CreateAnswer(obs.get(), {});
        EXPECT_TRUE(made.Wait());
        EXPECT_EQ(made.value().second, "");
        if (made.value().first.empty()) return false;
        *text = edit_description ? edit_description(made.value().first) : made.value().first;
        Waitable<std::string> set;
        p.pc->SetLocalDescription(CreateSessionDescription(offer ? SdpType::kOffer : SdpType::kAnswer, *text),
                                  make_ref_counted<SetLocalObserver>([&](RTCError e) {
                                      if (described && e.ok() && p.pc->local_description()) p.pc->local_description()->ToString(described);
                                      set.Set(e.ok() ? "ok" : e.message());
                                  }));
        EXPECT_TRUE(set.Wait());
        EXPECT_EQ(set.value(), "ok");
        return set.value() == "ok";
    }

    bool SetRemote(Peer& p, SdpType type, const std::string& text) {
        Waitable<std::string> set;
        auto d = CreateSessionDescription(type, relay_ ? relay_->RouteDescription(&p == &a ? 1 : 0, text) : text);
        EXPECT_TRUE(d);
        p.pc->SetRemoteDescription(std::move(d), make_ref_counted<SetRemoteObserver>([&](RTCError e) { set.Set(e.ok() ? "ok" : e.message()); }));
        EXPECT_TRUE(set.Wait());
        EXPECT_EQ(set.value(), "ok");
        signaling_->BlockingCall([&] {
            for (auto& c : pending_[&p]) p.pc->AddIceCandidate(std::move(c), nullptr);
            pending_[&p].clear();
        });
        return set.value() == "ok";
    }

    scoped_refptr<const RTCStatsReport> Stats(Peer& p) {
        Waitable<scoped_refptr<const RTCStatsReport>> got;
        auto cb = make_ref_counted<StatsObserver>([&](const scoped_refptr<const RTCStatsReport>& r) { got.Set(r); });
        p.pc->GetStats(cb.get());
        EXPECT_TRUE(got.Wait());
        return got.value();
    }

    // From now on each candidate one peer announces reaches the other through `relay` (trickled or in a
    // description given to SetRemote), so all their packets take it. Before the first negotiation.
    void RouteThrough(LossyRelay* relay) { relay_ = relay; }
    // When set, each description CreateAndSet makes is this of it, set and handed on.
    std::function<std::string(const std::string&)> edit_description;

    Thread* signaling() { return signaling_.get(); }
    PeerConnectionFactoryInterface* factory() { return factory_.get(); }
    // The fake encoder factory, or null when the pair was given other coders.
    FakeEncoderFactory* encoders() { return encoders_; }

    Peer a, b;

private:
    void Forward(const IceCandidateInterface& c, Peer& to) {
        std::string text;
        c.ToString(&text);
        if (relay_ && (text = relay_->Route(&to == &a ? 1 : 0, text)).empty()) return;
        auto copy = CreateIceCandidate(c.sdp_mid(), c.sdp_mline_index(), text);
        // A candidate that comes before the remote description waits for it (as a signalling layer would).
        if (!to.pc->remote_description()) {
            pending_[&to].push_back(std::move(copy));
            return;
        }
        for (auto& p : pending_[&to]) to.pc->AddIceCandidate(std::move(p), nullptr);
        pending_[&to].clear();
        to.pc->AddIceCandidate(std::move(copy), nullptr);
    }

    std::unique_ptr<Thread> signaling_, worker_;
    FakeEncoderFactory* encoders_;  // owned by the factory; may be null
    LossyRelay* relay_ = nullptr;   // not owned
    scoped_refptr<PeerConnectionFactoryInterface> factory_;
    std::map<Peer*, std::vector<std::unique_ptr<IceCandidateInterface>>> pending_;  // signalling thread only
};

// Adds a video transceiver of `direction` with `preferences` (the first codec sent first) to `p`, and a track
// of a new push source to its sender.
inline scoped_refptr<RtpTransceiverInterface> AddVideoSender(PeerPair& pair, Peer& p, const std::vector<RtpCodecCapability>& preferences,
                                                             scoped_refptr<PushVideoSource>* source,
                                                             RtpTransceiverDirection direction = RtpTransceiverDirection::kSendOnly) {
    RtpTransceiverInit init;
    init.direction = direction;
    init.stream_ids = {"outgoing_video"};
    auto r = p.pc->AddTransceiver(MediaType::VIDEO, init);
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return nullptr;
    auto t = r.MoveValue();
    EXPECT_TRUE(t->SetCodecPreferences(preferences).ok());
    *source = make_ref_counted<PushVideoSource>();
    auto track = pair.factory()->CreateVideoTrack(*source, "video");
    EXPECT_TRUE(t->sender()->SetTrack(track.get()));
    return t;
}

inline RtpCodecCapability Codec(const std::string& name, std::map<std::string, std::string> parameters = {}) {
    RtpCodecCapability c;
    c.name = name;
    c.parameters = std::move(parameters);
    return c;
}

// The RTP timestamp of pattern frame `i`.
inline uint32_t PatternTimestamp(int i) { return static_cast<uint32_t>(1000 + i * 3000); }

// `count` pattern frames (640x360 unless asked otherwise) pushed into `source` at a steady rate, frame i with
// PatternTimestamp(i) and id i + 1; the pictures sent.
inline std::vector<scoped_refptr<I420Buffer>> PushPattern(PushVideoSource& source, int count, int width = 640,
                                                         int height = 360) {
    std::vector<scoped_refptr<I420Buffer>> sent;
    for (int i = 0; i < count; ++i) {
        sent.push_back(MakePatternFrame(width, height, i));
        source.PushFrame(
            VideoFrame::Builder().set_video_frame_buffer(sent.back()).set_rtp_timestamp(PatternTimestamp(i)).set_id(static_cast<uint16_t>(i + 1)).build());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a steady frame rate, not a wait for anything
    }
    return sent;
}

// Every pushed frame arrived, in order, with its RTP timestamp and a picture within 35 dB of the sent one (or,
// through the pass-through coder, which carries no picture, with its id).
inline void ExpectPatternArrived(const std::vector<scoped_refptr<I420Buffer>>& sent, RecordingDecodedCallback& received,
                                 bool pictures = true) {
    ASSERT_TRUE(received.WaitFor(sent.size(), 60)) << "got " << received.frames().size() << " of " << sent.size();
    const auto frames = received.frames();
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(frames[i].rtp_timestamp(), PatternTimestamp(static_cast<int>(i))) << "frame " << i;
        if (pictures)
            EXPECT_GT(I420Psnr(*sent[i], *frames[i].video_frame_buffer()->ToI420()), 35.0) << "frame " << i;
        else
            EXPECT_EQ(frames[i].id(), static_cast<int>(i) + 1) << "frame " << i;
    }
}

// The first remote track of `to` (which waits for one) gets `count` pattern frames pushed into `source`, each
// within 35 dB of the sent picture: a coder that carries pictures reached it.
inline void ExpectPatternReaches(Peer& to, PushVideoSource& source, int count) {
    ASSERT_TRUE(to.observer.WaitForTracks(1));
    auto track = static_cast<VideoTrackInterface*>(to.observer.tracks()[0]->receiver()->track().get());
    RecordingDecodedCallback received;
    track->AddOrUpdateSink(&received, VideoSinkWants());
    ExpectPatternArrived(PushPattern(source, count), received);
    track->RemoveSink(&received);
}

// `text` with the video codec `name` and its retransmission format taken out: what a peer without that codec
// would offer.
inline std::string WithoutCodec(const std::string& text, const std::string& name) {
    auto d = sdp::SessionDescription::Parse(text);
    EXPECT_TRUE(d) << text;
    if (!d) return text;
    for (auto& s : d->sections()) {
        if (s.type() != "video") continue;
        std::set<int> dropped;
        for (const auto& c : s.codecs())
            if (c.name == name) dropped.insert(c.payload_type);
        std::vector<sdp::Codec> kept;
        for (const auto& c : s.codecs())
            if (!dropped.count(c.payload_type) && !dropped.count(c.Apt())) kept.push_back(c);
        s.SetCodecs(kept);
    }
    return d->ToString();
}

// The codec names of the video sections of `sdp_text`, in m-line order, retransmission formats ("rtx") left
// out.
inline std::vector<std::string> VideoCodecNames(const std::string& sdp_text) {
    std::vector<std::string> names;
    auto d = sdp::SessionDescription::Parse(sdp_text);
    EXPECT_TRUE(d) << sdp_text;
    if (d)
        for (const auto& s : d->sections())
            if (s.type() == "video")
                for (const auto& c : s.codecs())
                    if (!c.IsRtx()) names.push_back(c.name);
    return names;
}

// Whether every codec of the video sections of `sdp_text` is paired with a retransmission format (a=fmtp apt).
inline bool EveryVideoCodecHasRtx(const std::string& sdp_text) {
    auto d = sdp::SessionDescription::Parse(sdp_text);
    if (!d) return false;
    for (const auto& s : d->sections()) {
        if (s.type() != "video" || s.port() == 0) continue;
        const auto codecs = s.codecs();
        for (const auto& c : codecs)
            if (!c.IsRtx() && std::none_of(codecs.begin(), codecs.end(), [&](const sdp::Codec& r) { return r.Apt() == c.payload_type; }))
                return false;
    }
    return true;
}

}  // namespace webrtc::test
