// Scenarios of the pipe library's named-pipe channel run under Wine by the Linux tree's tests: one process
// serves the pipe, another connects by name; lines on standard output are "<tag>\t<value>".
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#include "input/ipc/message_pipe.h"
#include "input/ipc/pipe_controller.h"
#include "windows/ipc/channel_win.h"
#include "windows/ipc/io_thread_win.h"
#include "windows/ipc/message_pump_win.h"
#include "host_output.h"
#include "windows/test_host_start.h"

using namespace com::velmora::ipc;

namespace {

// Counts numbered messages (4-byte sequence numbers) and notes the first channel error.
class Counter final : public MessagePipe::Delegate {
 public:
  void OnMessage(const uint8_t* data, size_t size) override {
    std::lock_guard<std::mutex> guard(m_lock);
    uint32_t number = 0;
    if (size == sizeof number) std::memcpy(&number, data, sizeof number);
    if (size != sizeof number || number != m_received) m_in_order = false;
    ++m_received;
    m_changed.notify_all();
  }
  void OnChannelError(Channel::Error error) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_error < 0) m_error = static_cast<int>(error);
    ++m_errors;
    m_changed.notify_all();
  }
  // Waits until `count` messages or an error came, 60 s at most.
  void WaitFor(uint32_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_received >= count || m_error >= 0; });
  }
  // Prints what came.
  void Report() {
    std::lock_guard<std::mutex> guard(m_lock);
    Line("received", std::to_string(m_received));
    Line("in-order", m_in_order ? "1" : "0");
    if (m_error >= 0) Line("error", std::to_string(m_error));
  }
  void WaitForError() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_error >= 0; });
    Line("error", std::to_string(m_error));
  }
  void ReportErrorCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    Line("errors", std::to_string(m_errors));
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  uint32_t m_received = 0;
  bool m_in_order = true;
  int m_error = -1;
  int m_errors = 0;
};

void SendNumbers(MessagePipe& pipe, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) pipe.Send(&i, sizeof i);
}

// Counts the messages a channel delivers.
class Channel_Counter final : public Channel::Delegate {
 public:
  void OnChannelMessage(const uint8_t*, size_t) override {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_received;
    m_changed.notify_all();
  }
  void OnChannelError(Channel::Error) override {}
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_received >= count; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_received = 0;
};

OwnedHandle OpenRaw(const std::string& name) {
  WaitNamedPipeA(name.c_str(), 10000);
  return OwnedHandle(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

int Run(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  const std::string arg = argc > 2 ? argv[2] : "";
  const std::string arg2 = argc > 3 ? argv[3] : "";
  StartIOThread();
  if (scenario.rfind("--vl-ipc-handle=", 0) == 0) {
    // Started as the client's hotkey helper: opens the pipe it was given by name and sends one record on the
    // key pipe, then stays until the client's end closes (60 s at most).
    const std::string name = scenario.substr(std::strlen("--vl-ipc-handle="));
    WaitNamedPipeA(name.c_str(), 10000);
    auto controller = PipeController::Create(OpenClientPipe(name));
    Counter counter;
    auto pipe = MessagePipe::Create(controller, "VL_HOTKEY_IPC_PIPE", &counter);
    const std::string record = "key record from " + name;
    pipe->Send(record.data(), record.size());
    counter.WaitForError();
    pipe->Close();
  } else if (scenario == "frame") {
    // frame <pipe name> <text>: the bytes one message puts on the pipe, read by a plain client.
    ChannelPair pair = CreateChannelPair();
    auto controller = PipeController::Create(std::move(pair.server));
    Counter ignored;
    auto pipe = MessagePipe::Create(controller, arg, &ignored);
    pipe->Send(arg2.data(), arg2.size());  // queued until the client is there
    OwnedHandle raw = OpenRaw(pair.name);
    std::vector<uint8_t> bytes(6 + 8 + arg2.size());
    DWORD got = 0, total = 0;
    while (total < bytes.size() && ReadFile(raw.get(), bytes.data() + total, DWORD(bytes.size() - total), &got, nullptr))
      total += got;
    Line("frame", Hex(bytes.data(), total));
  } else if (scenario == "serve") {
    // serve <count>: sends <count> numbers at once (before any client), counts those that come, and ends
    // once the client said on "done" that it has all of its own.
    ChannelPair pair = CreateChannelPair();
    Line("server-end", pair.server.valid() ? "1" : "0");
    Line("name", pair.name);
    auto controller = PipeController::Create(std::move(pair.server));
    Counter counter, done;
    auto pipe = MessagePipe::Create(controller, "count", &counter);
    auto done_pipe = MessagePipe::Create(controller, "done", &done);
    SendNumbers(*pipe, static_cast<uint32_t>(std::stoul(arg)));
    counter.WaitFor(static_cast<uint32_t>(std::stoul(arg)));
    done.WaitFor(1);
    counter.Report();
    pipe->Close();
    done_pipe->Close();
  } else if (scenario == "serve-until-error") {
    ChannelPair pair = CreateChannelPair();
    Line("name", pair.name);
    auto controller = PipeController::Create(std::move(pair.server));
    Counter counter;
    auto pipe = MessagePipe::Create(controller, "count", &counter);
    counter.WaitForError();
    pipe->Close();
  } else if (scenario == "serve-large-write") {
    // serve-large-write <bytes>: one message of that size, far more than the pipe holds, queued before the
    // client, whose reader ends in the middle of it; a message sent after the failure is dropped unreported.
    ChannelPair pair = CreateChannelPair();
    Line("name", pair.name);
    auto controller = PipeController::Create(std::move(pair.server));
    Counter counter;
    auto pipe = MessagePipe::Create(controller, "count", &counter);
    const std::vector<uint8_t> large(static_cast<size_t>(std::stoul(arg)), 0x5a);
    pipe->Send(large.data(), large.size());
    counter.WaitForError();
    pipe->Send(large.data(), 16);
    pipe->Close();
    controller.reset();
    StopIOThread();  // every completion and task of the channel has run
    counter.ReportErrorCount();
    return 0;
  } else if (scenario == "read-and-end") {
    // read-and-end <name> <bytes>: reads that many bytes of what the server writes, then ends at once, in the
    // middle of the server's write.
    OwnedHandle raw = OpenRaw(arg);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::stoul(arg2)));
    DWORD got = 0, total = 0;
    while (total < bytes.size() && ReadFile(raw.get(), bytes.data() + total, DWORD(bytes.size() - total), &got, nullptr))
      total += got;
    Line("read", total ? std::to_string(total) : "0 " + std::to_string(GetLastError()));
    ExitProcess(0);
  } else if (scenario == "connect") {
    // connect <name> <count>: the helper's end, sending and counting as the server does.
    WaitNamedPipeA(arg.c_str(), 10000);
    OwnedHandle end = OpenClientPipe(arg);
    Line("client-end", end.valid() ? "1" : "0 " + std::to_string(GetLastError()));
    auto controller = PipeController::Create(std::move(end));
    Counter counter;
    auto pipe = MessagePipe::Create(controller, "count", &counter);
    auto done_pipe = MessagePipe::Create(controller, "done", &counter);
    SendNumbers(*pipe, static_cast<uint32_t>(std::stoul(arg2)));
    counter.WaitFor(static_cast<uint32_t>(std::stoul(arg2)));
    counter.Report();
    done_pipe->Send("!", 1);
    // The server ends once it has everything: its end closing is the signal to go.
    counter.WaitForError();
    pipe->Close();
  } else if (scenario == "late-completion") {
    // A channel shut down while the completion of its read still waits in the port behind other packets: the
    // channel must stay until that completion has come through. The process's freed memory is overwritten
    // (see operator delete below), so a completion handed to a freed channel ends the process. "released":
    // the channel went once the port had drained.
    ChannelPair pair = CreateChannelPair();
    Channel_Counter counter;
    std::shared_ptr<ChannelWin> channel(new ChannelWin(&counter, std::move(pair.server)));
    const std::weak_ptr<ChannelWin> watch = channel;
    channel->Start();
    OwnedHandle raw = OpenRaw(pair.name);
    const uint8_t frame[] = {7, 0, 0, 0, 6, 0, 'a'};  // whole size 7, header size 6, one payload byte
    DWORD written = 0;
    WriteFile(raw.get(), frame, sizeof frame, &written, nullptr);
    Line("received", counter.WaitFor(1) ? "1" : "0");  // the next read is under way now
    MessagePumpForIO* pump = MessagePumpForIO::Get();
    HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pump->PostTask([hold] { WaitForSingleObject(hold, 60000); });  // the loop's thread waits here
    for (int i = 0; i < 8; ++i) pump->PostTask([] {});             // packets ahead of the read's completion
    WriteFile(raw.get(), frame, sizeof frame, &written, nullptr);   // the read completes behind them
    Sleep(300);
    channel->ShutDown();
    channel.reset();
    SetEvent(hold);
    // A task runs once every packet queued before its own has been handled. The read's completion may reach
    // the port only when the loop's thread next waits on it, so the loop goes round a few times.
    bool drained = true;
    for (int round = 0; round < 5 && drained; ++round) {
      HANDLE ran = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      pump->PostTask([ran] { SetEvent(ran); });
      drained = WaitForSingleObject(ran, 60000) == WAIT_OBJECT_0;
      CloseHandle(ran);
      Sleep(50);
    }
    Line("drained", drained ? "1" : "0");
    bool released = false;
    for (int i = 0; i < 100 && !released; ++i) {
      released = watch.expired();
      if (!released) Sleep(50);
    }
    Line("released", released ? "1" : "0");
    CloseHandle(hold);
  } else if (scenario == "raw") {
    // raw <name> <hex bytes>: writes the bytes and ends at once, as a peer that dies mid-message.
    OwnedHandle raw = OpenRaw(arg);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < arg2.size(); i += 2) bytes.push_back(uint8_t(std::stoul(arg2.substr(i, 2), nullptr, 16)));
    DWORD written = 0;
    Line("written", WriteFile(raw.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr) ? std::to_string(written) : "-1");
    FlushFileBuffers(raw.get());
    ExitProcess(0);
  } else {
    std::fputs("unknown scenario\n", stderr);
    return 2;
  }
  StopIOThread();
  return 0;
}

}  // namespace

// Freed memory is overwritten and kept from reuse for the host's short life, so that a call into an object that
// was freed fails at once instead of finding the old bytes.
void* operator new(size_t size) {
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  if (block) std::memset(block, 0xDD, _msize(block));
}
void operator delete(void* block, size_t) noexcept { operator delete(block); }

int main(int argc, char** argv) {
  velmora_test::say_host_started();
  return Run(argc, argv);
}
