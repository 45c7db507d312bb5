// A cpp-httplib TLS server on 127.0.0.1 with the test PKI's leaf certificate, for the benchmarks whose client
// talks to a service answering prebuilt replies. The owner adds its routes, then starts it; it listens on a
// thread of its own until it is destroyed. Routes that reach into their owner: declare the server as the owner's
// last member, so it stops before what the routes use goes.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "https_service_process.h"

class Loopback_Https_Server {
public:
    Loopback_Https_Server()
        : m_server(velmora_test::test_pki().leaf.cert.c_str(), velmora_test::test_pki().leaf.key.c_str())
    {
    }
    ~Loopback_Https_Server()
    {
        if (!m_thread.joinable())
            return;
        m_server.stop();
        m_thread.join();
    }
    Loopback_Https_Server(const Loopback_Https_Server&) = delete;
    Loopback_Https_Server& operator=(const Loopback_Https_Server&) = delete;

    httplib::SSLServer& routes() { return m_server; }

    // Listens on a free port and returns once it is running. `no_delay`: as a service's front end answers,
    // without Nagle, so a kept-alive client's next reply does not wait for the acknowledgement of the previous.
    void start(bool no_delay)
    {
        m_server.set_tcp_nodelay(no_delay);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    int port() const { return m_port; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    httplib::SSLServer m_server;
    int m_port = 0;
    std::thread m_thread;
};
