// The receiver of the voice library's media messages and its shared-memory requests: the video sessions'
// subscriber manager (VideoSessionSubscriberManagerImpl in the program; the _Noop one drops everything).
#pragma once

#include <cstdint>

#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {

class VideoSessionSubscriberManager {
 public:
  virtual ~VideoSessionSubscriberManager() = default;
  // One batch of the library's media messages with its two companion pointers (passed on unread).
  virtual void handleLibraryMessage(const vl_session_subscriber_command_t* commands, uint64_t* value,
                                    uint64_t count) = 0;
  // Shared memory of `size` bytes for the library; null when none can be made.
  virtual void* createSharedBuffer(uint64_t size) = 0;
  virtual void releaseSharedBuffer(void* buffer) = 0;
};

// Drops every message and makes no buffers.
class VideoSessionSubscriberManager_Noop : public VideoSessionSubscriberManager {
 public:
  void handleLibraryMessage(const vl_session_subscriber_command_t*, uint64_t*, uint64_t) override {}
  void* createSharedBuffer(uint64_t) override { return nullptr; }
  void releaseSharedBuffer(void*) override {}
};

}  // namespace com::velmora::client::ui
