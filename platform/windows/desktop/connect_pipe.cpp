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

// The user (a SID) of a token; empty when it cannot be read.
std::vector<uint8_t> token_user(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<uint8_t> info(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, info.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  if (!IsValidSid(sid)) return {};
  const auto* bytes = static_cast<const uint8_t*>(sid);
  return std::vector<uint8_t>(bytes, bytes + GetLengthSid(sid));
}

}  // namespace

std::vector<uint8_t> current_user() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::vector<uint8_t> user = token_user(token);
  CloseHandle(token);
  return user;
}

bool pipe_server_runs_as(HANDLE pipe, PSID user) {
  ULONG server = 0;
  if (!user || !GetNamedPipeServerProcessId(pipe, &server)) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server);
  if (!process) return false;
  HANDLE token = nullptr;
  std::vector<uint8_t> owner;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    owner = token_user(token);
    CloseHandle(token);
  }
  CloseHandle(process);
  return !owner.empty() && EqualSid(owner.data(), user);
}

HANDLE create_connect_pipe(SECURITY_ATTRIBUTES* security) {
  if (!security) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE pipe = CreateNamedPipeW(kConnectPipeName,
                                 PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 0, kInboundBuffer, 0, security);
  return pipe == nullptr ? INVALID_HANDLE_VALUE : pipe;
}

bool IPC_Client_Windows::send(const std::wstring& text) {
  if (text.empty() || text.size() > kMaxConnectUnits) return false;
  // Identification only: a server may learn who wrote, never act as this user.
  HANDLE pipe = CreateFileW(kConnectPipeName, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  // Another account that made the pipe first would receive the link: only a server of this user gets it.
  std::vector<uint8_t> user = current_user();
  if (user.empty() || !pipe_server_runs_as(pipe, user.data())) {
    CloseHandle(pipe);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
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
  HANDLE pipe = create_connect_pipe(security.attributes());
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
            : error == ERROR_INVALID_SECURITY_DESCR
                ? "Connect pipe: no access list for this user alone can be made; this one does not listen"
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
      // The buffer holds one unit more than a text may have, its NUL's room: a 513th unit is refused.
      const std::string text =
          units <= static_cast<int>(kMaxConnectUnits) ? windows_text::wideToUtf8(message.data(), units) : std::string();
      if (!text.empty() && m_received) m_received(text);
    }
    if (!DisconnectNamedPipe(pipe) || m_stop) break;
  }
  CloseHandle(pipe);
  m_state = State::Ended;
}

}  // namespace com::velmora::client::ui::connect_ipc
