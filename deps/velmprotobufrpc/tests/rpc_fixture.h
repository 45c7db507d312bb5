// Shared pieces of the RPC tests: a recording done closure, and
// the cloud services' status check (429: 10 and 61 s; 502: 11 and 31 s).
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io_thread.h"
#include "velmprotobufrpc/rpc/channel.h"

namespace velmora_test {

// What the closures of a test saw, in completion order.
struct Outcome {
    int tag = 0;
    uint32_t code = 0;
    std::string text;
    std::thread::id thread;
};

class Outcomes {
public:
    void add(Outcome outcome)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(std::move(outcome));
        m_cv.notify_all();
    }
    bool wait(size_t count, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_seen.size() >= count; });
    }
    std::vector<Outcome> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    Outcome last()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen.empty() ? Outcome{} : m_seen.back();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Outcome> m_seen;
};

// A done closure that records its outcome, then runs `also` (which may throw).
class Recording_Closure final : public com::velmora::rpc::ClosureBase {
public:
    Recording_Closure(Outcomes& outcomes, int tag, std::function<void()> also = {})
        : m_outcomes(outcomes), m_tag(tag), m_also(std::move(also))
    {
    }
    void Run() override
    {
        m_outcomes.add({m_tag, m_status_code, m_error_text, std::this_thread::get_id()});
        if (m_also)
            m_also();
    }

private:
    Outcomes& m_outcomes;
    int m_tag;
    std::function<void()> m_also;
};

// The cloud services' check.
inline std::unique_ptr<com::velmora::rpc::Status_Code_Check> cloud_check()
{
    return std::make_unique<com::velmora::rpc::Status_Code_Check>(
        [](int status, int& code, std::string& text, unsigned& block_seconds) {
            if (status == 429) {
                code = 10;
                text = "Too many requests";
                block_seconds = 61;
                return true;
            }
            if (status == 502) {
                code = 11;
                text = "Bad gateway";
                block_seconds = 31;
                return true;
            }
            return false;
        });
}

}  // namespace velmora_test
