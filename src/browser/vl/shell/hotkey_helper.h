// The hotkey helper ("tapsentry" beside the executable) as a child of the browser process: a pair of local
// stream sockets, the child started with its end ("--vl-ipc-handle=<descriptor>") and nothing else of this
// process, the local end kept here. The child is reaped: at once when it cannot run; by a child watch on the
// main loop when it ends while the client runs; else when the client ends (the closed local end tells it to
// go). Its end is logged once, with its exit status or the signal that ended it. Once asked to keep it running,
// a helper that ends while the client runs is started again, with a pipe of its own.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace com::velmora::client::ui {

class HotkeyHelper {
 public:
  static constexpr char kProgramName[] = "tapsentry";
  // The pages' event when the helper went or came back: {"connected": bool}. A page that loads while it is away
  // gets it too. While it is away no hotkey works.
  static constexpr char kChangedEvent[] = "onHotkeyHelperChanged";
  // The wait before a helper that ended is started again; doubled (up to kMaxRestartDelay) for each helper that
  // ends within kSteadyRun of its start, so a helper that cannot run is tried about once a minute.
  static constexpr std::chrono::milliseconds kFirstRestartDelay{1000};
  static constexpr std::chrono::milliseconds kMaxRestartDelay{60000};
  static constexpr std::chrono::seconds kSteadyRun{30};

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
  // reaps and logs from here on. A restart still waiting is dropped. Idempotent.
  void StopWatching();
  // From here on a helper that ends while the client runs is started again after the restart delay (the first
  // `first_delay`): `ended` is told of each end, `restarted` gets the local end of each new helper's pipe (the
  // caller owns it). A program that cannot be started any more is not tried again. UI loop.
  void KeepRunning(std::function<void()> ended, std::function<void(int local_end)> restarted,
                   std::chrono::milliseconds first_delay = kFirstRestartDelay);

 private:
  static void OnChildEnded(GPid pid, gint status, gpointer self);
  static gboolean OnRestartDue(gpointer self);
  // Makes the pipe and starts the program; false when it could not start (the pipe's local end then stays
  // silent, or is missing when the pipe could not be made).
  bool Start();

  std::filesystem::path m_program;
  int m_local = -1;
  pid_t m_child = -1;
  guint m_watch = 0;
  guint m_restart = 0;
  std::chrono::steady_clock::time_point m_started;
  std::chrono::milliseconds m_delay{0};   // 0 until KeepRunning
  std::chrono::milliseconds m_first_delay{0};
  std::function<void()> m_ended;
  std::function<void(int)> m_restarted;
};

}  // namespace com::velmora::client::ui
