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

// Polls `ready` until it answers true while the child `pid` runs, for at most `limit`. A child that ended is
// reaped and one still not ready at the limit stopped; both set `pid` to -1 and say so in `message`.
enum class Child_Start { ready, exited, not_ready };
Child_Start wait_child_ready(pid_t& pid, const std::function<bool()>& ready, std::chrono::milliseconds limit,
                             std::string& message);

// Tries `start` with a fresh free port (TCP, or UDP when `udp`) up to five times; throws std::runtime_error
// "<name> did not start: " and the last message when none succeeds.
void start_on_free_port(const std::string& name, bool udp,
                        const std::function<bool(uint16_t port, std::string& message)>& start);

}  // namespace velmora_test
