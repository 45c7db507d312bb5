#include "shell/hotkey_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "shell/app_log.h"

namespace com::velmora::client::ui {
namespace {

constexpr int kStatusUnknown = -1;

void report(const std::string& text) { std::fprintf(stderr, "velmora: %s\n", text.c_str()); }

// Waits for the child for at most `limit`: its wait status, kStatusUnknown when it is no child of this process
// any more (reaped elsewhere), nothing while it runs.
std::optional<int> reap(pid_t child, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) return status;
    if (r < 0 && errno == ECHILD) return kStatusUnknown;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One line for the helper's end, in the application log while there is one; a plain exit with 0 is the
// expected end, anything else a warning.
void log_end(pid_t pid, int status) {
  std::string line = "The hotkey helper (pid " + std::to_string(pid) + ") ";
  bool expected = false;
  if (status == kStatusUnknown) {
    line += "has ended; its status was collected where it could not be read";
  } else if (WIFEXITED(status)) {
    line += "ended with status " + std::to_string(WEXITSTATUS(status));
    expected = WEXITSTATUS(status) == 0;
  } else if (WIFSIGNALED(status)) {
    line += "was ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  } else {
    line += "ended with wait status " + std::to_string(status);
  }
  if (auto log = AppLogger()) {
    if (expected) log->info("{}", line);
    else log->warn("{}", line);
  } else {
    report(line);
  }
}

}  // namespace

HotkeyHelper::HotkeyHelper(const std::filesystem::path& program) : m_program(program) { Start(); }

bool HotkeyHelper::Start() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    report(std::string("no hotkey pipe: ") + std::strerror(errno));
    return false;
  }
  if (m_local >= 0) close(m_local);
  m_local = ends[0];
  int remote = ends[1];
  if (access(m_program.c_str(), X_OK) != 0) {
    close(remote);
    return false;
  }
  // Everything the child needs is made before the fork: a child of a threaded process must not allocate.
  std::string path = m_program.string();
  std::string handle = "--vl-ipc-handle=" + std::to_string(remote);
  char* argv[] = {path.data(), handle.data(), nullptr};
  int status_pipe[2];   // the child writes errno when exec fails; the end closes on a successful exec
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    close(remote);
    report(std::string("hotkey helper not started: ") + std::strerror(errno));
    return false;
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
    signal(SIGPIPE, SIG_DFL);   // this process ignores it; the helper runs as it would from a shell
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
    return false;
  }
  int error = 0;
  ssize_t n;
  while ((n = read(status_pipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(status_pipe[0]);
  if (n > 0) {
    report("hotkey helper " + path + " could not run: " + std::strerror(error));
    reap(child, std::chrono::seconds(5));
    return false;
  }
  m_child = child;
  m_started = std::chrono::steady_clock::now();
  // A helper that ends while the client runs (crashed, killed, no X display) is reaped and logged at once
  // rather than left a zombie until the client ends.
  m_watch = g_child_watch_add(child, &HotkeyHelper::OnChildEnded, this);
  return true;
}

HotkeyHelper::~HotkeyHelper() {
  StopWatching();
  if (m_local >= 0) close(m_local);
  if (m_child <= 0) return;
  std::optional<int> status = reap(m_child, std::chrono::seconds(2));
  if (!status) {
    kill(m_child, SIGTERM);
    status = reap(m_child, std::chrono::seconds(2));
  }
  if (!status) {
    kill(m_child, SIGKILL);
    status = reap(m_child, std::chrono::seconds(5));
  }
  if (status) log_end(m_child, *status);
}

void HotkeyHelper::StopWatching() {
  if (m_restart != 0) g_source_remove(m_restart);
  m_restart = 0;
  m_delay = std::chrono::milliseconds(0);
  if (m_watch == 0) return;
  g_source_remove(m_watch);
  m_watch = 0;
}

void HotkeyHelper::KeepRunning(std::function<void()> ended, std::function<void(int)> restarted,
                               std::chrono::milliseconds first_delay) {
  m_ended = std::move(ended);
  m_restarted = std::move(restarted);
  m_first_delay = first_delay;
  m_delay = first_delay;
}

void HotkeyHelper::OnChildEnded(GPid pid, gint status, gpointer data) {
  auto* self = static_cast<HotkeyHelper*>(data);
  // The source is destroyed after this call: nothing is left to remove.
  self->m_watch = 0;
  self->m_child = -1;
  log_end(pid, status);
  g_spawn_close_pid(pid);
  if (self->m_delay.count() == 0) return;
  // A helper that ran a while got its first wait again; one that ended soon after its start waits longer.
  if (std::chrono::steady_clock::now() - self->m_started >= kSteadyRun) self->m_delay = self->m_first_delay;
  if (self->m_ended) self->m_ended();
  if (auto log = AppLogger()) log->info("The hotkey helper starts again in {} ms", self->m_delay.count());
  self->m_restart = g_timeout_add(static_cast<guint>(self->m_delay.count()), &HotkeyHelper::OnRestartDue, self);
  self->m_delay = std::min(self->m_delay * 2, std::max(kMaxRestartDelay, self->m_first_delay));
}

gboolean HotkeyHelper::OnRestartDue(gpointer data) {
  auto* self = static_cast<HotkeyHelper*>(data);
  self->m_restart = 0;
  if (!self->Start()) {
    // The program is gone or cannot run: trying again would not help.
    if (auto log = AppLogger()) log->warn("The hotkey helper could not be started again; hotkeys stay off");
    self->m_delay = std::chrono::milliseconds(0);
    return G_SOURCE_REMOVE;
  }
  if (self->m_restarted) self->m_restarted(self->TakeLocalEnd());
  return G_SOURCE_REMOVE;
}

int HotkeyHelper::TakeLocalEnd() {
  int fd = m_local;
  m_local = -1;
  return fd;
}

}  // namespace com::velmora::client::ui
