// Two peer streams on the real clock whose network goes away and comes back: the test runs in a network namespace
// of its own, where loopback is made to drop every packet (a queue that holds none) for the length of the gap, as
// a closed lid or a router restart does. Both ends' liveness checks and the streams' reconnects run on their own
// timers, frames going all along. The signalling goes on through the gap as when only the media's path breaks, or,
// as in a person's gap, through the same network: then it waits in a connection of its own on loopback, which
// carries it on once the network is back, as the voice connection does with its resends.
#include "two_streams.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#include "log_lines.h"
#include "velmlog/src/lib/log.h"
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

// A TCP connection on the namespace's loopback that carries the signalling: each message waits in it, in order,
// while the network is away; it is handed over on the signalling thread as it arrives.
class Loopback_Carrier {
public:
    explicit Loopback_Carrier(std::shared_ptr<webrtc::Thread> thread) : thread_(std::move(thread))
    {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        const bool listening = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                               listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        send_ = socket(AF_INET, SOCK_STREAM, 0);
        const bool connected = listening && send_ >= 0 && connect(send_, reinterpret_cast<sockaddr*>(&address), length) == 0;
        receive_ = connected ? accept(listener, nullptr, nullptr) : -1;
        // It stands for a voice connection that outlasts the gap: TCP's own limit on unanswered data (reached
        // within half a minute of drops on loopback) does not end it.
        const unsigned int patience_ms = 10 * 60 * 1000;
        if (send_ >= 0) {
            EXPECT_EQ(setsockopt(send_, IPPROTO_TCP, TCP_USER_TIMEOUT, &patience_ms, sizeof(patience_ms)), 0);
        }
        if (listener >= 0) close(listener);
        EXPECT_GE(receive_, 0) << "no connection on loopback";
        if (receive_ >= 0) reader_ = std::thread([this] { Read(); });
    }
    ~Loopback_Carrier()
    {
        if (receive_ >= 0) shutdown(receive_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        for (int fd : {send_, receive_})
            if (fd >= 0) close(fd);
    }
    Loopback_Carrier(const Loopback_Carrier&) = delete;
    Loopback_Carrier& operator=(const Loopback_Carrier&) = delete;

    void Carry(std::function<void()> task)
    {
        std::lock_guard lock(mutex_);
        const uint64_t id = ++last_id_;
        waiting_[id] = std::move(task);
        const std::string line = std::to_string(id) + "\n";
        EXPECT_EQ(send(send_, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size())) << std::strerror(errno);
    }

private:
    void Read()
    {
        std::string pending;
        char buffer[256];
        for (ssize_t n; (n = recv(receive_, buffer, sizeof(buffer), 0)) > 0;) {
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                std::function<void()> task;
                {
                    std::lock_guard lock(mutex_);
                    auto it = waiting_.find(std::stoull(pending.substr(0, end)));
                    if (it == waiting_.end()) continue;
                    task = std::move(it->second);
                    waiting_.erase(it);
                }
                thread_->PostTask(std::move(task));
            }
        }
    }

    const std::shared_ptr<webrtc::Thread> thread_;
    int send_ = -1;
    int receive_ = -1;
    std::mutex mutex_;
    uint64_t last_id_ = 0;
    std::map<uint64_t, std::function<void()>> waiting_;
    std::thread reader_;
};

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

// The gap's length in seconds, and whether the signalling goes through it too.
struct Gap {
    int seconds;
    bool signalling_too;
};

void PrintTo(const Gap& gap, std::ostream* out)
{
    *out << gap.seconds << " s" << (gap.signalling_too ? ", the signalling too" : "");
}

class NetworkGap : public TwoStreams, public ::testing::WithParamInterface<Gap> {
protected:
    void SetUp() override
    {
        if (!velmora_test::in_own_network()) {
            if (!velmora_test::own_network_available()) GTEST_SKIP() << "no user and network namespaces here";
            return;  // the test runs again in one
        }
        TwoStreams::SetUp();
        if (GetParam().signalling_too) {
            carrier_ = std::make_unique<Loopback_Carrier>(signaling_);
            carry_ = [this](std::function<void()> task) { carrier_->Carry(std::move(task)); };
        }
    }
    void TearDown() override
    {
        if (!velmora_test::in_own_network()) return;
        pumping_ = false;
        if (pump_.joinable()) pump_.join();
        // Nothing more is carried once the streams go.
        if (signaling_) signaling_->BlockingCall([this] { carry_ = nullptr; });
        carrier_.reset();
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
    std::unique_ptr<Loopback_Carrier> carrier_;
};

// The stages a person's log shows of the stream whose lines start with `prefix`, in order (the text after it).
std::vector<std::string> Stages(const std::string& prefix)
{
    std::vector<std::string> stages;
    for (const auto& line : g_log.At(com::velmora::logging::LogLevel_INFO))
        if (line.rfind(prefix, 0) == 0) stages.push_back(line.substr(prefix.size()));
    return stages;
}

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
    const auto gap = std::chrono::seconds(GetParam().seconds);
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
    // Each end's log says it once: up with its codec, lost, and back in the same codec.
    for (const char* prefix : {"Stream 1 shared with client 7: ", "Stream 2 watched from client 3: "}) {
        const auto stages = Stages(prefix);
        ASSERT_EQ(stages.size(), 3u) << prefix << testing::PrintToString(stages);
        const std::string codec = stages[0].substr(stages[0].find(", ") + 2);
        EXPECT_NE(codec, supported_codec_name(kSupportedCodecNone)) << prefix;
        EXPECT_EQ(stages, (std::vector<std::string>{"connected, " + codec, "lost", "back, " + codec})) << prefix;
    }
    track->RemoveSink(&pictures);
}

// Shorter than the liveness check's failure, longer than it, and a minute and a half; and one with the signalling
// in the same gap, shorter than the voice connection's 20 s without a packet (a longer one costs a person the voice
// connection, and with it the stream).
INSTANTIATE_TEST_SUITE_P(Gaps, NetworkGap, ::testing::Values(Gap{20, false}, Gap{45, false}, Gap{90, false}, Gap{15, true}), [](const auto& info) {
    return std::to_string(info.param.seconds) + "s" + (info.param.signalling_too ? "_with_the_signalling" : "");
});

}  // namespace
