#include "windows/ipc/channel_win.h"

#include <cstring>

namespace com::velmora::ipc {

std::unique_ptr<Channel> Channel::Create(PlatformHandle end, Delegate* delegate) {
  return std::make_unique<ChannelWinOwner>(std::make_shared<ChannelWin>(delegate, std::move(end)));
}

ChannelWin::ChannelWin(Delegate* delegate, OwnedHandle pipe) : m_delegate(delegate), m_pipe(std::move(pipe)) {}

ChannelWin::~ChannelWin() = default;

void ChannelWin::Start() {
  m_keep_alive = shared_from_this();
  MessagePumpForIO* pump = MessagePumpForIO::Get();
  if (m_pipe.valid()) pump->RegisterIOHandler(m_pipe.get(), this);  // a failure shows in the first read
  // The first read is the I/O thread's, like every later one.
  pump->PostTask([self = m_keep_alive] { self->StartRead(0); });
}

void ChannelWin::MarkConnected() {
  bool failed = false;
  {
    std::lock_guard<std::mutex> guard(m_write_lock);
    if (!m_waiting_for_connect) return;
    m_waiting_for_connect = false;
    if (!m_queue.empty() && !WriteFront()) failed = m_write_failed = true;
  }
  if (failed) Fail(Error::Disconnected);
}

bool ChannelWin::Started(BOOL done) {
  // Done at once or pending, the operation's completion comes through the port; a failure posts none.
  if (done || GetLastError() == ERROR_IO_PENDING) return true;
  const DWORD error = GetLastError();
  --m_in_flight;
  SetLastError(error);
  return false;
}

void ChannelWin::StartRead(size_t hint) {
  if (m_failed || m_shut_down) return;
  if (!m_pipe.valid()) {
    Fail(Error::Disconnected);
    return;
  }
  m_read_size = hint ? hint : Frame_Reader::kInitialBuffer;
  uint8_t* room = m_reader.Reserve(m_read_size);
  m_read = OVERLAPPED{};
  ++m_in_flight;
  if (Started(ReadFile(m_pipe.get(), room, static_cast<DWORD>(m_read_size), nullptr, &m_read))) {
    MarkConnected();  // a read that is under way means the other end is there
    return;
  }
  if (GetLastError() == ERROR_PIPE_LISTENING) {
    // A server end whose client has not connected yet: the connect's completion starts the read. A client
    // that connected in between answers "connected" at once.
    m_connect = OVERLAPPED{};
    ++m_in_flight;
    if (Started(ConnectNamedPipe(m_pipe.get(), &m_connect))) return;
    if (GetLastError() == ERROR_PIPE_CONNECTED) {
      StartRead(0);
      return;
    }
  }
  Fail(Error::Disconnected);
}

void ChannelWin::OnIOCompleted(OVERLAPPED* overlapped, DWORD bytes, DWORD error) {
  if (!m_shut_down) Completed(overlapped, bytes, error);
  // Last: the completion of the last operation in flight after ShutDown lets go of the channel.
  if (--m_in_flight == 0 && m_shut_down) Release();
}

void ChannelWin::Release() {
  if (m_released) return;
  m_released = true;
  const std::shared_ptr<ChannelWin> last = std::move(m_keep_alive);  // may free this on return
}

void ChannelWin::Completed(OVERLAPPED* overlapped, DWORD bytes, DWORD error) {
  if (overlapped == &m_write) {
    if (error) {
      {
        std::lock_guard<std::mutex> guard(m_write_lock);
        m_write_failed = true;
        m_write_pending = false;
      }
      Fail(Error::Disconnected);
      return;
    }
    WriteCompleted(bytes);
    return;
  }
  if (error) {
    Fail(Error::Disconnected);
    return;
  }
  if (overlapped == &m_connect) {
    StartRead(0);  // the read marks the channel connected and starts the queued writes
    return;
  }
  if (overlapped != &m_read) return;
  if (bytes == 0) {
    Fail(Error::Disconnected);
    return;
  }
  m_reader.Filled(bytes);
  size_t hint = 0;
  const Frame_Reader::Result parsed = m_reader.Parse(hint, [this](const uint8_t* payload, size_t size) {
    std::lock_guard<std::mutex> guard(m_dispatch_lock);
    if (!delegate()) return false;  // shut down: nothing more is delivered
    delegate()->OnChannelMessage(payload, size);
    return delegate() != nullptr;
  });
  if (parsed == Frame_Reader::Result::Malformed) {
    Fail(Error::MalformedData);
    return;
  }
  if (parsed == Frame_Reader::Result::Ok) StartRead(hint);
}

void ChannelWin::Fail(Error error) {
  if (m_failed) return;
  m_failed = true;
  std::lock_guard<std::mutex> guard(m_dispatch_lock);
  if (delegate()) delegate()->OnChannelError(error);
}

bool ChannelWin::WriteFront() {
  Message& message = *m_queue.front();
  m_write = OVERLAPPED{};
  ++m_in_flight;
  if (Started(WriteFile(m_pipe.get(), message.data(), static_cast<DWORD>(message.size()), nullptr, &m_write))) {
    m_write_pending = true;
    return true;
  }
  return false;
}

void ChannelWin::Write(std::unique_ptr<Message> message) {
  bool failed = false;
  {
    std::lock_guard<std::mutex> guard(m_write_lock);
    if (m_write_failed) return;
    const bool start = !m_waiting_for_connect && m_queue.empty();
    m_queue.push_back(std::move(message));
    if (start && !WriteFront()) failed = m_write_failed = true;
  }
  // Reported on the I/O thread, after the lock: the delegate may write again or let go of the channel.
  if (failed) MessagePumpForIO::Get()->PostTask([self = shared_from_this()] { self->Fail(Error::Disconnected); });
}

void ChannelWin::WriteCompleted(DWORD bytes) {
  if (bytes == 0) return;
  bool failed = false;
  {
    std::lock_guard<std::mutex> guard(m_write_lock);
    m_write_pending = false;
    if (m_queue.empty()) return;
    const bool whole = bytes == m_queue.front()->size();
    m_queue.pop_front();
    if (!whole || (!m_queue.empty() && !WriteFront())) failed = m_write_failed = true;
  }
  if (failed) Fail(Error::Disconnected);
}

void ChannelWin::ShutDown() {
  {
    // From another thread this waits for a delegate call in progress; on the I/O thread (a delegate that lets
    // go of its controller) the lock is already held by that call.
    std::unique_lock<std::mutex> guard(m_dispatch_lock, std::defer_lock);
    if (!MessagePumpForIO::Get()->IsLoopThread()) guard.lock();
    m_delegate = nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(m_write_lock);
    m_write_failed = true;  // no write starts any more
  }
  m_shut_down = true;
  if (m_pipe.valid()) {
    CancelIoEx(m_pipe.get(), nullptr);
    m_pipe.reset();
  }
  // The cancel does not wait for the operations: their records (members of this object) stay in use until each
  // completion has come through the port, cancelled or not. The last one lets go; with none in flight this
  // task does.
  MessagePumpForIO::Get()->PostTask([self = shared_from_this()] {
    if (self->m_in_flight == 0) self->Release();
  });
}

}  // namespace com::velmora::ipc
