// A named pipe on a controller: messages sent under its name reach the pipe of the same name on the peer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
  // Detaches the delegate: a call to it running on the I/O thread is waited for, and none follows. Not from
  // inside the delegate.
  void Close();
  uint64_t identifier() const { return m_identifier; }

 private:
  friend class PipeController;
  MessagePipe(uint64_t identifier, Delegate* delegate, std::shared_ptr<PipeController> controller);

  void Deliver(const uint8_t* data, size_t size);
  void DeliverError(Channel::Error error);

  uint64_t m_identifier;
  std::mutex m_delegate_lock;
  Delegate* m_delegate;
  std::shared_ptr<PipeController> m_controller;
};

}  // namespace com::velmora::ipc
