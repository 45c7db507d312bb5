// The test HTTPS service (tests/tools/https_service) as a child process on loopback, with certificates made by
// openssl (a self-signed one for IP 127.0.0.1, or those of a small test PKI); its events collected, stopped by
// pid.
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

// A test PKI, made once per test process: a test CA whose file tests trust, leaves it signed (for 127.0.0.1,
// ::1 and localhost; for wrong.example; for the IP 127.0.0.1 alone; one that has expired, made with
// python3-cryptography), and a leaf of a second CA that nobody trusts.
struct Test_Pki {
    struct Pair {
        std::string cert;
        std::string key;
    };
    std::string ca_file;
    std::string ca_key;
    Pair leaf;        // 127.0.0.1, ::1, localhost
    Pair wrong_host;  // wrong.example
    Pair ip_only;     // IP 127.0.0.1 only
    Pair expired;
    Pair untrusted;    // signed by the other CA
    std::string untrusted_ca_file;
};
// Throws std::runtime_error when openssl or python3 fails.
const Test_Pki& test_pki();

// What a service is started with (README beside the script).
struct Service_Config {
    Service_Config() = default;  // not an aggregate: a braced route list must not turn into one
    nlohmann::json routes = nlohmann::json::object();
    nlohmann::json fallback = {{"status", 404}, {"body", ""}};
    // Empty: plain HTTP.
    Test_Pki::Pair certificate = test_pki().leaf;
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    double max_seconds = 60;
};

class Https_Service_Process {
public:
    // `routes` and `fallback`: the service's "routes" and "default", served with loopback_certificate().
    explicit Https_Service_Process(const std::map<std::string, nlohmann::json>& routes,
                                   const nlohmann::json& fallback = {{"status", 404}, {"body", ""}},
                                   double max_seconds = 60);
    explicit Https_Service_Process(const Service_Config& config);

    uint16_t port() const { return m_server->port(); }
    // "https://127.0.0.1:<port>" (http for a plain service, the service's host) followed by `path`.
    std::string url(const std::string& path) const;
    // The request events of `path` once at least `count` have been seen, waiting at most `wait`.
    std::vector<nlohmann::json> requests(const std::string& path, size_t count,
                                         std::chrono::milliseconds wait = std::chrono::seconds(5)) const;
    // The paths requested so far, in order.
    std::vector<std::string> paths() const;
    // The paths once at least `count` requests have been seen, waiting at most `wait` (events arrive through a
    // pipe, a moment after the request).
    std::vector<std::string> paths(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(3)) const;
    const Tool_Server_Process& server() const { return *m_server; }

private:
    std::unique_ptr<Tool_Server_Process> m_server;
    std::string m_base;
};

constexpr const char* kHttpsServiceScript = "https_service/https_service.py";

}  // namespace velmora_test
