// The test HTTPS service (tests/tools/https_service) as a child process on 127.0.0.1, with a self-signed
// certificate for IP 127.0.0.1 made by openssl; its request events collected, stopped by pid.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_tools.h"
#include "tool_server_process.h"

namespace velmora_test {

// A self-signed certificate (and its key) for IP 127.0.0.1, made once per test process with
// `openssl req -x509`; its file is the CA file a client must trust.
struct Loopback_Certificate {
    std::string cert_file;
    std::string key_file;
};
// Throws std::runtime_error when openssl fails.
const Loopback_Certificate& loopback_certificate();

class Https_Service_Process {
public:
    // `routes` and `fallback`: the service's "routes" and "default" (README beside the script).
    explicit Https_Service_Process(const std::map<std::string, nlohmann::json>& routes,
                                   const nlohmann::json& fallback = {{"status", 404}, {"body", ""}},
                                   double max_seconds = 60);

    uint16_t port() const { return m_server->port(); }
    // "https://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;
    // The paths requested so far, in order.
    std::vector<std::string> paths() const;
    // The paths once at least `count` requests have been seen, waiting at most `wait` (events arrive through a
    // pipe, a moment after the request).
    std::vector<std::string> paths(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(3)) const;
    const Tool_Server_Process& server() const { return *m_server; }

private:
    std::unique_ptr<Tool_Server_Process> m_server;
};

constexpr const char* kHttpsServiceScript = "https_service/https_service.py";

}  // namespace velmora_test
