// The Windows hand-over of a connect link from a second start to the running instance: a message pipe
// "\\.\pipe\vl5client-connect" that only the signed-in user can open, from this machine only, one UTF-16
// text of 1 to 512 units (with its terminating NUL) per connection. The server listens on a thread of its
// own. A link may carry a nickname and passwords: the client writes only to a server of its own user, and
// lets it identify the user but not act as the user.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace com::velmora::client::ui::connect_ipc {

inline constexpr wchar_t kConnectPipeName[] = L"\\\\.\\pipe\\vl5client-connect";
inline constexpr size_t kMaxConnectUnits = 512;

class IPC_Client_Windows {
 public:
  // Writes `text` (1 to 512 units) as one message to a running server; true when the whole message was
  // written. False at once for a text of another length, without a server, while another client holds the
  // one instance, or when the process serving the pipe does not run as this process's user: there is no
  // waiting and no retry.
  bool send(const std::wstring& text);
};

// The user of this process's token (a SID), empty when it cannot be read.
std::vector<uint8_t> current_user();
// Whether the process serving the opened pipe runs as `user` (a SID); false when that cannot be told.
bool pipe_server_runs_as(HANDLE pipe, PSID user);
// Makes the connect pipe's one instance with `security`; without a descriptor there is none
// (INVALID_HANDLE_VALUE, ERROR_INVALID_SECURITY_DESCR): the default one would let other accounts in.
HANDLE create_connect_pipe(SECURITY_ATTRIBUTES* security);

class IPC_Server_Windows {
 public:
  using Handler = std::function<void(const std::string& text)>;
  using Log = std::function<void(const std::string& line)>;
  enum class State { Starting, Listening, Ended };

  // Starts the listener, which calls `received` on its own thread with each text as UTF-8 (texts that are
  // not valid UTF-16 are dropped). A second server on a machine where the pipe is served already ends its
  // listener at once and says so through `log`. Throws std::system_error when no thread can be started.
  explicit IPC_Server_Windows(Handler received, Log log = {});
  // Stops the listener without waiting for a client (also one that connected and sends nothing) and joins it.
  ~IPC_Server_Windows();
  IPC_Server_Windows(const IPC_Server_Windows&) = delete;
  IPC_Server_Windows& operator=(const IPC_Server_Windows&) = delete;

  State state() const { return m_state.load(); }

 private:
  void Listen();
  // Waits for the pending operation of `overlapped` on the pipe: true when it completed, false when the
  // server stops or `limit_ms` passed (the operation is then cancelled).
  bool Await(HANDLE pipe, OVERLAPPED& overlapped, DWORD limit_ms, DWORD& bytes);

  Handler m_received;
  Log m_log;
  std::atomic<bool> m_stop{false};
  std::atomic<State> m_state{State::Starting};
  std::atomic<HANDLE> m_wake{nullptr};
  std::thread m_listener;
};

}  // namespace com::velmora::client::ui::connect_ipc
