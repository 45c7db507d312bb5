/*
 * Runs queued teardowns one at a time on a dedicated thread. hand_over() queues work for it or
 * refuses, and the caller then does the work itself. Both sides share a State through shared_ptr,
 * so a deleter can still ask after the owner is gone.
 */
#include "velmora_client_lib/src/clientlib_teardown.h"

#include "velmora_common_lib/src/custom_thread_helpers.h"

namespace com::velmora::clientlib {

Connection_Teardown::Connection_Teardown()
    : m_state(std::make_shared<State>()), m_thread([this] {
          set_current_thread_name("vl-teardown");
          run();
      })
{
}

Connection_Teardown::~Connection_Teardown()
{
    {
        std::lock_guard lock(m_state->lock);
        m_state->stopping = true;
    }
    m_state->change.notify_all();
    m_thread.join();
}

bool Connection_Teardown::hand_over(const std::shared_ptr<State>& state, std::function<void()> work)
{
    if (!on_library_thread()) return false;
    {
        std::lock_guard lock(state->lock);
        // A stopping thread still takes work while something is queued or running, since run()
        // looks at the queue again before it returns.
        if (state->stopping && state->queue.empty() && !state->running) return false;
        state->queue.push_back(std::move(work));
    }
    state->change.notify_all();
    return true;
}

void Connection_Teardown::run()
{
    // A connection destroyed here may itself destroy others: they are queued behind it.
    const Library_Thread_Scope libraryThread;
    std::unique_lock lock(m_state->lock);
    for (;;) {
        m_state->change.wait(lock, [this] { return m_state->stopping || !m_state->queue.empty(); });
        if (m_state->queue.empty()) return;
        std::function<void()> work = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        m_state->running = true;
        lock.unlock();
        work();
        // Captures are destroyed with the lock free, because their destructors may call
        // hand_over(), which takes it.
        work = nullptr;
        lock.lock();
        m_state->running = false;
        m_state->change.notify_all();
    }
}

}  // namespace com::velmora::clientlib
