// The update checker's clock and its one timer, injectable so that tests pass hours in no time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/system/error_code.hpp>

namespace boost::asio {
class io_context;
}

namespace com::velmora::updater {

class I_Update_Timer {
public:
    using Clock = std::chrono::steady_clock;
    using Handler = std::function<void(const boost::system::error_code&)>;

    virtual ~I_Update_Timer() = default;
    virtual Clock::time_point now() const = 0;
    // Arms the timer, replacing an earlier wait (whose handler then runs with operation_aborted): `handler`
    // runs once on the I/O context the timer was made for, when `at` is reached (no error) or when the wait
    // is cancelled (operation_aborted).
    virtual void wait_until(Clock::time_point at, Handler handler) = 0;
    virtual void cancel() = 0;
};

// Makes the timer of a checker on its I/O context.
using Update_Timer_Factory = std::function<std::unique_ptr<I_Update_Timer>(boost::asio::io_context&)>;

// The steady clock and an asio timer.
Update_Timer_Factory steady_update_timer();

}  // namespace com::velmora::updater
