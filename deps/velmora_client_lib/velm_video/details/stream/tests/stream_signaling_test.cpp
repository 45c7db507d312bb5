// Two peer streams negotiating: offers, answers, candidates, replies to malformed messages, a reconnect
// request, and statistics of a released stream.
#include "two_streams.h"

#include <thread>

#include "allocation_counter.h"
#include "recording_connection.h"
#include "recording_log_sink.h"
#include "velmlog/src/lib/log.h"
#include "webrtc/mock/fake_coders.h"

namespace {

using namespace stream_test;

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

// The candidates gathered as a description is set travel in it: through a relay that spends its time on each
// message, one message each way brings the two ends together, and no candidate goes again on its own.
TEST_F(TwoStreams, TheOfferAndTheAnswerCarryTheGatheredCandidatesAndNoneGoesApart)
{
    AddSenderTracks();
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(BothConnected());
    Flush();
    std::lock_guard a(sender_wire_.mutex);
    std::lock_guard b(viewer_wire_.mutex);
    ASSERT_EQ(sender_wire_.Count("offer"), 1);
    ASSERT_EQ(sender_wire_.replies.size(), 1u);
    EXPECT_NE(sender_wire_.sent[0].args["offer"].get<std::string>().find("\r\na=candidate:"), std::string::npos);
    EXPECT_NE(sender_wire_.replies[0].args["answer"].get<std::string>().find("\r\na=candidate:"), std::string::npos);
    EXPECT_EQ(sender_wire_.Count("iceCandidate"), 0);
    EXPECT_EQ(viewer_wire_.Count("iceCandidate"), 0);
}

TEST_F(TwoStreams, CandidatesBeforeTheOfferWaitForTheAnswer)
{
    AddSenderTracks();
    // The offer is held, and its candidates reach the viewer on their own before it, as from a peer that
    // sends each apart, while the viewer has no description yet.
    Hold([](bool from_inbound, const Message& m) { return !from_inbound && m.cmd == "offer"; });
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.Count("offer") > 0; }));
    std::string offer;
    {
        std::lock_guard lock(hold_mutex_);
        offer = held_.at(0).second.args["offer"];
        held_.clear();
        hold_ = nullptr;
    }
    const auto candidates = TakeCandidates(offer);
    ASSERT_FALSE(candidates.empty());
    for (const auto& args : candidates) Deliver(false, Message{"iceCandidate", args});
    Flush();
    Deliver(false, Message{"offer", {{"offer", offer}}});
    ASSERT_TRUE(BothConnected());
    std::lock_guard lock(sender_wire_.mutex);
    for (const auto& r : sender_wire_.replies) EXPECT_NE(r.cmd, "error") << r.args;
}

// A candidate's arguments are logged at the most talkative level: at any other, no line is made of them (a
// peer's may be far longer than a candidate, which is refused only after).
TEST_F(TwoStreams, ACandidatesDebugLineIsMadeOnlyWhenItsLevelIsWritten)
{
    using namespace com::velmora::logging;
    const std::string sdp(200 * 1024, 'c');
    const Message message{"iceCandidate", {{"sdp", sdp}, {"mid", "0"}, {"mLine", 0}}};
    ExpectLineMadeOnlyWhenWritten(LogLevel_DEBUG, LogLevel_DEVEL, sdp.size(), [&]() -> std::function<void()> {
        return [&] { viewer_->OnStreamSignalingMessage(message, nullptr); };
    });
}

// Candidates wait for the descriptions, which may never come: a bounded number of them; later ones are refused.
TEST_F(TwoStreams, CandidatesWaitingForTheDescriptionsAreBounded)
{
    std::mutex mutex;
    std::vector<unsigned> codes;
    const size_t given = StreamP2P::kMaxPendingCandidates + 20;
    for (size_t i = 0; i < given; ++i) {
        const std::string sdp = "candidate:" + std::to_string(i) + " 1 udp 2130706431 127.0.0.1 " + std::to_string(10000 + i) + " typ host";
        sender_->AddIceCandidate(sdp, "0", 0, [&](unsigned code, nlohmann::json) {
            std::lock_guard lock(mutex);
            codes.push_back(code);
        });
    }
    Flush();
    std::lock_guard lock(mutex);
    std::vector<unsigned> expected(StreamP2P::kMaxPendingCandidates, 0);
    expected.resize(given, 1);
    EXPECT_EQ(codes, expected);
}

TEST_F(TwoStreams, ViewerCandidatesReachTheSendersConnectionInArrivalOrderAcrossTheAnswer)
{
    GivenCandidates given;
    sender_ = Make(false, sender_wire_, &viewer_, webrtc::make_ref_counted<RecordingFactory>(factory_, given));
    AddSenderTracks();
    // The sender's offer and any candidate of the viewer's are held; the test hands them over.
    Hold([](bool from_inbound, const Message& m) { return m.cmd == (from_inbound ? "iceCandidate" : "offer"); });
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.Count("offer") == 1; }));
    std::string offer;
    {
        std::lock_guard lock(hold_mutex_);
        offer = held_.at(0).second.args["offer"];
    }
    std::promise<std::string> answered;
    viewer_->SetOfferGetAnswer(offer, [&](unsigned code, std::string answer) {
        EXPECT_EQ(code, 0u);
        answered.set_value(answer);
    });
    auto answer = Get(answered);
    ASSERT_TRUE(answer);
    // The viewer's candidates come on their own before its answer, as from a peer that sends each apart.
    const std::vector<nlohmann::json> viewers = TakeCandidates(*answer);
    ASSERT_FALSE(viewers.empty());
    // Candidates of our own around the viewer's, in the section the viewer names.
    auto own = [&](int port) { return OwnCandidate(viewers[0], port); };
    std::vector<nlohmann::json> early{own(9)};
    early.insert(early.end(), viewers.begin(), viewers.end());
    early.push_back(own(10));
    for (const auto& args : early) sender_->OnStreamSignalingMessage(Message{"iceCandidate", args}, nullptr);
    // One that comes in the very step that applied the answer (its reply runs there) goes after the queued ones.
    const nlohmann::json at_answer = own(11);
    StreamP2P* sender = sender_.get();
    sender_->OnStreamSignalingMessage(Message{"answer", {{"answer", *answer}}}, [sender, at_answer](std::optional<Message>) {
        sender->OnStreamSignalingMessage(Message{"iceCandidate", at_answer}, nullptr);
    });
    ASSERT_TRUE(given.WaitFor(early.size() + 1));
    // One that comes later goes to the connection at once, after those.
    const nlohmann::json late = own(12);
    sender_->OnStreamSignalingMessage(Message{"iceCandidate", late}, nullptr);
    ASSERT_TRUE(given.WaitFor(early.size() + 2));
    ExpectGivenInOrder(given, early, {at_answer, late});
    ASSERT_TRUE(BothConnected());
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

// Both ends renegotiate at once (each does when its codecs change), so their offers cross: the viewer, the polite
// end, rolls its own back and answers the publisher's, whose connection leaves the viewer's unanswered. Both
// settle, pictures go on, and a reconnect request is answered with an offer again.
TEST_F(TwoStreams, CrossingOffersSettleOnThePublishersWithTheViewerYielding)
{
    AddSenderTracks();
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(BothConnected());
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.replies.size() == 1; }));
    ASSERT_TRUE(WaitUntilStable());
    // Both offers are made before either arrives.
    Hold([](bool, const Message& m) { return m.cmd == "offer"; });
    sender_->StartOfferAnswer(false);
    viewer_->StartOfferAnswer(false);
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.Count("offer") == 2; }));
    ASSERT_TRUE(viewer_wire_.WaitFor([](Wire& w) { return w.Count("offer") == 1; }));
    Release();
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.replies.size() == 2; }));
    const std::string last_offer = sender_wire_.LastSent("offer", "offer");
    {
        std::lock_guard lock(sender_wire_.mutex);
        ASSERT_EQ(sender_wire_.replies[1].cmd, "answer");
        EXPECT_EQ(VersionOf(sender_wire_.replies[1].args["answer"]), VersionOf(last_offer));
    }
    EXPECT_TRUE(WaitUntilStable()) << "an offer stays outstanding";
    Flush();
    {
        std::lock_guard lock(viewer_wire_.mutex);
        EXPECT_TRUE(viewer_wire_.replies.empty()) << "the publisher answered the viewer's offer";
    }
    webrtc::test::RecordingDecodedCallback received;
    auto track = viewer_->GetRemoteVideoTrack();
    ASSERT_TRUE(track);
    track->AddOrUpdateSink(&received, webrtc::VideoSinkWants());
    for (int i = 0; i < 600 && received.frames().empty(); ++i) {
        source_->PushFrame(webrtc::VideoFrame::Builder().set_video_frame_buffer(webrtc::test::MakePatternFrame(320, 180, i)).build());
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(received.frames().empty()) << "no pictures after the crossing";
    track->RemoveSink(&received);
    sender_->OnStreamSignalingMessage({"reconnect", nlohmann::json::object()}, nullptr);
    EXPECT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.Count("reconnectOffer") == 1; }));
}

// The viewer answers the publisher's new offer and then offers anew itself (its codecs changed): that offer
// reaches the publisher right behind the answer, while the publisher's connection still applies the answer and
// so still shows its own offer outstanding (on a loaded machine, for long). It crossed no offer and is answered.
TEST_F(TwoStreams, AnOfferRightBehindTheAnswerToOursIsAnswered)
{
    AddSenderTracks();
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(BothConnected());
    ASSERT_TRUE(WaitUntilStable());
    Hold([](bool, const Message& m) { return m.cmd == "offer"; });
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.Count("offer") == 2; }));
    std::promise<std::string> answered;
    viewer_->SetOfferGetAnswer(sender_wire_.LastSent("offer", "offer"),
                               [&](unsigned code, std::string a) { answered.set_value(code == 0 ? a : ""); });
    const std::string answer = Get(answered).value_or("");
    ASSERT_FALSE(answer.empty());
    viewer_->StartOfferAnswer(false);
    ASSERT_TRUE(viewer_wire_.WaitFor([](Wire& w) { return w.Count("offer") == 1; }));
    {
        std::lock_guard lock(hold_mutex_);
        held_.clear();
        hold_ = nullptr;
    }
    // Both reach the publisher together: its signalling thread takes them up once both are queued.
    std::promise<void> gate;
    signaling_->PostTask([queued = gate.get_future().share()] { queued.wait(); });
    std::promise<unsigned> applied;
    sender_->SetAnswerString(answer, [&](unsigned code, nlohmann::json) { applied.set_value(code); });
    std::promise<std::string> reply;
    sender_->OnStreamSignalingMessage({"offer", {{"offer", viewer_wire_.LastSent("offer", "offer")}}}, [&](std::optional<Message> m) {
        reply.set_value(m && m->cmd == "answer" ? m->args.value("answer", std::string()) : std::string());
    });
    gate.set_value();
    EXPECT_EQ(Get(applied), 0u);
    const std::string viewers_answer = Get(reply).value_or("");
    ASSERT_FALSE(viewers_answer.empty()) << "the viewer's offer was left unanswered";
    std::promise<unsigned> settled;
    viewer_->SetAnswerString(viewers_answer, [&](unsigned code, nlohmann::json) { settled.set_value(code); });
    EXPECT_EQ(Get(settled), 0u);
    EXPECT_TRUE(WaitUntilStable()) << "an offer stays outstanding";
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

// `sdp` grown to exactly `bytes` (at least 10 more than its size) with attribute lines nobody reads.
std::string Padded(std::string sdp, size_t bytes)
{
    const std::string key = "a=x-pad:";
    while (sdp.size() < bytes) {
        const size_t left = bytes - sdp.size();
        const size_t line = left >= 110 ? 100 : left;
        sdp += key + std::string(line - key.size() - 2, 'p') + "\r\n";
    }
    return sdp;
}

TEST_F(TwoStreams, SdpTextsPastTheirBoundAreRefusedUnread)
{
    AddSenderTracks();
    Hold([](bool from_inbound, const Message& m) { return !from_inbound && m.cmd == "offer"; });
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.Count("offer") == 1; }));
    const std::string offer = sender_wire_.LastSent("offer", "offer");
    {
        std::lock_guard lock(hold_mutex_);
        held_.clear();
        hold_ = nullptr;
    }
    struct Case {
        const char* name;
        size_t bytes;
        unsigned code;
        webrtc::PeerConnectionInterface::SignalingState after;  // of the end the text was given to
    };
    using S = webrtc::PeerConnectionInterface::SignalingState;
    const Case offers[] = {
        {"offer a byte past the bound", StreamP2P::kMaxSdpBytes + 1, 1, S::kStable},
        {"offer at the bound", StreamP2P::kMaxSdpBytes, 0, S::kStable},
    };
    const Case answers[] = {
        {"answer a byte past the bound", StreamP2P::kMaxSdpBytes + 1, 1, S::kHaveLocalOffer},
        {"answer at the bound", StreamP2P::kMaxSdpBytes, 0, S::kStable},
    };
    auto state_of = [&](StreamP2P& s) { return signaling_->BlockingCall([&] { return s.peer_connection_for_testing()->signaling_state(); }); };
    std::string answer;
    for (const auto& c : offers) {
        std::promise<std::pair<unsigned, std::string>> done;
        viewer_->SetOfferGetAnswer(Padded(offer, c.bytes), [&](unsigned code, std::string a) { done.set_value({code, a}); });
        const auto got = Get(done);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->first, c.code) << c.name;
        EXPECT_EQ(got->second.empty(), c.code != 0) << c.name;
        if (c.code == 0) answer = got->second;
        Flush();
        EXPECT_EQ(state_of(*viewer_), c.after) << c.name;
    }
    ASSERT_FALSE(answer.empty());
    for (const auto& c : answers) {
        std::promise<unsigned> done;
        sender_->SetAnswerString(Padded(answer, c.bytes), [&](unsigned code, nlohmann::json) { done.set_value(code); });
        EXPECT_EQ(Get(done), c.code) << c.name;
        // The answer is applied by the connection in its own time.
        for (int i = 0; i < 1200 && state_of(*sender_) != c.after; ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(state_of(*sender_), c.after) << c.name;
    }
}

// Every step asked of a stream that is let go before the step's task runs is answered with a failure, later
// and once: a viewer waiting for an offer or an answer hears that none comes.
TEST_F(TwoStreams, StepsOfAStreamLetGoAreAnsweredWithAFailure)
{
    // A description that parses as either type: the steps get past their parsing to their tasks.
    const std::string description = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    struct Case {
        const char* name;
        std::function<void(StreamP2P&, std::function<void(unsigned)>)> step;
    };
    const Case cases[] = {
        {"an offer", [](StreamP2P& s, auto done) { s.SetLocalDescription([done](webrtc::RTCError e, std::string text) { done(e.ok() || !text.empty() ? 0 : 1); }); }},
        {"an answer to an offer", [&](StreamP2P& s, auto done) { s.SetOfferGetAnswer(description, [done](unsigned code, std::string) { done(code); }); }},
        {"the peer's answer", [&](StreamP2P& s, auto done) { s.SetAnswerString(description, [done](unsigned code, nlohmann::json) { done(code); }); }},
        {"a candidate", [](StreamP2P& s, auto done) {
             s.AddIceCandidate("candidate:1 1 udp 1 127.0.0.1 9 typ host", "0", 0, [done](unsigned code, nlohmann::json) { done(code); });
         }},
    };
    for (const auto& c : cases) {
        auto stream = Make(true, viewer_wire_, &sender_);
        std::promise<unsigned> answered;
        std::atomic<int> calls{0};
        std::atomic<bool> returned{false};
        signaling_->BlockingCall([&] {
            c.step(*stream, [&](unsigned code) {
                EXPECT_TRUE(returned.load()) << c.name << ": answered inside the call";
                if (calls++ == 0) answered.set_value(code);
            });
            returned = true;
            stream = nullptr;  // the last reference, before the step's task runs
        });
        EXPECT_EQ(Get(answered), 1u) << c.name;
        Flush();
        EXPECT_EQ(calls.load(), 1) << c.name;
    }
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
    // The answer is applied by the connection in its own time: the offer is outstanding until then.
    auto stable = [&] {
        return signaling_->BlockingCall([&] { return sender_->peer_connection_for_testing()->signaling_state(); }) ==
               webrtc::PeerConnectionInterface::SignalingState::kStable;
    };
    for (int i = 0; i < 1200 && !stable(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(stable());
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

TEST_F(TwoStreams, TwoViewersOfOneStreamAreAddressedApart)
{
    // One session, two viewers on the same server: only their client ids tell the connections apart.
    struct Viewer {
        uint16_t client;
        Wire wire;
        std::vector<PeerIdentifier> addressed;  // under wire.mutex
        std::shared_ptr<StreamP2P> connection;
    };
    Viewer viewers[2] = {{.client = 21}, {.client = 22}};
    for (auto& v : viewers) {
        StreamP2PParams p;
        p.stream_identifier = PeerIdentifierServer{{1, "session"}, v.client};
        p.signaling_thread = signaling_;
        p.send_signaling = [&v](const PeerIdentifier& to, const Message& m) {
            {
                std::lock_guard lock(v.wire.mutex);
                v.wire.sent.push_back(m);
                v.addressed.push_back(to);
            }
            v.wire.cv.notify_all();
        };
        v.connection = std::make_shared<StreamP2P>(factory_, v.client, std::move(p));
        v.connection->SetupTransceivers();
        v.connection->StartOfferAnswer(false);
    }
    for (auto& v : viewers) {
        ASSERT_TRUE(v.wire.WaitFor([](Wire& w) { return w.Count("offer") == 1; }));
        std::lock_guard lock(v.wire.mutex);
        for (const auto& to : v.addressed) EXPECT_EQ(to, (PeerIdentifier{PeerIdentifierServer{{1, "session"}, v.client}}));
        EXPECT_EQ(v.connection->stream_identifier(), (PeerIdentifier{PeerIdentifierServer{{1, "session"}, v.client}}));
        EXPECT_EQ(v.connection->ToJson()["idData"]["clientId"], v.client);
    }
    EXPECT_NE(viewers[0].connection->ToJson()["idData"], viewers[1].connection->ToJson()["idData"]);
    for (auto& v : viewers) v.connection = nullptr;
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

// An offer whose video is only in a codec no decoder here takes (an H.264 profile, here where no H.264 decoder
// is): the viewer's answer rejects the section, and the viewer's answering step fails with a warning, so that its
// session says so, rather than connecting to show nothing.
TEST_F(TwoStreams, AnOfferedVideoThatNothingHereDecodesFailsTheAnswer)
{
    velmora_test::Recording_Sink log;
    AddSenderTracks();
    Hold([](bool from_inbound, const Message& m) { return !from_inbound && m.cmd == "offer"; });
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.Count("offer") == 1; }));
    std::string offer;
    {
        std::lock_guard lock(hold_mutex_);
        offer = held_.at(0).second.args["offer"];
    }
    const std::string undecodable = WithUndecodableVideo(offer);
    ASSERT_FALSE(undecodable.empty());
    std::promise<std::pair<unsigned, std::string>> answered;
    viewer_->SetOfferGetAnswer(undecodable, [&](unsigned code, std::string answer) { answered.set_value({code, answer}); });
    const auto got = Get(answered);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, 1u);
    EXPECT_EQ(got->second, "");
    const auto local = viewer_->peer_connection_for_testing()->local_description();
    ASSERT_NE(local, nullptr);
    ASSERT_NE(local->description().FirstOf("video"), nullptr);
    EXPECT_EQ(local->description().FirstOf("video")->port(), 0);
    int warned = 0;
    for (const auto& m : log.messages(2, "")) warned += m == "SetOfferGetAnswer: the offered video is in no codec this client decodes";
    EXPECT_EQ(warned, 1);
}

}  // namespace
