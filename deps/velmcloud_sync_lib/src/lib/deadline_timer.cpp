#include "velmcloud_sync_lib/src/lib/deadline_timer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora::cloud {
namespace {

// A wait longer than this is as good as forever; the bound keeps the monotonic point from overflowing for a
// deadline that is garbage.
constexpr int64_t kLongestWaitSeconds = int64_t{100} * 366 * 24 * 3600;

}  // namespace

Deadline_Timer::Deadline_Timer(Callback callback, Wall_Clock wall_clock)
    : m_callback(std::move(callback)), m_wall_clock(wall_clock ? std::move(wall_clock) : Wall_Clock(now_seconds))
{
}

Deadline_Timer::~Deadline_Timer()
{
    stop();
}

void Deadline_Timer::end_current(bool give_up)
{
    if (!m_thread.joinable())
        return;
    if (give_up) {
        // Set and signal under the lock: the run checks the flag under it right before every wait, so the
        // wake-up cannot fall between its check and its wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_wake.notify_all();
    }
    m_thread.join();
}

void Deadline_Timer::start(uint64_t deadline)
{
    end_current(true);
    m_stop = false;
    m_thread = std::thread([this, deadline] { run(deadline); });
}

void Deadline_Timer::stop()
{
    end_current(true);
}

void Deadline_Timer::restart_after_current(uint64_t deadline)
{
    end_current(false);
    start(deadline);
}

void Deadline_Timer::run(uint64_t deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const int64_t delay = static_cast<int64_t>(deadline - static_cast<uint64_t>(m_wall_clock()));
    if (delay == 0) {
        m_callback(false);
        return;
    }
    const int64_t bounded = std::clamp(delay, -kLongestWaitSeconds, kLongestWaitSeconds);
    const auto wake_at = std::chrono::steady_clock::now() + std::chrono::seconds(bounded);
    for (;;) {
        if (m_stop) {
            m_callback(false);
            return;
        }
        if (std::chrono::steady_clock::now() >= wake_at) {
            m_callback(!m_stop);
            return;
        }
        m_wake.wait_until(lock, wake_at);
    }
}

}  // namespace com::velmora::cloud
