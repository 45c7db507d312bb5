/*
 * Hands caller-provided memory to WebRTC's SharedMemory with an invalid handle and id 0, and calls
 * the given function on destruction so that the memory's owner can take it back.
 */
#include "velmora_client_lib/velm_video/memory/vl_shared_memory.h"

#include "velmlog/src/lib/log.h"

namespace com::velmora::video {

VLSharedMemory::VLSharedMemory(void* data, size_t size, std::function<void()> on_destruction)
    : webrtc::SharedMemory(data, size, kInvalidHandle, 0), on_destruction_(std::move(on_destruction))
{
    if (!on_destruction_)
        logging::assertionFailed("on_destruction_", __FILE__, __LINE__, "on_destruction must be set", "");
}

VLSharedMemory::~VLSharedMemory()
{
    on_destruction_();
}

}  // namespace com::velmora::video
