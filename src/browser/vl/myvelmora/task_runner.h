// Runs one task after a delay on a thread of its own; a newer request replaces one that has not run yet, so
// a burst of requests ends in one run of the latest task. The runner owns its one thread and joins it when it
// is destroyed; the delay runs on a monotonic clock that tests can replace.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace com::velmora::client::ui {

// The clock the runner's delays run on. `wait_until` waits on `cv` (whose mutex `lock` holds) until the
// clock reaches `deadline` or the condition variable is woken; it may return early (the runner checks again).
class Monotonic_Clock {
 public:
  virtual ~Monotonic_Clock() = default;
  virtual std::chrono::nanoseconds now() const = 0;
  virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          std::chrono::nanoseconds deadline) = 0;
};

// The system's steady clock.
class Steady_Clock final : public Monotonic_Clock {
 public:
  std::chrono::nanoseconds now() const override;
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  std::chrono::nanoseconds deadline) override;
};

class TaskRunner {
 public:
  using Task = std::function<void()>;

  // Delays on the steady clock, or on `clock`.
  TaskRunner();
  explicit TaskRunner(std::shared_ptr<Monotonic_Clock> clock);
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  // Stops the runner as stop() does.
  ~TaskRunner();

  // Cancels a task that has not run yet (it never runs), waits for one that is running, and joins the thread;
  // later requests are dropped. Never call it from within one of the runner's tasks.
  void stop();

  // Runs `task` once `delay_ms` milliseconds have passed (at once when 0 or less); nothing once stopped. A task still waiting is
  // cancelled; a task that is running is waited for first, unless `run` is called from that task itself, in
  // which case the new task runs after it returns. A task that throws is logged and otherwise ignored.
  void run(Task task, int64_t delay_ms);

 private:
  void work();

  std::shared_ptr<Monotonic_Clock> m_clock;
  std::mutex m_mutex;
  std::condition_variable m_wake;      // a request, a cancel or the end
  std::condition_variable m_finished;  // a running task returned
  std::optional<Task> m_pending;
  std::chrono::nanoseconds m_deadline{0};
  uint64_t m_generation = 0;  // counts requests: a waiting task whose request was replaced is dropped
  bool m_executing = false;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace com::velmora::client::ui
