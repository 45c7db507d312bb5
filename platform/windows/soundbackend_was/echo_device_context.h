// The echo reference of a capture stream: a loopback stream of one playback endpoint, paced by a periodic
// waitable timer, whose newest 40 ms wait in a ring for the capture stream's next packet.
#pragma once

#include <memory>

#include "windows/soundbackend_was/common/was_echo_ring.h"
#include "windows/soundbackend_was/device_context.h"

namespace com::velmora::audio {

class EchoDeviceContext final : public DeviceContext {
public:
    using DeviceContext::DeviceContext;
    ~EchoDeviceContext() override;

    // Everything the ring holds, oldest first, as a record the caller frees with free_snapshot; null when the
    // ring is empty.
    BackendAudioBuffer* takeEchoSnapshot();
    static void free_snapshot(BackendAudioBuffer* snapshot);
    // Signals the command event when the stream runs (no wait).
    void signal_stop();

protected:
    int32_t run() override;
    int32_t setup() override;
    void release() override;
    int32_t start_stream() override;

private:
    IAudioCaptureClient* m_capture_client = nullptr;
    std::unique_ptr<was::Echo_Reference_Ring> m_ring;
};

}  // namespace com::velmora::audio
