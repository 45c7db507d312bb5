// The helper's end of the pipe "VL_HOTKEY_IPC_PIPE" and its watchers. The client sends nothing the helper
// acts on; the channel failing means the client has gone, and the helper ends ("Exit", status 0).
#pragma once

#include <memory>

#include "input/ipc/message_pipe.h"
#include "input/ipc/pipe_controller.h"
#include "input_watchers.h"

namespace com::velmora::tapsentry {

class KeyCapture : public ipc::MessagePipe::Delegate {
 public:
  explicit KeyCapture(const std::shared_ptr<ipc::PipeController>& controller);

  InputWatchers& watchers() { return *m_watchers; }
  void OnMessage(const uint8_t* data, size_t size) override {}
  // On the I/O thread: ends the process at once, without destructors.
  void OnChannelError(ipc::Channel::Error error) override;

 private:
  std::shared_ptr<ipc::MessagePipe> m_pipe;
  std::unique_ptr<InputWatchers> m_watchers;
};

}  // namespace com::velmora::tapsentry
