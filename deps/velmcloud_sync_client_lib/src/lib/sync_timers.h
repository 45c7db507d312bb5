// The sync engine's sense of time: Interval_Timer posts a call every N seconds (the periodic synchronisation),
// Window_Timer opens a window of N seconds after which it posts one call if, and only if, a call was asked for
// during the window (the limit on how often synchronisation requests go out). Each waits on a thread of its own
// against an injectable clock (the monotonic clock by default) and never runs the callback there: every expiry
// posts one call to the owner's I/O context. A call posted by a timer that has since been destroyed does
// nothing.
#pragma once

#include <boost/asio/io_context.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora::sync {

class Interval_Timer {
public:
    // Starts at once: the first call comes one period after this.
    Interval_Timer(std::function<void()> callback, boost::asio::io_context* io, uint32_t period_seconds,
                   std::shared_ptr<I_Timer_Clock> clock = nullptr);
    ~Interval_Timer();
    Interval_Timer(const Interval_Timer&) = delete;
    Interval_Timer& operator=(const Interval_Timer&) = delete;

    // Ends the wait without a call and joins the thread; nothing when not running.
    void stop();
    // stop, then counts the new period from now on a new thread.
    void restart(uint32_t period_seconds);
    bool running() const { return m_thread.joinable(); }
    uint32_t period() const { return m_period.load(); }

private:
    void start();

    std::shared_ptr<std::function<void()>> m_callback;  // posted calls hold it weakly
    boost::asio::io_context* m_io;
    std::atomic<uint32_t> m_period;
    std::shared_ptr<I_Timer_Clock> m_clock;
    std::jthread m_thread;
};

class Window_Timer {
public:
    Window_Timer(std::function<void()> callback, boost::asio::io_context* io, uint32_t window_seconds,
                 std::shared_ptr<I_Timer_Clock> clock = nullptr);
    // Ends an open window without a call.
    ~Window_Timer();
    Window_Timer(const Window_Timer&) = delete;
    Window_Timer& operator=(const Window_Timer&) = delete;

    // Opens a window, unless one is open (which is neither extended nor restarted).
    void start();
    bool is_active() const { return m_active.load(); }
    // Asks for the call at the window's end; answers whether it was asked for already.
    bool arm() { return m_armed.exchange(true); }
    // Arms the open window and answers true, or answers false when none is open; decided together with the
    // window's end, so a call asked for at that moment is never lost.
    bool arm_if_active();

private:
    std::shared_ptr<std::function<void()>> m_callback;
    boost::asio::io_context* m_io;
    uint32_t m_window_seconds;
    std::shared_ptr<I_Timer_Clock> m_clock;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_active{false};
    std::mutex m_end_mutex;  // the window's end against arm_if_active
    std::jthread m_thread;
};

}  // namespace com::velmora::sync
