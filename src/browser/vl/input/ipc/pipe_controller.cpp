#include "input/ipc/pipe_controller.h"

#include <cstring>
#include <vector>

#include "input/ipc/message_pipe.h"

namespace com::velmora::ipc {

std::shared_ptr<PipeController> PipeController::Create(PlatformHandle end) {
  std::shared_ptr<PipeController> controller(new PipeController());
  controller->m_channel = Channel::Create(std::move(end), controller.get());
  controller->m_channel->Start();
  return controller;
}

PipeController::~PipeController() {
  m_channel->ShutDown();
  // The channel goes first: its watches wait out a dispatch running on the I/O thread.
  m_channel.reset();
}

void PipeController::Send(uint64_t identifier, const void* data, size_t size) {
  auto message = std::make_unique<Message>(size + sizeof identifier);
  std::memcpy(message->payload(), &identifier, sizeof identifier);
  if (size) std::memcpy(message->payload() + sizeof identifier, data, size);
  m_channel->Write(std::move(message));
}

void PipeController::AddPipe(const std::shared_ptr<MessagePipe>& pipe) {
  std::lock_guard<std::mutex> lock(m_pipes_lock);
  // Pipes that are gone leave the list, so a process that makes and drops pipes does not slow dispatch.
  std::erase_if(m_pipes, [](const std::weak_ptr<MessagePipe>& weak) { return weak.expired(); });
  m_pipes.push_back(pipe);
}

std::vector<std::shared_ptr<MessagePipe>> PipeController::LivePipes() {
  std::vector<std::shared_ptr<MessagePipe>> live;
  std::lock_guard<std::mutex> lock(m_pipes_lock);
  live.reserve(m_pipes.size());
  for (auto& weak : m_pipes) {
    if (auto pipe = weak.lock()) live.push_back(std::move(pipe));
  }
  return live;
}

void PipeController::OnChannelMessage(const uint8_t* payload, size_t size) {
  uint64_t identifier;
  if (size < sizeof identifier) return;
  std::memcpy(&identifier, payload, sizeof identifier);
  // Held for the call: a delegate that drops the last pipe or controller must not pull the channel away.
  auto self = weak_from_this().lock();
  if (!self) return;
  std::shared_ptr<MessagePipe> target;
  {
    std::lock_guard<std::mutex> lock(m_pipes_lock);
    for (auto& weak : m_pipes) {
      auto pipe = weak.lock();
      if (pipe && pipe->m_identifier == identifier) {
        target = std::move(pipe);
        break;
      }
    }
  }
  if (target) target->Deliver(payload + sizeof identifier, size - sizeof identifier);
}

void PipeController::OnChannelError(Channel::Error error) {
  auto self = weak_from_this().lock();
  if (!self) return;
  for (auto& pipe : LivePipes()) {
    pipe->DeliverError(error);
  }
}

}  // namespace com::velmora::ipc
