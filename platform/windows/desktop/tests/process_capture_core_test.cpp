// The process audio capture over a platform that the test drives: the activation's failure, chunks of exactly
// 10 ms tagged with the process, the states in which a stop is refused, a failed read, a restart, a bounded
// stop, and a late event after the capturer is gone.
#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <vector>

#include "windows/desktop/capture/process_capture_core.h"

namespace {

using namespace com::velmora::video;
using namespace std::chrono_literals;

struct Platform_State {
    int32_t activation = 0;
    std::vector<std::pair<uint32_t, bool>> activations;
    bool run_posted = true;  // false: the queue never runs what is posted
    int32_t client_start = 0;
    std::deque<std::vector<int16_t>> packets;
    bool fail_get_buffer = false;
    std::function<void()> armed;  // the armed wait's handler, empty when none is armed
    int arms = 0, cancels = 0, stops = 0;

    // The sample-ready event fires: the armed wait's handler runs (once).
    void fire()
    {
        auto ready = std::move(armed);
        armed = nullptr;
        if (ready) ready();
    }
};

class Test_Platform : public Process_Capture_Platform {
public:
    explicit Test_Platform(Platform_State& s) : m(s) {}
    int32_t activate(uint32_t pid, bool include_tree, std::chrono::milliseconds) override
    {
        m.activations.emplace_back(pid, include_tree);
        return m.activation;
    }
    int32_t post(std::function<void()> work) override
    {
        if (m.run_posted) work();
        return 0;
    }
    int32_t start_client() override { return m.client_start; }
    void stop_client() override { ++m.stops; }
    int32_t arm_wait(std::function<void()> ready) override
    {
        ++m.arms;
        m.armed = std::move(ready);
        return 0;
    }
    void cancel_wait() override
    {
        if (m.armed) ++m.cancels;
        m.armed = nullptr;
    }
    int32_t next_packet_size(uint32_t& frames) override
    {
        frames = m.packets.empty() ? 0 : static_cast<uint32_t>(m.packets.front().size() / 2);
        return 0;
    }
    int32_t get_buffer(int16_t*& data, uint32_t& frames) override
    {
        if (m.fail_get_buffer) return static_cast<int32_t>(0x88890004);
        data = m.packets.front().data();
        frames = static_cast<uint32_t>(m.packets.front().size() / 2);
        return 0;
    }
    void release_buffer(uint32_t) override { m.packets.pop_front(); }

private:
    Platform_State& m;
};

// A packet of `ms` milliseconds of stereo, its samples numbered from `first`.
std::vector<int16_t> Packet(int ms, int16_t first)
{
    std::vector<int16_t> samples(static_cast<size_t>(ms) * 96);
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

class ProcessCaptureCore : public ::testing::Test {
protected:
    std::shared_ptr<Process_Capture_Core> make(std::chrono::milliseconds bound = 2s)
    {
        auto core = std::make_shared<Process_Capture_Core>(4242, std::make_unique<Test_Platform>(p), bound);
        core->set_callback([this](int32_t pid, std::span<const int16_t> samples) {
            chunks.push_back({pid, std::vector<int16_t>(samples.begin(), samples.end())});
        });
        return core;
    }
    static int32_t StopResult(Process_Capture_Core& core)
    {
        try {
            core.stop();
            return 0;
        } catch (const Capture_Error& e) {
            return e.result();
        }
    }
    Platform_State p;
    std::vector<std::pair<int32_t, std::vector<int16_t>>> chunks;
};

TEST_F(ProcessCaptureCore, FailedActivationThrowsItsResultAndLeavesTheCaptureFailed)
{
    p.activation = static_cast<int32_t>(0x80070490);
    auto core = make();
    try {
        core->start(77, true);
        ADD_FAILURE() << "no exception";
    } catch (const Capture_Error& e) {
        EXPECT_EQ(static_cast<uint32_t>(e.result()), 0x80070490u);
    }
    EXPECT_EQ(core->state(), Capture_State::Failed);
    EXPECT_EQ(p.arms, 0);
    EXPECT_EQ(loopback_mode(true), 0);
    EXPECT_EQ(loopback_mode(false), 1);
}

TEST_F(ProcessCaptureCore, PacketsBecomeChunksOfTenMillisecondsTaggedWithTheProcess)
{
    auto core = make();
    core->start(77, false);
    EXPECT_EQ(p.activations, (std::vector<std::pair<uint32_t, bool>>{{77, false}}));
    EXPECT_EQ(core->state(), Capture_State::Running);
    p.packets = {Packet(25, 0)};
    p.fire();
    ASSERT_EQ(chunks.size(), 2u);  // 25 ms: two chunks, 5 ms kept
    for (const auto& [pid, samples] : chunks) {
        EXPECT_EQ(pid, 4242);
        EXPECT_EQ(samples.size(), kCaptureChunkSamples);
    }
    EXPECT_EQ(chunks[1].second.front(), 960);
    // Every pending packet is read in one pass; the kept 5 ms lead the next chunk.
    p.packets = {Packet(3, 2400), Packet(2, 2688)};
    p.fire();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[2].second.front(), 1920);
    EXPECT_EQ(chunks[2].second.back(), 2879);
    EXPECT_TRUE(p.armed);  // armed again while running

    EXPECT_EQ(StopResult(*core), 0);
    EXPECT_EQ(core->state(), Capture_State::Finished);
    EXPECT_EQ(p.cancels, 1);
    EXPECT_FALSE(p.armed);
    EXPECT_EQ(p.stops, 1);
    // A second stop, like one in any state but running or failed, is refused.
    EXPECT_EQ(StopResult(*core), kCaptureInvalidState);

    // Started again: the leftover of the last run does not lead the new one.
    chunks.clear();
    core->start(77, false);
    p.packets = {Packet(10, 5000)};
    p.fire();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].second.front(), 5000);
    EXPECT_EQ(StopResult(*core), 0);
}

TEST_F(ProcessCaptureCore, StopIsRefusedBeforeTheCaptureRuns)
{
    auto core = make();
    EXPECT_EQ(StopResult(*core), kCaptureInvalidState);  // idle
    p.run_posted = false;
    core->start(1, true);
    EXPECT_EQ(core->state(), Capture_State::Start_Pending);
    EXPECT_EQ(StopResult(*core), kCaptureInvalidState);
}

TEST_F(ProcessCaptureCore, AFailedReadEndsTheChunksAndStopStillCompletes)
{
    auto core = make();
    core->start(1, true);
    p.fail_get_buffer = true;
    p.packets = {Packet(10, 0)};
    p.fire();
    EXPECT_EQ(core->state(), Capture_State::Failed);
    EXPECT_FALSE(p.armed);
    EXPECT_TRUE(chunks.empty());
    EXPECT_EQ(StopResult(*core), 0);
    EXPECT_EQ(core->state(), Capture_State::Finished);

    // A client that does not start fails the same way.
    p.fail_get_buffer = false;
    p.client_start = -1;
    core->start(1, true);
    EXPECT_EQ(core->state(), Capture_State::Failed);
    EXPECT_EQ(StopResult(*core), 0);
}

TEST_F(ProcessCaptureCore, ChunksWithoutACallbackAreDroppedAndLateEventsFindNothing)
{
    auto core = make();
    core->set_callback(nullptr);
    core->start(1, true);
    p.packets = {Packet(20, 0)};
    p.fire();
    EXPECT_TRUE(chunks.empty());
    EXPECT_TRUE(p.packets.empty());

    // The event fired before the capturer was released: its handler runs after, and reaches nothing.
    p.packets = {Packet(10, 0)};
    std::function<void()> late = p.armed;
    core.reset();
    late();
    EXPECT_EQ(p.packets.size(), 1u);
}

TEST_F(ProcessCaptureCore, AStopTheQueueNeverRunsEndsWithATimeOut)
{
    auto core = make(200ms);
    core->start(1, true);
    p.run_posted = false;
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(StopResult(*core), kCaptureTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
}

}  // namespace
