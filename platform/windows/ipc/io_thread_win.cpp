#include "windows/ipc/io_thread_win.h"

#include <string>

#include "input/ipc/io_thread_holder.h"
#include "windows/ipc/message_pump_win.h"
#include "windows/ipc/user_only_security.h"

namespace com::velmora::ipc {

namespace {

Io_Thread_Holder& TheThread() {
  MessagePumpForIO::Get();  // the pump outlives the thread object, whose destructor still quits it
  static Io_Thread_Holder holder([] { MessagePumpForIO::Get()->Quit(); });
  return holder;
}

}  // namespace

void StartIOThread() {
  TheThread().Start([] { MessagePumpForIO::Get()->Run(); });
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
