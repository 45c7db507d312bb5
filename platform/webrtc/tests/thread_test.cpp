// Threads and task queues: ordering, blocking calls, delayed tasks on a test clock, and that no thread is
// left once its owner is gone.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "velmora_common_lib/src/time/customtime.h"
#include "webrtc/api/thread.h"

namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
class ManualClock : public com::velmora::I_Timer_Clock {
public:
    // Read by the thread under test while the test advances it, hence the atomic counter.
    uint64_t now_ms() override { return now_.load(); }
    // Returns at once: manual time moves only through advance, so a real wait here could hold up
    // its caller for nothing.
    void pause_ms(int32_t, std::stop_token) override {}
    // Wakes nobody. A thread using this clock has to notice the new time by itself, so the tests
    // poll for the effect with WaitUntil.
    void advance(uint64_t ms) { now_ += ms; }

private:
    std::atomic<uint64_t> now_{1000};
};

// Asks the kernel for the name of each thread in the process. A multiset, because several threads
// may share one name and the tests compare counts.
std::multiset<std::string> ThreadNames() {
    std::multiset<std::string> names;
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string n;
        std::getline(f, n);
        names.insert(n);
    }
    closedir(d);
    return names;
}

// Polls on the real steady clock, even in tests that use ManualClock, so a task that never runs
// ends in false, not a hang. The condition runs on the calling thread and must lock whatever it
// shares with others.
template <class F>
bool WaitUntil(F f, std::chrono::seconds bound = 30s) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(WebrtcThread, TasksRunInOrderAndBlockingCallReturnsTheirResult) {
    auto t = webrtc::Thread::Create();
    t->SetName("VideoSignaling", nullptr);
    ASSERT_TRUE(t->Start());
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) t->PostTask([&order, i] { order.push_back(i); });
    // Queued behind the hundred posts, so it sees all of them done. It also makes the unlocked
    // reads of the vector below sound, since nothing is left to write to it.
    const size_t seen = t->BlockingCall([&] { return order.size(); });
    EXPECT_EQ(seen, 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(t->BlockingCall([&] { return t->IsCurrent() && webrtc::Thread::Current() == t.get(); }));
    EXPECT_FALSE(t->IsCurrent());
}

TEST(WebrtcThread, BlockingCallFromTheThreadItselfRunsInline) {
    auto t = webrtc::Thread::Create();
    ASSERT_TRUE(t->Start());
    int value = t->BlockingCall([&] {
        // Posting and then blocking would dead-lock; inline it runs at once.
        return t->BlockingCall([] { return 7; }) + 1;
    });
    EXPECT_EQ(value, 8);
}

TEST(WebrtcThread, BlockingCallOnAStoppedThreadDoesNotRunAndDoesNotHang) {
    auto t = webrtc::Thread::Create();
    ASSERT_TRUE(t->Start());
    t->Stop();
    bool ran = false;
    // The caller gets a value-initialised result, 0 for int, in place of the 5 the function would
    // have returned.
    EXPECT_EQ(t->BlockingCall([&] { ran = true; return 5; }), 0);
    EXPECT_FALSE(ran);
}

TEST(WebrtcThread, TestClockDrivesDelayedTasksInDueOrder) {
    auto clock = std::make_shared<ManualClock>();
    auto t = webrtc::Thread::Create(clock);
    ASSERT_TRUE(t->Start());
    std::mutex m;
    std::vector<int> ran;
    auto note = [&](int v) { return [&, v] { std::lock_guard l(m); ran.push_back(v); }; };
    // Posted latest first, so running in posting order would give a different result from running
    // in due order.
    t->PostDelayedTask(note(5000), webrtc::TimeDelta::Seconds(5));
    t->PostDelayedTask(note(1), webrtc::TimeDelta::Micros(1500));
    t->PostDelayedHighPrecisionTask(note(2), webrtc::TimeDelta::Millis(3));
    t->PostTask(note(0));
    // The clock hasn't moved yet, so only the undelayed task can have run.
    ASSERT_TRUE(WaitUntil([&] { std::lock_guard l(m); return ran.size() == 1; }));
    // Three milliseconds cover both the 1500 microsecond and the 3 millisecond task, and the
    // earlier one must come first.
    clock->advance(3);
    ASSERT_TRUE(WaitUntil([&] { std::lock_guard l(m); return ran.size() == 3; }));
    clock->advance(4990);
    // Not yet due (4993 of 5000 ms): nothing more may run, as a blocking call after it shows.
    t->BlockingCall([] {});
    {
        std::lock_guard l(m);
        EXPECT_EQ(ran.size(), 3u);
    }
    // 3 + 4990 + 7 makes exactly 5000 ms: a task is due once the clock reaches its time, not only
    // after it.
    clock->advance(7);
    ASSERT_TRUE(WaitUntil([&] { std::lock_guard l(m); return ran.size() == 4; }));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 5000}));
}

TEST(WebrtcThread, DelayedTaskOfADestroyedThreadNeverRuns) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto capture_alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = capture_alive;
    {
        auto t = webrtc::Thread::Create();
        ASSERT_TRUE(t->Start());
        t->PostDelayedTask([ran, capture_alive] { *ran = true; }, webrtc::TimeDelta::Millis(50));
        // Leaves the queued task as the only owner, so the weak pointer expires exactly when that
        // task is destroyed.
        capture_alive.reset();
    }
    // The task's captures were released with the thread, so it can never run.
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(*ran);
}

TEST(WebrtcTaskQueue, FactoryQueuesRunTasksAndDeleteJoinsTheirThreads) {
    // Taken as a baseline, because other threads of the process might carry the same name.
    const auto before = ThreadNames();
    auto factory = webrtc::CreateDefaultTaskQueueFactory();
    {
        auto q = factory->CreateTaskQueue("EncoderQueue", webrtc::TaskQueueFactory::Priority::NORMAL);
        std::promise<bool> on_queue;
        // The future makes the test wait for the task, so the locals it captures by reference
        // outlive its use of them.
        q->PostTask([&, raw = q.get()] { on_queue.set_value(raw->IsCurrent()); });
        EXPECT_TRUE(on_queue.get_future().get());
        EXPECT_EQ(ThreadNames().count("EncoderQueue"), before.count("EncoderQueue") + 1);
    }
    // Checked without polling: the thread must already be gone when the queue's deletion returns.
    EXPECT_EQ(ThreadNames().count("EncoderQueue"), before.count("EncoderQueue"));
}

TEST(WebrtcThread, CensusAfterTheOwnersAreGoneShowsNoneOfTheirThreads) {
    const auto before = ThreadNames();
    {
        std::vector<std::unique_ptr<webrtc::Thread>> threads;
        for (const char* name : {"VideoSignaling", "VideoNet", "VideoWork", "AudioCapturingThread"}) {
            auto t = webrtc::Thread::Create();
            t->SetName(name, nullptr);
            ASSERT_TRUE(t->Start());
            // Still pending when the thread is destroyed; a destructor that waited for it would
            // take a minute.
            t->PostDelayedTask([] {}, webrtc::TimeDelta::Seconds(60));
            threads.push_back(std::move(t));
        }
        auto during = ThreadNames();
        EXPECT_EQ(during.count("VideoWork"), before.count("VideoWork") + 1);
        // The system keeps 15 bytes of a name.
        EXPECT_EQ(during.count("AudioCapturingT"), before.count("AudioCapturingT") + 1);
    }
    // Compares the whole census, so a leftover thread of any name fails the test, not just one of
    // the four.
    EXPECT_EQ(ThreadNames(), before);
}

}  // namespace
