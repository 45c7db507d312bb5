// What the shell's tests share: the application log captured in memory, the sqlite3 command-line program
// as a reader and as a second process that holds locks, and small file helpers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "shell/app_log.h"
#include "test_tools.h"

namespace shell_test {

// The application logger ("default") writing "level: message" lines into memory while this lives.
class Captured_Log {
 public:
  Captured_Log() {
    spdlog::drop(com::velmora::client::ui::kAppLoggerName);
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream, true);
    m_logger = std::make_shared<spdlog::logger>(com::velmora::client::ui::kAppLoggerName, sink);
    m_logger->set_pattern("%l: %v");
    m_logger->set_level(spdlog::level::trace);
    spdlog::register_logger(m_logger);
  }
  ~Captured_Log() { spdlog::drop(com::velmora::client::ui::kAppLoggerName); }
  std::string text() const { return m_stream.str(); }
  void clear() { m_stream.str(""); }

 private:
  std::ostringstream m_stream;
  std::shared_ptr<spdlog::logger> m_logger;
};

// A broken-down local time (month 1-12).
inline std::tm LocalTime(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs one batch of SQL through the sqlite3 program on the file; its standard output.
inline std::string Sqlite(const std::filesystem::path& file, const std::string& sql) {
  auto result = velmora_test::run_process({"sqlite3", file.string()}, sql, std::chrono::seconds(30));
  if (result.exit_code != 0) throw std::runtime_error("sqlite3 failed: " + result.err);
  return result.out;
}

// sqlite3 as a second process that keeps the file open, holding whatever its statements took, until it
// is destroyed (standard input closed, then stopped by pid).
class Sqlite_Shell {
 public:
  explicit Sqlite_Shell(const std::filesystem::path& file) {
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const auto args = std::vector<std::string>{"sqlite3", "-batch", file.string()};
    auto argv = velmora_test::exec_args(args);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    m_in = in_pipe[1];
    m_out = out_pipe[0];
  }
  ~Sqlite_Shell() {
    close(m_in);
    close(m_out);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
      usleep(10000);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  Sqlite_Shell(const Sqlite_Shell&) = delete;
  Sqlite_Shell& operator=(const Sqlite_Shell&) = delete;

  // Sends the statements and waits (at most 20 s) until the program has run them: they end with a
  // SELECT of a marker, whose output is awaited.
  void Run(const std::string& sql) {
    const std::string marker = "done-" + std::to_string(++m_batches);
    const std::string text = sql + "\nSELECT '" + marker + "';\n";
    if (write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write");
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find(marker) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("sqlite3 did not answer: " + seen);
      pollfd p{m_out, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(m_out, buffer, sizeof(buffer));
      if (n <= 0) throw std::runtime_error("sqlite3 ended: " + seen);
      seen.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  int m_batches = 0;
};

// While it lives, this process cannot write files beyond `bytes` (the write fails with EFBIG instead of
// raising SIGXFSZ): a full disk that also holds for root.
class File_Size_Limit {
 public:
  explicit File_Size_Limit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_old);
    m_old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_old;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~File_Size_Limit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    signal(SIGXFSZ, m_old_handler);
  }
  File_Size_Limit(const File_Size_Limit&) = delete;
  File_Size_Limit& operator=(const File_Size_Limit&) = delete;

 private:
  rlimit m_old{};
  sighandler_t m_old_handler = nullptr;
};

inline const char* Probe() { return VELMORA_SHELL_PROBE; }

}  // namespace shell_test
