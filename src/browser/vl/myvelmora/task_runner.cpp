/*
 * A single worker thread, started by the first request, sleeps until the pending task's deadline
 * and then runs it with the mutex released. Requests and the worker share the pending slot,
 * deadline and generation under that mutex. Stopping is final: it empties the slot and joins the
 * worker.
 */
#include "myvelmora/task_runner.h"

#include <exception>
#include <utility>

#include "shell/app_log.h"

namespace com::velmora::client::ui {

std::chrono::nanoseconds Steady_Clock::now() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void Steady_Clock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                              std::chrono::nanoseconds deadline) {
  cv.wait_until(lock, std::chrono::steady_clock::time_point(
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)));
}

TaskRunner::TaskRunner() : TaskRunner(std::make_shared<Steady_Clock>()) {}

TaskRunner::TaskRunner(std::shared_ptr<Monotonic_Clock> clock) : m_clock(std::move(clock)) {}

TaskRunner::~TaskRunner() { stop(); }

void TaskRunner::stop() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_pending.reset();
    // Taken out under the lock but joined after it is released, since the worker needs the mutex
    // to see the stop and return.
    worker = std::move(m_thread);
  }
  m_wake.notify_all();
  if (worker.joinable()) worker.join();
}

void TaskRunner::run(Task task, int64_t delay_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_stop) return;
  if (!m_thread.joinable()) m_thread = std::thread([this] { work(); });
  // A task that calls run() itself must not wait here: it would wait for its own end.
  if (std::this_thread::get_id() != m_thread.get_id()) m_finished.wait(lock, [this] { return !m_executing; });
  m_pending = std::move(task);
  m_deadline = m_clock->now() + std::chrono::milliseconds(delay_ms > 0 ? delay_ms : 0);
  ++m_generation;
  lock.unlock();
  m_wake.notify_all();
}

void TaskRunner::work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stop || m_pending; });
    if (m_stop) return;
    // With 100 ms delays requested at 0 and 50 ms, the second changes the generation, so the first
    // wait ends and the task runs at 150 ms.
    const uint64_t generation = m_generation;
    // Wait out the delay; a newer request starts the wait again with its own deadline.
    while (!m_stop && generation == m_generation && m_clock->now() < m_deadline)
      m_clock->wait_until(m_wake, lock, m_deadline);
    if (m_stop) return;
    if (generation != m_generation || !m_pending) continue;
    Task task = std::move(*m_pending);
    m_pending.reset();
    m_executing = true;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      if (auto log = AppLogger()) log->error("A deferred task failed: {}", e.what());
    } catch (...) {
      if (auto log = AppLogger()) log->error("A deferred task failed");
    }
    // Destroys the task's captures without the lock and before waiting callers are told it
    // finished.
    task = nullptr;
    lock.lock();
    m_executing = false;
    m_finished.notify_all();
  }
}

}  // namespace com::velmora::client::ui
