// A Python test server of tests/tools (the lookup server, the DNS stub) as a child process on loopback: started
// with a JSON config and a time limit, its JSON event lines collected, stopped by pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_tools.h"

namespace velmora_test {

class Tool_Server_Process {
public:
    // Runs Debian's python3 on tests/tools/<script> with --config <config> --max-seconds <max_seconds> and waits
    // (at most 20 s) for its "listening" event. Throws std::runtime_error when it does not start.
    Tool_Server_Process(const std::string& script, const nlohmann::json& config, double max_seconds = 60);
    // SIGTERM by pid, SIGKILL after 5 s, reaped.
    ~Tool_Server_Process();
    Tool_Server_Process(const Tool_Server_Process&) = delete;
    Tool_Server_Process& operator=(const Tool_Server_Process&) = delete;

    // The port named by the "listening" event.
    uint16_t port() const { return m_port; }
    pid_t pid() const { return m_pid; }

    // Every event of that name so far (all when empty), in arrival order.
    std::vector<nlohmann::json> events(const std::string& name = {}) const;
    // The first event of that name (from the start) for which `match` holds, waiting at most `timeout`.
    std::optional<nlohmann::json> wait_for(const std::string& name, std::chrono::milliseconds timeout,
                                           const std::function<bool(const nlohmann::json&)>& match = {}) const;

private:
    void read_events();
    void stop();

    std::unique_ptr<Temp_Dir> m_config_dir;   // holds a config too large for the command line
    pid_t m_pid = -1;
    int m_output = -1;
    uint16_t m_port = 0;
    std::thread m_reader;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_arrived;
    std::vector<nlohmann::json> m_events;
    bool m_closed = false;
};

// The scripts (config: the README beside each).
constexpr const char* kLookupServerScript = "lookup_server/lookup_server.py";
constexpr const char* kDnsStubScript = "dns_stub/dns_stub.py";

// Stops a child by pid: SIGTERM, then SIGKILL when it has not ended after `grace`; reaps it.
void stop_child(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace velmora_test
