// A named pipe on a controller: messages sent under its name reach the pipe of the same name on the peer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "input/ipc/channel.h"

namespace com::velmora::ipc {

class PipeController;

class MessagePipe {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // One message of this pipe (the bytes after the identifier), on the I/O thread.
    virtual void OnMessage(const uint8_t* data, size_t size) = 0;
    // The controller's channel has stopped (the peer is gone, or the framing broke), on the I/O thread.
    virtual void OnChannelError(Channel::Error error) = 0;
  };

  // A pipe named `name` on `controller` (which must be owned by a shared pointer: else std::bad_weak_ptr),
  // reporting to `delegate` (not owned; it must outlive the pipe). Messages that came before are lost.
  static std::shared_ptr<MessagePipe> Create(const std::shared_ptr<PipeController>& controller,
                                             const std::string& name, Delegate* delegate);

  // Sends `size` bytes to the peer's pipe of this name (any thread).
  void Send(const void* data, size_t size);
  uint64_t identifier() const { return m_identifier; }

 private:
  friend class PipeController;
  MessagePipe(uint64_t identifier, Delegate* delegate, std::shared_ptr<PipeController> controller);

  uint64_t m_identifier;
  Delegate* m_delegate;
  std::shared_ptr<PipeController> m_controller;
};

}  // namespace com::velmora::ipc
