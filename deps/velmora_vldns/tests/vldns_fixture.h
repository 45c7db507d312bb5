// Shared pieces of the name-resolution tests: a resolver that asks only a loopback server, a collector of
// answers, an I/O context with its own thread, and a runner that waits for one query function's outcome.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "velmora_vldns/src/client/impl/dns_query_handler2.h"
#include "velmora_vldns/src/client/impl/resolver_impl_cares.h"

namespace velmora_test {

// Resolver settings that reach only 127.0.0.1:port: no system servers, no public fallbacks.
inline com::velmora::vldns::Resolver_Settings loopback_settings(uint16_t port,
                                                                std::chrono::milliseconds timeout = std::chrono::seconds(2),
                                                                int tries = 0)
{
    com::velmora::vldns::Resolver_Settings settings;
    settings.servers = std::vector<com::velmora::vldns::Dns_Server>{
        {boost::asio::ip::make_address("127.0.0.1"), port, port}};
    settings.fallback_ipv4.clear();
    settings.fallback_ipv6.clear();
    settings.query_timeout = timeout;
    settings.tries = tries;
    return settings;
}

// A Resolver over a c-ares resolver with those settings, shut down on destruction.
struct Loopback_Resolver {
    explicit Loopback_Resolver(const com::velmora::vldns::Resolver_Settings& settings)
        : impl(new com::velmora::vldns::Resolver_Impl_CAres(settings)),
          resolver(std::unique_ptr<com::velmora::vldns::IResolver_Impl>(impl))
    {
    }
    ~Loopback_Resolver() { impl->shutdown(); }

    com::velmora::vldns::Resolver_Impl_CAres* impl;
    com::velmora::vldns::Resolver resolver;
};

// Records the answers of search steps it makes.
class Answer_Collector {
public:
    struct Answer {
        std::vector<com::velmora::vldns::VLDNSHostTuple> records;
        std::string name;
        std::error_code ec;
        std::thread::id thread;
    };

    // A step for `name` of `type` whose answer is recorded here.
    std::unique_ptr<com::velmora::vldns::Search_Info_Base> step(const std::string& name, int type,
                                                                 com::velmora::vldns::IResolver_Impl* impl)
    {
        auto handler = [this](std::vector<com::velmora::vldns::VLDNSHostTuple>& records, const std::string& asked,
                              std::error_code& ec) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answers.push_back({records, asked, ec, std::this_thread::get_id()});
            m_arrived.notify_all();
        };
        return std::make_unique<com::velmora::vldns::Search_Info<decltype(handler)>>(name, type, impl, handler);
    }

    // True once `count` answers have arrived, waiting at most `wait`.
    bool wait(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, wait, [&] { return m_answers.size() >= count; });
    }

    std::vector<Answer> answers() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Answer> m_answers;
};

// An I/O context run by `threads` threads until destruction.
class Io_Thread {
public:
    explicit Io_Thread(int threads = 1)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { io.run(); });
    }
    ~Io_Thread()
    {
        m_guard.reset();
        io.stop();
        for (auto& t : m_threads)
            t.join();
    }

    boost::asio::io_context io;

private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard{io.get_executor()};
    std::vector<std::thread> m_threads;
};

// Runs one query function and waits for its done.
class Query_Run {
public:
    explicit Query_Run(const com::velmora::vldns::Query_Function& query)
    {
        query(&data, [this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_done_calls;
            m_done.notify_all();
        });
    }

    // True once done has been called, waiting at most `wait`.
    bool wait(std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, wait, [&] { return m_done_calls > 0; });
    }
    int done_calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_done_calls;
    }

    com::velmora::vldns::DnsQueryHandlerData data;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    int m_done_calls = 0;
};

}  // namespace velmora_test
