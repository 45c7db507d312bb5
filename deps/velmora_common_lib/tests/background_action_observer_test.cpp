/*
 * Checks that the background action observer calls stop() and start() on its registered actions
 * when the running state changes, and only then. Actions made by create_and_register are owned by
 * the caller alone, and dropping the last pointer also takes the action out of the observer. The
 * tests count calls through one action type, whose hooks let an action change the set of actions
 * in the middle of a transition. The later tests cover destruction on another thread, an action
 * that outlives its observer, and registration racing with transitions.
 */
#include "velmora_common_lib/src/background_action_observer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using com::velmora3::vl_common::Background_Action_Observer;
using com::velmora3::vl_common::IBackground_Action;

namespace {

// Counts its calls and can run a hook from inside them.
class Counting_Action : public IBackground_Action {
public:
    // The counter is optional. If given, it must outlive the action, because the destructor
    // increments it.
    explicit Counting_Action(std::atomic<int>* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~Counting_Action() override
    {
        if (m_destroyed)
            ++*m_destroyed;
    }
    void stop() override
    {
        ++stops;
        // Calling an empty std::function throws, so the hook runs only where a test has set one.
        // The call is counted first, whatever the hook then does.
        if (on_stop)
            on_stop();
    }
    void start() override
    {
        ++starts;
        if (on_start)
            on_start();
    }

    // Atomic because a transition may run on a different thread from the one that created the
    // action.
    std::atomic<int> stops{0};
    std::atomic<int> starts{0};
    std::function<void()> on_stop;
    std::function<void()> on_start;

private:
    std::atomic<int>* m_destroyed;
};

}  // namespace

TEST(BackgroundActionObserver, CallsActionsOnlyOnChanges)
{
    Background_Action_Observer observer;
    EXPECT_TRUE(observer.is_running());
    auto a = observer.create_and_register<Counting_Action>();
    auto b = observer.create_and_register<Counting_Action>();
    EXPECT_EQ(observer.action_count(), 2u);

    observer.set_running(true);  // already running: nothing happens
    EXPECT_EQ(a->starts + a->stops + b->starts + b->stops, 0);

    // The second call finds the state already false, so each stop count ends at 1, not 2.
    observer.set_running(false);
    observer.set_running(false);
    EXPECT_FALSE(observer.is_running());
    EXPECT_EQ(a->stops, 1);
    EXPECT_EQ(b->stops, 1);
    EXPECT_EQ(a->starts, 0);

    observer.set_running(true);
    EXPECT_EQ(a->starts, 1);
    EXPECT_EQ(b->starts, 1);
    EXPECT_EQ(a->stops, 1);
}

TEST(BackgroundActionObserver, DroppedActionLeavesAtOnceAndIsNotCalled)
{
    Background_Action_Observer observer;
    std::atomic<int> destroyed{0};
    auto kept = observer.create_and_register<Counting_Action>(&destroyed);
    auto dropped = observer.create_and_register<Counting_Action>(&destroyed);
    dropped.reset();
    // The count is 1 straight after reset(), which shows that the observer holds no owning
    // reference. No transition is needed to clear the entry out.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(observer.action_count(), 1u);
    observer.set_running(false);
    EXPECT_EQ(kept->stops, 1);
}

TEST(BackgroundActionObserver, SameAddressKeepsTheFirstEntry)
{
    Background_Action_Observer observer;
    auto first = std::make_shared<Counting_Action>();
    auto second = std::make_shared<Counting_Action>();
    observer.register_action(first.get(), first);
    // The address is the key and is passed separately from the pointer. A second registration
    // under a taken key is ignored rather than replacing the first, so only the first action is
    // stopped below.
    observer.register_action(first.get(), second);
    EXPECT_EQ(observer.action_count(), 1u);
    observer.set_running(false);
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(second->stops, 0);
    observer.unregister_action(first.get());
    // Unregistering an address that is no longer present does nothing.
    observer.unregister_action(first.get());
    EXPECT_EQ(observer.action_count(), 0u);
}

TEST(BackgroundActionObserver, ActionRegisteredWhileStoppedGetsTheNextTransition)
{
    Background_Action_Observer observer;
    observer.set_running(false);
    auto late = observer.create_and_register<Counting_Action>();
    // Registering does not bring an action up to the current state. It can therefore receive
    // start() without ever having had a stop(), and must cope with that.
    EXPECT_EQ(late->stops, 0);
    observer.set_running(true);
    EXPECT_EQ(late->starts, 1);
    EXPECT_EQ(late->stops, 0);
}

// Whichever of the two is called first has the other one destroyed on another thread; that one is skipped.
TEST(BackgroundActionObserver, ActionDestroyedByAnotherThreadDuringTransitionIsSkipped)
{
    Background_Action_Observer observer;
    std::atomic<int> destroyed{0};
    std::shared_ptr<Counting_Action> a = observer.create_and_register<Counting_Action>(&destroyed);
    std::shared_ptr<Counting_Action> b = observer.create_and_register<Counting_Action>(&destroyed);
    auto destroy_on_other_thread = [](std::shared_ptr<Counting_Action>& victim) {
        // The join makes the destruction finish inside the stop() call. If the observer held a
        // lock across that call which unregistering also needs, the join would never return.
        std::thread([&victim] { victim.reset(); }).join();
    };
    a->on_stop = [&] { destroy_on_other_thread(b); };
    b->on_stop = [&] { destroy_on_other_thread(a); };
    observer.set_running(false);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(observer.action_count(), 1u);
    // The order of calls is not assumed, so the survivor is whichever pointer is still set.
    const auto& survivor = a ? a : b;
    ASSERT_TRUE(survivor);
    EXPECT_EQ(survivor->stops, 1);
}

TEST(BackgroundActionObserver, ActionsMayCreateAndDestroyActionsFromTheirCalls)
{
    Background_Action_Observer observer;
    std::shared_ptr<Counting_Action> child;
    auto parent = observer.create_and_register<Counting_Action>();
    // Both hooks change the registrations on the very thread that is running the transition, so a
    // non-recursive lock held across the calls would deadlock here.
    parent->on_stop = [&] { child = observer.create_and_register<Counting_Action>(); };
    parent->on_start = [&] { child.reset(); };
    observer.set_running(false);
    ASSERT_TRUE(child);
    EXPECT_EQ(observer.action_count(), 2u);
    observer.set_running(true);
    EXPECT_FALSE(child);
    EXPECT_EQ(observer.action_count(), 1u);
}

TEST(BackgroundActionObserver, ActionMayOutliveTheObserver)
{
    std::shared_ptr<Counting_Action> action;
    {
        Background_Action_Observer observer;
        action = observer.create_and_register<Counting_Action>();
    }
    action.reset();  // its deleter must not reach the destroyed observer
    // There is no value to compare: the test passes if the reset above returns without a crash.
    SUCCEED();
}

TEST(BackgroundActionObserver, ConcurrentRegistrationAndTransitions)
{
    Background_Action_Observer observer;
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                // The action dies at the end of each pass, so all 900 registrations (3 threads of
                // 300) are paired with a removal while the toggler walks the same set.
                auto action = observer.create_and_register<Counting_Action>();
                observer.action_count();
            }
        });
    }
    std::thread toggler([&] {
        bool run = false;
        while (!done) {
            observer.set_running(run);
            run = !run;
        }
    });
    for (auto& w : workers)
        w.join();
    // Set only after the workers have been joined, so transitions overlap their whole run, and
    // before joining the toggler, which would otherwise loop for ever.
    done = true;
    toggler.join();
    EXPECT_EQ(observer.action_count(), 0u);
}
