/*
 * Applies gains to small blocks of 16-bit samples and watches how the settings behind them are
 * released. A new target takes effect in the next processed block, either at once or as a glide
 * over the ramp time. Replaced settings are parked in a process-wide pool until it is drained, so
 * tests that count its entries drain it first. The pool is also tested alone, across threads and
 * at process exit.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "velm_audio/velm_audio/private/release_pool.h"
#include "velm_audio/velm_audio/private/volume.h"

using namespace com::velmora::audio::playback;
using com::velmora::Release_Pool;

namespace {

// Packs the selected channel numbers at the front of the list, with selected_count as the write
// index. This relies on a new record starting with a count of 0.
Channel_Record record(int32_t channels, std::initializer_list<int32_t> selected)
{
    Channel_Record r;
    r.channel_count = channels;
    for (int32_t c : selected) r.channels[r.selected_count++] = c;
    return r;
}

Channel_Record all(int32_t channels)
{
    Channel_Record r;
    r.channel_count = channels;
    for (int32_t c = 0; c < channels; ++c) r.channels[r.selected_count++] = c;
    return r;
}

TEST(VolumeTest, NewVolumeLeavesSamplesAlone)
{
    Volume v(48000, false, 500);
    std::vector<int16_t> block = {1, -2, 32767, -32768};
    const auto before = block;
    // The second argument counts samples, not frames: 4 samples here are two stereo frames.
    v.apply_gain(all(2), 4, block.data());
    EXPECT_EQ(block, before);
    EXPECT_FLOAT_EQ(v.get_gain(), 1.0f);
    EXPECT_FLOAT_EQ(v.current(), 1.0f);
}

TEST(VolumeTest, ConstantGainsInFixedPoint)
{
    // Products round down: -3 x 0.5 = -1.5 gives -2, and 101 x 0.5 = 50.5 gives 50. The gain
    // itself is cut to a coarser step first, so 0.999 acts as 0.998046875 and -32768 becomes
    // -32704 instead of about -32735. Negating -32768 does not fit and gives 32767.
    const struct {
        float gain;
        int16_t in, out;
    } cases[] = {
        {2.0f, 20000, 32767}, {0.5f, -3, -2}, {0.5f, 101, 50}, {1.0f, -32768, -32768},
        {0.999f, -32768, -32704}, {32.0f, -2000, -32768}, {-1.0f, -32768, 32767},
    };
    for (const auto& c : cases) {
        Volume v(48000, false, 0);
        v.set_gain(true, c.gain);
        std::vector<int16_t> block = {c.in};
        v.apply_gain(all(1), 1, block.data());
        EXPECT_EQ(block[0], c.out) << c.gain << " x " << c.in;
    }
}

TEST(VolumeTest, SetGainClampsAndIgnoresTheSameTarget)
{
    Volume v(48000, false, 500);
    v.set_gain(false, 40.0f);
    EXPECT_FLOAT_EQ(v.get_gain(), 32.0f);
    v.set_gain(false, -40.0f);
    EXPECT_FLOAT_EQ(v.get_gain(), -32.0f);
    // NaN must leave the earlier target of -32 in force.
    v.set_gain(false, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(v.get_gain(), -32.0f);

    // Empties the pool of the records replaced above, so that anything pending afterwards comes
    // from the next call.
    Release_Pool::instance().drain();
    v.set_gain(false, -32.0f);  // already targeted: no new settings record
    EXPECT_EQ(Release_Pool::instance().pending(), 0u);
}

TEST(ReleasePoolTest, TheProcessPoolWritesNothingOnStandardOutputAtExit)
{
    // A host's standard output may be a protocol channel: the pool's end goes to the library's log only.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // Using the pool here makes sure it exists in the child before the exit, even when this
        // test runs alone.
        Release_Pool::instance().drain();
        std::exit(0);  // runs the static destructors, the pool's among them
    }
    ::close(out[1]);
    std::string written;
    char buffer[256];
    // read returns 0 only when no write end is open, so the parent has closed its own copy above.
    // The loop then ends when the child exits.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) written.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(written, "");
}

TEST(VolumeTest, GlideSpreadsOverTheRampAndEndsExactly)
{
    Volume v(48000, false, 500);
    // From 1.0 to 0.5 over 500 ms is 24000 frames, so one block of 480 frames moves the gain by
    // 0.5 x 480 / 24000 = 0.01.
    v.set_gain(false, 0.5f);
    std::vector<int16_t> block(480, 10000);
    v.apply_gain(all(1), 480, block.data());
    EXPECT_NEAR(v.current(), 0.99f, 1e-5f);
    EXPECT_EQ(block.front(), 10000);       // the glide starts at the last applied gain
    EXPECT_EQ(block.back(), 9900);          // 10000 x (1 - 479 x 0.01 / 480), rounded
    int blocks = 1;
    // The exact comparison is deliberate: the glide has to land on the target itself. The limit of
    // 100 blocks keeps a glide that misses it from looping forever.
    while (v.current() != 0.5f && blocks < 100) {
        std::fill(block.begin(), block.end(), 10000);
        v.apply_gain(all(1), 480, block.data());
        ++blocks;
    }
    // About 24000 frames; float steps may leave a last sliver for one more block.
    EXPECT_GE(blocks, 50);
    EXPECT_LE(blocks, 51);
    EXPECT_FLOAT_EQ(v.current(), 0.5f);
    // The glide is over: the next block gets the constant gain.
    std::fill(block.begin(), block.end(), 10000);
    v.apply_gain(all(1), 480, block.data());
    EXPECT_EQ(block.front(), 5000);
    EXPECT_EQ(block.back(), 5000);
}

TEST(VolumeTest, ImmediateOrZeroRampJumpsAtTheNextBlock)
{
    // Two routes to the same jump: the immediate flag despite a 500 ms ramp, and a ramp of 0
    // without the flag.
    for (bool immediate : {true, false}) {
        Volume v(48000, false, immediate ? 500 : 0);
        v.set_gain(immediate, 0.25f);
        std::vector<int16_t> block(4, 4000);
        v.apply_gain(all(2), 4, block.data());
        EXPECT_EQ(block, std::vector<int16_t>(4, 1000));
        EXPECT_FLOAT_EQ(v.current(), 0.25f);
    }
}

TEST(VolumeTest, OnlySelectedChannelsAreScaledButZeroClearsAll)
{
    Volume v(48000, false, 0);
    v.set_gain(true, 0.5f);
    std::vector<int16_t> block = {100, 100, 100, 100, 100, 100};
    // Two frames of three channels: samples 0, 2, 3 and 5 are halved, while 1 and 4 belong to the
    // unselected channel 1.
    v.apply_gain(record(3, {0, 2}), 6, block.data());
    EXPECT_EQ(block, (std::vector<int16_t>{50, 100, 50, 50, 100, 50}));

    // With the second constructor argument true, the selection is ignored and all three channels
    // are scaled.
    Volume every(48000, true, 0);
    every.set_gain(true, 0.5f);
    block = {100, 100, 100, 100, 100, 100};
    every.apply_gain(record(3, {0}), 6, block.data());
    EXPECT_EQ(block, std::vector<int16_t>(6, 50));

    v.set_gain(true, 0.0f);
    block = {1, 2, 3, 4, 5, 6};
    v.apply_gain(record(3, {1}), 6, block.data());
    EXPECT_EQ(block, std::vector<int16_t>(6, 0));
}

TEST(VolumeTest, LoudGlideSaturates)
{
    // At 100 frames a second a 10 ms ramp is a single frame, so the second sample already gets the
    // full gain: 30000 x 4 is held at 32767.
    Volume v(100, false, 10);
    v.set_gain(false, 4.0f);
    std::vector<int16_t> block = {30000, 30000};
    v.apply_gain(all(1), 2, block.data());
    EXPECT_EQ(block[1], 32767);
}

// Records that die while blocks are mixed are parked, not freed: only drain frees them.
struct Counted {
    // Shared by two tests that both expect to end at 0, and atomic because one of them constructs
    // objects on four threads.
    static inline std::atomic<int> alive{0};
    Counted() { ++alive; }
    ~Counted() { --alive; }
};

TEST(ReleasePoolTest, BlocksAreFreedOnlyByDrain)
{
    Release_Pool pool;
    {
        auto a = pool.make<Counted>();
        auto b = a;
        auto c = pool.make<Counted>();
        EXPECT_EQ(Counted::alive, 2);
        // b still owns the same object, so nothing is parked yet.
        a.reset();
        EXPECT_EQ(pool.pending(), 0u);
    }
    // Both objects outlive their last pointer: the destructors, too, wait for drain.
    EXPECT_EQ(Counted::alive, 2);
    EXPECT_EQ(pool.pending(), 2u);
    EXPECT_EQ(pool.drain(), 2u);
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(pool.pending(), 0u);
}

TEST(ReleasePoolTest, VolumeSettingsGoToTheProcessPool)
{
    Release_Pool& pool = Release_Pool::instance();
    pool.drain();
    {
        Volume v(48000, false, 500);
        // Replaces the record the constructor made; the next call replaces this one, which makes
        // two pending.
        v.set_gain(false, 0.5f);
        v.set_gain(true, 0.25f);
        EXPECT_EQ(pool.pending(), 2u);  // the first two records
        std::vector<int16_t> block(8, 100);
        v.apply_gain(all(1), 8, block.data());
    }
    EXPECT_EQ(pool.pending(), 3u);  // and the last one, with the volume
    EXPECT_EQ(pool.drain(), 3u);
}

TEST(ReleasePoolTest, ReleasesFromManyThreads)
{
    Release_Pool pool;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The returned pointer is dropped at once, so each round is one release on this
            // thread.
            for (int i = 0; i < 1000; ++i) pool.make<Counted>();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(pool.pending(), 4000u);
    EXPECT_EQ(pool.drain(), 4000u);
    EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
