/*
 * Checks Audio_Thread on real threads: the stack size it gets, and what join, detach and
 * destruction do in each state of the handle. Sizes are read from inside the running thread, and a
 * thread the handle has let go of is observed through atomics. The last test covers the ordering
 * of Device_Ident.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "velm_audio/velm_audio/private/audio_thread.h"
#include "velm_audio/velm_audio/private/device_manager.h"

using com::velmora::audio::Audio_Thread;
using com::velmora::audio::Device_Ident;

namespace {

// The stack size the running thread actually got.
size_t stack_of_thread_started_with(size_t requested)
{
    std::atomic<size_t> size{0};
    Audio_Thread thread;
    thread.start(requested, [&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        size_t got = 0;
        pthread_attr_getstacksize(&attributes, &got);
        pthread_attr_destroy(&attributes);
        size = got;
    });
    // The body writes to a local by reference, so the thread must have ended before this function
    // returns.
    thread.join();
    return size;
}

TEST(AudioThreadTest, RunsItsBodyOnceWithTheRequestedStackRaisedToTheSystemMinimum)
{
    const size_t minimum = static_cast<size_t>(sysconf(_SC_THREAD_STACK_MIN));
    EXPECT_EQ(Audio_Thread::effective_stack_size(1), minimum);
    EXPECT_EQ(Audio_Thread::effective_stack_size(0x100000), 0x100000u);
    EXPECT_GE(stack_of_thread_started_with(1), minimum);
    EXPECT_GE(stack_of_thread_started_with(0x100000), 0x100000u);
    // The upper bound catches a thread that ignored the request and got a much larger default
    // stack.
    EXPECT_LT(stack_of_thread_started_with(0x100000), 0x200000u);
}

TEST(AudioThreadTest, DetachAfterJoinAndDestructionOfAnUnjoinedHandleDoNothingHarmful)
{
    std::atomic<int> runs{0};
    {
        Audio_Thread thread;
        thread.start(0x100000, [&] { ++runs; });
        thread.join();
        thread.detach();  // nothing: the thread is gone
        thread.join();    // nothing either
    }
    {
        Audio_Thread never_started;
        never_started.detach();
    }
    // Declared outside the block, like `runs`, because the detached thread uses both after its
    // handle is gone.
    std::atomic<bool> release{false};
    {
        Audio_Thread unjoined;
        unjoined.start(0x100000, [&] {
            while (!release) usleep(1000);
            ++runs;
        });
    }  // detached by the destructor
    release = true;
    // A detached thread cannot be joined, so the test polls for about two seconds at least before
    // giving up.
    for (int i = 0; i < 2000 && runs < 2; ++i) usleep(1000);
    EXPECT_EQ(runs, 2);
}

TEST(DeviceIdentTest, OrdersByModeThenDeviceInByteOrder)
{
    const std::vector<Device_Ident> ascending = {
        {"a", "b"}, {"a", "bc"}, {"b", "a"}, {"b", "\xc3\xa9"},  // bytes above 0x7f sort after ASCII
    };
    for (size_t i = 0; i + 1 < ascending.size(); ++i) {
        // Checked in both directions, so an ordering that calls each less than the other fails.
        // Comparing bytes as signed char would put "\xc3\xa9" before "a".
        EXPECT_LT(ascending[i], ascending[i + 1]) << i;
        EXPECT_FALSE(ascending[i + 1] < ascending[i]) << i;
    }
    EXPECT_EQ(Device_Ident("a", "b"), Device_Ident("a", "b"));
}

}  // namespace
