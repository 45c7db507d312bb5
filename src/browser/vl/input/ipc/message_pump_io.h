// The pipe library's event loop: a libevent base (with libevent's thread locking, so watches may be set from
// any thread while the loop runs), a wake-up pipe and a queue of tasks run on the loop's thread.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

struct event;
struct event_base;

namespace com::velmora::ipc {

class MessagePumpForIO;

// Told when a watched descriptor can be read or written; called on the loop's thread.
class FdWatcher {
 public:
  virtual void OnReadable(int fd) = 0;
  virtual void OnWritable(int fd) = 0;
  virtual ~FdWatcher() = default;
};

// One watch of one descriptor. Destroying it removes the watch; a dispatch running for it on the loop's
// thread is told (its "destroyed" flag) and calls nothing further on the watcher.
class FdWatchController {
 public:
  FdWatchController() = default;
  ~FdWatchController();
  FdWatchController(const FdWatchController&) = delete;
  FdWatchController& operator=(const FdWatchController&) = delete;

  // Removes the watch; true when there was none or it was removed.
  bool StopWatching();
  // Stops the callbacks but keeps the event, so that a callback may call it on its own watch while another
  // thread waits to destroy the watch.
  void Disarm();

 private:
  friend class MessagePumpForIO;
  static void Notify(int fd, short flags, void* self);

  event* m_event = nullptr;
  FdWatcher* m_watcher = nullptr;
  bool* m_destroyed = nullptr;
};

class MessagePump {
 public:
  virtual ~MessagePump() = default;
  virtual void Run() = 0;
  virtual void Quit() = 0;
  virtual void ScheduleWork() = 0;

  // Queues `task` for the loop's thread (any thread).
  void PostTask(std::function<void()> task);

 protected:
  // Runs the tasks queued so far, in order, outside the task lock.
  void RunTasks();

 private:
  std::mutex m_task_lock;
  std::vector<std::function<void()>> m_tasks;
};

class MessagePumpForIO : public MessagePump {
 public:
  enum Mode { kWatchRead = 1, kWatchWrite = 2, kWatchReadWrite = 3 };

  MessagePumpForIO();
  ~MessagePumpForIO() override;

  // Runs the loop on the calling thread until Quit.
  void Run() override;
  // Ends Run after the current pass (any thread); a Quit before Run makes the next Run return at once.
  void Quit() override;
  void ScheduleWork() override;

  // Watches `fd` for `mode` through `controller` (persistent: until stopped; else once). A controller that
  // already watches keeps its flags and adds these; false when it watched another descriptor or libevent
  // refused. Any thread.
  bool WatchDescriptor(int fd, bool persistent, int mode, FdWatchController* controller, FdWatcher* watcher);

 private:
  static void OnWakeUp(int fd, short flags, void* self);

  event_base* m_base = nullptr;
  int m_wake_read = -1;
  int m_wake_write = -1;
  event* m_wake_event = nullptr;
  std::mutex m_run_lock;
  bool m_quit = false;
};

}  // namespace com::velmora::ipc
