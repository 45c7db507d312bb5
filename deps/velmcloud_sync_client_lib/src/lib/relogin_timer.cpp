/*
 * Waits on a dedicated thread but runs the handler on the I/O context, so the handler may itself
 * re-arm or cancel without joining its own thread. One mutex serialises arming and cancelling, and
 * each joins the previous thread before going on.
 */
#include "velmcloud_sync_client_lib/src/lib/relogin_timer.h"

#include <boost/asio/post.hpp>
#include <algorithm>
#include <limits>

namespace com::velmora::account {

Relogin_Timer::Relogin_Timer(boost::asio::io_context& io, std::function<void()> handler,
                             std::shared_ptr<I_Timer_Clock> clock)
    : m_io(io),
      m_handler(std::make_shared<std::function<void()>>(std::move(handler))),
      m_clock(clock ? std::move(clock) : Monotonic_Timer_Clock::shared())
{
}

Relogin_Timer::~Relogin_Timer()
{
    // The thread is joined first because it uses this object's members. Dropping the handler then
    // turns calls already posted into no-ops, as their weak pointers expire.
    cancel();
    m_handler.reset();
}

void Relogin_Timer::arm(uint64_t seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
    const uint64_t end = m_clock->now_ms() + seconds * 1000;
    std::weak_ptr<std::function<void()>> handler = m_handler;
    m_thread = std::jthread([this, end, handler](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const uint64_t now = m_clock->now_ms();
            if (now >= end) {
                boost::asio::post(m_io, [handler] {
                    if (auto held = handler.lock())
                        (*held)();
                });
                return;
            }
            // A pause takes a signed 32-bit count, so longer waits are split: 30 days is
            // 2592000000 ms, paused as 2147483647 and then about 444516353.
            const uint64_t left = std::min<uint64_t>(end - now, std::numeric_limits<int32_t>::max());
            m_clock->pause_ms(static_cast<int32_t>(left), stop);
        }
    });
}

void Relogin_Timer::cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

uint32_t Relogin_Timer::advance_multiplier()
{
    const uint32_t current = m_multiplier.load();
    // Successive calls from 0 give 1, 4, 10, 22, 46, 94, then 100 from there on.
    const uint32_t next = current == 0 ? 1 : std::min<uint32_t>(2 * current + 2, 100);
    m_multiplier = next;
    return next;
}

}  // namespace com::velmora::account
