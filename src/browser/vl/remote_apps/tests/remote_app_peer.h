// The test's remote apps: one /usr/bin/python3 process with python3-websockets (ws_peer.py) that opens named
// connections to the server's port and answers one command at a time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "test_tools.h"

namespace velmora_test {

class Remote_App_Peer {
 public:
  explicit Remote_App_Peer(uint16_t port) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::vector<std::string> argv{"/usr/bin/python3", std::string(VELMORA_SOURCE_DIR) + "/src/browser/vl/remote_apps/tests/ws_peer.py",
                                        std::to_string(port)};
    auto args = exec_args(argv);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    m_in = to_child[1];
    m_out = from_child[0];
  }
  ~Remote_App_Peer() {
    ::close(m_in);   // the script ends at the end of its input
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i) ::usleep(50'000);
    if (::waitpid(m_pid, &status, WNOHANG) == 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
    }
    ::close(m_out);
  }
  Remote_App_Peer(const Remote_App_Peer&) = delete;
  Remote_App_Peer& operator=(const Remote_App_Peer&) = delete;

  // Runs one command and gives its answer; a null answer when none came within the limit.
  nlohmann::json Run(nlohmann::json command, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const std::string line = command.dump() + "\n";
    if (::write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto newline = m_buffer.find('\n'); newline != std::string::npos) {
        auto answer = nlohmann::json::parse(m_buffer.substr(0, newline));
        m_buffer.erase(0, newline + 1);
        return answer;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{m_out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(m_out, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  // Shorthands.
  nlohmann::json Open(const std::string& c, nlohmann::json extra = nlohmann::json::object()) {
    extra["op"] = "open";
    extra["c"] = c;
    return Run(extra);
  }
  nlohmann::json Send(const std::string& c, const nlohmann::json& message) {
    return Run({{"op", "send"}, {"c", c}, {"text", message.dump()}});
  }
  // The next message as JSON, or the answer that says why there is none ({"closed": code}, {"timeout": true}).
  nlohmann::json Receive(const std::string& c, double timeout = 20) {
    auto answer = Run({{"op", "recv"}, {"c", c}, {"timeout", timeout}});
    if (answer.is_object() && answer.contains("message")) return nlohmann::json::parse(answer["message"].get<std::string>());
    return answer;
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
};

}  // namespace velmora_test
