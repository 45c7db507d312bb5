#include "shell/hotkey_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace com::velmora::client::ui {
namespace {

void report(const std::string& text) { std::fprintf(stderr, "velmora: %s\n", text.c_str()); }

// Waits for the child for at most `limit`; true when it was reaped.
bool reap(pid_t child, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pid_t r = waitpid(child, nullptr, WNOHANG);
    if (r == child || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

HotkeyHelper::HotkeyHelper(const std::filesystem::path& program) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    report(std::string("no hotkey pipe: ") + std::strerror(errno));
    return;
  }
  m_local = ends[0];
  int remote = ends[1];
  if (access(program.c_str(), X_OK) != 0) {
    close(remote);
    return;
  }
  // Everything the child needs is made before the fork: a child of a threaded process must not allocate.
  std::string path = program.string();
  std::string handle = "--vl-ipc-handle=" + std::to_string(remote);
  char* argv[] = {path.data(), handle.data(), nullptr};
  int status_pipe[2];   // the child writes errno when exec fails; the end closes on a successful exec
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    close(remote);
    report(std::string("hotkey helper not started: ") + std::strerror(errno));
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    // Only the remote end crosses the exec (beside the standard streams), under the number the argument
    // names; also descriptors this process was started with stay behind.
    int keep[2] = {std::min(remote, status_pipe[1]), std::max(remote, status_pipe[1])};
    close_range(3, keep[0] - 1, 0);
    close_range(keep[0] + 1, keep[1] - 1, 0);
    close_range(keep[1] + 1, ~0U, 0);
    fcntl(remote, F_SETFD, 0);
    execv(argv[0], argv);
    int error = errno;
    ssize_t ignored = write(status_pipe[1], &error, sizeof error);
    (void)ignored;
    _exit(1);
  }
  close(status_pipe[1]);
  close(remote);
  if (child < 0) {
    close(status_pipe[0]);
    report(std::string("hotkey helper not started: ") + std::strerror(errno));
    return;
  }
  int error = 0;
  ssize_t n;
  while ((n = read(status_pipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(status_pipe[0]);
  if (n > 0) {
    report("hotkey helper " + path + " could not run: " + std::strerror(error));
    reap(child, std::chrono::seconds(5));
    return;
  }
  m_child = child;
}

HotkeyHelper::~HotkeyHelper() {
  if (m_local >= 0) close(m_local);
  if (m_child <= 0) return;
  if (reap(m_child, std::chrono::seconds(2))) return;
  kill(m_child, SIGTERM);
  if (reap(m_child, std::chrono::seconds(2))) return;
  kill(m_child, SIGKILL);
  reap(m_child, std::chrono::seconds(5));
}

int HotkeyHelper::TakeLocalEnd() {
  int fd = m_local;
  m_local = -1;
  return fd;
}

}  // namespace com::velmora::client::ui
