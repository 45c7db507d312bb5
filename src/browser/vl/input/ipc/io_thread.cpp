#include "input/ipc/io_thread.h"

#include <pthread.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <charconv>

#include "input/ipc/io_thread_holder.h"

namespace com::velmora::ipc {
namespace {

Io_Thread_Holder& TheThread() {
  GetIOPump();   // the pump outlives the thread object, whose destructor still quits it
  static Io_Thread_Holder holder([] { GetIOPump()->Quit(); });
  return holder;
}

}  // namespace

MessagePumpForIO* GetIOPump() {
  static MessagePumpForIO pump;
  return &pump;
}

void StartIOThread() {
  TheThread().Start([] {
    pthread_setname_np(pthread_self(), "vl-ipc-io");
    GetIOPump()->Run();
  });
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
