// The part both kinds of session share, on a small session class: creation from its dependency record, the
// events of its flags, interface state, configuration and close, its signalling text and subscriber
// forwarders, and the statistics report over scripted connections on a hand-moved signalling clock.
#include "two_streams.h"

#include "velmora_client_lib/velm_video/details/stream/session_base.h"
#include "velmora_client_lib/velm_video/memory/buffer_manager.h"

namespace {

using namespace stream_test;
using nlohmann::json;

// A renderer's ADD_SUBSCRIBER for `session`.
vl_session_subscriber_command_t AddSubscriberCommand(uint64_t session)
{
    // The record starts zeroed, so its subscriber id stays 0 in the request; the id given to the
    // subscriber comes back in the reply.
    vl_session_subscriber_command_t add{};
    add.version = 1;
    add.length = 36;
    add.type = VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER;
    add.session_id = session;
    return add;
}

// The smallest concrete session: its connections, its own figures and the result of its Init are
// plain values set by the test, so that the code under test is the shared base alone.
class Test_Session : public SessionBase {
    // The constructor has to be public for MakeSession to reach it; the private token type keeps
    // code outside the class from naming what it takes, which steers callers to Create.
    struct Token {};

public:
    Test_Session(Token, uint64_t id, const SessionBaseDependencies& d, bool init) : SessionBase(id, d), init_(init) {}
    static std::shared_ptr<Test_Session> Create(uint64_t id, const SessionBaseDependencies& d, bool init = true)
    {
        return MakeSession<Test_Session>(Token{}, id, d, init);
    }
    // A false result makes Create return null, which the first test checks with a complete
    // dependency record.
    bool Init() { return init_; }
    // The three values are read under one shared lock, so they belong to the same moment even if
    // an update runs on another thread.
    std::tuple<bool, double, bool> ui()
    {
        std::shared_lock lock(flags_mutex_);
        return {muted_, volume_, hidden_};
    }

    void OnStreamSignalingMessage(const PeerIdentifier&, const Message&, Reply reply) override { reply(std::nullopt); }
    json GetSessionInfo() override { return json::object(); }
    void RenegotiateConnections() override {}
    // The list is returned as a copy made under the lock, so the statistics cycle can walk it on
    // the signalling thread while a test changes the original.
    std::vector<std::shared_ptr<StreamP2P>> GetConnections() override
    {
        std::lock_guard lock(connections_mutex);
        return connections;
    }
    // Without own figures nothing is added, not even an empty "capture" entry, so a cycle can end
    // with nothing to report.
    void AddOwnStats() override
    {
        if (own_stats) stats_collected_["capture"] = *own_stats;
    }

    // Tests that change the list while the loop runs must hold this; those that fill it before
    // StartStatsReporting need not.
    std::mutex connections_mutex;
    std::vector<std::shared_ptr<StreamP2P>> connections;
    std::optional<json> own_stats;  // read on the signalling thread: set before the loop starts

private:
    const bool init_;
};

// A connection whose statistics answer comes `delay_ms` after the question (on the signalling clock), with
// one object of each of seven types.
class Scripted_Connection : public StreamP2P {
public:
    // The base is initialised first, so Params gets its copy of the thread pointer before the
    // member takes the argument by move.
    Scripted_Connection(webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory, uint64_t id,
                        std::shared_ptr<webrtc::Thread> thread, int delay_ms)
        : StreamP2P(factory, id, Params(thread)), thread_(std::move(thread)), delay_ms_(delay_ms)
    {
    }
    // The answer holds the callback and the report but not this object, so the connection can be
    // destroyed while its answer is still on the way. The count goes up when the question is
    // asked, not when it is answered.
    void GetStats(std::function<void(webrtc::scoped_refptr<const webrtc::RTCStatsReport>)> done) override
    {
        ++asked;
        auto report = Report();
        auto answer = [done, report] { done(report); };
        // With no delay the answer is queued at once and needs no further clock movement;
        // otherwise it waits until the manual clock has moved on by the delay.
        if (delay_ms_ == 0)
            thread_->PostTask(answer);
        else
            thread_->PostDelayedTask(answer, webrtc::TimeDelta::Millis(delay_ms_));
    }
    // The serialised objects a session report keeps of this connection, in the report's order.
    static std::vector<std::string> Kept()
    {
        std::vector<std::string> kept;
        const auto report = Report();
        // Of the seven types this keeps five: the four whose names contain "rtp", and "transport".
        // "candidate-pair" and "codec" are left out.
        for (const auto& [id, stats] : *report)
            if (std::string(stats->type()).find("rtp") != std::string::npos || std::string(stats->type()) == "transport")
                kept.push_back(stats->ToJson());
        return kept;
    }
    std::atomic<int> asked{0};

private:
    static StreamP2PParams Params(std::shared_ptr<webrtc::Thread> thread)
    {
        StreamP2PParams p;
        p.signaling_thread = std::move(thread);
        return p;
    }
    static webrtc::scoped_refptr<webrtc::RTCStatsReport> Report()
    {
        // The timestamps are fixed, so every call builds an equal report and Kept can be compared
        // with what a session got from a separate call.
        auto report = webrtc::RTCStatsReport::Create(webrtc::Timestamp::Millis(5));
        const char* types[] = {"candidate-pair", "codec", "inbound-rtp", "outbound-rtp", "remote-inbound-rtp",
                               "remote-outbound-rtp", "transport"};
        // The counter goes up while the id is made, so the id uses the old value and the byte
        // figure the new one: "candidate-pair" is S0 with 100, "transport" is S6 with 700.
        int n = 0;
        for (const char* type : types) {
            auto stats = std::make_unique<webrtc::RTCStats>("S" + std::to_string(n++), type, webrtc::Timestamp::Millis(5));
            stats->members()["bytesSent"] = n * 100;
            report->AddStats(std::move(stats));
        }
        return report;
    }
    std::shared_ptr<webrtc::Thread> thread_;
    const int delay_ms_;
};

struct Event {
    uint64_t session;
    std::string name;
    json payload;
};

// Sessions are made from deps_, a complete record that single tests copy or alter before creation.
// What a session sends out is recorded here, and time passes for its statistics loop only through
// Advance.
class Session : public TwoStreams {
protected:
    void SetUp() override
    {
        // The clock is handed over before the base SetUp, so that the signalling thread taken from
        // it below runs on manual time.
        manual_ = std::make_shared<ManualClock>();
        clock_ = manual_;
        TwoStreams::SetUp();
        net_ = std::shared_ptr<webrtc::Thread>(webrtc::Thread::Create());
        net_->Start();
        deps_.buffer_manager = BufferManager::Create(net_, {}, {});
        // This sink ignores its records but has to be there, as creation is refused without one.
        deps_.subscriber_sink = [](const vl_session_subscriber_command_t&, const uint64_t*, uint64_t) {};
        // Subscriber ids come from a generator of their own, so the first subscriber of a test
        // gets id 1 whatever else was numbered.
        deps_.subscriber_id_generator = std::make_shared<IncrementingIdGenerator>();
        deps_.subscriber_thread = net_;
        deps_.id_generator = std::make_shared<IncrementingIdGenerator>();
        deps_.network_thread = net_;
        deps_.signaling_thread = signaling_;
        // Both recording callbacks use the fixture and may be called on the signalling thread,
        // hence the lock; the session holding them must be gone before the fixture is.
        deps_.send_signaling = [this](const PeerIdentifier& to, const std::string& text) {
            std::lock_guard lock(mutex_);
            signalled_.emplace_back(to, text);
        };
        deps_.send_event = [this](uint64_t id, const std::string& name, const json& payload) {
            std::lock_guard lock(mutex_);
            events_.push_back({id, name, payload});
        };
    }
    void TearDown() override
    {
        // The session goes first, while the threads it uses still run. Then the record lets go of
        // its references, and the network thread, which the session and the buffer manager were
        // given, is stopped last.
        session_ = nullptr;
        deps_ = {};
        TwoStreams::TearDown();
        net_->Stop();
    }

    std::vector<Event> Events()
    {
        std::lock_guard lock(mutex_);
        // The list is emptied as it is read, so each check sees only the events since the previous
        // one.
        return std::exchange(events_, {});
    }
    std::vector<json> Payloads(const std::string& name)
    {
        std::vector<json> out;
        // Events of other names are dropped here as well, since Events empties the whole list; a
        // second call for another name would find nothing.
        for (auto& e : Events())
            if (e.name == name) out.push_back(e.payload);
        return out;
    }
    void Advance(uint64_t ms)
    {
        // The flush after the clock moves lets the tasks that have become due run before the test
        // looks at their effects; without it the checks would race with the signalling thread.
        manual_->advance(ms);
        Flush();
    }
    std::shared_ptr<Scripted_Connection> Connection(uint64_t id, int delay_ms)
    {
        return std::make_shared<Scripted_Connection>(factory_, id, signaling_, delay_ms);
    }

    std::shared_ptr<ManualClock> manual_;
    std::shared_ptr<webrtc::Thread> net_;
    SessionBaseDependencies deps_;
    std::shared_ptr<Test_Session> session_;
    std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::pair<PeerIdentifier, std::string>> signalled_;
};

TEST_F(Session, CreateGivesNothingForARecordWithoutARequiredMemberOrAFailedInit)
{
    struct Case {
        const char* missing;
        std::function<void(SessionBaseDependencies&)> clear;
    } cases[] = {
        {"subscriber_sink", [](auto& d) { d.subscriber_sink = nullptr; }},
        {"subscriber_id_generator", [](auto& d) { d.subscriber_id_generator = nullptr; }},
        {"subscriber_thread", [](auto& d) { d.subscriber_thread = nullptr; }},
        {"id_generator", [](auto& d) { d.id_generator = nullptr; }},
        {"network_thread", [](auto& d) { d.network_thread = nullptr; }},
        {"signaling_thread", [](auto& d) { d.signaling_thread = nullptr; }},
        {"send_signaling", [](auto& d) { d.send_signaling = nullptr; }},
        {"send_event", [](auto& d) { d.send_event = nullptr; }},
    };
    // Each case clears one member of a fresh copy, so a refusal can only come from that member.
    for (const auto& c : cases) {
        auto d = deps_;
        c.clear(d);
        EXPECT_FALSE(Test_Session::Create(7, d)) << c.missing;
    }
    EXPECT_FALSE(Test_Session::Create(7, deps_, false)) << "Init refused";
    auto d = deps_;
    d.buffer_manager = nullptr;
    auto session = Test_Session::Create(7, d);
    ASSERT_TRUE(session) << "a session without a buffer pool is accepted";
    EXPECT_EQ(session->id(), 7u);
    EXPECT_TRUE(session->transformer());
    // Neither the refused creations nor the accepted one sent an event.
    EXPECT_TRUE(Events().empty());
}

TEST_F(Session, FlagsReportOnlyTheirChanges)
{
    // The steps run in order on one session, and each builds on the state the earlier ones left.
    // Pausing sets both flags, so the later SetAudioPaused(true) changes nothing and reports
    // nothing.
    session_ = Test_Session::Create(3, deps_);
    ASSERT_TRUE(session_);
    struct Step {
        std::function<void(Test_Session&)> act;
        std::optional<json> update;  // the "update" payload, or none
    } steps[] = {
        {[](auto& s) { s.SetPaused(true); }, json{{"paused", true}, {"audioPaused", true}}},
        {[](auto& s) { s.SetPaused(true); }, std::nullopt},
        // Resuming the video leaves the audio paused.
        {[](auto& s) { s.SetPaused(false); }, json{{"paused", false}, {"audioPaused", true}}},
        {[](auto& s) { s.SetAudioPaused(true); }, std::nullopt},
        {[](auto& s) { s.SetAudioPaused(false); }, json{{"audioPaused", false}}},
        {[](auto& s) { s.SetAudioPaused(false); }, std::nullopt},
        {[](auto& s) { s.SetAudioSupported(true); }, json{{"audioSupported", true}}},
        {[](auto& s) { s.SetAudioSupported(true); }, std::nullopt},
    };
    int i = 0;
    for (const auto& step : steps) {
        // The events are taken after every step, so one reported by the wrong step shows up there
        // and not later.
        step.act(*session_);
        auto events = Events();
        if (!step.update) {
            EXPECT_TRUE(events.empty()) << "step " << i;
        } else {
            ASSERT_EQ(events.size(), 1u) << "step " << i;
            EXPECT_EQ(events[0].session, 3u);
            EXPECT_EQ(events[0].name, "update");
            EXPECT_EQ(events[0].payload, *step.update) << "step " << i;
        }
        ++i;
    }
    EXPECT_FALSE(session_->IsPaused());
    EXPECT_FALSE(session_->IsAudioPaused());
    EXPECT_TRUE(session_->IsAudioSupported());
}

TEST_F(Session, InterfaceStateAndConfigurationEvents)
{
    session_ = Test_Session::Create(3, deps_);
    ASSERT_TRUE(session_);
    // Each update carries only the members that are present: the volume update leaves muted at
    // true, and its event names the volume alone.
    session_->UpdateUiState({.muted = true});
    session_->UpdateUiState({.volume = 0.5});
    EXPECT_EQ(session_->ui(), std::make_tuple(true, 0.5, false)) << "only the volume changed";
    // An empty interface update is still reported, with an empty object, unlike the empty
    // configuration update further down.
    session_->UpdateUiState({});
    EXPECT_EQ(Payloads("update"), (std::vector<json>{{{"uiState", {{"muted", true}}}},
                                                     {{"uiState", {{"volume", 0.5}}}},
                                                     {{"uiState", json::object()}}}));

    // No configuration yet: nothing to update.
    EXPECT_EQ(session_->GetConfigJson(), json::object());
    EXPECT_FALSE(session_->ApplyConfigUpdate({.bitrate = 9}));
    EXPECT_TRUE(Events().empty());
    Stream_Config config{.name = "Desk", .type = 2, .bitrate = 4000, .viewerLimit = 5, .audio = true};
    // Three calls give two events: SetConfig reports "Desk", the empty update succeeds silently,
    // and the last one reports "Second".
    session_->SetConfig(config);
    EXPECT_TRUE(session_->ApplyConfigUpdate({}));
    EXPECT_TRUE(session_->ApplyConfigUpdate({.name = "Second", .bitrate = 8000}));
    auto updates = Payloads("update");
    ASSERT_EQ(updates.size(), 2u) << "an update with nothing present reports nothing";
    EXPECT_EQ(updates[0]["config"]["name"], "Desk");
    EXPECT_EQ(updates[1]["config"]["name"], "Second");
    EXPECT_EQ(updates[1]["config"]["bitrate"], 8000);
    // The event carries the whole configuration, not just the changed members, so the untouched
    // viewer limit of 5 is in it too.
    EXPECT_EQ(updates[1]["config"]["viewerLimit"], 5);
    EXPECT_EQ(session_->GetConfig()->bitrate, 8000u);
    EXPECT_EQ(session_->GetConfigJson(), updates[1]["config"]);

    EXPECT_EQ(session_->GetSessionIdentifierJson(), json::object());
    session_->SetSessionIdentifier(StreamIdentifierServer{5, "s-1"});
    EXPECT_EQ(session_->GetSessionIdentifierJson(), (json{{"scHandlerId", 5}, {"serverSessionId", "s-1"}}));
}

TEST_F(Session, CloseReasonsDefaultToZero)
{
    session_ = Test_Session::Create(3, deps_);
    ASSERT_TRUE(session_);
    session_->SendCloseSession();
    session_->SendCloseSession(4);
    EXPECT_EQ(Payloads("closeSession"), (std::vector<json>{{{"reason", 0}}, {{"reason", 4}}}));
}

TEST_F(Session, SignallingGoesAsCompactSortedTextAndSubscriberCommandsReachTheManager)
{
    session_ = Test_Session::Create(11, deps_);
    ASSERT_TRUE(session_);
    const PeerIdentifier viewer = PeerIdentifierServer{{1, "s"}, 9};
    // The JSON object keeps its keys sorted, so "args" comes before "cmd" and "mLine" before
    // "sdp", whatever order they are written in here. The two bytes of the non-ASCII letter must
    // arrive as they are, not as an escape.
    session_->SendSignalingMessage(viewer, {"offer", {{"sdp", "v=0 \xC3\xBC"}, {"mLine", 0}}});
    {
        std::lock_guard lock(mutex_);
        ASSERT_EQ(signalled_.size(), 1u);
        EXPECT_EQ(signalled_[0].first, viewer);
        EXPECT_EQ(signalled_[0].second, "{\"args\":{\"mLine\":0,\"sdp\":\"v=0 \xC3\xBC\"},\"cmd\":\"offer\"}");
    }
    vl_session_subscriber_command_t add = AddSubscriberCommand(11), reply{};
    EXPECT_EQ(session_->AddSubscriber(add, &reply), 0u);
    // The unary plus gives EXPECT_EQ a plain value instead of a reference to the record's field.
    EXPECT_EQ(+reply.subscriber_id, 1u);
    EXPECT_EQ(+reply.session_id, 11u);
    EXPECT_FALSE(session_->subscriber_manager()->HasNoSubscribers());
    // The copy keeps the version and session id of the addition; the type, the length and the
    // subscriber id from the reply are what make it a removal.
    vl_session_subscriber_command_t remove = add;
    remove.type = VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER;
    remove.length = 28;
    remove.subscriber_id = 1;
    EXPECT_EQ(session_->OnSubscriberCommand(remove), 0u);
    // The subscriber has already been removed through OnSubscriberCommand, so the same removal is
    // now answered with 1538: both calls work on the same list of subscribers.
    EXPECT_EQ(session_->RemoveSubscriber(remove), 1538u);
    EXPECT_TRUE(session_->subscriber_manager()->HasNoSubscribers());
}

// A frame still being paced keeps the session's transformer, and with it the subscribers, past the session: the
// subscribers hear the end as the session goes, and the sink hears nothing after.
TEST_F(Session, ItsSubscribersHearTheEndAsItGoesAndTheSinkNothingAfter)
{
    struct Heard {
        std::mutex mutex;
        std::vector<uint32_t> types;
        std::vector<uint32_t> Get()
        {
            std::lock_guard lock(mutex);
            return types;
        }
    };
    // The sink shares ownership of the record, so a late call would still find it and be noticed
    // by the checks.
    auto heard = std::make_shared<Heard>();
    deps_.subscriber_sink = [heard](const vl_session_subscriber_command_t& record, const uint64_t*, uint64_t) {
        std::lock_guard lock(heard->mutex);
        heard->types.push_back(record.type);
    };
    session_ = Test_Session::Create(12, deps_);
    ASSERT_TRUE(session_);
    vl_session_subscriber_command_t add = AddSubscriberCommand(12), reply{};
    ASSERT_EQ(session_->AddSubscriber(add, &reply), 0u);
    // This reference stands in for the frame being paced: it keeps the transformer alive once the
    // session is gone.
    auto pacing = session_->transformer();
    session_ = nullptr;
    // The one removal record is there as soon as the session is released, and letting go of the
    // transformer afterwards must not add a second.
    EXPECT_EQ(heard->Get(), std::vector<uint32_t>{VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER});
    pacing = nullptr;
    EXPECT_EQ(heard->Get(), std::vector<uint32_t>{VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER});
}

TEST_F(Session, OneReportOfBothConnectionsAfterTheLaterAnswerThenTwoSecondsLater)
{
    session_ = Test_Session::Create(3, deps_);
    ASSERT_TRUE(session_);
    auto quick = Connection(41, 0), slow = Connection(42, 300);
    // The list is filled before the loop starts, so no lock is needed. The first cycle is due at
    // 2000 ms, and the slow connection's answer, with the report, at 2300 ms.
    session_->connections = {quick, slow};
    session_->StartStatsReporting();
    Advance(1999);
    EXPECT_EQ(quick->asked, 0);
    Advance(1);
    EXPECT_EQ(quick->asked, 1);
    EXPECT_EQ(slow->asked, 1);
    Advance(299);
    EXPECT_TRUE(Payloads("streamStatsReport").empty()) << "the slow connection has not answered";
    Advance(1);
    auto reports = Payloads("streamStatsReport");
    ASSERT_EQ(reports.size(), 1u);
    const auto kept = Scripted_Connection::Kept();
    ASSERT_EQ(kept.size(), 5u);
    // The report is keyed by connection id as text, and each entry is the list of serialised
    // objects that were kept.
    EXPECT_EQ(reports[0], (json{{"41", kept}, {"42", kept}}));
    // The next cycle comes 2 s after the later answer.
    Advance(1999);
    // The clock stands at 4299 ms here. Had the two seconds been counted from the questions at
    // 2000 ms, a second round would already have been asked at 4000 ms.
    EXPECT_EQ(quick->asked, 1);
    Advance(1);
    EXPECT_EQ(quick->asked, 2);
    EXPECT_EQ(slow->asked, 2);
    // Stopped, the pending answers are ignored and no cycle follows.
    session_->StopStatsReporting();
    // The first step brings the slow connection's answer to the second round, the next leaves time
    // for two more cycles; neither may produce a report or a question.
    Advance(300);
    Advance(4000);
    EXPECT_TRUE(Payloads("streamStatsReport").empty());
    EXPECT_EQ(quick->asked, 2);
}

TEST_F(Session, AQuestionOnTheWayHoldsNoConnectionAndItsAnswerStillCounts)
{
    session_ = Test_Session::Create(3, deps_);
    ASSERT_TRUE(session_);
    auto slow = Connection(42, 300);
    session_->connections = {slow};
    session_->StartStatsReporting();
    Advance(2000);
    ASSERT_EQ(slow->asked, 1);
    // The viewer goes while the answer is on the way. The connection goes with the session's reference, not
    // with the answer's: the engine lets an answer go on its own thread, where closing the connection would
    // wait for a close on the signalling thread that waits for that very thread.
    std::weak_ptr<Scripted_Connection> watched = slow;
    {
        std::lock_guard lock(session_->connections_mutex);
        // With the test's own pointer dropped as well, the connection is destroyed at once unless
        // the pending question still holds it.
        session_->connections.clear();
    }
    slow = nullptr;
    EXPECT_TRUE(watched.expired());
    Advance(300);
    auto reports = Payloads("streamStatsReport");
    ASSERT_EQ(reports.size(), 1u);
    // The report still names connection 42, so its id has to be kept apart from the connection
    // itself.
    EXPECT_EQ(reports[0], (json{{"42", Scripted_Connection::Kept()}}));
}

TEST_F(Session, StartingTwiceWithinTwoSecondsLeavesOneLoop)
{
    session_ = Test_Session::Create(3, deps_);
    ASSERT_TRUE(session_);
    auto connection = Connection(41, 0);
    session_->connections = {connection};
    // The first loop would ask at 2000 ms. Starting again at 1000 ms replaces it, so the questions
    // come at 3000 and 5000 ms, and two loops side by side would show as extra ones.
    session_->StartStatsReporting();
    Advance(1000);
    session_->StartStatsReporting();
    Advance(1000);
    EXPECT_EQ(connection->asked, 0) << "the first loop ended with its token";
    Advance(1000);
    EXPECT_EQ(connection->asked, 1);
    Advance(2000);
    EXPECT_EQ(connection->asked, 2);
    EXPECT_EQ(Payloads("streamStatsReport").size(), 2u);
}

TEST_F(Session, CyclesWithNothingToReportKeepTheLoopGoingUntilAViewerComes)
{
    session_ = Test_Session::Create(3, deps_);
    ASSERT_TRUE(session_);
    session_->StartStatsReporting();
    // Two cycles pass with no connections and no own figures: they send no event, yet each has to
    // schedule the next.
    Advance(2000);
    Advance(2000);
    EXPECT_TRUE(Events().empty());
    // A viewer's connection, beside an entry whose connection is gone: the empty entry counts as answered.
    auto connection = Connection(41, 0);
    {
        std::lock_guard lock(session_->connections_mutex);
        session_->connections = {nullptr, connection};
    }
    Advance(2000);
    auto reports = Payloads("streamStatsReport");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (json{{"41", Scripted_Connection::Kept()}}));
    // A session released meanwhile: its pending cycle does nothing.
    std::weak_ptr<Test_Session> alive = session_;
    // The pending cycle must not keep the session alive, so its last reference goes here; when
    // that cycle comes due, the connection is not asked a second time.
    session_ = nullptr;
    EXPECT_TRUE(alive.expired());
    Advance(2000);
    EXPECT_EQ(connection->asked, 1);
}

TEST_F(Session, TheKindsOwnFiguresStandBesideTheConnections)
{
    session_ = Test_Session::Create(3, deps_);
    ASSERT_TRUE(session_);
    // The figures are set before the loop starts because the signalling thread reads them without
    // a lock. There are no connections, so "capture" is the report's only entry.
    session_->own_stats = json{{"captureTime", 4.5}};
    session_->StartStatsReporting();
    Advance(2000);
    auto reports = Payloads("streamStatsReport");
    ASSERT_EQ(reports.size(), 1u) << "own figures alone make a report";
    EXPECT_EQ(reports[0], (json{{"capture", {{"captureTime", 4.5}}}}));
}

}  // namespace
