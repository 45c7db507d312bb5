// The delayed task runner on a clock the test moves: a newer request replaces a waiting one, a destroyed
// runner runs nothing, and the runner keeps working after cancels, throwing tasks and requests from a task.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "myvelmora/task_runner.h"

namespace com::velmora::client::ui {
namespace {

using namespace std::chrono_literals;

// Time moves only when the test says so. Waits return after a short real pause so that the runner looks at
// the clock again; nothing depends on how long they take.
class Manual_Clock final : public Monotonic_Clock {
 public:
  std::chrono::nanoseconds now() const override { return std::chrono::nanoseconds(m_now.load()); }
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  std::chrono::nanoseconds) override {
    cv.wait_for(lock, 1ms);
  }
  void advance(std::chrono::milliseconds by) { m_now += std::chrono::nanoseconds(by).count(); }

 private:
  std::atomic<int64_t> m_now{1'000'000'000};
};

// What the tasks did, in order, with the clock's time when each ran.
struct Record {
  std::mutex lock;
  std::vector<std::pair<std::string, std::chrono::nanoseconds>> runs;
  void add(const std::string& name, std::chrono::nanoseconds at) {
    std::lock_guard<std::mutex> g(lock);
    runs.emplace_back(name, at);
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(r.first);
    return out;
  }
};

// Waits (bounded) for a task's signal.
bool arrives(std::future<void>& f) { return f.wait_for(30s) == std::future_status::ready; }

TEST(TaskRunner, TheLaterOfTwoRequestsRunsAloneAfterItsOwnDelay) {
  auto clock = std::make_shared<Manual_Clock>();
  Record record;
  std::promise<void> done;
  auto ran = done.get_future();
  {
    TaskRunner runner(clock);
    const auto start = clock->now();
    runner.run([&] { record.add("first", clock->now()); }, 500);
    clock->advance(10ms);
    runner.run(
        [&] {
          record.add("second", clock->now());
          done.set_value();
        },
        500);
    // Past the first request's deadline, short of the second's.
    clock->advance(495ms);
    clock->advance(5ms);
    ASSERT_TRUE(arrives(ran));
    EXPECT_GE(record.runs.at(0).second - start, 510ms);
  }
  EXPECT_EQ(record.names(), std::vector<std::string>{"second"});
}

TEST(TaskRunner, ZeroAndNegativeDelaysRunWithoutTheClockMoving) {
  auto clock = std::make_shared<Manual_Clock>();
  TaskRunner runner(clock);
  for (int64_t delay : {0, -5}) {
    std::promise<void> done;
    auto ran = done.get_future();
    runner.run([&] { done.set_value(); }, delay);
    EXPECT_TRUE(arrives(ran)) << delay;
  }
}

TEST(TaskRunner, ADestroyedRunnerRunsNothingAndReturns) {
  auto clock = std::make_shared<Manual_Clock>();
  std::atomic<bool> ran{false};
  {
    TaskRunner runner(clock);
    runner.run([&] { ran = true; }, 60'000);
  }
  clock->advance(120s);
  EXPECT_FALSE(ran);
}

TEST(TaskRunner, KeepsWorkingAfterCancelsThrowingTasksAndRequestsFromATask) {
  auto clock = std::make_shared<Manual_Clock>();
  Record record;
  TaskRunner runner(clock);

  runner.run([&] { record.add("cancelled", clock->now()); }, 100);
  std::promise<void> thrown;
  auto threw = thrown.get_future();
  runner.run(
      [&] {
        thrown.set_value();
        throw std::runtime_error("task failure");
      },
      0);
  ASSERT_TRUE(arrives(threw));

  // A task that asks for the next one: it runs after the first returns.
  std::promise<void> inner;
  auto innerRan = inner.get_future();
  runner.run(
      [&] {
        record.add("outer", clock->now());
        runner.run(
            [&] {
              record.add("inner", clock->now());
              inner.set_value();
            },
            0);
      },
      0);
  ASSERT_TRUE(arrives(innerRan));
  EXPECT_EQ(record.names(), (std::vector<std::string>{"outer", "inner"}));
}

TEST(TaskRunner, RunsOnTheSteadyClock) {
  std::promise<void> done;
  auto ran = done.get_future();
  TaskRunner runner;
  runner.run([&] { done.set_value(); }, 1);
  EXPECT_TRUE(arrives(ran));
}

}  // namespace
}  // namespace com::velmora::client::ui
