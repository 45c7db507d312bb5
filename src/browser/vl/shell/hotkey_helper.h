// The hotkey helper ("tapsentry" beside the executable) as a child of the browser process: a pair of local
// stream sockets, the child started with its end ("--vl-ipc-handle=<descriptor>") and nothing else of this
// process, the local end kept here. The child is reaped: at once when it cannot run, else when the client
// ends (the closed local end tells it to go).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace com::velmora::client::ui {

class HotkeyHelper {
 public:
  static constexpr char kProgramName[] = "tapsentry";

  // Makes the pipe and starts `program` when it is an executable file; without one the pipe stays silent.
  // Failures are logged (to standard error: the application log does not exist yet).
  explicit HotkeyHelper(const std::filesystem::path& program);
  // Closes what it still holds of the pipe and reaps the child (asked to end after 2 s, killed after 4 s).
  ~HotkeyHelper();
  HotkeyHelper(const HotkeyHelper&) = delete;
  HotkeyHelper& operator=(const HotkeyHelper&) = delete;

  // The local end, -1 once taken (the caller owns it then) or when the pipe could not be made.
  int TakeLocalEnd();
  pid_t ChildPid() const { return m_child; }

 private:
  int m_local = -1;
  pid_t m_child = -1;
};

}  // namespace com::velmora::client::ui
