// The pending re-request of a server connection's integration subscription info: one per connection, it waits
// on a timer of the library's shared I/O context and then runs the retry the connection handed over. As a
// background action it can be paused (dropping the pending retry) and resumed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "velmora_common_lib/src/background_action_observer.h"

namespace boost::asio {
class io_context;
}

namespace com::velmora {
class I_Timer_Clock;
}

namespace com::velmora3::integrations {

class Background_Subscriptions final : public vl_common::IBackground_Action {
public:
    // Waits on `context`, which must outlive this object. Without `clock` a wait takes real time; with one,
    // its monotonic milliseconds decide when a retry is due (looked at every 10 ms of real time), so tests can
    // move time on.
    explicit Background_Subscriptions(boost::asio::io_context& context,
                                      std::shared_ptr<com::velmora::I_Timer_Clock> clock = nullptr);
    // Cancels a pending wait; its retry is never called.
    ~Background_Subscriptions() override;
    Background_Subscriptions(const Background_Subscriptions&) = delete;
    Background_Subscriptions& operator=(const Background_Subscriptions&) = delete;

    // Runs `retry` once on the I/O context's thread when `seconds` have passed, replacing a pending retry
    // (which is then never called). While paused the retry is dropped at once. Any thread.
    void schedule(uint32_t seconds, std::function<void()> retry);

    // Pauses: later schedules are dropped and a pending retry is cancelled. Any thread.
    void stop() override;
    // Lets schedules work again; nothing is re-armed. Any thread.
    void start() override;

    // True while a retry waits.
    bool waiting() const;

private:
    struct State;
    static void arm(const std::shared_ptr<State>& state, uint64_t generation);

    std::shared_ptr<State> m_state;
};

}  // namespace com::velmora3::integrations
