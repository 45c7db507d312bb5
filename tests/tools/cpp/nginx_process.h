// nginx (Debian's nginx-light) as a static HTTPS file server for tests: started on 127.0.0.1 on a free port with
// its own config in a private folder, the Test_Pki leaf as its certificate, serving the given files each with
// its own extra response headers; its access log tells which paths were fetched. Stopped by pid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_tools.h"

namespace velmora_test {

struct Nginx_File {
    std::string path;                                          // the URL path, e.g. "/list"
    std::string body;                                          // served as it is (may be empty)
    std::vector<std::pair<std::string, std::string>> headers;  // each an add_header of its own
};

class Nginx_Process {
public:
    // Starts nginx and waits (at most 10 s) until it accepts connections. Throws std::runtime_error (with
    // nginx's error log) when it does not start.
    explicit Nginx_Process(const std::vector<Nginx_File>& files);
    ~Nginx_Process();
    Nginx_Process(const Nginx_Process&) = delete;
    Nginx_Process& operator=(const Nginx_Process&) = delete;

    uint16_t port() const { return m_port; }
    // "https://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;
    // How many requests for `path` were answered so far.
    size_t fetches(const std::string& path) const;
    // Waits (at most `wait_seconds`) until `path` was fetched at least `count` times; the number reached.
    size_t wait_fetches(const std::string& path, size_t count, int wait_seconds = 60) const;

private:
    bool start(const std::vector<Nginx_File>& files, uint16_t port, std::string& message);

    Temp_Dir m_dir;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

}  // namespace velmora_test
