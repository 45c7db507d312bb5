#include "input/ipc/message_pump_io.h"

#include <event2/event.h>
#include <event2/thread.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace com::velmora::ipc {

void MessagePump::PostTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_task_lock);
    m_tasks.push_back(std::move(task));
  }
  ScheduleWork();
}

void MessagePump::RunTasks() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(m_task_lock);
    tasks.swap(m_tasks);
  }
  for (auto& task : tasks) task();
}

FdWatchController::~FdWatchController() {
  StopWatching();
  if (m_destroyed) *m_destroyed = true;
}

bool FdWatchController::StopWatching() {
  if (!m_event) return true;
  // With libevent's locking on, a removal from another thread waits for a running callback of this event.
  int rv = event_del(m_event);
  event_free(m_event);
  m_event = nullptr;
  m_watcher = nullptr;
  return rv == 0;
}

void FdWatchController::Disarm() {
  if (m_event) event_del(m_event);
}

void FdWatchController::Notify(int fd, short flags, void* self) {
  auto* controller = static_cast<FdWatchController*>(self);
  FdWatcher* watcher = controller->m_watcher;
  if (!watcher) return;
  if ((flags & (EV_READ | EV_WRITE)) == (EV_READ | EV_WRITE)) {
    bool destroyed = false;
    controller->m_destroyed = &destroyed;
    watcher->OnWritable(fd);
    if (destroyed) return;
    controller->m_destroyed = nullptr;
    watcher->OnReadable(fd);
  } else if (flags & EV_WRITE) {
    watcher->OnWritable(fd);
  } else if (flags & EV_READ) {
    watcher->OnReadable(fd);
  }
}

MessagePumpForIO::MessagePumpForIO() {
  // Watches are added from the writing and starting threads while the loop waits: libevent's own locks
  // (and its wake-up of a waiting loop) must be on before the base exists.
  static const int threads = evthread_use_pthreads();
  (void)threads;
  m_base = event_base_new();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    m_wake_read = fds[0];
    m_wake_write = fds[1];
    m_wake_event = event_new(m_base, m_wake_read, EV_READ | EV_PERSIST, &MessagePumpForIO::OnWakeUp, this);
    event_add(m_wake_event, nullptr);
  } else {
    std::perror("pipe library: no wake-up pipe");
  }
}

MessagePumpForIO::~MessagePumpForIO() {
  if (m_wake_event) event_free(m_wake_event);
  if (m_wake_read >= 0) close(m_wake_read);
  if (m_wake_write >= 0) close(m_wake_write);
  if (m_base) event_base_free(m_base);
}

void MessagePumpForIO::OnWakeUp(int fd, short, void* self) {
  char byte;
  while (read(fd, &byte, 1) == 1) {
  }
  event_base_loopbreak(static_cast<MessagePumpForIO*>(self)->m_base);
}

void MessagePumpForIO::Run() {
  {
    std::lock_guard<std::mutex> lock(m_run_lock);
    if (m_quit) {
      m_quit = false;
      return;
    }
  }
  for (;;) {
    event_base_loop(m_base, EVLOOP_ONCE);
    RunTasks();
    std::lock_guard<std::mutex> lock(m_run_lock);
    if (m_quit) {
      m_quit = false;
      return;
    }
  }
}

void MessagePumpForIO::Quit() {
  {
    std::lock_guard<std::mutex> lock(m_run_lock);
    m_quit = true;
  }
  ScheduleWork();
}

void MessagePumpForIO::ScheduleWork() {
  if (m_wake_write < 0) return;
  char zero = 0;
  ssize_t ignored = write(m_wake_write, &zero, 1);   // a full pipe already holds a wake-up
  (void)ignored;
}

bool MessagePumpForIO::WatchDescriptor(int fd, bool persistent, int mode, FdWatchController* controller,
                                       FdWatcher* watcher) {
  short flags = 0;
  if (mode & kWatchRead) flags |= EV_READ;
  if (mode & kWatchWrite) flags |= EV_WRITE;
  if (persistent) flags |= EV_PERSIST;
  event* ev = controller->m_event;
  if (ev) {
    event_del(ev);
    if (event_get_fd(ev) != fd) return false;
    flags |= event_get_events(ev) & (EV_READ | EV_WRITE | EV_PERSIST);
    event_free(ev);
    controller->m_event = nullptr;
  }
  ev = event_new(m_base, fd, flags, &FdWatchController::Notify, controller);
  if (!ev) return false;
  controller->m_watcher = watcher;
  if (event_add(ev, nullptr) != 0) {
    event_free(ev);
    return false;
  }
  controller->m_event = ev;
  return true;
}

}  // namespace com::velmora::ipc
