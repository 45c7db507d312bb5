// The session bus found once at the start of the process: on a desktop without DBUS_SESSION_BUS_ADDRESS the
// address is looked up (a bus started as the desktop would) and put in the environment, so that the process's
// D-Bus libraries and the processes it starts take it instead of each running dbus-launch again.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "desktop_session.h"
#include "shell/session_bus.h"
#include "scoped_environment.h"

namespace {

using com::velmora::client::ui::SettleSessionBusAddress;

// Runs `body` in a child process with that environment; its exit status.
template <typename Body>
int in_child(const char* display, const char* bus, Body body) {
  const pid_t child = fork();
  if (child == 0) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus) velmora_test::set_environment_variable("DBUS_SESSION_BUS_ADDRESS", bus);
    unsetenv("DISPLAY");
    if (display) velmora_test::set_environment_variable("DISPLAY", display);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(SessionBus, WithoutAnAddressOneIsFoundOnceForTheProcessAndWhatItStarts) {
  velmora_test::Desktop_Session desktop(velmora_test::Desktop_Session::Options{.window_manager = false});
  const int found = in_child(desktop.display().c_str(), nullptr, [] {
    SettleSessionBusAddress();
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return 1;
    // A program started from here asks the same bus and finds it reachable.
    return std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                       "org.freedesktop.DBus.GetId >/dev/null") == 0 ? 0 : 2;
  });
  EXPECT_EQ(found, 0);
  // An address given is kept; without a display nothing is looked up.
  EXPECT_EQ(in_child(desktop.display().c_str(), "unix:path=/nowhere", [] {
              SettleSessionBusAddress();
              return std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")) == "unix:path=/nowhere" ? 0 : 1;
            }), 0);
  EXPECT_EQ(in_child(nullptr, nullptr, [] {
              SettleSessionBusAddress();
              return std::getenv("DBUS_SESSION_BUS_ADDRESS") ? 1 : 0;
            }), 0);
}

}  // namespace
