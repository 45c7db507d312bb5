#include "windows/desktop/connect_pipe.h"

#include <memory>
#include <vector>

#include "windows/desktop/wide_text.h"
#include "windows/ipc/user_only_security.h"

namespace com::velmora::client::ui::connect_ipc {
namespace {

constexpr DWORD kInboundBuffer = 1024;
constexpr DWORD kMessageBytes = (kMaxConnectUnits + 1) * sizeof(wchar_t);
// A client that connected gets this long to write its one message before the server moves on.
constexpr DWORD kReadLimitMs = 5000;

}  // namespace

bool IPC_Client_Windows::send(const std::wstring& text) {
  if (text.empty() || text.size() > kMaxConnectUnits) return false;
  HANDLE pipe = CreateFileW(kConnectPipeName, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  DWORD mode = PIPE_READMODE_MESSAGE;
  bool sent = false;
  if (SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    DWORD written = 0;
    sent = WriteFile(pipe, text.c_str(), bytes, &written, nullptr) && written == bytes;
  }
  CloseHandle(pipe);
  return sent;
}

IPC_Server_Windows::IPC_Server_Windows(Handler received, Log log)
    : m_received(std::move(received)), m_log(std::move(log)) {
  m_listener = std::thread([this] { Listen(); });
}

IPC_Server_Windows::~IPC_Server_Windows() {
  // The flag first: a listener that starts an operation after this sees it before it waits.
  m_stop = true;
  if (HANDLE wake = m_wake.load()) SetEvent(wake);
  m_listener.join();
  // Closed only here: the destructor may have read the handle while the listener was ending.
  if (HANDLE wake = m_wake.load()) CloseHandle(wake);
}

bool IPC_Server_Windows::Await(HANDLE pipe, OVERLAPPED& overlapped, DWORD limit_ms, DWORD& bytes) {
  // Starting the operation cleared the event; a stop set before that is seen here, one set after it sets
  // the event again.
  const DWORD waited = m_stop ? WAIT_TIMEOUT : WaitForSingleObject(overlapped.hEvent, limit_ms);
  if (waited == WAIT_OBJECT_0 && !m_stop && GetOverlappedResult(pipe, &overlapped, &bytes, FALSE)) return true;
  CancelIoEx(pipe, &overlapped);
  GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);  // the cancelled operation lets go of the record
  return false;
}

void IPC_Server_Windows::Listen() {
  ipc::User_Only_Security security;
  // One instance: while any process serves the name (a running client, or anything that took the name
  // first), creating it fails and this server stays silent rather than share the name. The limit of one
  // instance binds only the process that creates the name: the first-instance flag refuses a name that
  // exists already, and where the system ignores that flag, an instance whose limit is not one belongs to
  // another's pipe and is closed again.
  HANDLE pipe = CreateNamedPipeW(kConnectPipeName,
                                 PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, kInboundBuffer, 0,
                                 security.attributes());
  if (pipe == nullptr) pipe = INVALID_HANDLE_VALUE;
  DWORD error = pipe == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (pipe != INVALID_HANDLE_VALUE) {
    DWORD instances = 0;
    if (!GetNamedPipeInfo(pipe, nullptr, nullptr, nullptr, &instances)) {
      error = GetLastError();
    } else if (instances != 1) {
      error = ERROR_ACCESS_DENIED;
    }
    if (error != ERROR_SUCCESS) {
      // Only this server's own instance goes; the other's pipe keeps serving the name.
      CloseHandle(pipe);
      pipe = INVALID_HANDLE_VALUE;
    }
  }
  if (pipe == INVALID_HANDLE_VALUE) {
    if (m_log) {
      m_log(error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY
                ? "Connect pipe: another instance serves it already; this one does not listen"
                : "Connect pipe: cannot create it (error " + std::to_string(error) + ")");
    }
    m_state = State::Ended;
    return;
  }
  HANDLE wake = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (!wake) {
    CloseHandle(pipe);
    m_state = State::Ended;
    return;
  }
  m_wake = wake;
  m_state = State::Listening;
  while (!m_stop) {
    OVERLAPPED connect{};
    connect.hEvent = wake;
    DWORD bytes = 0;
    bool connected = ConnectNamedPipe(pipe, &connect) != FALSE;
    const DWORD error = connected ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
      connected = true;
    } else if (error == ERROR_IO_PENDING) {
      connected = Await(pipe, connect, INFINITE, bytes);
    }
    if (m_stop || !connected) break;

    std::vector<wchar_t> message(kMessageBytes / sizeof(wchar_t));
    OVERLAPPED read{};
    read.hEvent = wake;
    bytes = 0;
    bool got = ReadFile(pipe, message.data(), kMessageBytes, &bytes, &read) != FALSE;
    if (!got && GetLastError() == ERROR_IO_PENDING) got = Await(pipe, read, kReadLimitMs, bytes);
    if (got && bytes > 0) {
      int units = 0;
      const int received = static_cast<int>(bytes / sizeof(wchar_t));
      while (units < received && message[units] != L'\0') ++units;
      const std::string text = windows_text::wideToUtf8(message.data(), units);
      if (!text.empty() && m_received) m_received(text);
    }
    if (!DisconnectNamedPipe(pipe) || m_stop) break;
  }
  CloseHandle(pipe);
  m_state = State::Ended;
}

}  // namespace com::velmora::client::ui::connect_ipc
