// The account manager's one-shot re-login timer (the sync engine times its retries with one too): armed for a number of seconds on an injectable clock (the
// monotonic clock by default), it posts its handler to the manager's I/O context when the time has come;
// re-arming or cancelling ends a wait without a call. Its back-off multiplier lives with it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora::account {

class Relogin_Timer {
public:
    Relogin_Timer(boost::asio::io_context& io, std::function<void()> handler, std::shared_ptr<I_Timer_Clock> clock);
    ~Relogin_Timer();
    Relogin_Timer(const Relogin_Timer&) = delete;
    Relogin_Timer& operator=(const Relogin_Timer&) = delete;

    // (Re)arms the timer for `seconds` from now.
    void arm(uint64_t seconds);
    // Ends a wait; its handler is not posted.
    void cancel();
    // The next multiplier of the back-off: 1 after 0, else min(2m + 2, 100).
    uint32_t advance_multiplier();
    void reset_multiplier() { m_multiplier = 0; }
    uint32_t multiplier() const { return m_multiplier.load(); }

private:
    boost::asio::io_context& m_io;
    std::shared_ptr<std::function<void()>> m_handler;  // posted calls hold it weakly
    std::shared_ptr<I_Timer_Clock> m_clock;
    std::atomic<uint32_t> m_multiplier{0};
    std::mutex m_mutex;
    std::jthread m_thread;
};

}  // namespace com::velmora::account
