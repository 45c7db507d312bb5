// The local WebSocket server of the remote apps, as far as the event delivery uses it: one text message to
// every connected app. The remote-apps server implements it; the program holds none until it exists.
#pragma once

#include <cstddef>

namespace com::velmora::client::ui {

class Websockets_Server {
 public:
  virtual ~Websockets_Server() = default;
  // Sends the text (`length` bytes) as one message to every connected app; any thread.
  virtual void Broadcast(const char* text, size_t length) = 0;
};

}  // namespace com::velmora::client::ui
