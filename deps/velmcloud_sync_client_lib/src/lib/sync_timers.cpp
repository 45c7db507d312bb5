#include "velmcloud_sync_client_lib/src/lib/sync_timers.h"

#include <boost/asio/post.hpp>
#include <algorithm>
#include <limits>

namespace com::velmora::sync {

namespace {

// The time on `clock` `seconds` from now.
uint64_t deadline(I_Timer_Clock& clock, uint32_t seconds)
{
    return clock.now_ms() + uint64_t{seconds} * 1000;
}

// Waits until `end` on `clock`; false when the stop came first.
bool wait_until(I_Timer_Clock& clock, uint64_t end, const std::stop_token& stop)
{
    while (!stop.stop_requested()) {
        const uint64_t now = clock.now_ms();
        if (now >= end)
            return true;
        const uint64_t left = std::min<uint64_t>(end - now, std::numeric_limits<int32_t>::max());
        clock.pause_ms(static_cast<int32_t>(left), stop);
    }
    return false;
}

void post_call(boost::asio::io_context* io, const std::shared_ptr<std::function<void()>>& callback)
{
    if (io == nullptr)
        return;
    std::weak_ptr<std::function<void()>> weak = callback;
    boost::asio::post(*io, [weak] {
        if (auto held = weak.lock())
            (*held)();
    });
}

}  // namespace

Interval_Timer::Interval_Timer(std::function<void()> callback, boost::asio::io_context* io, uint32_t period_seconds,
                               std::shared_ptr<I_Timer_Clock> clock)
    : m_callback(std::make_shared<std::function<void()>>(std::move(callback))),
      m_io(io),
      m_period(period_seconds),
      m_clock(clock ? std::move(clock) : Monotonic_Timer_Clock::shared())
{
    start();
}

Interval_Timer::~Interval_Timer()
{
    stop();
}

void Interval_Timer::start()
{
    // The first period counts from the start, not from whenever the thread first runs.
    m_thread = std::jthread([this, end = deadline(*m_clock, m_period.load())](std::stop_token stop) mutable {
        while (!stop.stop_requested()) {
            if (!wait_until(*m_clock, end, stop))
                return;
            post_call(m_io, m_callback);
            // Each later deadline counts from the moment the previous call was posted: delays are not caught up.
            end = deadline(*m_clock, m_period.load());
        }
    });
}

void Interval_Timer::stop()
{
    if (!m_thread.joinable())
        return;
    m_thread.request_stop();
    m_thread.join();
}

void Interval_Timer::restart(uint32_t period_seconds)
{
    stop();
    m_period = period_seconds;
    start();
}

Window_Timer::Window_Timer(std::function<void()> callback, boost::asio::io_context* io, uint32_t window_seconds,
                           std::shared_ptr<I_Timer_Clock> clock)
    : m_callback(std::make_shared<std::function<void()>>(std::move(callback))),
      m_io(io),
      m_window_seconds(window_seconds),
      m_clock(clock ? std::move(clock) : Monotonic_Timer_Clock::shared())
{
}

Window_Timer::~Window_Timer()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

bool Window_Timer::arm_if_active()
{
    std::lock_guard<std::mutex> lock(m_end_mutex);
    if (!m_active.load())
        return false;
    m_armed = true;
    return true;
}

void Window_Timer::start()
{
    if (m_active.load())
        return;
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
    m_armed = false;
    m_active = true;
    // The window counts from the start, not from whenever the thread first runs.
    m_thread = std::jthread([this, end = deadline(*m_clock, m_window_seconds)](std::stop_token stop) {
        if (!wait_until(*m_clock, end, stop))
            return;  // being destroyed
        // The window closes before the call is posted, so the call itself may open the next one.
        bool armed = false;
        {
            std::lock_guard<std::mutex> lock(m_end_mutex);
            m_active = false;
            armed = m_armed.load();
        }
        if (armed)
            post_call(m_io, m_callback);
    });
}

}  // namespace com::velmora::sync
