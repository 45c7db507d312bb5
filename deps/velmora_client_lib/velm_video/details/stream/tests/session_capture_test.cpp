// The publishing session's capture: sources applied and switched in place, a window minimised, restored and
// closed on the gatherer's desktop, capture errors, a camera, another session's capture taken over; and the
// watching session's join rules, its early candidates and close.
#include "recording_connection.h"
#include "recording_log_sink.h"
#include "two_sessions.h"
#include "velmlog/src/lib/log.h"

namespace {

using namespace stream_test;

// Reads the publisher's "update" events for their "captureStatus" field. In the tests below 4
// means a running capture, 2 a window whose capture is suspended and -1 a failed source.
class Capture : public TwoSessions {
protected:
    std::vector<json> CaptureStatuses()
    {
        std::vector<json> out;
        for (const auto& p : publisher_.Payloads("update"))
            if (p.contains("captureStatus")) out.push_back(p["captureStatus"]);
        return out;
    }
    // Walks the events from the newest back and lets the first update that carries a captureStatus
    // decide; updates without one are passed over. With 4 and then 2 reported, waiting for 4 does
    // not succeed, so an old status cannot satisfy a wait for a new one.
    bool WaitForStatus(int status)
    {
        return publisher_.WaitFor([status](Reports& r) {
            for (auto it = r.events.rbegin(); it != r.events.rend(); ++it)
                if (it->name == "update" && it->payload.contains("captureStatus")) return it->payload["captureStatus"] == status;
            return false;
        }, 10s);
    }
};

// Three outcomes of applying a source over a running one: an identical source is a no-op, a
// changed one is handed to the existing capturer, and a refused one leaves the earlier source on
// record.
TEST_F(Capture, TheSameWindowAgainChangesNothingAndAnotherRateSwitchesInPlace)
{
    Publish();
    auto first = last_capturer_;
    // The capturer counts in thousandths of a frame per second, so 30 fps reads as 30000 here and
    // 15 fps as 15000 further down.
    EXPECT_EQ(first->framerate, 30000);
    const auto track = outbound_->video_track_for_testing();
    ASSERT_TRUE(track);
    // Drops what publishing itself reported, so that the empty check below covers the repeated
    // source alone.
    publisher_.Clear();
    Applied(Window(42));
    EXPECT_TRUE(publisher_.Payloads("update").empty());
    EXPECT_EQ(first->selected.size(), 1u) << "the capturer was asked again";

    Applied(Window(42, 15));
    EXPECT_EQ(capturers_made_, 1);
    EXPECT_EQ(outbound_->capturer_for_testing(), first);
    // Asserted, not just expected, because the next line indexes the second selection.
    ASSERT_EQ(first->selected.size(), 2u);
    EXPECT_EQ(first->selected[1].first, 42);
    EXPECT_EQ(first->framerate, 15000);
    EXPECT_EQ(outbound_->video_track_for_testing(), track) << "the track source stays";
    EXPECT_EQ(outbound_->applied_source_for_testing().quality.fps, 15);

    // A switch the capturer refuses fails but keeps the capturer.
    first->select_ok = false;
    // Window(43) carries the default 30 fps, so finding 15 on record afterwards shows that the
    // refused source did not replace window 42 at 15 fps.
    Applied(Window(43));
    EXPECT_EQ(outbound_->GetCaptureStatus(), -1);
    EXPECT_EQ(outbound_->capturer_for_testing(), first);
    EXPECT_EQ(outbound_->applied_source_for_testing().quality.fps, 15) << "the failed source is not applied";
}

// Nothing here calls into the session after publishing. Each change is made on the fake desktop
// under its mutex, in a scope that ends before the wait, and the session has to learn of it
// through the gatherer.
TEST_F(Capture, AMinimisedWindowLosesItsTrackUntilRestoredAndAClosedOneFails)
{
    Publish();
    {
        std::lock_guard lock(desktop_.mutex);
        desktop_.minimized = {42};
    }
    ASSERT_TRUE(WaitForStatus(2)) << "the gatherer's report of the minimised window";
    EXPECT_FALSE(outbound_->video_track_for_testing());
    EXPECT_FALSE(outbound_->capturer_for_testing());
    {
        std::lock_guard lock(desktop_.mutex);
        desktop_.minimized.clear();
    }
    ASSERT_TRUE(WaitForStatus(4));
    EXPECT_EQ(capturers_made_, 2) << "a restored window gets a new capturer";
    EXPECT_TRUE(outbound_->video_track_for_testing());
    {
        std::lock_guard lock(desktop_.mutex);
        desktop_.windows.clear();
    }
    ASSERT_TRUE(WaitForStatus(-1));
    // A closed window is reported by the status alone; the streamCaptureError event belongs to the
    // failing screen of the next test.
    EXPECT_TRUE(publisher_.Payloads("streamCaptureError").empty());
}

// The same Fail() is read by the kind of source: for a window it becomes status 2 with no error
// event, for a screen status -1 with one.
TEST_F(Capture, ACaptureErrorIsMinimisationForAWindowAndAFailureForAScreen)
{
    Publish();
    // Kept beyond the switch to the screen, so that the dropped capturer can still send a late
    // report.
    auto window_capturer = last_capturer_;
    window_capturer->Fail();
    Flush();  // capturers report from their own thread; the session handles it on the signalling thread
    EXPECT_EQ(outbound_->GetCaptureStatus(), 2);
    EXPECT_FALSE(outbound_->video_track_for_testing());
    EXPECT_TRUE(publisher_.Payloads("streamCaptureError").empty());

    // The window helper is reused for a screen by changing the type to 2. The different type also
    // forces a new capturer instead of a switch in place.
    auto screen = Window(7);
    screen.type = 2;
    Applied(screen);
    ASSERT_EQ(outbound_->GetCaptureStatus(), 4);
    // The current source is now a screen, for which a failure means -1. If the session did not
    // check which capturer reports, this late report would end a healthy capture.
    window_capturer->Fail();
    Flush();
    EXPECT_EQ(outbound_->GetCaptureStatus(), 4) << "a report of a capturer the session dropped";
    last_capturer_->Fail();
    Flush();
    EXPECT_EQ(outbound_->GetCaptureStatus(), -1);
    // The exact list proves two things: the screen's failure sent one event with an empty object,
    // and neither of the window capturer's two reports sent any.
    EXPECT_EQ(publisher_.Payloads("streamCaptureError"), std::vector<json>{json::object()});

    // The same screen applied again after its failure is a retry: a new capturer, capturing again.
    const int made = capturers_made_;
    // A repeated source is normally a no-op, but the failure must lift that rule, or the user
    // could not get the same screen back.
    Applied(screen);
    EXPECT_EQ(capturers_made_, made + 1);
    EXPECT_EQ(outbound_->GetCaptureStatus(), 4);
}

// Each bad source has to fail on its own, so a good window is captured again between the cases and
// every case after the first starts from status 4.
TEST_F(Capture, SourcesThatCannotBeCapturedFail)
{
    outbound_ = SessionOutbound::Create(ids_->Next(), OutboundDeps());
    ASSERT_TRUE(outbound_);
    struct Case {
        const char* what;
        CapturableSourceInfo info;
    } cases[] = {
        {"type 0", {}},
        {"a minimised screen", [] {
             auto i = Window(1, 30, true);
             i.type = 2;
             return i;
         }()},
        {"a window without a listed source", [] {
             auto i = Window(1);
             i.source = std::monostate{};
             return i;
         }()},
        {"type 5", [] {
             auto i = Window(1);
             i.type = 5;
             return i;
         }()},
    };
    // Starting at 43, the toggle applies 42, 43, 42 and 43 after the four cases. Window 43 is
    // therefore the one in place when the loop ends, which makes Window(42) below a real switch
    // and not a repeat.
    int64_t window = 43;
    for (const auto& c : cases) {
        publisher_.Clear();
        Applied(c.info);
        EXPECT_EQ(outbound_->GetCaptureStatus(), -1) << c.what;
        // Back to a running capture for the next case: another window, since the one still applied counts as
        // unchanged.
        window = window == 42 ? 43 : 42;
        Applied(Window(window));
        ASSERT_EQ(outbound_->GetCaptureStatus(), 4) << c.what;
    }
    // From here on a new desktop capturer cannot be made, which separates the paths that reuse the
    // running one from those that need another.
    desktop_ok_ = false;
    Applied(Window(42));  // same type, in place: the capturer stays
    EXPECT_EQ(outbound_->GetCaptureStatus(), 4);
    auto screen = Window(5);
    screen.type = 2;
    Applied(screen);  // another type needs a new capturer, which cannot be made
    EXPECT_EQ(outbound_->GetCaptureStatus(), -1);
}

// A type 4 source names another outbound session instead of a window or screen. The capturer
// object moves from that session to this one, with its sink and rate set anew; it is not shared.
TEST_F(Capture, AnotherSessionsCaptureIsTakenOver)
{
    Publish();
    auto source = outbound_;
    auto capturer = last_capturer_;
    outbound_ = SessionOutbound::Create(ids_->Next(), OutboundDeps());
    ASSERT_TRUE(outbound_);
    CapturableSourceInfo take;
    take.type = 4;
    // The fourth number is the frame rate: 20 fps here, seen on the moved capturer as 20000 where
    // publishing had set 30000.
    take.quality = {1'000'000, 320, 180, 20, 0, 0};
    take.source = std::static_pointer_cast<I_Session_Outbound>(source);
    Applied(take);
    EXPECT_EQ(outbound_->GetCaptureStatus(), 4);
    EXPECT_EQ(outbound_->capturer_for_testing(), capturer);
    // The giving session must let go of the capturer, otherwise both would steer the same object.
    EXPECT_FALSE(source->capturer_for_testing());
    const auto applied = outbound_->applied_source_for_testing();
    // The source on record is not the type 4 request with its session pointer but type 3 with a
    // PortalPickedSource, so the new session's record does not name the old one.
    EXPECT_EQ(applied.type, 3);
    EXPECT_TRUE(std::holds_alternative<PortalPickedSource>(applied.source));
    EXPECT_EQ(capturer->framerate, 20000);
    // Its frames now reach this session's transformer.
    webrtc::test::RecordingDecodedCallback received;
    outbound_->transformer()->AddOrUpdateSink(&received, {});
    capturer->Push(PatternFrame(1));
    EXPECT_TRUE(publisher_.WaitFor([&](Reports&) { return !received.frames().empty(); }, 5s));
    // The sink is a local of this test and must be detached before it goes out of scope, since the
    // transformer belongs to the longer-lived session.
    outbound_->transformer()->RemoveSink(&received);
    // Naming itself keeps the capture as it is.
    take.source = std::static_pointer_cast<I_Session_Outbound>(outbound_);
    // Giver and taker are the same session here, so the capturer must not be released in the
    // course of being taken.
    Applied(take);
    EXPECT_EQ(outbound_->capturer_for_testing(), capturer);
}

// Counts how often the camera is opened. A change of maxFPS alone keeps the open camera, while a
// change of width opens it anew.
TEST_F(Capture, ACameraIsCapturedWithoutAudioAndNotRestartedForAnotherFrameRate)
{
    int cameras = 0;
    webrtc::VideoCaptureCapability opened;
    auto d = OutboundDeps();
    d.capturers.camera = [&](auto sink, const std::string& device, const webrtc::VideoCaptureCapability& capability, bool,
                             auto) -> std::shared_ptr<CaptureBase> {
        EXPECT_EQ(device, "cam0");
        opened = capability;
        ++cameras;
        auto c = std::make_shared<Recording_Capturer>();
        // The maker has to connect the sink itself, as the session receives frames and errors
        // through it.
        c->SetCaptureSink(sink);
        return c;
    };
    outbound_ = SessionOutbound::Create(ids_->Next(), d);
    ASSERT_TRUE(outbound_);
    CapturableSourceInfo camera;
    camera.type = 1;
    camera.quality = {1'000'000, 640, 480, 30, 640, 480};
    // Audio is asked for on purpose: the camera must still reach status 4 with the flag set.
    camera.captureAudio = true;
    camera.source = CameraSelection{"cam0", {640, 480, 30, 0, false}};
    Applied(camera);
    EXPECT_EQ(outbound_->GetCaptureStatus(), 4);
    EXPECT_EQ(cameras, 1);
    // Only the requested capability changes in these two steps; the quality stays at 640x480 and
    // 30 fps, so the count of openings depends on the capability alone.
    std::get<CameraSelection>(camera.source).requestedCapability.maxFPS = 15;
    Applied(camera);
    EXPECT_EQ(cameras, 1);
    std::get<CameraSelection>(camera.source).requestedCapability.width = 320;
    Applied(camera);
    EXPECT_EQ(cameras, 2);
}

// Fixture for the watching side. The statuses its tests read are 1 after the set-up, 3 once the
// answer exists, 4 when connected, 0 after an ordinary close and -1 after a refusal or failure.
class Viewing : public TwoSessions {
protected:
    // A publisher, and a view (in `inbound_`) whose connection notes its remote candidates in `given`, asking to
    // join; the publisher's own texts are held back, so the test hands the view its candidates. The publisher's
    // offer, which the view has not been given; empty when the join failed.
    std::string JoinWithheld(GivenCandidates& given, std::function<void(SessionInboundDependencies&)> adjust = {})
    {
        Publish();
        auto d = InboundDeps(viewer_reports_, Viewer());
        d.peer_connection_factory = webrtc::make_ref_counted<RecordingFactory>(viewer_factory_, given);
        // Runs after the recording factory is in place and before Create, so a caller can wrap any
        // dependency, as the gate does with send_event.
        if (adjust) adjust(d);
        inbound_ = SessionInbound::Create(ids_->Next(), d);
        if (!outbound_ || !inbound_) return {};
        {
            std::lock_guard lock(route_mutex_);
            inbounds_.emplace_back(Viewer(), inbound_);
        }
        // Set before the join request goes to the publisher, so that none of its messages can
        // reach the view ahead of the test's own.
        block_to_viewer_ = true;
        outbound_->OnJoinStreamRequest(Viewer(), false);
        inbound_->InitPeerConnection();
        // The callback may run on another thread. Waiting on the future hands its result over and
        // keeps the local promise alive until it has been used.
        std::promise<std::pair<uint32_t, std::string>> resolved;
        outbound_->ResolveJoinRequest(Viewer(), true, [&](uint32_t code, uint64_t, const std::string& offer) {
            resolved.set_value({code, offer});
        });
        auto [code, offer] = resolved.get_future().get();
        return code == 0 ? offer : std::string();
    }
};

// Every row starts with status 1 from the set-up. A refusal gives -1 and asks for the session to
// be closed; an accepted join with an empty or unreadable offer gives -1 but asks for no close; a
// decision of the wrong type changes no status and gets an empty reply.
TEST_F(Viewing, TheJoinResponseDecidesTheStatus)
{
    struct Case {
        const char* what;
        json args;
        std::vector<int> statuses;
        bool closes;
        bool replied_empty;
    } cases[] = {
        {"declined", {{"decision", false}, {"offer", "x"}}, {1, -1}, true, false},
        {"accepted without offer", {{"decision", true}, {"offer", ""}}, {1, -1}, false, false},
        {"malformed", {{"decision", "yes"}}, {1}, false, true},
        {"not an offer", {{"decision", true}, {"offer", "v=0 nonsense"}}, {1, -1}, false, false},
    };
    for (const auto& c : cases) {
        Reports reports;
        // The list of closes belongs to the fixture and would otherwise carry over from the
        // previous case.
        closes_.clear();
        auto session = SessionInbound::Create(ids_->Next(), InboundDeps(reports, Viewer()));
        ASSERT_TRUE(session);
        // Before the peer connection is set up the list has one null entry instead of being empty,
        // so callers must check the entries.
        EXPECT_EQ(session->GetConnections(), std::vector<std::shared_ptr<StreamP2P>>{nullptr}) << c.what;
        session->InitPeerConnection();
        bool replied_empty = false;
        // The flag turns true only when the callback is called without a message; a callback that
        // is not called at all leaves it false.
        session->OnStreamSignalingMessage(Publisher(), Message{"joinResponse", c.args},
                                          [&](std::optional<Message> r) { replied_empty = !r; });
        Flush();
        EXPECT_EQ(Statuses(reports), c.statuses) << c.what;
        EXPECT_EQ(closes_.size(), c.closes ? 1u : 0u) << c.what;
        if (c.closes) {
            EXPECT_EQ(closes_[0], session->id());
        }
        EXPECT_EQ(replied_empty, c.replied_empty) << c.what;
        EXPECT_EQ(viewer_reports_.Sent("answer"), 0) << c.what;
    }
}

// Builds a room peer in which everything but the other side's user and device is fixed, so two
// peers made here can differ only in the parts the cases compare.
PeerIdentifierMatrix InRoom(const std::string& other_user, const std::string& other_device)
{
    PeerIdentifierMatrix peer;
    peer.chatId = 5;
    peer.roomId = "!room";
    peer.userId = "@ann";
    peer.id = "s1";
    peer.otherUserId = other_user;
    peer.otherDeviceId = other_device;
    return peer;
}

// Anyone on the server or in the room may name the stream; only its publisher's refusal closes the view.
TEST_F(Viewing, OnlyThePublishersSignallingIsTaken)
{
    const PeerIdentifier owner_with_device = InRoom("@ann", "ANNDEV");
    // A server peer must match in both its connection and its client id. A room peer must match in
    // user and, when the stream names a device, in device too; a stream without a device takes any
    // device of the owner, but still no other user.
    struct Case {
        const char* what;
        PeerIdentifier stream;  // the publisher as the view knows it
        PeerIdentifier from;
        bool taken;
    } cases[] = {
        {"the publisher", Publisher(), Publisher(), true},
        {"another client of the server", Publisher(), PeerIdentifierServer{{1, "session"}, 9}, false},
        {"a client of another connection", Publisher(), PeerIdentifierServer{{2, "session"}, 3}, false},
        {"a room member for a server stream", Publisher(), owner_with_device, false},
        {"the owner's device in the room", owner_with_device, owner_with_device, true},
        {"the owner's other device", owner_with_device, InRoom("@ann", "PHONE"), false},
        {"another room member", owner_with_device, InRoom("@carl", "ANNDEV"), false},
        {"a client of the server for a room stream", owner_with_device, Publisher(), false},
        {"the owner where the stream names no device", InRoom("@ann", ""), InRoom("@ann", "PHONE"), true},
        {"another member where the stream names no device", InRoom("@ann", ""), InRoom("@carl", ""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reports reports;
        closes_.clear();
        auto d = InboundDeps(reports, Viewer());
        d.stream_identifier = c.stream;
        auto session = SessionInbound::Create(ids_->Next(), d);
        ASSERT_TRUE(session);
        session->InitPeerConnection();
        velmora_test::Recording_Sink log;
        // A refusal serves as the probe because its effect is easy to see: if taken, it adds
        // status -1 and one close; if dropped, status 1 stays alone.
        session->OnStreamSignalingMessage(c.from, Message{"joinResponse", {{"decision", false}, {"offer", ""}}}, nullptr);
        Flush();
        EXPECT_EQ(Statuses(reports), c.taken ? (std::vector<int>{1, -1}) : (std::vector<int>{1}));
        EXPECT_EQ(closes_.size(), c.taken ? 1u : 0u);
        const auto lines = log.messages(com::velmora::logging::LogLevel_DEBUG, "");
        const bool dropped = std::find(lines.begin(), lines.end(),
                                       "SessionInbound: signalling from another than the stream's publisher dropped") != lines.end();
        // Checked in both directions: a dropped message leaves its line in the log, and a message
        // that was taken must not.
        EXPECT_EQ(dropped, !c.taken);
    }
}

// The publisher picks its picture's size; what the view hands on (and the shared pair the page maps) is at most
// 4K's pixel count.
TEST_F(Viewing, APictureLargerThan4KIsScaledDown)
{
    // Collects the sizes of delivered frames under its own mutex, as delivery may come from
    // another thread, and wakes the waiting test.
    struct Sizes : webrtc::VideoSinkInterface<webrtc::VideoFrame> {
        void OnFrame(const webrtc::VideoFrame& frame) override
        {
            std::lock_guard lock(mutex);
            sizes.emplace_back(frame.width(), frame.height());
            cv.notify_all();
        }
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::pair<int, int>> sizes;
    } sink;
    // 7680x4320 has four times the pixels of 3840x2160, so each side is halved. A picture exactly
    // at the limit passes unchanged, as does a smaller one.
    struct Case {
        int w, h, out_w, out_h;
    } cases[] = {{7680, 4320, 3840, 2160}, {3840, 2160, 3840, 2160}, {1280, 720, 1280, 720}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        Reports reports;
        auto session = SessionInbound::Create(ids_->Next(), InboundDeps(reports, Viewer()));
        ASSERT_TRUE(session);
        session->transformer()->AddOrUpdateSink(&sink, {});
        // The frame goes straight into the transformer, so no connection or decoder is needed.
        session->transformer()->OnFrame(
            webrtc::VideoFrame::Builder().set_video_frame_buffer(webrtc::I420Buffer::Create(c.w, c.h)).set_timestamp_us(1).build());
        std::unique_lock lock(sink.mutex);
        ASSERT_TRUE(sink.cv.wait_for(lock, 10s, [&] { return !sink.sizes.empty(); }));
        EXPECT_EQ(sink.sizes.back(), (std::pair{c.out_w, c.out_h}));
        sink.sizes.clear();
        // Released before the sink is removed, so that a delivery still under way can take the
        // mutex and finish instead of blocking the removal.
        lock.unlock();
        session->transformer()->RemoveSink(&sink);
    }
}

// Each refusal starts from fresh dependencies with one of them set to null, so the failure can be
// put down to that one; the untouched set then succeeds.
TEST_F(Viewing, CreateNeedsTheFactoryAndTheCloseCallable)
{
    auto d = InboundDeps(viewer_reports_, Viewer());
    d.close_session = nullptr;
    EXPECT_FALSE(SessionInbound::Create(1, d));
    d = InboundDeps(viewer_reports_, Viewer());
    d.peer_connection_factory = nullptr;
    EXPECT_FALSE(SessionInbound::Create(1, d));
    d = InboundDeps(viewer_reports_, Viewer());
    auto session = SessionInbound::Create(1, d);
    ASSERT_TRUE(session);
    // The session part of the publisher's identifier: the peer's client id is dropped.
    EXPECT_EQ(session->GetSessionIdentifier(), (StreamIdentifier{StreamIdentifierServer{1, "session"}}));
}

// An active session closed without a reason reports status 0 and reason 0; reason 1 also gives
// status 0, while reason 2 gives -1. A session already at status 0 reports nothing, yet its peer
// is still let go.
TEST_F(Viewing, CloseReportsItsReasonOnlyForAnActiveSession)
{
    struct Case {
        int status;
        std::optional<int32_t> reason;
        std::vector<int> statuses;  // after the set-up's own
        std::vector<json> closes;
    } cases[] = {
        {4, std::nullopt, {0}, {{{"reason", 0}}}},
        {4, 2, {-1}, {{{"reason", 2}}}},
        {3, 1, {0}, {{{"reason", 1}}}},
        {0, 2, {}, {}},
    };
    for (const auto& c : cases) {
        Reports reports;
        auto session = SessionInbound::Create(ids_->Next(), InboundDeps(reports, Viewer()));
        ASSERT_TRUE(session);
        session->InitPeerConnection();
        // Puts the session in the wanted status directly, without a real connection. The events
        // this causes are cleared before the close.
        session->SetStatus(c.status);
        {
            std::lock_guard lock(reports.mutex);
            reports.events.clear();
        }
        session->Close(c.reason);
        EXPECT_EQ(Statuses(reports), c.statuses) << c.status;
        EXPECT_EQ(reports.Payloads("closeSession"), c.closes) << c.status;
        EXPECT_FALSE(session->peer_for_testing());
        // A message that races with the close finds no peer stream and is dropped.
        session->SetStatus(3);
        bool replied = false;
        session->OnStreamSignalingMessage(Publisher(), Message{"offer", {{"offer", "x"}}}, [&](auto) { replied = true; });
        // Not even an empty reply is sent, unlike the answer to a malformed join response.
        EXPECT_FALSE(replied);
        // Stopping the statistics must be harmless when the peer has already gone.
        session->StopStatsReporting();
    }
}

// Holds a signalling thread from the viewer's first report of status 3 until opened, so that a candidate can
// come exactly while the answer is being let go.
class GateAtConnecting {
public:
    explicit GateAtConnecting(std::shared_ptr<webrtc::Thread> thread) : thread_(std::move(thread)) {}
    // For the session's event report (on the signalling thread).
    void OnEvent(const std::string& name, const json& payload)
    {
        if (name != "update" || payload.value("status", 0) != 3) return;
        // Later reports of status 3 must not post a second task. The task is posted rather than
        // run here, so the thread is held after the current task ends and before whatever is
        // queued behind it. It uses this object, which the caller must keep alive until the gate
        // has opened.
        std::call_once(posted_, [this] {
            thread_->PostTask([this, open = open_] {
                held_.set_value();
                open.wait();
            });
        });
    }
    bool WaitHeld() { return held_future_.wait_for(30s) == std::future_status::ready; }
    // May be called once per gate, since a promise throws when its value is set twice.
    void Open() { opener_.set_value(); }

private:
    std::shared_ptr<webrtc::Thread> thread_;
    std::once_flag posted_;
    std::promise<void> held_;
    // Initialised from the promise above it, as open_ is from opener_, so each promise must stay
    // declared before its future.
    std::future<void> held_future_ = held_.get_future();
    std::promise<void> opener_;
    std::shared_future<void> open_ = opener_.get_future().share();
};

TEST_F(Viewing, CandidatesBeforeTheAnswerGoInInArrivalOrderOnceItIsSetAndLaterOnesStraightAway)
{
    GivenCandidates given;
    auto gate = std::make_shared<GateAtConnecting>(signaling_);
    std::string offer = JoinWithheld(given, [gate](SessionInboundDependencies& d) {
        // The original report goes first, so the status is already recorded when the gate takes
        // hold of the thread.
        d.send_event = [report = d.send_event, gate](uint64_t id, const std::string& name, const json& payload) {
            report(id, name, payload);
            gate->OnEvent(name, payload);
        };
    });
    ASSERT_FALSE(offer.empty());
    // The publisher's candidates come on their own before its offer, as from a peer that sends each apart.
    const std::vector<json> publishers = TakeCandidates(offer);
    ASSERT_FALSE(publishers.empty());
    // Candidates of our own around the publisher's, in the section the publisher names.
    auto own = [&](int port) { return OwnCandidate(publishers[0], port); };
    std::vector<json> early{own(9)};
    early.insert(early.end(), publishers.begin(), publishers.end());
    early.push_back(own(10));
    for (const auto& args : early) Deliver(inbound_, Message{"iceCandidate", args});
    Deliver(inbound_, Message{"joinResponse", {{"decision", true}, {"offer", offer}}});
    // One that comes the moment the status is 3, before the queued ones reached the connection, goes after them.
    const json at_answer = own(11);
    const bool held = gate->WaitHeld();
    if (held) inbound_->OnStreamSignalingMessage(Publisher(), Message{"iceCandidate", at_answer}, nullptr);
    // Opened before the assertion on purpose. A failed ASSERT returns from the test at once and
    // would leave the signalling thread waiting at the gate.
    gate->Open();
    ASSERT_TRUE(held);

    // All early candidates plus the one sent at the answer; the wait further down adds one more
    // for the late candidate.
    ASSERT_TRUE(given.WaitFor(early.size() + 1));
    EXPECT_EQ(Statuses(viewer_reports_).at(1), 3) << "the queue is let go once the answer exists";
    // One that comes later goes to the connection at once, after those.
    const json late = own(12);
    Deliver(inbound_, Message{"iceCandidate", late});
    ASSERT_TRUE(given.WaitFor(early.size() + 2));
    ExpectGivenInOrder(given, early, {at_answer, late});
    ASSERT_TRUE(viewer_reports_.WaitFor(Connected));
    EXPECT_EQ(Statuses(viewer_reports_), (std::vector<int>{1, 3, 4}));
}

// Candidates that come before the answer wait for it, which may never come: a bounded number of them, each of a
// candidate's size at most; the rest are dropped.
TEST_F(Viewing, EarlyCandidatesAreBoundedInSizeAndNumber)
{
    GivenCandidates given;
    const std::string offer = JoinWithheld(given);
    ASSERT_FALSE(offer.empty());
    const json section = {{"mid", "0"}, {"mLine", 0}};
    json oversized = OwnCandidate(section, 9);
    // The padding alone is kMaxCandidateBytes long, so together with the candidate's own text it
    // is over the limit whatever that text's length.
    oversized["sdp"] = oversized["sdp"].get<std::string>() + " generation 0" + std::string(StreamP2P::kMaxCandidateBytes, ' ');
    std::vector<json> early;
    // 300 candidates that differ in port, so their order can be checked. The number must stay
    // above kMaxPendingCandidates, or nothing would be dropped and the range of kept ones below
    // would run past the end.
    for (int port = 10000; port < 10000 + 300; ++port) early.push_back(OwnCandidate(section, port));
    velmora_test::Recording_Sink log;
    Deliver(inbound_, Message{"iceCandidate", oversized});
    for (const auto& args : early) Deliver(inbound_, Message{"iceCandidate", args});
    Deliver(inbound_, Message{"joinResponse", {{"decision", true}, {"offer", offer}}});
    // A later one marks the end: it follows every queued one.
    const json late = OwnCandidate(section, 12);
    // The late candidate must wait for status 3: sent earlier, it would count as one more early
    // candidate and be dropped from the full queue.
    ASSERT_TRUE(viewer_reports_.WaitFor([](Reports& r) {
        const auto s = StatusesLocked(r);
        return std::find(s.begin(), s.end(), 3) != s.end();
    }));
    Deliver(inbound_, Message{"iceCandidate", late});
    const std::string late_text = CandidateTexts({late})[0];
    {
        std::unique_lock lock(given.mutex);
        // Waits for the late candidate's own text and not for a number of candidates, so that any
        // surplus ahead of it is already there when the order is checked.
        ASSERT_TRUE(given.cv.wait_for(lock, 30s, [&] {
            return std::find(given.texts.begin(), given.texts.end(), late_text) != given.texts.end();
        }));
    }
    // The queue keeps the first arrivals and turns away the newer ones, so the kept ones are the
    // front of the list.
    const std::vector<json> kept(early.begin(), early.begin() + StreamP2P::kMaxPendingCandidates);
    ExpectGivenInOrder(given, kept, {late});
    int too_long = 0, too_many = 0;
    for (const auto& line : log.messages(com::velmora::logging::LogLevel_DEBUG, "")) {
        too_long += line == "SessionInbound: early candidate too long, dropped";
        too_many += line == "SessionInbound: too many early candidates, one dropped";
    }
    EXPECT_EQ(too_long, 1);
    // The oversized candidate came first and was turned away for its length, so it took no place
    // in the queue and all the places went to the 300.
    EXPECT_EQ(too_many, 300 - static_cast<int>(StreamP2P::kMaxPendingCandidates));
}

}  // namespace
