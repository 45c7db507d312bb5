#include "key_capture.h"

#include <unistd.h>

#include <cstdio>

#include "input/ipc/key_record.h"

namespace com::velmora::tapsentry {

KeyCapture::KeyCapture(const std::shared_ptr<ipc::PipeController>& controller)
    : m_pipe(ipc::MessagePipe::Create(controller, ipc::kHotkeyPipeName, this)),
      m_watchers(std::make_unique<InputWatchers>(m_pipe)) {}

void KeyCapture::OnChannelError(ipc::Channel::Error) {
  std::fputs("Exit\n", stdout);
  std::fflush(stdout);
  _exit(0);
}

}  // namespace com::velmora::tapsentry
