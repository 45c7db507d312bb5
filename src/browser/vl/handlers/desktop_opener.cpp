#include "handlers/desktop_opener.h"

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "shell/utilities.h"

extern char** environ;

namespace com::velmora::client::ui {
namespace {

// The child's exit status, -1 when it did not exit normally (or, without blocking, has not ended yet).
int exit_status_of(pid_t pid, bool block = true) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void finish(const DesktopOpener::Done& done, bool opened) {
  if (done) done(opened);
}

}  // namespace

void DesktopOpener::Open(std::string argument, Done done) {
  boost::asio::io_context& io = m_io;
  boost::asio::post(io, [&io, argument = std::move(argument), done = std::move(done)]() {
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(argument.c_str()), nullptr};
    // The opener may start a long-lived browser: it inherits none of the client's descriptors.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const ChildSpawnAttributes attributes;
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "xdg-open", &actions, attributes.get(), argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return finish(done, false);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return finish(done, exit_status_of(pid) == 0);
    // The descriptor becomes readable when the child ends; the wait then reaps it at once.
    auto descriptor = std::make_shared<boost::asio::posix::stream_descriptor>(io, pidfd);
    descriptor->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                           [descriptor, pid, done](const boost::system::error_code& ec) {
                             // Cancelled (the context shuts down): reap only if it has ended already.
                             const bool opened = exit_status_of(pid, !ec) == 0;
                             boost::system::error_code ignored;
                             descriptor->close(ignored);
                             finish(done, opened);
                           });
  });
}

void DesktopOpener::OpenContainingFolder(const std::string& path, Done done) {
  Open(std::filesystem::path(path).parent_path().string(), std::move(done));
}

void DesktopOpener::OpenOrShowFolder(const std::string& path, Outcome outcome) {
  boost::asio::io_context& io = m_io;
  Open(path, [&io, path, outcome = std::move(outcome)](bool opened) {
    if (opened) {
      if (outcome) outcome(Shown::File);
      return;
    }
    DesktopOpener(io).OpenContainingFolder(path, [outcome](bool folder) {
      if (outcome) outcome(folder ? Shown::Folder : Shown::Nothing);
    });
  });
}

}  // namespace com::velmora::client::ui
