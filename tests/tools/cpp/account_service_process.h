// The fake account service (tests/tools/account_service) as a child process on 127.0.0.1, served with the
// Test_Pki leaf: its accounts seeded from the config, steered through its control path, its events collected,
// stopped by pid.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "https_service_process.h"
#include "tool_server_process.h"

namespace velmora_test {

struct Account_Service_Config {
    std::string pb_dir;                                // the generated Python modules (velmcloud_pb_python)
    nlohmann::json accounts = nlohmann::json::array();  // seeds (README beside the script)
    nlohmann::json faults = nlohmann::json::object();
    nlohmann::json routes = nlohmann::json::object();   // scripted answers of other paths
    std::string basic_auth;                             // "user:password" the JSON login requires; empty: none
    std::string changes_file;   // a file that gets a line per stored change (the push service's cue); empty: none
    double max_seconds = 120;
};

class Account_Service_Process {
public:
    explicit Account_Service_Process(const Account_Service_Config& config);

    uint16_t port() const { return m_server->port(); }
    // "https://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;
    // The CA file a client must trust.
    const std::string& ca_file() const;

    // Sends a control command and answers the service's JSON reply; throws std::runtime_error when it fails.
    nlohmann::json control(const nlohmann::json& command) const;
    // Switches on `fault` for the next `count` requests of `path`.
    void fault(const std::string& path, const nlohmann::json& fault, int count = 1) const;
    // The account's state (global version, class versions, items with their versions).
    nlohmann::json account_state(const std::string& account_uuid) const;

    // Every event of that name (all when empty) the service told before this call. Its lines reach us through a
    // pipe and a reader thread, so a reply the client already has may be ahead of its event: a mark is sent
    // through the control path and waited for first. While the service is away, the events read so far.
    std::vector<nlohmann::json> events(const std::string& name = {}) const;
    // The events of that name once at least `count` match, waiting at most `wait`.
    std::vector<nlohmann::json> wait_events(const std::string& name, size_t count,
                                            const std::function<bool(const nlohmann::json&)>& match = {},
                                            std::chrono::milliseconds wait = std::chrono::seconds(30)) const;
    const Tool_Server_Process& server() const { return *m_server; }

    // The service's port refuses connections, as a stopped service's does, until come_back(): it listens again
    // on the same port, holding its accounts and items as before. Each waits (20 s at most) until the service
    // says it is done; throws std::runtime_error when it does not.
    void go_away() const;
    void come_back() const;

private:
    void read_up_to_now() const;

    std::unique_ptr<Tool_Server_Process> m_server;
    mutable std::atomic<long> m_marks{0};
};

constexpr const char* kAccountServiceScript = "account_service/account_service.py";

}  // namespace velmora_test
