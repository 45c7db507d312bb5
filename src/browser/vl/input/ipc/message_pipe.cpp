#include "input/ipc/message_pipe.h"

#include "input/ipc/message.h"
#include "input/ipc/pipe_controller.h"

namespace com::velmora::ipc {

MessagePipe::MessagePipe(uint64_t identifier, Delegate* delegate, std::shared_ptr<PipeController> controller)
    : m_identifier(identifier), m_delegate(delegate), m_controller(std::move(controller)) {}

std::shared_ptr<MessagePipe> MessagePipe::Create(const std::shared_ptr<PipeController>& controller,
                                                 const std::string& name, Delegate* delegate) {
  std::shared_ptr<PipeController> strong(controller->weak_from_this());   // std::bad_weak_ptr when unowned
  std::shared_ptr<MessagePipe> pipe(new MessagePipe(PipeIdentifier(name), delegate, std::move(strong)));
  pipe->m_controller->AddPipe(pipe);
  return pipe;
}

void MessagePipe::Close() {
  std::lock_guard<std::mutex> lock(m_delegate_lock);
  m_delegate = nullptr;
}

void MessagePipe::Deliver(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(m_delegate_lock);
  if (m_delegate) m_delegate->OnMessage(data, size);
}

void MessagePipe::DeliverError(Channel::Error error) {
  std::lock_guard<std::mutex> lock(m_delegate_lock);
  if (m_delegate) m_delegate->OnChannelError(error);
}

void MessagePipe::Send(const void* data, size_t size) { m_controller->Send(m_identifier, data, size); }

}  // namespace com::velmora::ipc
