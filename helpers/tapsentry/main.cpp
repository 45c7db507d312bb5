// tapsentry: watches the keyboard and the mouse buttons of the X display and reports each change to the
// client that started it, over the socket end it inherited ("--vl-ipc-handle=<descriptor>").
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <docopt/docopt.h>

#include "input/ipc/io_thread.h"
#include "input/ipc/pipe_controller.h"
#include "key_capture.h"

namespace {

constexpr char kUsage[] =
    "Hotkey Helper.\n"
    "    Usage:\n"
    "      tapsentry --vl-ipc-handle=<ipc_handle>\n"
    "\n"
    "    Options:\n"
    "      --vl-ipc-handle IPC Handle.\n";

void OnHangUp(int) { _exit(0); }

bool IsSocket(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace com::velmora;
  // The parent's death ends the helper; a parent that died before the request is seen by the changed
  // parent id (the signal would never come).
  pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGHUP);
  signal(SIGHUP, OnHangUp);
  if (getppid() != parent) _exit(0);

  ipc::StartIOThread();

  std::map<std::string, docopt::value> args;
  try {
    args = docopt::docopt_parse(kUsage, std::vector<std::string>(argv + 1, argv + argc), false, false, false);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    std::cout << std::endl << kUsage << std::endl;
    std::exit(255);
  }
  const docopt::value& handle = args["--vl-ipc-handle"];
  ipc::ScopedDescriptor fd = ipc::DescriptorFromString(handle.isString() ? handle.asString() : std::string());
  if (!IsSocket(fd.get())) {
    // Nothing would ever end a helper without its pipe.
    std::cerr << "tapsentry: --vl-ipc-handle does not name an open socket" << std::endl;
    fd.release();
    _exit(255);
  }

  auto controller = ipc::PipeController::Create(std::move(fd));
  tapsentry::KeyCapture capture(controller);
  if (!capture.watchers().ready()) {
    std::cerr << "tapsentry: no X display (or no libX11.so.6) to watch" << std::endl;
    _exit(1);
  }
  for (;;) {
    capture.watchers().poll_keyboard();
    capture.watchers().wait(10);
  }
}
