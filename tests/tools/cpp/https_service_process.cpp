#include "https_service_process.h"

#include <stdexcept>
#include <thread>

namespace velmora_test {

const Loopback_Certificate& loopback_certificate()
{
    static Temp_Dir dir;
    static const Loopback_Certificate certificate = [] {
        Loopback_Certificate made{(dir.path() / "cert.pem").string(), (dir.path() / "key.pem").string()};
        const Process_Result result = run_process(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", made.key_file, "-out", made.cert_file, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1", "-addext", "basicConstraints=critical,CA:TRUE"},
            {}, std::chrono::seconds(30));
        if (result.exit_code != 0)
            throw std::runtime_error("openssl req failed: " + result.err);
        return made;
    }();
    return certificate;
}

Https_Service_Process::Https_Service_Process(const std::map<std::string, nlohmann::json>& routes, const nlohmann::json& fallback,
                                             double max_seconds)
{
    const Loopback_Certificate& certificate = loopback_certificate();
    const nlohmann::json config = {{"cert", certificate.cert_file},
                                   {"key", certificate.key_file},
                                   {"routes", nlohmann::json(routes)},
                                   {"default", fallback}};
    m_server = std::make_unique<Tool_Server_Process>(kHttpsServiceScript, config, max_seconds);
}

std::string Https_Service_Process::url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<std::string> Https_Service_Process::paths() const
{
    std::vector<std::string> found;
    for (const auto& event : m_server->events("request"))
        found.push_back(event["path"].get<std::string>());
    return found;
}

std::vector<std::string> Https_Service_Process::paths(size_t count, std::chrono::milliseconds wait) const
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<std::string> found = paths();
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        found = paths();
    }
    return found;
}

}  // namespace velmora_test
