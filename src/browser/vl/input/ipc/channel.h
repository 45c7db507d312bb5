// A framed message stream to the other process: writes from any thread, reads and their delivery on the I/O
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "input/ipc/message.h"
#include "input/ipc/platform_handle.h"

namespace com::velmora::ipc {

class Channel {
 public:
  enum class Error { Disconnected = 0, MalformedData = 2 };

  class Delegate {
   public:
    virtual ~Delegate() = default;
    // One message's payload (null when `size` is 0), on the I/O thread.
    virtual void OnChannelMessage(const uint8_t* payload, size_t size) = 0;
    // Reading has stopped for good: the peer went away, a read failed, or the framing broke. Once.
    virtual void OnChannelError(Error error) = 0;
  };

  virtual ~Channel() = default;
  // Starts reading on the I/O thread and sends what was written before.
  virtual void Start() = 0;
  // Sends the message, in the order of the calls (any thread); dropped once a write has failed.
  virtual void Write(std::unique_ptr<Message> message) = 0;
  virtual void ShutDown() {}

  // A channel over the platform's end (owned from here on: a connected stream socket, or a named pipe's
  // end), reporting to `delegate`.
  static std::unique_ptr<Channel> Create(PlatformHandle end, Delegate* delegate);
};

}  // namespace com::velmora::ipc
