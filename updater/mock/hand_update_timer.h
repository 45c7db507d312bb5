// Test stand-in for the update checker's timer: time moves only when the test moves it. Every wait a checker
// arms is recorded with its delay; the test fires the pending wait of the checker that armed last (moving the
// time to it) and waits until that checker has armed the next one, so that hours pass in a few steps. Each
// timer keeps its own wait, as real timers do (a checker being replaced keeps its own until it goes).
#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "updater/update_timer.h"

namespace com::velmora::updater::mock {

class Hand_Update_Clock : public std::enable_shared_from_this<Hand_Update_Clock> {
public:
    using Clock = I_Update_Timer::Clock;

    // Timers of checkers made with this factory read and wait on this clock.
    Update_Timer_Factory factory() {
        auto self = shared_from_this();
        return [self](boost::asio::io_context& io) { return std::make_unique<Timer>(self, io); };
    }

    Clock::time_point now() {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    // The delays of every wait armed so far, in order.
    std::vector<Clock::duration> delays() {
        std::lock_guard lock(m_mutex);
        return m_delays;
    }

    // Waits (bounded) until the latest timer has a wait pending and more than `armed` waits were armed; its
    // delay.
    std::optional<Clock::duration> pending(size_t armed, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, limit, [&] { return m_delays.size() > armed && m_waits.count(m_latest); })) {
            return std::nullopt;
        }
        return m_waits.at(m_latest).at - m_now;
    }
    size_t armed() {
        std::lock_guard lock(m_mutex);
        return m_delays.size();
    }

    // Moves the time to the pending wait and runs it; then waits (bounded) for the next wait to be armed and
    // returns its delay (none when none came).
    std::optional<Clock::duration> fire(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        size_t before = 0;
        {
            std::lock_guard lock(m_mutex);
            const auto wait = m_waits.find(m_latest);
            if (wait == m_waits.end()) return std::nullopt;
            before = m_delays.size();
            m_now = std::max(m_now, wait->second.at);
            run_pending(m_latest, boost::system::error_code());
        }
        return pending(before, limit);
    }

private:
    struct Wait {
        Clock::time_point at;
        boost::asio::io_context* io;
        I_Update_Timer::Handler handler;
    };

    class Timer : public I_Update_Timer {
    public:
        Timer(std::shared_ptr<Hand_Update_Clock> clock, boost::asio::io_context& io) : m_clock(std::move(clock)), m_io(io) {}
        // A wait of a timer that is gone (its checker too) never runs.
        ~Timer() override {
            std::lock_guard lock(m_clock->m_mutex);
            m_clock->m_waits.erase(this);
        }
        Clock::time_point now() const override { return m_clock->now(); }
        void wait_until(Clock::time_point at, Handler handler) override {
            std::lock_guard lock(m_clock->m_mutex);
            m_clock->run_pending(this, boost::asio::error::operation_aborted);
            m_clock->m_waits.emplace(this, Wait{at, &m_io, std::move(handler)});
            m_clock->m_latest = this;
            m_clock->m_delays.push_back(at - m_clock->m_now);
            m_clock->m_changed.notify_all();
        }
        void cancel() override {
            std::lock_guard lock(m_clock->m_mutex);
            m_clock->run_pending(this, boost::asio::error::operation_aborted);
        }

    private:
        std::shared_ptr<Hand_Update_Clock> m_clock;
        boost::asio::io_context& m_io;
    };

    // Posts the timer's pending wait (if any) to its context with `error`. Under the mutex.
    void run_pending(const void* timer, boost::system::error_code error) {
        const auto found = m_waits.find(timer);
        if (found == m_waits.end()) return;
        Wait wait = std::move(found->second);
        m_waits.erase(found);
        boost::asio::post(*wait.io, [handler = std::move(wait.handler), error] { handler(error); });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Clock::time_point m_now = Clock::time_point(std::chrono::hours(1000));
    std::map<const void*, Wait> m_waits;   // by timer
    const void* m_latest = nullptr;         // the timer that armed last
    std::vector<Clock::duration> m_delays;
};

}  // namespace com::velmora::updater::mock
