#include "velmora_common_lib/src/background_subscriptions.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora3::integrations {

namespace {
// How often an injected clock is looked at while a retry waits.
constexpr std::chrono::milliseconds kClockPoll(10);
}  // namespace

// Shared with the timer's completions, so that one running late finds the state even after the owner went.
// Every timer call happens under the lock: the timer is used from the caller's threads and the I/O thread.
struct Background_Subscriptions::State {
    State(boost::asio::io_context& context, std::shared_ptr<com::velmora::I_Timer_Clock> c)
        : timer(context), clock(std::move(c)) {}

    std::mutex lock;
    boost::asio::steady_timer timer;
    std::shared_ptr<com::velmora::I_Timer_Clock> clock;
    bool running = true;
    // Bumped by every schedule, cancel and expiry: a completion of an older wait does nothing.
    uint64_t generation = 0;
    uint64_t dueMs = 0;  // on the injected clock
    std::function<void()> retry;

    void cancelLocked() {
        ++generation;
        retry = nullptr;
        timer.cancel();
    }
};

Background_Subscriptions::Background_Subscriptions(boost::asio::io_context& context,
                                                   std::shared_ptr<com::velmora::I_Timer_Clock> clock)
    : m_state(std::make_shared<State>(context, std::move(clock)))
{
}

Background_Subscriptions::~Background_Subscriptions()
{
    std::lock_guard lock(m_state->lock);
    m_state->cancelLocked();
}

void Background_Subscriptions::schedule(uint32_t seconds, std::function<void()> retry)
{
    std::lock_guard lock(m_state->lock);
    if (!m_state->running) return;
    m_state->cancelLocked();
    m_state->retry = std::move(retry);
    const std::chrono::seconds wait(seconds);
    if (m_state->clock) {
        m_state->dueMs = m_state->clock->now_ms() + static_cast<uint64_t>(seconds) * 1000u;
        m_state->timer.expires_after(std::chrono::milliseconds(0));
    } else {
        m_state->timer.expires_after(wait);
    }
    arm(m_state, m_state->generation);
}

void Background_Subscriptions::arm(const std::shared_ptr<State>& state, uint64_t generation)
{
    std::weak_ptr<State> weak = state;
    state->timer.async_wait([weak, generation](const boost::system::error_code&) {
        const std::shared_ptr<State> alive = weak.lock();
        if (!alive) return;
        std::function<void()> retry;
        {
            std::lock_guard lock(alive->lock);
            if (alive->generation != generation || !alive->running) return;
            if (alive->clock) {
                const uint64_t now = alive->clock->now_ms();
                if (now < alive->dueMs) {
                    const auto remaining = std::chrono::milliseconds(alive->dueMs - now);
                    alive->timer.expires_after(std::min<std::chrono::milliseconds>(remaining, kClockPoll));
                    arm(alive, generation);
                    return;
                }
            }
            retry = std::move(alive->retry);
            alive->retry = nullptr;
            ++alive->generation;
        }
        if (retry) retry();
    });
}

void Background_Subscriptions::stop()
{
    std::lock_guard lock(m_state->lock);
    m_state->running = false;
    m_state->cancelLocked();
}

void Background_Subscriptions::start()
{
    std::lock_guard lock(m_state->lock);
    m_state->running = true;
}

bool Background_Subscriptions::waiting() const
{
    std::lock_guard lock(m_state->lock);
    return static_cast<bool>(m_state->retry);
}

}  // namespace com::velmora3::integrations
