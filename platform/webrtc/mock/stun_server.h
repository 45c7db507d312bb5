// coturn's turnserver as a STUN-only server on 127.0.0.1 at a free port, for tests; its log shows the requests
// it answered. Stopped by pid when the object goes.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_tools.h"
#include "tool_server_process.h"

namespace webrtc::test {

class StunServer {
public:
    // UDP only: the port is free for UDP, and a TCP listener that another program holds on it would keep
    // turnserver retrying that bind and answering no binding request at all.
    explicit StunServer(uint16_t port = velmora_test::free_port(true)) : port_(port) {
        log_ = dir_.path() / "turn.log";
        const std::vector<std::string> argv{"turnserver", "-n", "--stun-only", "-L", "127.0.0.1", "-p", std::to_string(port_),
                                            "--log-file", log_.string(), "--simple-log", "-V", "--no-cli", "--no-tcp", "--no-tls", "--no-dtls",
                                            "--pidfile", (dir_.path() / "pid").string(), "--no-software-attribute"};
        auto args = velmora_test::exec_args(argv);
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~StunServer() {
        if (pid_ > 0) velmora_test::stop_child(pid_);
    }
    std::string Log() const {
        std::ifstream f(log_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    bool WaitForLog(const std::string& text, std::chrono::seconds bound = std::chrono::seconds(30)) const {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (Log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    uint16_t port() const { return port_; }

private:
    velmora_test::Temp_Dir dir_;
    std::filesystem::path log_;
    uint16_t port_;
    pid_t pid_ = -1;
};

}  // namespace webrtc::test
