// Shared pieces of the resolver-client tests: an HTTP client factory that trusts the test certificate, and a rig
// that runs one VLDNSClient the way its owner does (one I/O thread; stop, release the work guard, join, destroy),
// collecting every callback with the thread it ran on.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "https_service_process.h"
#include "velmora_vldns/src/client/impl/vldns_client.h"
#include "velmora_vldns/tests/vldns_fixture.h"
#include "velmprotobufrpc/http/http_client.h"

namespace velmora_test {

// Clients over the project's HTTP client that trust the loopback test certificate; a non-zero
// `timeout_seconds` replaces the time-out the resolver client asks for.
inline com::velmora::vldns::servernames::Http_Client_Factory https_factory(int timeout_seconds = 0)
{
    return [timeout_seconds](boost::asio::io_context& io,
                             const com::velmora::vldns::servernames::Http_Client_Settings& asked) {
        com::velmora::http_v2::Client_Settings settings;
        settings.timeout_seconds = static_cast<uint16_t>(timeout_seconds != 0 ? timeout_seconds : asked.timeout_seconds);
        settings.max_body_bytes = asked.max_body_bytes;
        settings.ca_file = loopback_certificate().cert_file;
        return std::make_unique<
            com::velmora::vldns::servernames::Http_Client_Adapter<com::velmora::http_v2::Http_Client>>(io, settings);
    };
}

// Where the client's DNS questions and lookup-protocol connections go.
inline com::velmora::vldns::VLDNSClient_Settings client_settings(uint16_t dns_port, uint16_t lookup_port = 1,
                                                                 std::chrono::milliseconds dns_timeout =
                                                                     std::chrono::seconds(2))
{
    com::velmora::vldns::VLDNSClient_Settings settings;
    settings.resolver = loopback_settings(dns_port, dns_timeout, 1);
    settings.lookup_port = lookup_port;
    return settings;
}

// One callback of a lookup.
struct Lookup_Result {
    int tag = 0;
    std::vector<com::velmora::vldns::VLDNSHostTuple> results;
    std::vector<std::string> addresses;  // DNS-only lookups
    std::string name;
    bool lookup_servers_found = false;
    bool lookup_server_answered = false;
    unsigned error = 99;
    std::thread::id thread;
};

struct Client_Config {
    uint16_t dns_port = 1;
    uint16_t lookup_port = 1;
    std::string named_url = "https://127.0.0.1:1/named/";
    std::string lookup_url = "https://127.0.0.1:1/lookup/";
    com::velmora::vldns::Ip_Families families{true, true};
    int http_timeout_seconds = 0;
    std::chrono::milliseconds dns_timeout = std::chrono::seconds(2);
};

class Client_Rig {
public:
    explicit Client_Rig(const Client_Config& config)
        : m_families(config.families), m_thread([this] { m_io.run(); })
    {
        io_thread = m_thread.get_id();
        client = std::make_unique<VLDNSClient>(
            m_io, com::velmora::vldns::Named_Server_Lookup_Info{config.named_url},
            com::velmora::vldns::Named_Server_Lookup_Info{config.lookup_url},
            https_factory(config.http_timeout_seconds), [this] { return families(); },
            client_settings(config.dns_port, config.lookup_port, config.dns_timeout));
    }
    ~Client_Rig() { finish(); }

    // The owner's teardown: stop, let the I/O context run out of work, join, destroy.
    void finish()
    {
        if (!client)
            return;
        client->stop();
        m_guard.reset();
        m_thread.join();
        client.reset();
    }

    com::velmora::vldns::Ip_Families families() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_families;
    }
    void set_families(com::velmora::vldns::Ip_Families families)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_families = families;
    }

    VLDNSClient::Address_Callback address_callback(int tag = 0)
    {
        return [this, tag](const std::vector<com::velmora::vldns::VLDNSHostTuple>& results, const std::string& name,
                           bool found, bool answered, unsigned error) {
            record({tag, results, {}, name, found, answered, error, std::this_thread::get_id()});
        };
    }
    VLDNSClient::DNSOnly_Callback dns_only_callback(int tag = 0)
    {
        return [this, tag](const std::vector<std::string>& addresses, const std::string& name, unsigned error) {
            record({tag, {}, addresses, name, false, false, error, std::this_thread::get_id()});
        };
    }

    // Records (host, port) as the single result and the flag as lookup_servers_found.
    VLDNSClient::Single_Result_Callback single_callback(int tag = 0)
    {
        return [this, tag](const std::string& host, int port, const std::string& name, bool flag, unsigned error) {
            record({tag, {{host, static_cast<uint16_t>(port)}}, {}, name, flag, false, error, std::this_thread::get_id()});
        };
    }

    // True once `count` callbacks have come, waiting at most `wait`.
    bool wait(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, wait, [&] { return m_results.size() >= count; });
    }
    std::vector<Lookup_Result> results() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }

    // One lookup each, waited for; the result of that lookup.
    Lookup_Result resolve_address(const std::string& text) { return one([&](int tag) { client->start_resolve_address(text, address_callback(tag)); }); }
    Lookup_Result resolve(const std::string& host, uint16_t port) { return one([&](int tag) { client->start_resolve(host, port, address_callback(tag)); }); }
    Lookup_Result resolve_dns_only(const std::string& host) { return one([&](int tag) { client->start_DNSOnly_resolve(host, dns_only_callback(tag)); }); }
    // Any other start, given the tag to record under.
    template <typename Start>
    Lookup_Result one(Start start)
    {
        const size_t before = results().size();
        const int tag = static_cast<int>(before) + 1000;
        start(tag);
        if (!wait(before + 1))
            return {};
        return results()[before];
    }

    std::unique_ptr<VLDNSClient> client;
    std::thread::id io_thread;

private:
    void record(Lookup_Result result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.push_back(std::move(result));
        m_arrived.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Lookup_Result> m_results;
    com::velmora::vldns::Ip_Families m_families;
    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard{m_io.get_executor()};
    std::thread m_thread;
};

}  // namespace velmora_test
