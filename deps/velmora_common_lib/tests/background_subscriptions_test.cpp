// The subscription-info retry timer on an I/O context, driven by a hand-moved clock, and the process-wide
// registry through which the voice library reaches the account side's integration callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "hand_timer_clock.h"
#include "velmora_common_lib/src/background_action_observer.h"
#include "velmora_common_lib/src/background_subscriptions.h"
#include "velmora_common_lib/src/hideous_callbacks.h"

namespace {

using com::velmora3::integrations::Background_Subscriptions;

// Polls every millisecond and returns as soon as the condition holds. The limit only bounds a
// failing test, and the condition is tested at least once even with a limit of zero.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Background_Subscriptions_Test : public ::testing::Test {
protected:
    void TearDown() override {
        // The order matters. The retry timer goes first, while its context still runs; releasing
        // the work guard then lets run() return once nothing is left; only after that can the join
        // finish. A thread still joinable at destruction would end the process.
        subscriptions.reset();
        work.reset();
        io.join();
    }
    // Lets the I/O thread look at the clock a few times (it does every 10 ms while a retry waits).
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }
    std::function<void()> counting(int tag) {
        // The tag is stored before the atomic count goes up, so a test that has seen the new count
        // can read the vector without a lock.
        return [this, tag] { fired.push_back(tag); ++firedCount; };
    }

    boost::asio::io_context context;
    // Without this guard, run() would return at once for lack of work, and later retries would
    // have no thread to run on.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
        boost::asio::make_work_guard(context);
    // Starts running while the fixture is still being built, so the context and its guard must be
    // declared above it.
    std::thread io{[this] { context.run(); }};
    std::shared_ptr<velmora_test::Hand_Timer_Clock> clock = std::make_shared<velmora_test::Hand_Timer_Clock>();
    std::unique_ptr<Background_Subscriptions> subscriptions = std::make_unique<Background_Subscriptions>(context, clock);
    std::vector<int> fired;  // written on the I/O thread, read after firedCount says so
    std::atomic<int> firedCount{0};
};

TEST_F(Background_Subscriptions_Test, RetryRunsOnceWhenItsTimeHasCome) {
    subscriptions->schedule(3, counting(1));
    // Due at 3,000 ms: at 2,999 it must still wait, and one more millisecond makes it due exactly.
    clock->advance_ms(2'999);
    // That something did not happen cannot be polled for, so the I/O thread gets time to do it
    // wrongly before the check.
    settle();
    EXPECT_EQ(firedCount.load(), 0);
    EXPECT_TRUE(subscriptions->waiting());
    clock->advance_ms(1);
    ASSERT_TRUE(eventually([&] { return firedCount.load() == 1; }));
    clock->advance_ms(60'000);
    settle();
    EXPECT_EQ(firedCount.load(), 1);
    EXPECT_FALSE(subscriptions->waiting());
}

TEST_F(Background_Subscriptions_Test, ALaterScheduleReplacesTheWaitingRetry) {
    subscriptions->schedule(3, counting(1));
    clock->advance_ms(1'000);
    // The first retry was due at 3,000 ms and this one is due at 1,000 + 5,000 = 6,000. At 5,000
    // nothing may have run, which proves that the first was dropped.
    subscriptions->schedule(5, counting(2));
    clock->advance_ms(4'000);  // past the first due time, before the second
    settle();
    EXPECT_EQ(firedCount.load(), 0);
    clock->advance_ms(1'000);
    ASSERT_TRUE(eventually([&] { return firedCount.load() == 1; }));
    settle();
    EXPECT_EQ(fired, std::vector<int>{2});
}

TEST_F(Background_Subscriptions_Test, PauseDropsTheRetryAndLaterSchedules) {
    subscriptions->schedule(3, counting(1));
    subscriptions->stop();
    // A schedule made while stopped is discarded, not kept for the next start().
    subscriptions->schedule(1, counting(2));
    subscriptions->start();  // re-arms nothing
    clock->advance_ms(10'000);
    settle();
    EXPECT_EQ(firedCount.load(), 0);
    // A delay of 0 is due without moving the clock. Only tag 3 arrives, so both earlier retries
    // are gone for good.
    subscriptions->schedule(0, counting(3));
    ASSERT_TRUE(eventually([&] { return firedCount.load() == 1; }));
    EXPECT_EQ(fired, std::vector<int>{3});
}

TEST_F(Background_Subscriptions_Test, DestroyedWhileWaitingNeverCalls) {
    subscriptions->schedule(1, counting(1));
    // The clock passes the due time only after the destruction, so a retry left behind on the
    // context would show up in the count.
    subscriptions.reset();
    clock->advance_ms(5'000);
    settle();
    EXPECT_EQ(firedCount.load(), 0);
}

TEST_F(Background_Subscriptions_Test, RealTimeAndTheObserver) {
    com::velmora3::vl_common::Background_Action_Observer observer;
    // No clock is passed here, so the action runs on real time.
    auto registered = observer.create_and_register<Background_Subscriptions>(context);
    EXPECT_EQ(observer.action_count(), 1u);
    registered->schedule(0, counting(1));
    ASSERT_TRUE(eventually([&] { return firedCount.load() == 1; }));
    // The library's pause reaches the action.
    registered->schedule(3600, counting(2));
    observer.set_running(false);
    // The retry was an hour away and cannot have fired, so only the observer's call to stop() can
    // have ended the wait.
    EXPECT_FALSE(registered->waiting());
    registered.reset();
    EXPECT_EQ(observer.action_count(), 0u);
}

// ---- The integration callbacks registry --------------------------------------------------------------------------

class Counting_Integration final : public com::velmora::interfaces::IHideous_Callbacks_Integration {
public:
    explicit Counting_Integration(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
    ~Counting_Integration() override { ++m_destroyed; }
    void request_user_subscription_info(const std::string& data, Subscription_Reply reply) override {
        // Replies before returning, which is why the test can read the results without waiting.
        reply(data + " info", 7);
    }
    void get_serialized_user_integration_types(Types_Reply reply) override { reply("types"); }

private:
    std::atomic<int>& m_destroyed;
};

TEST(Hideous_Callbacks, ForwardsToTheRegisteredObjectOnly) {
    auto& registry = com::velmora::interfaces::account_callbacks_instance();
    EXPECT_EQ(&registry, &com::velmora::interfaces::account_callbacks_instance());
    // The registry is shared by the whole process, so the test first clears whatever may be
    // registered.
    registry.set_integration_callbacks(nullptr);
    int calls = 0;
    // With nothing registered, this request returns false and drops the reply. The types request
    // below has no result, so its caller learns of it only by the missing reply.
    EXPECT_FALSE(registry.request_user_subscription_info("d", [&](const std::string&, uint32_t) { ++calls; }));
    registry.get_serialized_user_integration_types([&](const std::string&) { ++calls; });
    EXPECT_EQ(calls, 0);

    std::atomic<int> destroyed{0};
    registry.set_integration_callbacks(std::make_unique<Counting_Integration>(destroyed));
    std::string info, types;
    uint32_t seconds = 0;
    EXPECT_TRUE(registry.request_user_subscription_info("d", [&](const std::string& text, uint32_t s) {
        info = text;
        seconds = s;
    }));
    registry.get_serialized_user_integration_types([&](const std::string& text) { types = text; });
    EXPECT_EQ(info, "d info");
    EXPECT_EQ(seconds, 7u);
    EXPECT_EQ(types, "types");

    // A second registration destroys the first.
    registry.set_integration_callbacks(std::make_unique<Counting_Integration>(destroyed));
    EXPECT_EQ(destroyed.load(), 1);
    // Must come before the test ends: the registered object refers to the local counter and would
    // increment it after its lifetime if destroyed later.
    registry.set_integration_callbacks(nullptr);
    EXPECT_EQ(destroyed.load(), 2);
}

}  // namespace
