// Two peer streams of one process, a sending one and a viewing one, over the layer's peer connections on
// 127.0.0.1; their signalling goes as text through a relay that can hold messages back.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "velmora_client_lib/velm_video/details/stream/stream_p2p.h"
#include "webrtc/mock/frame_tools.h"

namespace {

using namespace com::velmora::video;
using namespace std::chrono_literals;
using Message = payload::Stream_Signaling_Commands_Base;
using State = StreamP2P::State;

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
};

class TwoStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        signaling_ = std::shared_ptr<webrtc::Thread>(webrtc::Thread::Create());
        signaling_->SetName("VideoSignaling", nullptr);
        signaling_->Start();
        worker_ = webrtc::Thread::Create();
        worker_->Start();
        factory_ = webrtc::CreatePeerConnectionFactory(nullptr, worker_.get(), signaling_.get(), webrtc::CreateDummyAudioDeviceModule(),
                                                       webrtc::CreateBuiltinAudioEncoderFactory(), webrtc::CreateBuiltinAudioDecoderFactory(),
                                                       nullptr, nullptr, nullptr, nullptr);
        factory_->SetOptions({.ice_local_addresses = {"127.0.0.1"}});
        sender_ = Make(false, sender_wire_, &viewer_);
        viewer_ = Make(true, viewer_wire_, &sender_);
    }

    void TearDown() override
    {
        sender_ = nullptr;
        viewer_ = nullptr;
        factory_ = nullptr;
        worker_->Stop();
        signaling_->Stop();
    }

    std::shared_ptr<StreamP2P> Make(bool inbound, Wire& wire, std::shared_ptr<StreamP2P>* peer)
    {
        StreamP2PParams p;
        p.inbound = inbound;
        p.stream_identifier = StreamIdentifierServer{1, "session"};
        p.signaling_thread = signaling_;
        p.send_signaling = [this, &wire, peer, inbound](const StreamIdentifier& id, const Message& m) {
            EXPECT_EQ(id, (StreamIdentifier{StreamIdentifierServer{1, "session"}}));
            {
                std::lock_guard lock(wire.mutex);
                wire.sent.push_back(m);
            }
            wire.cv.notify_all();
            Relay(inbound, m, peer);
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
        return std::make_shared<StreamP2P>(factory_, inbound ? 2 : 1, std::move(p));
    }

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
        Deliver(from_inbound, m);
    }

    void Deliver(bool from_inbound, const Message& m)
    {
        auto to = from_inbound ? sender_ : viewer_;
        auto back = from_inbound ? viewer_ : sender_;
        Wire& back_wire = from_inbound ? viewer_wire_ : sender_wire_;
        auto parsed = payload::read_signaling_text(payload::signaling_text(m));
        ASSERT_TRUE(parsed);
        if (!to) return;
        std::weak_ptr<StreamP2P> weak_back = back;
        to->OnStreamSignalingMessage(*parsed, [this, weak_back, &back_wire](std::optional<Message> reply) {
            if (!reply) return;
            {
                std::lock_guard lock(back_wire.mutex);
                back_wire.replies.push_back(*reply);
            }
            back_wire.cv.notify_all();
            if (auto b = weak_back.lock()) b->OnStreamSignalingMessage(*reply, nullptr);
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

    void AddSenderTracks()
    {
        source_ = webrtc::make_ref_counted<webrtc::PushVideoSource>();
        auto video = factory_->CreateVideoTrack(source_, "video");
        auto audio = factory_->CreateAudioTrack("audio", factory_->CreateAudioSource({}).get());
        sender_->SetupTransceivers();
        EXPECT_TRUE(sender_->SetTracks(video, audio, std::nullopt));
    }

    bool BothConnected()
    {
        auto connected = [](Wire& w) {
            return std::find(w.states.begin(), w.states.end(), State::kConnected) != w.states.end();
        };
        return sender_wire_.WaitFor(connected) && viewer_wire_.WaitFor(connected);
    }

    // Runs everything queued on the signalling thread so far (twice: tasks posted by those tasks too).
    void Flush()
    {
        for (int i = 0; i < 3; ++i) signaling_->BlockingCall([] {});
    }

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

std::string VersionOf(const std::string& sdp)
{
    auto d = webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, sdp);
    return d ? d->session_version() : "";
}

TEST_F(TwoStreams, ConnectAndTheViewerGetsTheVideoTrack)
{
    AddSenderTracks();
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(BothConnected());
    ASSERT_TRUE(viewer_wire_.WaitFor([](Wire& w) { return w.video_tracks > 0; }));
    std::lock_guard a(sender_wire_.mutex);
    std::lock_guard b(viewer_wire_.mutex);
    ASSERT_EQ(sender_wire_.Count("offer"), 1);
    ASSERT_EQ(sender_wire_.replies.size(), 1u);
    const auto& answer = sender_wire_.replies[0];
    ASSERT_EQ(answer.cmd, "answer");
    // The answer carries the offer's session version.
    EXPECT_EQ(VersionOf(answer.args["answer"]), VersionOf(sender_wire_.sent[0].args["offer"]));
    for (auto* w : {&sender_wire_, &viewer_wire_})
        for (const auto& m : w->sent) {
            if (m.cmd != "iceCandidate") continue;
            EXPECT_TRUE(m.args["sdp"].is_string() && m.args["mid"].is_string() && m.args["mLine"].is_number_integer()) << m.args;
            EXPECT_EQ(m.args["sdp"].get<std::string>().rfind("candidate:", 0), 0u) << m.args;
        }
    EXPECT_NE(sender_->GetRemoteCodecs(), 0);
    EXPECT_NE(sender_->GetLocalCodecs(), 0);
    EXPECT_FALSE(sender_->IsCodecNegotiationPending());
    // Opus with the stream's settings on both ends.
    EXPECT_NE(sender_wire_.sent[0].args["offer"].get<std::string>().find("maxaveragebitrate=128000"), std::string::npos) << sender_wire_.sent[0].args["offer"].get<std::string>();
    EXPECT_NE(answer.args["answer"].get<std::string>().find("maxaveragebitrate=128000"), std::string::npos);
}

TEST_F(TwoStreams, CandidatesBeforeTheOfferWaitForTheAnswer)
{
    AddSenderTracks();
    // The offer is held until the sender's candidates have reached the viewer, which has no description yet.
    Hold([](bool from_inbound, const Message& m) { return !from_inbound && m.cmd == "offer"; });
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.Count("iceCandidate") > 0; }));
    Flush();
    Release();
    ASSERT_TRUE(BothConnected());
    std::lock_guard lock(sender_wire_.mutex);
    for (const auto& r : sender_wire_.replies) EXPECT_NE(r.cmd, "error") << r.args;
}

TEST_F(TwoStreams, AnAnswerToAReplacedOfferIsDroppedAndTheSecondAnswerRefused)
{
    AddSenderTracks();
    Hold([](bool from_inbound, const Message& m) { return !from_inbound && m.cmd == "offer"; });
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.Count("offer") == 1; }));
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.Count("offer") == 2; }));
    Message first, second;
    {
        std::lock_guard lock(sender_wire_.mutex);
        for (const auto& m : sender_wire_.sent)
            if (m.cmd == "offer") (first.cmd.empty() ? first : second) = m;
    }
    ASSERT_NE(VersionOf(first.args["offer"]), VersionOf(second.args["offer"]));
    {
        std::lock_guard lock(hold_mutex_);
        held_.clear();
        hold_ = nullptr;
    }
    // The viewer answers the first offer; the sender, whose offer is now the second, drops that answer.
    std::promise<std::string> answer1;
    viewer_->SetOfferGetAnswer(first.args["offer"], [&](unsigned code, std::string a) {
        EXPECT_EQ(code, 0u);
        answer1.set_value(a);
    });
    const std::string a1 = Get(answer1).value_or("");
    ASSERT_FALSE(a1.empty());
    std::promise<unsigned> dropped;
    sender_->SetAnswerString(a1, [&](unsigned code, nlohmann::json) { dropped.set_value(code); });
    EXPECT_EQ(Get(dropped), 1u);
    // The second offer gets through; its answer is taken once, a repeat is refused.
    std::promise<std::string> answer2;
    viewer_->SetOfferGetAnswer(second.args["offer"], [&](unsigned, std::string a) { answer2.set_value(a); });
    const std::string a2 = Get(answer2).value_or("");
    ASSERT_FALSE(a2.empty());
    for (unsigned expected : {0u, 1u}) {
        std::promise<unsigned> code;
        sender_->SetAnswerString(a2, [&](unsigned c, nlohmann::json) { code.set_value(c); });
        EXPECT_EQ(Get(code), expected);
    }
}

TEST_F(TwoStreams, MalformedMessagesGetTheirRepliesOrNone)
{
    struct Case {
        const char* name;
        Message message;
        std::optional<Message> reply;  // nullopt: never called
    };
    const Message error{"error", {{"erroring_cmd", "iceCandidate"}, {"error", 1}}};
    const std::vector<Case> cases = {
        {"unparsable candidate", {"iceCandidate", {{"sdp", "candidate:bad"}, {"mid", "0"}, {"mLine", 0}}}, error},
        {"overlong candidate", {"iceCandidate", {{"sdp", "candidate:" + std::string(2000, '1')}, {"mid", "0"}, {"mLine", 0}}}, error},
        {"candidate without mLine", {"iceCandidate", {{"sdp", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}, {"mid", "0"}}}, std::nullopt},
        {"mLine as a string", {"iceCandidate", {{"sdp", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}, {"mid", "0"}, {"mLine", "0"}}}, std::nullopt},
        {"offer not a string", {"offer", {{"offer", 5}}}, std::nullopt},
        {"empty offer", {"offer", {{"offer", ""}}}, std::nullopt},
        {"unparsable offer", {"offer", {{"offer", "not sdp"}}}, std::nullopt},
        {"args not an object", {"answer", "x"}, std::nullopt},
        {"unparsable answer", {"answer", {{"answer", "v=0"}}}, std::nullopt},
        {"other case", {"Offer", {{"offer", "v=0"}}}, std::nullopt},
        {"extra characters", {"offers", {{"offer", "v=0"}}}, std::nullopt},
        {"error to a stream", error, std::nullopt},
        {"reconnect to the viewer", {"reconnect", nlohmann::json::object()}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::optional<Message>> replies;
        std::mutex m;
        viewer_->OnStreamSignalingMessage(c.message, [&](std::optional<Message> r) {
            std::lock_guard lock(m);
            replies.push_back(r);
        });
        Flush();
        std::lock_guard lock(m);
        if (c.reply) {
            ASSERT_EQ(replies.size(), 1u) << c.name;
            EXPECT_EQ(replies[0], c.reply) << c.name;
        } else {
            EXPECT_TRUE(replies.empty()) << c.name;
        }
    }
    std::lock_guard lock(viewer_wire_.mutex);
    EXPECT_TRUE(viewer_wire_.sent.empty());
}

TEST_F(TwoStreams, AReconnectRequestMakesTheSenderOfferAnew)
{
    AddSenderTracks();
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(BothConnected());
    // While an offer of its own is outstanding the sender ignores the request.
    Hold([](bool from_inbound, const Message& m) { return !from_inbound && m.cmd == "offer"; });
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.Count("offer") == 2; }));
    Flush();
    sender_->OnStreamSignalingMessage({"reconnect", nlohmann::json::object()}, nullptr);
    Flush();
    EXPECT_EQ(sender_wire_.Count("reconnectOffer"), 0);
    Release();
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.replies.size() == 2; }));
    Flush();
    sender_->OnStreamSignalingMessage({"reconnect", nlohmann::json::object()}, nullptr);
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.Count("reconnectOffer") == 1; }));
    EXPECT_EQ(sender_->reconnect_counter(), 1);
    // The viewer restarts on the reconnect offer and answers it.
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.replies.size() == 3 && w.replies[2].cmd == "answer"; }));
    // A second request before the connection was reported up again is ignored.
    sender_->OnStreamSignalingMessage({"reconnect", nlohmann::json::object()}, nullptr);
    Flush();
    EXPECT_EQ(sender_wire_.Count("reconnectOffer"), 1);
}

TEST_F(TwoStreams, StatsOfAReleasedStreamArriveNullAndLater)
{
    std::promise<bool> got_null;
    std::atomic<bool> returned{false};
    signaling_->BlockingCall([&] {
        auto stream = std::move(viewer_);
        stream->GetStats([&](webrtc::scoped_refptr<const webrtc::RTCStatsReport> report) {
            EXPECT_TRUE(returned.load()) << "called inside GetStats";
            got_null.set_value(report == nullptr);
        });
        returned = true;
        stream = nullptr;  // the last reference, before the task runs
    });
    EXPECT_EQ(Get(got_null), true);
    // A live stream's report is the connection's.
    std::promise<bool> got_report;
    sender_->GetStats([&](webrtc::scoped_refptr<const webrtc::RTCStatsReport> report) { got_report.set_value(report != nullptr); });
    EXPECT_EQ(Get(got_report), true);
}

}  // namespace
