// One end of the pipe library's socket: its channel, and the named pipes multiplexed over it by identifier.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "input/ipc/channel.h"
#include "input/ipc/platform_handle.h"

namespace com::velmora::ipc {

class MessagePipe;

class PipeController : public Channel::Delegate, public std::enable_shared_from_this<PipeController> {
 public:
  // A controller over the connected end `end` (owned from here on), its channel already started on the I/O
  // thread. On Linux an empty descriptor gives a controller that sends and receives nothing; on Windows an
  // empty handle reports a channel error at once.
  static std::shared_ptr<PipeController> Create(PlatformHandle end);
  ~PipeController() override;

  // Sends `size` bytes to the peer's pipe `identifier` (any thread; in call order).
  void Send(uint64_t identifier, const void* data, size_t size);

  // Channel::Delegate, on the I/O thread: a message goes to the first live pipe of its identifier, an
  // error to every live pipe.
  void OnChannelMessage(const uint8_t* payload, size_t size) override;
  void OnChannelError(Channel::Error error) override;

 private:
  friend class MessagePipe;
  PipeController() = default;
  void AddPipe(const std::shared_ptr<MessagePipe>& pipe);
  std::vector<std::shared_ptr<MessagePipe>> LivePipes();

  std::unique_ptr<Channel> m_channel;
  std::mutex m_pipes_lock;   // pipes may be made while the I/O thread dispatches
  std::vector<std::weak_ptr<MessagePipe>> m_pipes;
};

}  // namespace com::velmora::ipc
