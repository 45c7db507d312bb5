#include "windows/ipc/io_thread_win.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "windows/ipc/message_pump_win.h"
#include "windows/ipc/user_only_security.h"

namespace com::velmora::ipc {

namespace {

// Held for the life of the process; a thread still running at exit is quit and joined here.
struct Io_Thread {
  std::mutex lock;
  std::thread thread;
  void Stop() {
    std::lock_guard<std::mutex> guard(lock);
    if (!thread.joinable()) return;
    MessagePumpForIO::Get()->Quit();
    thread.join();
  }
  ~Io_Thread() { Stop(); }
};

Io_Thread& TheThread() {
  MessagePumpForIO::Get();  // the pump outlives the thread object, whose destructor still quits it
  static Io_Thread holder;
  return holder;
}

}  // namespace

void StartIOThread() {
  Io_Thread& holder = TheThread();
  std::lock_guard<std::mutex> guard(holder.lock);
  if (holder.thread.joinable()) return;
  try {
    holder.thread = std::thread([] { MessagePumpForIO::Get()->Run(); });
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "thread constructor failed");
  }
}

void StopIOThread() { TheThread().Stop(); }

ChannelPair CreateServerPipe() {
  ChannelPair pair;
  // One such pipe per thread at a time keeps the name unique; the thread's id stands twice.
  const std::string thread = std::to_string(GetCurrentThreadId());
  pair.name = "\\\\.\\pipe\\vlipc." + std::to_string(GetCurrentProcessId()) + "." + thread + "." + thread;
  // Only this user's processes may open it: the link carries the user's keys.
  User_Only_Security security;
  pair.server.reset(CreateNamedPipeA(pair.name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0, 1, 4096, 4096,
                                     5000, security.attributes()));
  return pair;
}

ChannelPair CreateChannelPair() { return CreateServerPipe(); }

OwnedHandle OpenClientPipe(const std::string& name) {
  return OwnedHandle(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr));
}

}  // namespace com::velmora::ipc
