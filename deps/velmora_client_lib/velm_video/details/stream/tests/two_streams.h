// Two peer streams of one process, a sending one and a viewing one, over the layer's peer connections on
// 127.0.0.1; their signalling goes as text through a relay that can hold messages back.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "velmora_client_lib/velm_video/details/stream/stream_p2p.h"
#include "velmora_common_lib/src/time/customtime.h"
#include "webrtc/mock/frame_tools.h"

namespace stream_test {

using namespace com::velmora::video;
using namespace std::chrono_literals;
using Message = payload::Stream_Signaling_Commands_Base;
using State = StreamP2P::State;

// A clock the test moves by hand.
class ManualClock : public com::velmora::I_Timer_Clock {
public:
    uint64_t now_ms() override { return now_.load(); }
    void pause_ms(int32_t, std::stop_token) override {}
    void advance(uint64_t ms) { now_ += ms; }

private:
    std::atomic<uint64_t> now_{1000};
};

// What one end sent, in order, and what its peer replied to it.
struct Wire {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Message> sent;     // by the end, through send_signaling
    std::vector<Message> replies;  // to the end, through the peer's reply
    std::vector<State> states;
    int video_tracks = 0;

    template <class Pred>
    bool WaitFor(Pred pred)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 60s, [&] { return pred(*this); });
    }
    int Count(const std::string& cmd)
    {
        int n = 0;
        for (const auto& m : sent) n += m.cmd == cmd;
        return n;
    }
    // The text under `key` of the last `cmd` the end sent (empty when it sent none).
    std::string LastSent(const std::string& cmd, const std::string& key)
    {
        std::lock_guard lock(mutex);
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->cmd == cmd) return it->args.value(key, std::string());
        return {};
    }
};

class TwoStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        signaling_ = std::shared_ptr<webrtc::Thread>(webrtc::Thread::Create(clock_));
        signaling_->SetName("VideoSignaling", nullptr);
        signaling_->Start();
        worker_ = webrtc::Thread::Create();
        worker_->Start();
        factory_ = webrtc::CreatePeerConnectionFactory(nullptr, worker_.get(), signaling_.get(), webrtc::CreateDummyAudioDeviceModule(),
                                                       webrtc::CreateBuiltinAudioEncoderFactory(), webrtc::CreateBuiltinAudioDecoderFactory(),
                                                       std::move(video_encoder_factory_), std::move(video_decoder_factory_),
                                                       nullptr, nullptr);
        factory_->SetOptions({.ice_local_addresses = {"127.0.0.1"}});
        sender_ = Make(false, sender_wire_, &viewer_);
        viewer_ = Make(true, viewer_wire_, &sender_);
    }

    void TearDown() override
    {
        // Dropped on the signalling thread, where the relay reads them: a stream is never let go of there while
        // one of its own callbacks still runs, nor read while this thread writes it.
        if (signaling_)
            signaling_->BlockingCall([this] {
                sender_ = nullptr;
                viewer_ = nullptr;
            });
        sender_ = nullptr;
        viewer_ = nullptr;
        factory_ = nullptr;
        // Nothing to stop when a derived set-up ended before this one ran.
        if (worker_) worker_->Stop();
        if (signaling_) signaling_->Stop();
    }

    // With `factory` (null: the fixture's) making the end's connection.
    std::shared_ptr<StreamP2P> Make(bool inbound, Wire& wire, std::shared_ptr<StreamP2P>* peer,
                                    webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory = nullptr)
    {
        StreamP2PParams p;
        p.inbound = inbound;
        // Each end names the other: the sending end its viewer, the viewing end the publisher.
        p.stream_identifier = PeerOf(inbound);
        p.signaling_thread = signaling_;
        p.preferred_codec = preferred_codec_;
        p.send_signaling = [this, &wire, peer, inbound](const PeerIdentifier& id, const Message& m) {
            EXPECT_EQ(id, PeerOf(inbound));
            // Relayed (or held) before it counts as sent: a test that saw it sent may stop holding.
            Relay(inbound, m, peer);
            {
                std::lock_guard lock(wire.mutex);
                wire.sent.push_back(m);
            }
            wire.cv.notify_all();
        };
        p.on_connection_state = [&wire](uint64_t, State s) {
            {
                std::lock_guard lock(wire.mutex);
                wire.states.push_back(s);
            }
            wire.cv.notify_all();
        };
        p.on_video_track = [&wire](auto track, auto) {
            {
                std::lock_guard lock(wire.mutex);
                wire.video_tracks += track ? 1 : 0;
            }
            wire.cv.notify_all();
        };
        return std::make_shared<StreamP2P>(factory ? factory : factory_, inbound ? 2 : 1, std::move(p));
    }

    // The identifier an end's messages are addressed with: client 7 is the viewer, client 3 the publisher.
    static PeerIdentifier PeerOf(bool inbound) { return PeerIdentifierServer{{1, "session"}, inbound ? uint16_t{3} : uint16_t{7}}; }

    // Hands `m` (as text, as the sessions carry it) to the peer, unless the test holds messages of its kind.
    void Relay(bool from_inbound, const Message& m, std::shared_ptr<StreamP2P>* peer)
    {
        {
            std::lock_guard lock(hold_mutex_);
            if (hold_ && hold_(from_inbound, m)) {
                held_.push_back({from_inbound, m});
                return;
            }
        }
        if (carry_) return carry_([this, from_inbound, m] { Deliver(from_inbound, m); });
        Deliver(from_inbound, m);
    }

    void Deliver(bool from_inbound, const Message& m)
    {
        auto to = from_inbound ? sender_ : viewer_;
        // The sending end only weakly: this runs inside its own callback, which a last reference here would end.
        std::weak_ptr<StreamP2P> weak_back = from_inbound ? viewer_ : sender_;
        Wire& back_wire = from_inbound ? viewer_wire_ : sender_wire_;
        auto parsed = payload::read_signaling_text(payload::signaling_text(m));
        ASSERT_TRUE(parsed);
        if (!to) return;
        to->OnStreamSignalingMessage(*parsed, [this, weak_back, &back_wire](std::optional<Message> reply) {
            if (!reply) return;
            auto back = [weak_back, &back_wire, reply = *reply] {
                {
                    std::lock_guard lock(back_wire.mutex);
                    back_wire.replies.push_back(reply);
                }
                back_wire.cv.notify_all();
                if (auto b = weak_back.lock()) b->OnStreamSignalingMessage(reply, nullptr);
            };
            if (carry_) return carry_(std::move(back));
            back();
        });
    }

    void Hold(std::function<bool(bool, const Message&)> pred)
    {
        std::lock_guard lock(hold_mutex_);
        hold_ = std::move(pred);
    }
    // Delivers the held messages (in order) and stops holding.
    void Release()
    {
        std::vector<std::pair<bool, Message>> held;
        {
            std::lock_guard lock(hold_mutex_);
            held.swap(held_);
            hold_ = nullptr;
        }
        for (auto& [from, m] : held) Deliver(from, m);
    }
    // Delivers the held messages that `pred` picks (in order); the others stay held, and so do new ones.
    void ReleaseWhere(std::function<bool(bool, const Message&)> pred)
    {
        std::vector<std::pair<bool, Message>> picked;
        {
            std::lock_guard lock(hold_mutex_);
            auto rest = std::stable_partition(held_.begin(), held_.end(), [&](const auto& h) { return !pred(h.first, h.second); });
            picked.assign(rest, held_.end());
            held_.erase(rest, held_.end());
        }
        for (auto& [from, m] : picked) Deliver(from, m);
    }

    void AddSenderTracks() { AddTracks(*sender_); }
    // A sending end's transceivers, a video track of a new `source_` and an audio track.
    void AddTracks(StreamP2P& end)
    {
        source_ = webrtc::make_ref_counted<webrtc::PushVideoSource>();
        auto video = factory_->CreateVideoTrack(source_, "video");
        auto audio = factory_->CreateAudioTrack("audio", factory_->CreateAudioSource({}).get());
        end.SetupTransceivers();
        EXPECT_TRUE(end.SetTracks(video, audio, std::nullopt));
    }

    bool BothConnected()
    {
        auto connected = [](Wire& w) {
            return std::find(w.states.begin(), w.states.end(), State::kConnected) != w.states.end();
        };
        return sender_wire_.WaitFor(connected) && viewer_wire_.WaitFor(connected);
    }

    // Whether both ends have (or reach within 60 s) no offer outstanding; the connections apply descriptions in
    // their own time.
    bool WaitUntilStable()
    {
        auto stable = [&] {
            return signaling_->BlockingCall([&] {
                return sender_->peer_connection_for_testing()->signaling_state() == webrtc::PeerConnectionInterface::SignalingState::kStable &&
                       viewer_->peer_connection_for_testing()->signaling_state() == webrtc::PeerConnectionInterface::SignalingState::kStable;
            });
        };
        for (int i = 0; i < 1200 && !stable(); ++i) std::this_thread::sleep_for(50ms);
        return stable();
    }

    // Runs everything queued on the signalling thread so far (twice: tasks posted by those tasks too).
    void Flush()
    {
        for (int i = 0; i < 3; ++i) signaling_->BlockingCall([] {});
    }

    // Carries each message and reply to the other end in place of handing it over at once (empty: at once): the
    // task it is given hands it over, on the signalling thread, once it arrived.
    std::function<void(std::function<void()>)> carry_;
    // The signalling thread's clock for delayed tasks (null: the monotonic one); set before SetUp.
    std::shared_ptr<com::velmora::I_Timer_Clock> clock_;
    // The streams' preferred codec (empty: none); set before SetUp.
    std::function<int32_t()> preferred_codec_;
    // The video coder factories of both ends (null: the layer's built-in VP8, VP9 and AV1); set before SetUp.
    std::unique_ptr<webrtc::VideoEncoderFactory> video_encoder_factory_;
    std::unique_ptr<webrtc::VideoDecoderFactory> video_decoder_factory_;
    std::shared_ptr<webrtc::Thread> signaling_;
    std::unique_ptr<webrtc::Thread> worker_;
    webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
    webrtc::scoped_refptr<webrtc::PushVideoSource> source_;
    Wire sender_wire_, viewer_wire_;
    std::shared_ptr<StreamP2P> sender_, viewer_;
    std::mutex hold_mutex_;
    std::function<bool(bool, const Message&)> hold_;
    std::vector<std::pair<bool, Message>> held_;
};

// The value a callable hands to `p`, waited for at most 60 s (nothing when it does not come).
template <class T>
std::optional<T> Get(std::promise<T>& p)
{
    auto f = p.get_future();
    if (f.wait_for(60s) != std::future_status::ready) return std::nullopt;
    return f.get();
}

// The stream's transceivers, in order (none when they do not come within 60 s).
inline std::vector<webrtc::scoped_refptr<webrtc::RtpTransceiverInterface>> Transceivers(StreamP2P& s)
{
    std::promise<std::vector<webrtc::scoped_refptr<webrtc::RtpTransceiverInterface>>> got;
    s.GetTransceivers([&](auto list) { got.set_value(std::move(list)); });
    return Get(got).value_or(std::vector<webrtc::scoped_refptr<webrtc::RtpTransceiverInterface>>{});
}

// The names of the first video section's codecs of an SDP text, in order.
inline std::vector<std::string> VideoCodecNames(webrtc::SdpType type, const std::string& sdp)
{
    std::vector<std::string> names;
    auto d = webrtc::CreateSessionDescription(type, sdp);
    if (!d || !d->description().FirstOf("video")) return names;
    for (const auto& c : d->description().FirstOf("video")->codecs()) names.push_back(c.name);
    return names;
}

inline std::string VersionOf(const std::string& sdp)
{
    auto d = webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, sdp);
    return d ? d->session_version() : "";
}

// `answer` with the session version of `offer`, as our own viewers answer: another peer's answer (or one
// captured earlier) carries a version of its own, which a stream takes for an answer to another offer. Empty
// when either does not parse.
inline std::string WithOfferVersion(const std::string& answer, const std::string& offer)
{
    auto parsed = webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, answer);
    if (!parsed) return {};
    auto carried = StreamP2P::ReplaceSessionVersion(*parsed, VersionOf(offer));
    std::string text;
    if (!carried || !carried->ToString(&text)) return {};
    return text;
}

// `offer` with its video only in H.264 Main, a profile that no decoder here takes (none of H.264 is built in);
// empty when it does not parse or has no video.
inline std::string WithUndecodableVideo(const std::string& offer)
{
    auto d = webrtc::sdp::SessionDescription::Parse(offer);
    auto* video = d ? d->FirstOf("video") : nullptr;
    if (!video || video->codecs().empty()) return {};
    webrtc::sdp::Codec main = video->codecs().front();
    main.name = "H264";
    main.parameters = {{"profile-level-id", "4d001f"}, {"packetization-mode", "1"}};
    video->SetCodecs({main});
    return d->ToString();
}

// The text of a description captured from a real peer (the stream tests' fixtures; empty when the file is
// missing).
inline std::string Fixture(const std::string& name)
{
    std::ifstream f(std::string(VELMORA_SOURCE_DIR) + "/deps/velmora_client_lib/velm_video/details/stream/tests/fixtures/" + name,
                    std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace stream_test
