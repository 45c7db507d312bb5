// The hotkey helper ("tapsentry" beside the executable) as a child of the browser process: a pair of local
// stream sockets, the child started with its end ("--vl-ipc-handle=<descriptor>") and nothing else of this
// process, the local end kept here. The child is reaped: at once when it cannot run; by a child watch on the
// main loop when it ends while the client runs; else when the client ends (the closed local end tells it to
// go). Its end is logged once, with its exit status or the signal that ended it.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace com::velmora::client::ui {

class HotkeyHelper {
 public:
  static constexpr char kProgramName[] = "tapsentry";

  // Makes the pipe and starts `program` when it is an executable file; without one the pipe stays silent.
  // Start failures are logged (to standard error: the application log does not exist yet). A started child
  // is watched on GLib's default main context, the client's UI loop; everything else of this object is used
  // on that loop's thread too.
  explicit HotkeyHelper(const std::filesystem::path& program);
  // Stops watching, closes what it still holds of the pipe and reaps the child (asked to end after 2 s,
  // killed after 4 s).
  ~HotkeyHelper();
  HotkeyHelper(const HotkeyHelper&) = delete;
  HotkeyHelper& operator=(const HotkeyHelper&) = delete;

  // The local end, -1 once taken (the caller owns it then) or when the pipe could not be made.
  int TakeLocalEnd();
  // The running child, -1 without one or once it was reaped.
  pid_t ChildPid() const { return m_child; }
  // Removes the child watch while the child still runs, before its pipe is closed at shutdown: the loop no
  // longer runs then, and the watch would take the child's status where nobody reads it. The destructor
  // reaps and logs from here on. Idempotent.
  void StopWatching();

 private:
  static void OnChildEnded(GPid pid, gint status, gpointer self);

  int m_local = -1;
  pid_t m_child = -1;
  guint m_watch = 0;
};

}  // namespace com::velmora::client::ui
