// A publishing session and its viewers on loopback: the join flow, the captured picture reaching the viewer's
// subscribers, the session's description, pause, configuration updates, viewers leaving, a network gap under a
// view, the codec the viewers share, and the viewer's own join rules and close.
#include <algorithm>

#include "two_sessions.h"
#include "velmora_client_lib/velm_video/details/stream/stream_codecs.h"
#include "recording_log_sink.h"
#include "webrtc/mock/transport_block.h"

namespace {

using namespace stream_test;

class Sessions : public TwoSessions {};

TEST_F(Sessions, AViewerJoinsAndItsSubscribersGetTheCapturedPicture)
{
    Publish();
    inbound_ = MakeViewer(viewer_reports_, Viewer());
    ASSERT_TRUE(inbound_);
    // Asked twice before the answer: one event, one pending request.
    outbound_->OnJoinStreamRequest(Viewer(), false);
    EXPECT_EQ(outbound_->GetSessionInfo()["joinRequests"].size(), 1u);
    auto [code, connection_id, offer] = Join(inbound_, Viewer());
    ASSERT_EQ(code, 0u);
    EXPECT_NE(connection_id, 0u);
    EXPECT_NE(offer.find("m=video"), std::string::npos);
    EXPECT_EQ(publisher_.Payloads("joinStreamRequest").size(), 1u);
    EXPECT_EQ(publisher_.Payloads("streamClientJoined").size(), 1u);

    ASSERT_TRUE(viewer_reports_.WaitFor(Connected))
        << "the viewer never connected";
    EXPECT_EQ(Statuses(viewer_reports_), (std::vector<int>{1, 3, 4}));

    vl_session_subscriber_command_t reply;
    ASSERT_EQ(inbound_->AddSubscriber(AddSubscriberCommand(inbound_->id()), &reply), 0u);
    auto track = inbound_->peer_for_testing()->GetRemoteVideoTrack();
    ASSERT_TRUE(track);
    webrtc::test::RecordingDecodedCallback received;
    track->AddOrUpdateSink(&received, {});
    std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>> sent;
    for (int n = 0; n < 600 && received.frames().size() < 20; ++n) {
        sent.emplace_back();
        last_capturer_->Push(PatternFrame(n, &sent.back()));
        std::this_thread::sleep_for(33ms);
    }
    track->RemoveSink(&received);
    const auto frames = received.frames();
    ASSERT_GE(frames.size(), 20u);
    double best = 0;
    auto picture = frames.back().video_frame_buffer()->ToI420();
    for (const auto& s : sent) best = std::max(best, webrtc::test::I420Psnr(*s, *picture));
    EXPECT_GT(best, 30.0);
    ASSERT_TRUE(viewer_reports_.WaitFor([](Reports& r) {
        return std::count(r.subscriber_records.begin(), r.subscriber_records.end(), VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER) > 0;
    })) << "the subscriber was never told of a frame pair";

    const auto info = outbound_->GetSessionInfo();
    EXPECT_EQ(info["captureStatus"], 4);
    ASSERT_EQ(info["viewers"].size(), 1u);
    EXPECT_TRUE(info["joinRequests"].empty());
    EXPECT_EQ(info["config"]["name"], "screen");
    // The statistics report comes every two seconds once the capture runs.
    EXPECT_TRUE(publisher_.WaitFor([](Reports& r) {
        return std::any_of(r.events.begin(), r.events.end(), [](const Event& e) { return e.name == "streamStatsReport"; });
    }, 10s));

    // A bitrate change renegotiates every viewer; a name change does not.
    publisher_.Clear();
    Update_Session name_only;
    name_only.update.name = "renamed";
    std::promise<uint32_t> renamed;
    outbound_->UpdateConfig(name_only, nullptr, [&](uint32_t c) { renamed.set_value(c); });
    EXPECT_EQ(renamed.get_future().get(), 0u);
    Flush();
    EXPECT_EQ(publisher_.Sent("offer"), 0);
    Update_Session bitrate;
    bitrate.update.bitrate = 1'000'000;
    std::promise<uint32_t> rated;
    outbound_->UpdateConfig(bitrate, nullptr, [&](uint32_t c) { rated.set_value(c); });
    EXPECT_EQ(rated.get_future().get(), 0u);
    EXPECT_TRUE(publisher_.WaitFor([](Reports& r) {
        return std::any_of(r.signalled.begin(), r.signalled.end(), [](const auto& s) { return s.second.cmd == "offer"; });
    }));

    // Pausing a running capture: status 3, the capturer and the outgoing track stop, every viewer gets an offer.
    publisher_.Clear();
    outbound_->Pause(true, true);
    EXPECT_EQ(outbound_->GetCaptureStatus(), 3);
    Flush();
    EXPECT_TRUE(last_capturer_->paused);
    EXPECT_FALSE(outbound_->video_track_for_testing()->enabled());
    EXPECT_TRUE(publisher_.WaitFor([](Reports& r) {
        return std::any_of(r.signalled.begin(), r.signalled.end(), [](const auto& s) { return s.second.cmd == "offer"; });
    }));

    std::promise<uint32_t> removed;
    outbound_->RemoveConnection(Viewer(), [&](uint32_t c) { removed.set_value(c); });
    EXPECT_EQ(removed.get_future().get(), 0u);
    EXPECT_EQ(publisher_.Payloads("streamClientLeft").size(), 1u);
    std::promise<uint32_t> again;
    outbound_->RemoveConnection(Viewer(), [&](uint32_t c) { again.set_value(c); });
    EXPECT_EQ(again.get_future().get(), 0x1603u);
}

TEST_F(Sessions, OnlyTheViewerWhoseConnectionFailsIsRemoved)
{
    Publish();
    inbound_ = MakeViewer(viewer_reports_, Viewer(7));
    auto other = MakeViewer(second_viewer_, Viewer(8));
    ASSERT_EQ(std::get<0>(Join(inbound_, Viewer(7))), 0u);
    ASSERT_TRUE(viewer_reports_.WaitFor(Connected));
    // The second viewer's answer and candidates never reach the publisher: its connection cannot come up.
    block_from_viewer_ = 8;
    ASSERT_EQ(std::get<0>(Join(other, Viewer(8))), 0u);
    EXPECT_EQ(outbound_->GetSessionInfo()["viewers"].size(), 2u);
    // Closing it on the publisher's side (a failed state) removes only that viewer.
    auto connections = outbound_->GetConnections();
    ASSERT_EQ(connections.size(), 2u);
    outbound_->OnConnectionStatusChanged(connections[1]->id(), StreamP2P::State::kFailed);
    const auto left = publisher_.Payloads("streamClientLeft");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], connections[1]->ToJson());
    ASSERT_EQ(outbound_->GetConnections().size(), 1u);
    EXPECT_EQ(outbound_->GetConnections()[0], connections[0]);
}

// A later offer of the publisher that the viewer cannot answer (a renegotiation to a profile no decoder here
// takes) fails the view with its reason, as a first one does, where the view said connected over a picture that
// had stopped.
TEST_F(Sessions, ALaterOfferTheViewerCannotAnswerFailsTheView)
{
    velmora_test::Recording_Sink log;
    Publish();
    inbound_ = MakeViewer(viewer_reports_, Viewer());
    ASSERT_EQ(std::get<0>(Join(inbound_, Viewer())), 0u);
    ASSERT_TRUE(viewer_reports_.WaitFor(Connected));
    // The publisher's next offer is taken on its way and reaches the viewer rewritten.
    block_to_viewer_ = true;
    outbound_->RenegotiateConnections();
    ASSERT_TRUE(publisher_.WaitFor([](Reports& r) {
        return std::any_of(r.signalled.begin(), r.signalled.end(), [](const auto& s) { return s.second.cmd == "offer"; });
    }));
    std::string offer;
    {
        std::lock_guard lock(publisher_.mutex);
        for (const auto& [to, m] : publisher_.signalled)
            if (m.cmd == "offer") offer = m.args["offer"];
    }
    const std::string undecodable = WithUndecodableVideo(offer);
    ASSERT_FALSE(undecodable.empty());
    Deliver(inbound_, Message{"offer", {{"offer", undecodable}}});
    EXPECT_TRUE(viewer_reports_.WaitFor([](Reports& r) {
        const auto s = StatusesLocked(r);
        return !s.empty() && s.back() == SessionInbound::kFailed;
    })) << "the view still says " << Statuses(viewer_reports_).back();
    const auto warnings = log.messages(2, "");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "SetOfferGetAnswer: the offered video is in no codec this client decodes"),
              warnings.end());
}

// A codec change on the viewer's side while its join is pending (the H.264 library arriving) asks nothing of the
// publisher: its first offer is answered as ever, where an offer of the viewer's own stood in its way.
TEST_F(Sessions, ARenegotiationWhileTheJoinIsPendingLeavesTheFirstOfferToBeAnswered)
{
    Publish();
    inbound_ = MakeViewer(viewer_reports_, Viewer());
    outbound_->OnJoinStreamRequest(Viewer(), false);
    inbound_->InitPeerConnection();
    inbound_->RenegotiateConnections();
    std::promise<std::string> offer;
    outbound_->ResolveJoinRequest(Viewer(), true, [&](uint32_t, uint64_t, const std::string& o) { offer.set_value(o); });
    Deliver(inbound_, Message{"joinResponse", {{"decision", true}, {"offer", offer.get_future().get()}}});
    EXPECT_TRUE(viewer_reports_.WaitFor(Connected)) << "statuses " << ::testing::PrintToString(Statuses(viewer_reports_));
    EXPECT_EQ(viewer_reports_.Sent("offer"), 0);
}

// The sessions' signalling clock moved by hand: it paces the connections' liveness checks and the streams'
// reconnects together.
class SessionsOnAHandMovedClock : public TwoSessions {
protected:
    void SetUp() override
    {
        manual_ = std::make_shared<ManualClock>();
        clock_ = manual_;
        TwoSessions::SetUp();
    }
    // Moves the clock `step_ms` at a time, with a captured frame and `pause` of real time between steps, until
    // the viewer's last status is `status` or after `steps` steps.
    bool AdvanceUntilStatus(int status, int steps, uint64_t step_ms, std::chrono::milliseconds pause)
    {
        auto reached = [&] {
            const auto s = Statuses(viewer_reports_);
            return !s.empty() && s.back() == status;
        };
        for (int i = 0; i < steps && !reached(); ++i) {
            manual_->advance(step_ms);
            Flush();
            last_capturer_->Push(PatternFrame(frame_++));
            std::this_thread::sleep_for(pause);
        }
        return reached();
    }
    std::shared_ptr<ManualClock> manual_;
    int frame_ = 0;
};

// The network under a watched stream drops for a few seconds: the view says disconnected, then connected once
// media comes back, and the publisher keeps its viewer all along.
TEST_F(SessionsOnAHandMovedClock, AViewWhoseMediaComesBackSaysSoAndThePublisherKeepsIt)
{
    Publish();
    inbound_ = MakeViewer(viewer_reports_, Viewer());
    ASSERT_EQ(std::get<0>(Join(inbound_, Viewer())), 0u);
    ASSERT_TRUE(viewer_reports_.WaitFor(Connected));
    auto block = std::make_unique<webrtc::test::TransportBlock>(inbound_->peer_for_testing()->peer_connection_for_testing());
    ASSERT_TRUE(block->active());
    ASSERT_TRUE(AdvanceUntilStatus(2, 30, 1000, 20ms)) << "the view never said disconnected";
    block->Lift();
    // At about the real pace: the viewer's reports reach the publisher every few seconds.
    EXPECT_TRUE(AdvanceUntilStatus(4, 120, 250, 250ms)) << "the view stayed disconnected";
    const auto statuses = Statuses(viewer_reports_);
    ASSERT_GE(statuses.size(), 5u);
    EXPECT_EQ(std::vector<int>(statuses.begin(), statuses.begin() + 4), (std::vector<int>{1, 3, 4, 2}));
    EXPECT_TRUE(publisher_.Payloads("streamClientLeft").empty());
    EXPECT_EQ(outbound_->GetConnections().size(), 1u);
}

TEST_F(Sessions, JoinRequestsAreAnsweredOnceEach)
{
    Publish();
    outbound_->OnJoinStreamRequest(Viewer(7), true);  // not pending: nothing
    EXPECT_TRUE(publisher_.Payloads("joinStreamRequest").empty());
    outbound_->OnJoinStreamRequest(Viewer(7), false);
    outbound_->OnJoinStreamRequest(Viewer(7), true);
    const auto requests = publisher_.Payloads("joinStreamRequest");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], (json{{"id", outbound_->id()}, {"isRemove", true}, {"streamIdentifier", peer_identifier_json(Viewer(7))}}));

    auto resolve = [&](PeerIdentifier viewer, bool accept) {
        std::promise<std::tuple<uint32_t, uint64_t, std::string>> p;
        outbound_->ResolveJoinRequest(viewer, accept, [&](uint32_t c, uint64_t id, const std::string& o) { p.set_value({c, id, o}); });
        return p.get_future().get();
    };
    EXPECT_EQ(resolve(Viewer(7), true), std::make_tuple(0x1607u, uint64_t{0}, std::string())) << "withdrawn";
    outbound_->OnJoinStreamRequest(Viewer(9), false);
    EXPECT_EQ(resolve(Viewer(9), false), std::make_tuple(0u, uint64_t{0}, std::string())) << "declined";
    EXPECT_EQ(resolve(Viewer(9), false), std::make_tuple(0x1607u, uint64_t{0}, std::string())) << "resolved twice";
    EXPECT_TRUE(outbound_->GetConnections().empty());
    EXPECT_TRUE(publisher_.Payloads("streamClientJoined").empty());
}

TEST_F(Sessions, CreateNeedsEveryDependencyAndMakesItsFactoryWithTheFieldTrials)
{
    auto d = OutboundDeps();
    d.audio_device_module = nullptr;
    EXPECT_FALSE(SessionOutbound::Create(1, d));
    d = OutboundDeps();
    d.signaling_thread = nullptr;
    EXPECT_FALSE(SessionOutbound::Create(1, d));

    EXPECT_EQ(SessionOutbound::FieldTrials().size(), 148u);
    // Made from a thread other than the signalling thread: the factory is made there all the same.
    outbound_ = SessionOutbound::Create(5, OutboundDeps());
    ASSERT_TRUE(outbound_);
    EXPECT_EQ(outbound_->factory_for_testing()->field_trials().text(), SessionOutbound::FieldTrials());
    const auto info = outbound_->GetSessionInfo();
    EXPECT_EQ(info["captureStatus"], 0);
    EXPECT_EQ(info["publishTime"], 0);
    EXPECT_TRUE(info["viewers"].empty());
    EXPECT_TRUE(info["joinRequests"].empty());
    EXPECT_TRUE(info["bans"].empty());
    EXPECT_TRUE(info["config"].is_null());

    outbound_->SetSessionIdentifier(StreamIdentifierServer{1, "s"});
    const auto published = publisher_.Payloads("streamPublished");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["type"], "outbound");
    EXPECT_GT(published[0]["session"]["publishTime"].get<uint64_t>(), 1'700'000'000u);
}

TEST_F(Sessions, BansAreKeptByIdAndTypeAndReportedEitherWay)
{
    outbound_ = SessionOutbound::Create(5, OutboundDeps());
    ASSERT_TRUE(outbound_);
    EXPECT_TRUE(outbound_->AddBan({"a", 1, "x"}));
    EXPECT_FALSE(outbound_->AddBan({"a", 1, "y"}));
    EXPECT_TRUE(outbound_->AddBan({"a", 2, "z"}));
    EXPECT_EQ(outbound_->GetSessionInfo()["bans"],
              (json{{{"id", "a"}, {"type", 1}, {"username", "x"}}, {{"id", "a"}, {"type", 2}, {"username", "z"}}}));
    EXPECT_FALSE(outbound_->RemoveBan({"b", 1, ""}));
    EXPECT_TRUE(outbound_->RemoveBan({"a", 1, "other name"}));
    EXPECT_EQ(publisher_.Payloads("streamBanAdded").size(), 3u);
    EXPECT_EQ(publisher_.Payloads("streamBanRemoved").size(), 2u);
    EXPECT_EQ(outbound_->GetSessionInfo()["bans"].size(), 1u);
}

// A ban names a viewer by its id on the server (its client id) or in the room (its user): its requests never
// reach the sharer, and one it made before the ban is refused even when accepted.
TEST_F(Sessions, ABannedViewersRequestsAreDroppedAndRefused)
{
    Publish();
    PeerIdentifierMatrix bob;
    bob.chatId = 5;
    bob.roomId = "!room";
    bob.userId = "@me";
    bob.id = "s1";
    bob.otherUserId = "@bob";
    bob.otherDeviceId = "BOBDEV";
    outbound_->OnJoinStreamRequest(Viewer(8), false);  // before the ban
    ASSERT_TRUE(outbound_->AddBan({"7", 0, "seven"}));
    ASSERT_TRUE(outbound_->AddBan({"8", 0, "eight"}));
    ASSERT_TRUE(outbound_->AddBan({"@bob", 1, "Bob"}));
    outbound_->OnJoinStreamRequest(Viewer(7), false);
    outbound_->OnJoinStreamRequest(bob, false);
    outbound_->OnJoinStreamRequest(Viewer(9), false);  // not banned
    const auto requests = publisher_.Payloads("joinStreamRequest");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["streamIdentifier"], peer_identifier_json(Viewer(8)));
    EXPECT_EQ(requests[1]["streamIdentifier"], peer_identifier_json(Viewer(9)));
    std::promise<std::tuple<uint32_t, uint64_t, std::string>> resolved;
    outbound_->ResolveJoinRequest(Viewer(8), true, [&](uint32_t c, uint64_t id, const std::string& o) { resolved.set_value({c, id, o}); });
    EXPECT_EQ(resolved.get_future().get(), std::make_tuple(0u, uint64_t{0}, std::string())) << "refused";
    EXPECT_TRUE(outbound_->GetConnections().empty());
    EXPECT_EQ(outbound_->GetSessionInfo()["joinRequests"], json::array({peer_identifier_json(Viewer(9))}));
    // Lifted, the viewer may ask again.
    ASSERT_TRUE(outbound_->RemoveBan({"7", 0, ""}));
    outbound_->OnJoinStreamRequest(Viewer(7), false);
    EXPECT_EQ(publisher_.Payloads("joinStreamRequest").size(), 3u);
}

// A viewer let in that withdraws its request has left: its connection closes and the page hears it left,
// whatever the server says after.
TEST_F(Sessions, AConnectedViewerThatWithdrawsLeaves)
{
    Publish();
    inbound_ = MakeViewer(viewer_reports_, Viewer(7));
    ASSERT_EQ(std::get<0>(Join(inbound_, Viewer(7))), 0u);
    ASSERT_EQ(outbound_->GetConnections().size(), 1u);
    const json joined = outbound_->GetConnections()[0]->ToJson();
    outbound_->OnJoinStreamRequest(Viewer(8), true);  // another client's: nothing
    EXPECT_EQ(outbound_->GetConnections().size(), 1u);
    outbound_->OnJoinStreamRequest(Viewer(7), true);
    EXPECT_TRUE(outbound_->GetConnections().empty());
    EXPECT_TRUE(outbound_->GetSessionInfo()["viewers"].empty());
    EXPECT_EQ(publisher_.Payloads("streamClientLeft"), std::vector<json>{joined});
}

TEST_F(Sessions, AnUpdateWithoutConfigurationIsRefusedSilently)
{
    outbound_ = SessionOutbound::Create(5, OutboundDeps());
    ASSERT_TRUE(outbound_);
    Update_Session update;
    update.update.bitrate = 5;
    std::promise<uint32_t> done;
    outbound_->UpdateConfig(update, nullptr, [&](uint32_t c) { done.set_value(c); });
    EXPECT_EQ(done.get_future().get(), 0x1602u);
    EXPECT_TRUE(publisher_.Payloads("update").empty());
}

TEST_F(Sessions, PauseMovesTheCaptureStatusAndKeepsAudioOffWhenTheConfigurationHasNone)
{
    Publish();
    Stream_Config silent;
    silent.audio = false;
    outbound_->SetConfig(silent);
    struct Step {
        bool paused;
        int status;
        bool audio_paused;
    } steps[] = {{true, 3, true}, {false, 4, true}, {true, 3, true}};
    for (const auto& s : steps) {
        outbound_->Pause(s.paused, false);
        EXPECT_EQ(outbound_->GetCaptureStatus(), s.status) << s.paused;
        EXPECT_EQ(outbound_->IsAudioPaused(), s.audio_paused) << s.paused;
    }
    // A failed capture stays failed whatever the pause.
    auto screen = Window(99, 30, true);
    screen.type = 2;  // a minimised screen cannot be captured
    Applied(screen);
    ASSERT_EQ(outbound_->GetCaptureStatus(), -1);
    outbound_->Pause(false, false);
    EXPECT_EQ(outbound_->GetCaptureStatus(), -1);
}

// Viewers accepted without a watching end: each connection exists with the publisher's offer, and the test
// stands in for the viewer's answer by handing the connection the video codecs that answer would carry.
class Alignment : public TwoSessions {
protected:
    void SetUp() override
    {
        TwoSessions::SetUp();
        // No coder is preferred: every codec counts with its base value.
        set_codec_availability({[](int, bool) -> std::shared_ptr<codec::CoderInfo> { return nullptr; }, nullptr});
    }
    void TearDown() override
    {
        TwoSessions::TearDown();
        set_codec_availability({});
    }

    std::shared_ptr<StreamP2P> Accept(uint16_t client)
    {
        outbound_->OnJoinStreamRequest(Viewer(client), false);
        std::promise<uint32_t> done;
        outbound_->ResolveJoinRequest(Viewer(client), true, [&](uint32_t c, uint64_t, const std::string&) { done.set_value(c); });
        EXPECT_EQ(done.get_future().get(), 0u);
        auto connections = outbound_->GetConnections();
        return connections.empty() ? nullptr : connections.back();
    }

    // The viewer's answer arrived with these video codecs, its preferred one first.
    void Answered(const std::shared_ptr<StreamP2P>& connection, const std::vector<const char*>& names)
    {
        std::vector<webrtc::sdp::Codec> codecs;
        for (const char* n : names) codecs.push_back({.name = n, .clock_rate = 90000});
        signaling_->BlockingCall([&] { connection->UpdateCodecs(codecs); });
    }

    // The first video codec of every new offer the publisher sent to this viewer.
    std::vector<std::string> OffersTo(uint16_t client)
    {
        std::lock_guard lock(publisher_.mutex);
        std::vector<std::string> firsts;
        for (const auto& [to, m] : publisher_.signalled) {
            if (to != Viewer(client) || m.cmd != "offer") continue;
            auto offer = webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, m.args["offer"].get<std::string>());
            const auto* video = offer ? offer->description().FirstOf("video") : nullptr;
            firsts.push_back(video && !video->codecs().empty() ? video->codecs()[0].name : "(no video codec)");
        }
        return firsts;
    }
};

TEST_F(Alignment, TheCommonCodecsLeaveOutViewersWhoseCodecsAreUnknown)
{
    Publish();
    EXPECT_EQ(outbound_->GetCommonRemoteCodecs(), 0) << "no viewer";
    const std::vector<std::shared_ptr<StreamP2P>> viewers{Accept(7), Accept(8), Accept(9)};
    ASSERT_EQ(outbound_->GetConnections(), viewers);
    // With the local codecs unknown nobody renegotiates while the answers are set.
    for (const auto& v : viewers) v->ResetCodecs();
    struct Case {
        std::vector<std::vector<const char*>> answers;  // per viewer, in list order; empty: not answered yet
        int32_t common;
    } cases[] = {
        {{{}, {"VP9", "H264"}, {"VP9"}}, kSupportedCodecVP9},  // 0, 12, 4
        {{{"VP9", "H264"}, {}, {"VP9"}}, kSupportedCodecVP9},
        {{{"VP9"}, {"VP9", "H264"}, {}}, kSupportedCodecVP9},
        {{{}, {}, {}}, 0},
        {{{"VP8"}, {"VP9"}, {}}, 0},
        {{{"VP8", "VP9"}, {"VP9", "VP8", "AV1"}, {"VP8", "VP9"}}, kSupportedCodecVP8 | kSupportedCodecVP9},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> sets;
        for (size_t i = 0; i < viewers.size(); ++i) {
            Answered(viewers[i], c.answers[i]);
            sets.push_back(viewers[i]->GetRemoteCodecs());
        }
        EXPECT_EQ(outbound_->GetCommonRemoteCodecs(), c.common) << ::testing::PrintToString(sets);
    }

    // Viewers 0, 12 and 4: the unknown one leaving changes nothing; the only one without H.264 leaving makes
    // H.264 common, and the remaining viewer is offered anew.
    Answered(viewers[0], {});
    Answered(viewers[1], {"VP9", "H264"});
    Answered(viewers[2], {"VP9"});
    publisher_.Clear();
    // A renegotiation starts by forgetting every connection's codecs, so the kept set shows there was none.
    outbound_->RemoveConnection(viewers[0]->id(), nullptr);
    EXPECT_EQ(viewers[1]->GetRemoteCodecs(), kSupportedCodecVP9 | kSupportedCodecH264);
    outbound_->RemoveConnection(viewers[2]->id(), nullptr);
    EXPECT_EQ(viewers[1]->GetRemoteCodecs(), 0);
    ASSERT_TRUE(publisher_.WaitFor([](Reports& r) {
        return std::any_of(r.signalled.begin(), r.signalled.end(), [](const auto& s) { return s.second.cmd == "offer"; });
    }));
    EXPECT_EQ(OffersTo(8).size(), 1u);
    EXPECT_EQ(publisher_.Payloads("streamClientLeft").size(), 2u);
}

TEST_F(Alignment, SettledViewersAreOfferedAnewWhenTheirPreferencesDifferOrABetterCodecIsShared)
{
    struct Case {
        const char* what;
        std::vector<const char*> first, second;  // the two viewers' answers, preferred codec first
        const char* offered;                     // first video codec of the new offers; null: no new offer
    } cases[] = {
        // Realigned on the one codec both have, which the new offers put first.
        {"preferences differ", {"VP9", "VP8"}, {"VP8"}, "VP8"},
        {"both prefer VP8 and share VP9", {"VP8", "VP9"}, {"VP8", "VP9"}, "VP9"},
        {"both prefer the best they share", {"VP9", "VP8"}, {"VP9", "VP8"}, nullptr},
        {"VP8 is all they share", {"VP8"}, {"VP8", "VP9"}, nullptr},
        {"one has not answered", {"VP8", "VP9"}, {}, nullptr},
    };
    for (const auto& c : cases) {
        Publish();
        publisher_.Clear();
        auto first = Accept(7);
        auto second = Accept(8);
        ASSERT_TRUE(first && second) << c.what;
        Answered(first, c.first);
        Answered(second, c.second);
        // Starting an offer marks the connection as negotiating before anything is sent.
        EXPECT_EQ(first->IsCodecNegotiationPending(), c.offered != nullptr) << c.what;
        if (c.offered) {
            ASSERT_TRUE(publisher_.WaitFor([](Reports& r) {
                return std::count_if(r.signalled.begin(), r.signalled.end(), [](const auto& s) { return s.second.cmd == "offer"; }) >= 2;
            })) << c.what;
        }
        Flush();
        const auto expected = c.offered ? std::vector<std::string>{c.offered} : std::vector<std::string>{};
        EXPECT_EQ(OffersTo(7), expected) << c.what;
        EXPECT_EQ(OffersTo(8), expected) << c.what;
        outbound_ = nullptr;
    }
}

}  // namespace
