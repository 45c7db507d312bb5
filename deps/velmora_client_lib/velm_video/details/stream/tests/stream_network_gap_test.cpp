// Two peer streams on the real clock whose network goes away and comes back: the test runs in a network namespace
// of its own, where loopback is made to drop every packet (a queue that holds none) for the length of the gap, as
// a closed lid or a router restart does. Both ends' liveness checks and the streams' reconnects run on their own
// timers, frames going all along.
#include "two_streams.h"

#include <algorithm>
#include <thread>

#include "own_network.h"
#include "test_tools.h"

namespace {

using namespace stream_test;
using Clock = std::chrono::steady_clock;

// Loopback of the namespace drops every packet while blocked: its queue holds none.
bool SetLoopbackBlocked(bool blocked)
{
    const auto run = velmora_test::run_process(blocked ? std::vector<std::string>{"tc", "qdisc", "add", "dev", "lo", "root", "pfifo", "limit", "0"}
                                                       : std::vector<std::string>{"tc", "qdisc", "del", "dev", "lo", "root"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.exit_code == 0;
}

// Counts the pictures that arrive.
class Pictures : public webrtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    void OnFrame(const webrtc::VideoFrame&) override
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    int count()
    {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    int count_ = 0;
};

class NetworkGap : public TwoStreams, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        if (!velmora_test::in_own_network()) {
            if (!velmora_test::own_network_available()) GTEST_SKIP() << "no user and network namespaces here";
            return;  // the test runs again in one
        }
        TwoStreams::SetUp();
    }
    void TearDown() override
    {
        if (!velmora_test::in_own_network()) return;
        pumping_ = false;
        if (pump_.joinable()) pump_.join();
        TwoStreams::TearDown();
    }
    // Frames at 20 a second from now on, as a real source sends them.
    void StartFrames()
    {
        pump_ = std::thread([this] {
            for (int n = 0; pumping_; ++n) {
                source_->PushFrame(webrtc::VideoFrame::Builder().set_video_frame_buffer(webrtc::test::MakePatternFrame(320, 180, n)).build());
                std::this_thread::sleep_for(50ms);
            }
        });
    }
    static std::vector<State> States(Wire& w)
    {
        std::lock_guard lock(w.mutex);
        return w.states;
    }
    static int Count(Wire& w, const std::string& cmd)
    {
        std::lock_guard lock(w.mutex);
        return w.Count(cmd);
    }
    std::atomic<bool> pumping_{true};
    std::thread pump_;
};

std::string Text(const std::vector<State>& states)
{
    std::string s;
    for (auto st : states) s += std::to_string(static_cast<int>(st)) + " ";
    return s;
}

// After the network is back, a retry that the gap planned would run within this (the gaps here leave none planned
// further off).
constexpr auto kQuietAfter = 20s;

// Both ends retry on their own timers through a gap of each length, neither reports failed, the connection is back
// within seconds of the network, pictures flow again, and no retry that the gap planned runs afterwards.
TEST_P(NetworkGap, BothEndsRetryThroughItAndComeBackOnceAfterIt)
{
    if (velmora_test::ran_in_own_network(std::chrono::seconds(280))) return;
    const auto gap = std::chrono::seconds(GetParam());
    AddSenderTracks();
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(BothConnected());
    ASSERT_TRUE(viewer_wire_.WaitFor([](Wire& w) { return w.video_tracks > 0; }));
    auto track = viewer_->GetRemoteVideoTrack();
    ASSERT_TRUE(track);
    Pictures pictures;
    track->AddOrUpdateSink(&pictures, webrtc::VideoSinkWants());
    StartFrames();
    for (int i = 0; i < 100 && pictures.count() == 0; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_GT(pictures.count(), 0);

    // What each end reported, printed as it changes (the failure output shows the road).
    const auto t0 = Clock::now();
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    std::vector<State> last_s, last_v;
    auto log = [&] {
        auto s = States(sender_wire_), v = States(viewer_wire_);
        if (s == last_s && v == last_v) return;
        std::printf("%6.1f s: sender %s(%d offers) | viewer %s(%d requests) | %d pictures\n", since(), Text(s).c_str(),
                    Count(sender_wire_, "reconnectOffer"), Text(v).c_str(), Count(viewer_wire_, "reconnect"), pictures.count());
        last_s = std::move(s);
        last_v = std::move(v);
    };
    auto run_until = [&](auto done, std::chrono::steady_clock::duration limit) {
        const auto end = Clock::now() + limit;
        while (!done() && Clock::now() < end) {
            log();
            std::this_thread::sleep_for(100ms);
        }
        log();
        return done();
    };
    ASSERT_TRUE(SetLoopbackBlocked(true));
    run_until([] { return false; }, gap);
    ASSERT_TRUE(SetLoopbackBlocked(false));
    std::printf("%6.1f s: the network is back\n", since());
    const auto back = Clock::now();
    const int before = pictures.count();
    auto last = [](Wire& w) {
        std::lock_guard lock(w.mutex);
        return w.states.empty() ? State::kNew : w.states.back();
    };
    auto up = [&] { return last(sender_wire_) == State::kConnected && last(viewer_wire_) == State::kConnected; };
    ASSERT_TRUE(run_until([&] { return up() && pictures.count() > before + 20; },
                          std::chrono::microseconds(StreamP2P::kReconnectDelaysUs.back()) + 15s))
        << "not back after the network";
    std::printf("back %.1f s after the network\n", std::chrono::duration<double>(Clock::now() - back).count());
    const int offers = Count(sender_wire_, "reconnectOffer"), requests = Count(viewer_wire_, "reconnect");
    run_until([] { return false; }, kQuietAfter);
    EXPECT_TRUE(up());
    EXPECT_EQ(Count(sender_wire_, "reconnectOffer"), offers) << "a retry planned during the gap ran after it";
    EXPECT_EQ(Count(viewer_wire_, "reconnect"), requests) << "a request planned during the gap was made after it";
    EXPECT_GT(pictures.count(), before + 20 + 10 * static_cast<int>(kQuietAfter / 1s)) << "the pictures stopped";
    for (auto* wire : {&sender_wire_, &viewer_wire_}) {
        const auto states = States(*wire);
        EXPECT_EQ(std::count(states.begin(), states.end(), State::kFailed), 0) << Text(states);
    }
    track->RemoveSink(&pictures);
}

// Shorter than the liveness check's failure, longer than it, and a minute and a half.
INSTANTIATE_TEST_SUITE_P(Gaps, NetworkGap, ::testing::Values(20, 45, 90), [](const auto& info) { return std::to_string(info.param) + "s"; });

}  // namespace
