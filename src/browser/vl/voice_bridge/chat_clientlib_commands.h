// What the voice bridge asks of the chat domain: the calls the voice library wants made through the outside
// chat library (the signalling of streams named by chat identifiers). The chat domain registers itself while
// the chat library is loaded; without it such calls are answered at once as failed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace com::velmora::client::ui::clientlib {

class I_Chat_Clientlib_Commands {
 public:
  // The chat library's answer: its result code and text (null when it gave none).
  using Completion = std::function<void(uint32_t result, const char* text)>;

  virtual ~I_Chat_Clientlib_Commands() = default;
  // Queues the chat library's command call with the number and the command text; `done` is called once, on any
  // thread, with the chat library's answer.
  virtual void clientlib_command(uint32_t number, const std::string& command, Completion done) = 0;
};

// The process's chat domain; empty while the chat library is not loaded. The domain registers itself once the
// library reports a version above 0 and removes itself (empty) before it goes; a call under way keeps it.
std::shared_ptr<I_Chat_Clientlib_Commands> chatClientlibCommands();
void setChatClientlibCommands(std::shared_ptr<I_Chat_Clientlib_Commands> commands);

}  // namespace com::velmora::client::ui::clientlib
