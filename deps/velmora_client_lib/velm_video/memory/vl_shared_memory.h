// The shared memory a desktop capturer writes its frames into, over a block of the frame buffer pool; its
// destruction gives the block back.
#pragma once

#include <functional>

#include "webrtc/desktop/desktop_frame.h"

namespace com::velmora::video {

class VLSharedMemory : public webrtc::SharedMemory {
public:
    // `on_destruction` must be set: only the buffer pool makes these.
    VLSharedMemory(void* data, size_t size, std::function<void()> on_destruction);
    ~VLSharedMemory() override;

private:
    std::function<void()> on_destruction_;
};

}  // namespace com::velmora::video
