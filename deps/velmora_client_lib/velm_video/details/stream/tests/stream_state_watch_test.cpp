// The state watch of a peer stream over a scripted connection whose state the test sets: which changes
// schedule a reconnect (after the delays in turn, on the signalling thread's clock), a lost connection that lasts
// or fails and one that comes back, what the session is told, the limit of retries in a row, the reset on
// connected and the retries it drops, the back-off of a flapping connection, and a stream released before its
// reconnect is due.
#include "two_streams.h"

#include <algorithm>

namespace {

using namespace stream_test;
using webrtc::scoped_refptr;

// A connection that only keeps a state and counts restarts; its offers fail.
class ScriptedConnection : public webrtc::PeerConnectionInterface {
public:
    std::atomic<State> state{State::kNew};
    std::atomic<int> restarts{0};

    webrtc::RTCErrorOr<scoped_refptr<webrtc::RtpTransceiverInterface>> AddTransceiver(webrtc::MediaType, const webrtc::RtpTransceiverInit&) override
    {
        return webrtc::RTCError(webrtc::RTCErrorType::UNSUPPORTED_OPERATION);
    }
    std::vector<scoped_refptr<webrtc::RtpTransceiverInterface>> GetTransceivers() const override { return {}; }
    void CreateOffer(webrtc::CreateSessionDescriptionObserver* o, const RTCOfferAnswerOptions&) override
    {
        o->OnFailure(webrtc::RTCError(webrtc::RTCErrorType::INTERNAL_ERROR, "scripted"));
    }
    void CreateAnswer(webrtc::CreateSessionDescriptionObserver* o, const RTCOfferAnswerOptions&) override
    {
        o->OnFailure(webrtc::RTCError(webrtc::RTCErrorType::INTERNAL_ERROR, "scripted"));
    }
    void SetLocalDescription(std::unique_ptr<webrtc::SessionDescriptionInterface>, scoped_refptr<webrtc::SetLocalDescriptionObserverInterface> o) override
    {
        o->OnSetLocalDescriptionComplete(webrtc::RTCError(webrtc::RTCErrorType::INTERNAL_ERROR));
    }
    void SetLocalDescription(scoped_refptr<webrtc::SetLocalDescriptionObserverInterface> o) override { SetLocalDescription(nullptr, o); }
    void SetRemoteDescription(std::unique_ptr<webrtc::SessionDescriptionInterface>, scoped_refptr<webrtc::SetRemoteDescriptionObserverInterface> o) override
    {
        o->OnSetRemoteDescriptionComplete(webrtc::RTCError(webrtc::RTCErrorType::INTERNAL_ERROR));
    }
    const webrtc::SessionDescriptionInterface* local_description() const override { return nullptr; }
    const webrtc::SessionDescriptionInterface* remote_description() const override { return nullptr; }
    void AddIceCandidate(std::unique_ptr<webrtc::IceCandidateInterface>, std::function<void(webrtc::RTCError)> cb) override
    {
        if (cb) cb(webrtc::RTCError(webrtc::RTCErrorType::INVALID_STATE));
    }
    bool AddIceCandidate(const webrtc::IceCandidateInterface*) override { return false; }
    void RestartIce() override { ++restarts; }
    void GetStats(webrtc::RTCStatsCollectorCallback*) override {}
    SignalingState signaling_state() override { return SignalingState::kStable; }
    IceConnectionState ice_connection_state() override { return IceConnectionState::kIceConnectionNew; }
    PeerConnectionState peer_connection_state() override { return state.load(); }
    IceGatheringState ice_gathering_state() override { return IceGatheringState::kIceGatheringNew; }
    void SetAudioPlayout(bool) override {}
    void SetAudioRecording(bool) override {}
    void Close() override {}
};

class ScriptedFactory : public webrtc::PeerConnectionFactoryInterface {
public:
    scoped_refptr<webrtc::RefCountedObject<ScriptedConnection>> connection = webrtc::make_ref_counted<ScriptedConnection>();
    webrtc::PeerConnectionObserver* observer = nullptr;

    void SetOptions(const Options&) override {}
    webrtc::RTCErrorOr<scoped_refptr<webrtc::PeerConnectionInterface>> CreatePeerConnectionOrError(
        const webrtc::PeerConnectionInterface::RTCConfiguration&, webrtc::PeerConnectionDependencies deps) override
    {
        observer = deps.observer;
        return scoped_refptr<webrtc::PeerConnectionInterface>(connection);
    }
    scoped_refptr<webrtc::VideoTrackInterface> CreateVideoTrack(scoped_refptr<webrtc::VideoTrackSourceInterface>, const std::string&) override
    {
        return nullptr;
    }
    scoped_refptr<webrtc::AudioSourceInterface> CreateAudioSource(const webrtc::AudioOptions&) override { return nullptr; }
    scoped_refptr<webrtc::AudioTrackInterface> CreateAudioTrack(const std::string&, webrtc::AudioSourceInterface*) override { return nullptr; }
    const webrtc::FieldTrialsView& field_trials() const override { return trials_; }

private:
    webrtc::FieldTrialsView trials_;
};

// The reconnect delays in milliseconds: the i-th, the first and the longest.
constexpr uint64_t DelayMs(size_t i)
{
    return static_cast<uint64_t>(StreamP2P::kReconnectDelaysUs[i] / 1000);
}
constexpr uint64_t kFirstMs = DelayMs(0);
constexpr uint64_t kLongestMs = DelayMs(StreamP2P::kReconnectDelaysUs.size() - 1);

class StateWatch : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        thread_ = std::shared_ptr<webrtc::Thread>(webrtc::Thread::Create(clock_));
        thread_->Start();
        factory_ = webrtc::make_ref_counted<ScriptedFactory>();
        StreamP2PParams p;
        p.inbound = GetParam();
        p.signaling_thread = thread_;
        p.on_connection_state = [this](uint64_t, State s) {
            std::lock_guard lock(mutex_);
            reported_.push_back(s);
        };
        p.send_signaling = [this](const PeerIdentifier&, const payload::Stream_Signaling_Commands_Base& m) {
            std::lock_guard lock(mutex_);
            sent_.push_back(m.cmd);
        };
        stream_ = std::make_shared<StreamP2P>(factory_, 4, std::move(p));
    }
    void TearDown() override
    {
        stream_ = nullptr;
        thread_->Stop();
    }

    // A stream of its own, with nothing reported or sent yet (for each case of a table).
    void Renew()
    {
        TearDown();
        {
            std::lock_guard lock(mutex_);
            reported_.clear();
            sent_.clear();
        }
        SetUp();
    }
    // The connection turns `s` and tells the stream, on the signalling thread as the layer does.
    void Turn(State s)
    {
        factory_->connection->state = s;
        thread_->BlockingCall([&] { factory_->observer->OnConnectionChange(s); });
    }
    // Moves the clock `ms` (by default past the longest reconnect delay) and lets the due tasks run.
    void PassDelay(uint64_t ms = kLongestMs)
    {
        clock_->advance(ms);
        for (int i = 0; i < 3; ++i) {
            // The loop polls the clock: a blocking call behind the due task shows it ran.
            thread_->BlockingCall([] {});
        }
    }

    std::vector<State> Reported()
    {
        std::lock_guard lock(mutex_);
        return reported_;
    }
    int Sent(const std::string& cmd)
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(sent_.begin(), sent_.end(), cmd));
    }
    int Restarts() { return factory_->connection->restarts.load(); }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<webrtc::Thread> thread_;
    scoped_refptr<webrtc::RefCountedObject<ScriptedFactory>> factory_;
    std::shared_ptr<StreamP2P> stream_;
    std::mutex mutex_;
    std::vector<State> reported_;
    std::vector<std::string> sent_;
};

TEST_P(StateWatch, AFailedAttemptIsRetriedAfterTheFirstDelay)
{
    Turn(State::kNew);
    Turn(State::kConnecting);
    Turn(State::kFailed);
    EXPECT_EQ(Reported(), (std::vector<State>{State::kNew, State::kConnecting, State::kConnecting}));
    PassDelay(kFirstMs - 1);
    EXPECT_EQ(Restarts(), 0);
    PassDelay(1);
    EXPECT_EQ(Restarts(), 1);
    EXPECT_EQ(stream_->reconnect_counter(), 1);
    // The viewing end asks for a new offer; the sending end makes one (its offers fail here, so nothing is
    // sent).
    EXPECT_EQ(Sent("reconnect"), GetParam() ? 1 : 0);
}

// A connection that was up and is lost: retried when the loss lasts past the delay or ends in failed, whatever
// came between; left alone when it is back within the delay.
TEST_P(StateWatch, ALostConnectionIsRetriedWhenTheLossLastsOrFails)
{
    struct Case {
        const char* name;
        std::vector<State> after_connected;  // turned one after another, the first at once, the rest within the delay
        int restarts;
        std::vector<State> reported;  // after kConnected, once the delay has passed
    };
    const std::vector<Case> cases = {
        {"lasts", {State::kDisconnected}, 1, {State::kDisconnected, State::kConnecting}},
        {"back within the delay", {State::kDisconnected, State::kConnected}, 0, {State::kDisconnected, State::kConnected}},
        {"ends in failed", {State::kDisconnected, State::kFailed}, 1, {State::kDisconnected, State::kConnecting}},
        {"fails after an attempt", {State::kDisconnected, State::kConnecting, State::kFailed}, 1,
         {State::kDisconnected, State::kConnecting, State::kConnecting}},
        {"fails after an attempt between", {State::kDisconnected, State::kConnecting, State::kConnected, State::kConnecting, State::kFailed}, 1,
         {State::kDisconnected, State::kConnecting, State::kConnected, State::kConnecting, State::kConnecting}},
        {"fails straight away", {State::kFailed}, 1, {State::kConnecting}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases.front()) Renew();
        Turn(State::kConnecting);
        Turn(State::kConnected);
        const size_t before = Reported().size();
        for (State s : c.after_connected) Turn(s);
        PassDelay(kFirstMs - 1);
        EXPECT_EQ(Restarts(), 0) << "not before the first delay";
        PassDelay();
        EXPECT_EQ(Restarts(), c.restarts);
        const auto all = Reported();
        EXPECT_EQ(std::vector<State>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.reported);
    }
}

// Only the sending end makes a new offer: a viewing end whose request nothing follows asks again, and after its
// last the failure is reported, where it would wait for good.
TEST_P(StateWatch, AViewersRequestThatNothingFollowsIsMadeAgainAndTheLastEndsInFailed)
{
    Turn(State::kConnecting);
    Turn(State::kFailed);
    for (int i = 0; i < StreamP2P::kMaxFirstConnectionRetries + 2; ++i) PassDelay();
    if (!GetParam()) {
        // The sending end's own offer fails here: its attempt is the connection's to end.
        EXPECT_EQ(Restarts(), 1);
        EXPECT_EQ(Reported().back(), State::kConnecting);
        return;
    }
    EXPECT_EQ(Sent("reconnect"), StreamP2P::kMaxFirstConnectionRetries);
    EXPECT_EQ(Restarts(), StreamP2P::kMaxFirstConnectionRetries);
    EXPECT_EQ(Reported(), (std::vector<State>{State::kConnecting, State::kConnecting, State::kFailed}));
}

// A request that the connection's states follow is left to them.
TEST_P(StateWatch, AViewersRequestThatTheConnectionFollowsIsNotRepeated)
{
    Turn(State::kConnecting);
    Turn(State::kFailed);
    PassDelay();
    Turn(State::kConnecting);  // the new offer is being answered
    for (int i = 0; i < 3; ++i) PassDelay();
    EXPECT_EQ(Restarts(), 1);
    EXPECT_EQ(Sent("reconnect"), GetParam() ? 1 : 0);
}

// Each retry of attempts that keep failing waits its delay: those of a lost connection in turn, those of a first
// connection that never came up the first one each (the peer cannot be reached, and the view says so soon). Once
// they are spent the failure is reported; a connection up again counts anew.
TEST_P(StateWatch, RetriesWaitTheirDelaysThenTheFailureIsReportedAndConnectedResetsTheCount)
{
    struct Case {
        const char* name;
        bool was_up;
        int retries;
    };
    const std::vector<Case> cases = {{"lost", true, StreamP2P::kMaxReconnects}, {"never up", false, StreamP2P::kMaxFirstConnectionRetries}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases.front()) Renew();
        Turn(State::kConnecting);
        if (c.was_up) Turn(State::kConnected);
        for (int i = 0; i < c.retries; ++i) {
            Turn(State::kFailed);
            EXPECT_EQ(Reported().back(), State::kConnecting) << i;
            const uint64_t delay = c.was_up ? DelayMs(static_cast<size_t>(i)) : kFirstMs;
            PassDelay(delay - 1);
            EXPECT_EQ(Restarts(), i) << "retry " << i + 1 << " before its delay";
            PassDelay(1);
            EXPECT_EQ(Restarts(), i + 1);
            Turn(State::kConnecting);
        }
        Turn(State::kFailed);
        EXPECT_EQ(Reported().back(), State::kFailed);
        PassDelay();
        EXPECT_EQ(Restarts(), c.retries);
        // Up again: the count starts anew, and a lost connection is retried.
        Turn(State::kConnected);
        EXPECT_EQ(stream_->reconnect_counter(), 0);
        Turn(State::kFailed);
        EXPECT_EQ(Reported().back(), State::kConnecting);
        PassDelay();
        EXPECT_EQ(Restarts(), c.retries + 1);
    }
}

// A retry that a loss planned does not run once the connection is up again, and a later loss gets a full delay of
// its own.
TEST_P(StateWatch, ARetryPlannedDuringALossIsDroppedOnceConnected)
{
    struct Case {
        const char* name;
        std::vector<State> loss;  // turned after connected, then connected again within the first delay
    };
    const std::vector<Case> cases = {
        {"a loss that failed", {State::kDisconnected, State::kFailed}},
        {"an attempt that failed", {State::kDisconnected, State::kConnecting, State::kFailed}},
        {"a loss being watched", {State::kDisconnected}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases.front()) Renew();
        Turn(State::kConnecting);
        Turn(State::kConnected);
        for (State s : c.loss) Turn(s);
        PassDelay(kFirstMs / 2);
        Turn(State::kConnected);
        Turn(State::kDisconnected);
        // The first loss's retry would be due now.
        PassDelay(kFirstMs / 2);
        EXPECT_EQ(Restarts(), 0);
        PassDelay(kFirstMs / 2);
        EXPECT_EQ(Restarts(), 1) << "the second loss is retried a delay after it began";
        Turn(State::kConnecting);
        Turn(State::kConnected);
        PassDelay();
        EXPECT_EQ(Restarts(), 1);
        EXPECT_EQ(Sent("reconnect"), GetParam() ? 1 : 0);
    }
}

// A connection that comes up and is soon lost again waits longer before each new retry; one that stayed up a
// while starts from the first delay again.
TEST_P(StateWatch, AFlappingConnectionBacksOffAndASteadyOneStartsOver)
{
    Turn(State::kConnecting);
    Turn(State::kConnected);
    for (size_t flap = 0; flap <= StreamP2P::kReconnectDelaysUs.size(); ++flap) {
        const uint64_t delay = DelayMs(std::min(flap, StreamP2P::kReconnectDelaysUs.size() - 1));
        Turn(State::kDisconnected);
        PassDelay(delay - 1);
        EXPECT_EQ(Restarts(), static_cast<int>(flap)) << "flap " << flap << " retried before " << delay << " ms";
        PassDelay(1);
        EXPECT_EQ(Restarts(), static_cast<int>(flap) + 1) << "flap " << flap;
        Turn(State::kConnecting);
        Turn(State::kConnected);
        PassDelay(kFirstMs);
    }
    const int before = Restarts();
    PassDelay(static_cast<uint64_t>(StreamP2P::kSteadyConnectionUs / 1000));
    Turn(State::kDisconnected);
    PassDelay(kFirstMs);
    EXPECT_EQ(Restarts(), before + 1);
}

TEST_P(StateWatch, AStaleChangeIsDropped)
{
    Turn(State::kConnecting);
    factory_->connection->state = State::kConnected;
    thread_->BlockingCall([&] { factory_->observer->OnConnectionChange(State::kFailed); });
    EXPECT_EQ(Reported(), std::vector<State>{State::kConnecting});
    PassDelay();
    EXPECT_EQ(Restarts(), 0);
}

TEST_P(StateWatch, AStreamReleasedBeforeItsReconnectIsDueDoesNothing)
{
    Turn(State::kConnecting);
    Turn(State::kFailed);
    stream_ = nullptr;
    PassDelay();
    EXPECT_EQ(Restarts(), 0);
    EXPECT_EQ(Sent("reconnect"), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, StateWatch, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Viewing") : std::string("Sending"); });

}  // namespace
