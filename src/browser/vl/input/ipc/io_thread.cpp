#include "input/ipc/io_thread.h"

#include <pthread.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <charconv>
#include <mutex>
#include <system_error>
#include <thread>

namespace com::velmora::ipc {
namespace {

// Held for the life of the process; a thread still running at exit is quit and joined here.
struct Io_Thread {
  std::mutex lock;
  std::thread thread;
  void Stop() {
    std::lock_guard<std::mutex> guard(lock);
    if (!thread.joinable()) return;
    GetIOPump()->Quit();
    thread.join();
  }
  ~Io_Thread() { Stop(); }
};

Io_Thread& TheThread() {
  GetIOPump();   // the pump outlives the thread object, whose destructor still quits it
  static Io_Thread holder;
  return holder;
}

}  // namespace

MessagePumpForIO* GetIOPump() {
  static MessagePumpForIO pump;
  return &pump;
}

void StartIOThread() {
  Io_Thread& holder = TheThread();
  std::lock_guard<std::mutex> lock(holder.lock);
  if (holder.thread.joinable()) return;
  try {
    holder.thread = std::thread([] {
      pthread_setname_np(pthread_self(), "vl-ipc-io");
      GetIOPump()->Run();
    });
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "thread constructor failed");
  }
}

void StopIOThread() { TheThread().Stop(); }

SocketPair CreateSocketPair() {
  int ends[2];
  SocketPair pair;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return pair;
  for (int fd : ends) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  pair.first.reset(ends[0]);
  pair.second.reset(ends[1]);
  return pair;
}

std::string DescriptorToString(const SocketPair& pair) { return std::to_string(pair.second.get()); }

ScopedDescriptor DescriptorFromString(const std::string& text) {
  int32_t value = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
    return ScopedDescriptor();
  }
  return ScopedDescriptor(value);
}

}  // namespace com::velmora::ipc
