// Tasks and threads: order, never inline, thread identity, delayed tasks on an injected clock, named
// threads, deletion on the UI thread, and what shutdown does with tasks that never ran.
#include <atomic>
#include <thread>

#include "engine_fixture.h"

namespace {

using namespace velmora_cef_test;

// Checks the task layer from the thread that acts as UI thread. Tasks posted to UI run only while
// the test runs the loop, through wait() or run_message_loop(), so they may touch plain locals;
// what worker threads share with the test is mostly atomic. Lambdas often refer to locals, so a
// test waits for its tasks before it returns. The TasksShutdown tests do without the fixture
// because they call initialize(), shutdown() or exit() themselves. Counted_Capture serves the
// tests where tasks must be destroyed without running.
class Tasks : public Engine_Test {};

TEST_F(Tasks, PostedTasksRunInOrderAndNeverInline) {
    std::vector<int> order;
    bool inside = false;
    ASSERT_TRUE(post_task(Thread_Id::UI, [&] {
        inside = true;
        // Pushes -1 if it runs while the outer task is still active. It is queued only when that
        // task runs, behind the task that pushes 2, hence 1, 2, 3.
        post_task(Thread_Id::UI, [&] { order.push_back(inside ? -1 : 3); });   // after this task, not within
        order.push_back(1);
        inside = false;
    }));
    post_task(Thread_Id::UI, [&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());   // not run by the post itself
    ASSERT_TRUE(wait([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(Tasks, EachBrowserThreadKnowsItself) {
    EXPECT_TRUE(currently_on(Thread_Id::UI));
    std::atomic<int> checked{0};
    for (auto id : {Thread_Id::IO, Thread_Id::File_User_Visible, Thread_Id::File_Background}) {
        // Takes id by value, as the loop variable has moved on by the time the task runs. A failed
        // check is not counted, so it shows up as the wait below timing out.
        ASSERT_TRUE(post_task(id, [id, &checked] {
            bool mine = currently_on(id) && !currently_on(Thread_Id::UI);
            auto runner = Task_Runner::for_current_thread();
            bool same = runner && runner->is_same(*Task_Runner::for_thread(id)) && runner->belongs_to_current_thread();
            if (mine && same) ++checked;
        }));
    }
    ASSERT_TRUE(wait([&] { return checked == 3; }));
    // A worker posting back to the UI thread.
    std::atomic<bool> back{false};
    post_task(Thread_Id::IO, [&] { post_task(Thread_Id::UI, [&] { back = currently_on(Thread_Id::UI); }); });
    EXPECT_TRUE(wait([&] { return back.load(); }));
}

TEST_F(Tasks, DelayedTasksWaitForTheInjectedClock) {
    auto clock = std::make_shared<Manual_Clock>();
    // Set before the posts, so that their delays count from this clock.
    set_task_clock(clock);
    std::vector<std::string> ran;
    std::atomic<int> file_ran{0};
    // Posted out of order on purpose: "a 100" must overtake "b 500", while "b 500" and "c 500",
    // due at the same time, keep the order of posting.
    post_delayed_task(Thread_Id::UI, [&] { ran.push_back("b 500"); }, std::chrono::milliseconds(500));
    post_delayed_task(Thread_Id::UI, [&] { ran.push_back("a 100"); }, std::chrono::milliseconds(100));
    post_delayed_task(Thread_Id::UI, [&] { ran.push_back("c 500"); }, std::chrono::milliseconds(500));
    post_delayed_task(Thread_Id::File_Background, [&] { ++file_ran; }, std::chrono::milliseconds(500));
    // The condition is never true, so this runs the loop for 50 ms of real time, which must not
    // make any task due.
    Fake_Engine::run_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(ran.empty());
    clock->advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(wait([&] { return ran.size() == 1; }));
    EXPECT_EQ(file_ran, 0);
    // 100 + 400 reaches 500 exactly, which must already count as due.
    clock->advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(wait([&] { return ran.size() == 3 && file_ran == 1; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"a 100", "b 500", "c 500"}));
    set_task_clock(nullptr);
}

TEST_F(Tasks, NamedThreadRunsItsTasksAndJoinsOnStop) {
    auto thread = Thread::create("VL_Message_Handler");
    ASSERT_TRUE(thread);
    auto runner = thread->task_runner();
    std::atomic<int> n{0};
    std::thread::id where;
    for (int i = 0; i < 3; ++i) {
        runner->post_task([&, i] {
            // Counts only tasks that come in turn: in the order 1, 0, 2 n would stop at 1 and the
            // wait below would fail.
            if (n == i) ++n;
            where = std::this_thread::get_id();
        });
    }
    ASSERT_TRUE(wait([&] { return n == 3; }));
    EXPECT_NE(where, std::this_thread::get_id());
    char name[16] = {};
    std::atomic<bool> named{false};
    // A thread's name is read from inside it. The flag is set after the name is filled in, so the
    // test reads a complete buffer.
    runner->post_task([&] {
        pthread_getname_np(pthread_self(), name, sizeof name);
        named = true;
    });
    ASSERT_TRUE(wait([&] { return named.load(); }));
    EXPECT_STREQ(name, "VL_Message_Hand");   // the system keeps 15 bytes of a thread's name
    thread->stop();
    EXPECT_FALSE(thread->is_running());
    EXPECT_FALSE(runner->post_task([] {}));
}

// Counts the end of a task's captures. The move constructor makes it move-only and empties its
// source, so a task moved through the queues still counts once, when its last holder is destroyed.
struct Counted_Capture {
    std::atomic<int>* destroyed;
    std::atomic<int>* ran;
    explicit Counted_Capture(std::atomic<int>* d, std::atomic<int>* r) : destroyed(d), ran(r) {}
    Counted_Capture(Counted_Capture&& o) noexcept : destroyed(std::exchange(o.destroyed, nullptr)), ran(o.ran) {}
    ~Counted_Capture() {
        if (destroyed) ++*destroyed;
    }
};

TEST_F(Tasks, StopDestroysQueuedTasksUnrun) {
    auto thread = Thread::create("blocked");
    std::atomic<bool> release{false};
    std::atomic<int> destroyed{0}, ran{0};
    // Keeps the thread busy so that the five tasks below stay queued behind it.
    thread->task_runner()->post_task([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (int i = 0; i < 5; ++i) {
        thread->task_runner()->post_task([c = Counted_Capture(&destroyed, &ran)] { ++*c.ran; });
    }
    // stop() blocks this thread until the running task ends, so another thread must release that
    // task. The delay lets stop() begin first; otherwise queued tasks could run.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    thread->stop();   // waits for the running task, then destroys the five
    releaser.join();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(destroyed, 5);
}

class Ui_Deleted : public Ref_Counted_Delete_On_UI {
public:
    explicit Ui_Deleted(std::atomic<bool>* on_ui) : m_on_ui(on_ui) {}
    // Stores true only when destroyed on the UI thread; a deletion on IO would leave false and the
    // test's wait would time out.
    ~Ui_Deleted() override { *m_on_ui = currently_on(Thread_Id::UI); }

private:
    std::atomic<bool>* m_on_ui;
};

TEST_F(Tasks, DeleteOnUiThreadFromAWorker) {
    std::atomic<bool> on_ui{false};
    std::atomic<bool> released{false};
    Ref_Ptr<Ui_Deleted> object = make_ref<Ui_Deleted>(&on_ui);
    // Moving the reference in leaves the test without one, so the reset on IO is what triggers the
    // deletion. The lambda is mutable because reset() changes its capture.
    post_task(Thread_Id::IO, [o = std::move(object), &released]() mutable {
        o.reset();   // the last reference goes on IO
        released = true;
    });
    ASSERT_TRUE(wait([&] { return released && on_ui; }));
}

TEST_F(Tasks, QuitBeforeRunMakesRunReturn) {
    bool after = false;
    post_task(Thread_Id::UI, [&] {
        quit_message_loop();
        // Shows that quitting lets the current task finish.
        after = true;
    });
    run_message_loop();   // returns once the quit task ran
    EXPECT_TRUE(after);
    quit_message_loop();  // nothing runs the loop now: the next run returns at once
    run_message_loop();
}

// Shutdown with tasks still queued on every thread: none runs, all are destroyed (LSan would see leaks).
TEST(TasksShutdown, LeftoverTasksAreDestroyedUnrun) {
    auto engine = Fake_Engine::install();
    ASSERT_EQ(initialize(Main_Args({"velmora"}), Settings(), nullptr), Init_Result::Started);
    auto clock = std::make_shared<Manual_Clock>();
    set_task_clock(clock);
    std::atomic<int> destroyed{0}, ran{0};
    for (auto id : {Thread_Id::UI, Thread_Id::IO, Thread_Id::File_User_Visible, Thread_Id::File_Background}) {
        // The manual clock is never advanced, so the hour cannot pass and these four stay queued.
        post_delayed_task(id, [c = Counted_Capture(&destroyed, &ran)] { ++*c.ran; }, std::chrono::hours(1));
    }
    // Already due, but nothing runs the loop before shutdown(), which must not run it either. With
    // the four delayed tasks this makes five destroyed.
    post_task(Thread_Id::UI, [c = Counted_Capture(&destroyed, &ran)] { ++*c.ran; });
    shutdown();
    set_task_clock(nullptr);
    set_engine(nullptr);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(destroyed, 5);
    EXPECT_FALSE(post_task(Thread_Id::UI, [] {}));
    EXPECT_FALSE(currently_on(Thread_Id::UI));
}

// A process may end by exit() while the browser threads still run, as the toolkit ends it when the display goes:
// it ends with that status, not aborted by the threads' objects destroyed at exit.
TEST(TasksShutdown, AnExitWhileTheThreadsRunEndsWithItsStatus) {
    // This style runs the test binary anew for the child instead of only forking a process that
    // may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child waits for a task on IO, so that thread is surely running when exit() destroys the
    // static objects. Status 9 keeps a failed start apart from the expected 3.
    EXPECT_EXIT(
        {
            auto engine = Fake_Engine::install();
            if (initialize(Main_Args({"velmora"}), Settings(), nullptr) != Init_Result::Started) std::_Exit(9);
            std::atomic<bool> ran{false};
            post_task(Thread_Id::IO, [&] { ran = true; });
            while (!ran) std::this_thread::yield();
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(TasksShutdown, InitializeNeedsAnEngineAndTheMainThread) {
    Log_Recorder log;
    EXPECT_EQ(initialize(Main_Args({"velmora"}), Settings(), nullptr), Init_Result::Failed);
    auto engine = Fake_Engine::install();
    // Starts as the opposite of the expected value, so the check proves that the thread stored its
    // result.
    Init_Result off_main = Init_Result::Started;
    std::thread([&] { off_main = initialize(Main_Args({"velmora"}), Settings(), nullptr); }).join();
    EXPECT_EQ(off_main, Init_Result::Failed);
    EXPECT_FALSE(is_initialized());
    set_engine(nullptr);
    EXPECT_EQ(log.count(Log_Severity::Error, "initialize"), 2);
}

}  // namespace
