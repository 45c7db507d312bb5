// A program started as a child with pipes to its standard input and output, killed with SIGKILL at the end.
// The kill tests run this test program again with one gtest filter and stop it at a random moment; the
// two-installation test drives two sync peers through it.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "test_tools.h"

namespace com::velmora::client::ui::sync::test {

class Child_Process {
 public:
  // Runs `argv` (argv[0] a path) with the environment changed: each "NAME=value" of `set` added or replaced,
  // each name of `unset` removed. Its standard input and output are pipes to this process.
  Child_Process(const std::vector<std::string>& argv, const std::vector<std::string>& set,
                const std::vector<std::string>& unset = {}) {
    // Everything the child needs is built before fork: a forked child of a threaded process must not allocate.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool dropped = std::find(unset.begin(), unset.end(), name) != unset.end();
      for (const auto& s : set) dropped = dropped || s.substr(0, s.find('=')) == name;
      if (!dropped) environment.push_back(entry);
    }
    environment.insert(environment.end(), set.begin(), set.end());
    std::vector<char*> args = velmora_test::exec_args(argv);
    std::vector<char*> envp = velmora_test::exec_args(environment);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  // This test program again, running only the tests of `filter`, with `variable` set to `value`.
  Child_Process(const std::string& filter, const char* variable, const std::string& value)
      : Child_Process({"/proc/self/exe", "--gtest_filter=" + filter}, {std::string(variable) + "=" + value}) {}
  ~Child_Process() {
    kill();
    if (m_out >= 0) ::close(m_out);
    if (m_in >= 0) ::close(m_in);
  }
  Child_Process(const Child_Process&) = delete;
  Child_Process& operator=(const Child_Process&) = delete;

  bool started() const { return m_pid > 0 && m_out >= 0; }

  // Reads until `text` has been said (true) or the output ends (false).
  bool wait_for(const std::string& text) {
    while (m_said.find(text) == std::string::npos) {
      if (!read_some()) return false;
    }
    return true;
  }

  // SIGKILL, reaped; what the child had said by then stays readable through said().
  void kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    while (read_some()) {
    }
  }

  const std::string& said() const { return m_said; }

  // Writes one line (a newline added) to the child's standard input.
  bool write_line(const std::string& line) {
    const std::string text = line + "\n";
    return m_in >= 0 && ::write(m_in, text.data(), text.size()) == ssize_t(text.size());
  }

  // The next whole line said after the ones taken before (without its newline); nullopt when the output ended.
  std::optional<std::string> next_line() {
    size_t end;
    while ((end = m_said.find('\n', m_taken)) == std::string::npos) {
      if (!read_some()) return std::nullopt;
    }
    std::string line = m_said.substr(m_taken, end - m_taken);
    m_taken = end + 1;
    return line;
  }

 private:
  bool read_some() {
    if (m_out < 0) return false;
    char buffer[256];
    const ssize_t n = ::read(m_out, buffer, sizeof buffer);
    if (n <= 0) return false;
    m_said.append(buffer, size_t(n));
    return true;
  }

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_said;
  size_t m_taken = 0;
};

}  // namespace com::velmora::client::ui::sync::test
