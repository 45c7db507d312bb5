// Shared pieces of the HTTP tests: a collector of reply callbacks, SHA-256 texts, client settings that trust the
// test CA, and tinyproxy on loopback with the test's own config.
#pragma once

#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "https_service_process.h"
#include "test_tools.h"
#include "tool_server_process.h"
#include "velmprotobufrpc/http/http_client.h"

namespace velmora_test {

struct Seen_Reply {
    bool succeeded = false;
    int status = 0;
    std::string body;
    std::string error;
    std::map<std::string, std::string> headers;
    std::thread::id thread;
};

// Collects the replies of one or more requests.
class Replies {
public:
    com::velmora::http_v2::Http_Client::Reply_Callback callback()
    {
        return [this](const com::velmora::http_v2::Http_Reply& reply) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back({reply.succeeded(), reply.status_code(), reply.body(), reply.error_text(), reply.headers(),
                              std::this_thread::get_id()});
            m_cv.notify_all();
        };
    }
    bool wait(size_t count, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_seen.size() >= count; });
    }
    std::vector<Seen_Reply> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    Seen_Reply first()
    {
        wait(1);
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen.empty() ? Seen_Reply{} : m_seen.front();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Seen_Reply> m_seen;
};

inline std::string sha256_hex(const std::string& bytes)
{
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return to_hex(digest, length);
}

// Settings that trust the test CA beside the system's anchors.
inline com::velmora::http_v2::Client_Settings trusting(uint16_t timeout_seconds = 10, size_t max_body = 0)
{
    com::velmora::http_v2::Client_Settings settings;
    settings.timeout_seconds = timeout_seconds;
    settings.ca_file = test_pki().ca_file;
    settings.max_body_bytes = max_body;
    return settings;
}

// True when something accepts TCP connections on 127.0.0.1:port.
inline bool can_connect(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// tinyproxy in the foreground on a free loopback port, its log in a file of its own; stopped by pid.
class Tinyproxy_Process {
public:
    Tinyproxy_Process()
    {
        m_port = free_port(false);
        const std::string conf = (m_dir.path() / "tinyproxy.conf").string();
        m_log = (m_dir.path() / "tinyproxy.log").string();
        std::ofstream(conf) << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" << m_log
                            << "\"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n";
        const std::vector<std::string> argv = {"tinyproxy", "-d", "-c", conf};
        auto args = exec_args(argv);
        m_pid = fork();
        if (m_pid == 0) {
            execvp(args[0], args.data());
            _exit(127);
        }
        for (int i = 0; i < 500 && !can_connect(m_port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Tinyproxy_Process() { stop_child(m_pid); }
    uint16_t port() const { return m_port; }
    std::string log() const
    {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    Temp_Dir m_dir;
    uint16_t m_port = 0;
    std::string m_log;
    pid_t m_pid = -1;
};

}  // namespace velmora_test
