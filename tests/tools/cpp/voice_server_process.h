// The Python test voice server (tests/tools/voice_server) as a child process on loopback, for transport tests:
// started on a free port with a time limit, steered with JSON control lines, its JSON events collected.
#pragma once

#include <sys/types.h>

#include <atomic>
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

class Voice_Server_Process {
public:
    struct Options {
        std::string host = "127.0.0.1";        // or "::1"
        uint16_t port = 0;                     // 0: a free port
        nlohmann::json config = nlohmann::json::object();  // "init", "session", "faults", "fault_seed"
        double max_seconds = 60;               // the server ends itself after this long
        int seed = 0;                          // puzzles, step-1 data and fault draws
    };

    // Starts the server and waits (at most 20 s) for its "listening" event. Throws std::runtime_error when
    // python3 or the server cannot start.
    explicit Voice_Server_Process(const Options& options);
    Voice_Server_Process() : Voice_Server_Process(Options{}) {}
    // Stops the server by its pid (SIGTERM, then SIGKILL after 5 s) and reaps it.
    ~Voice_Server_Process();
    Voice_Server_Process(const Voice_Server_Process&) = delete;
    Voice_Server_Process& operator=(const Voice_Server_Process&) = delete;

    uint16_t port() const { return m_port; }
    pid_t pid() const { return m_pid; }

    // Writes one control line (a JSON object with "cmd"; see the server's README).
    void control(const nlohmann::json& request);
    // Sends a control line with a fresh tag and waits for its "done" event (or a "control_error"); empty on
    // time-out.
    std::optional<nlohmann::json> request(nlohmann::json request,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The next event of that name, after the last one wait_for returned, for which `match` holds (when given).
    // Empty when none comes within the time-out.
    std::optional<nlohmann::json> wait_for(const std::string& name,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                           const std::function<bool(const nlohmann::json&)>& match = {});
    // Every event of that name (all names when empty) the server told before this call, in arrival order. Its
    // lines reach us through a pipe and a reader thread, so an answer a client already has may be ahead of its
    // event: a "mark" control line is sent and its "done" waited for first (5 s at most; a stopped or ended
    // server answers what was read so far).
    std::vector<nlohmann::json> events(const std::string& name = {}) const;
    // True once the server has ended (its output closed).
    bool exited() const;

private:
    void readEvents();
    void readUpToNow() const;
    void writeControl(const std::string& line) const;
    // Stops and reaps the child, joins the reader, closes the pipes; safe to call twice.
    void shutdown();

    // A configuration too long for one argument (the kernel takes 128 KiB) goes to the server as a file here.
    std::unique_ptr<Temp_Dir> m_configDir;
    pid_t m_pid = -1;
    int m_control = -1;
    int m_output = -1;
    uint16_t m_port = 0;
    mutable std::atomic<int> m_nextTag{1};
    std::thread m_reader;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_arrived;
    std::vector<nlohmann::json> m_events;
    size_t m_cursor = 0;
    bool m_closed = false;
};

}  // namespace velmora_test
