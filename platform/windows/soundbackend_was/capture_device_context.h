// The stream of one open capture endpoint: drains its packets, copies each out of the WASAPI buffer and hands
// it to the host's onCaptureData (under the backend's data-path lock) with what the attached echo reference
// buffered since the previous packet.
#pragma once

#include "windows/soundbackend_was/device_context.h"

namespace com::velmora::audio {

class EchoDeviceContext;

class CaptureDeviceContext final : public DeviceContext {
public:
    CaptureDeviceContext(std::string device_id, int32_t context_id, WAS* owner);
    ~CaptureDeviceContext() override;

    // Creates, opens and (when this stream runs) starts an echo reference on a playback endpoint: 0 with its
    // format and echo id, INVALID_PARAM for a null output, or the echo stream's code.
    int32_t attachEchoDevice(const std::string& playback_id, int32_t* channels, int32_t* bits, int32_t* rate,
                             int32_t* echo_id);
    // Stops the current echo reference and hands it to the delete list. Always 0.
    int32_t detachEchoDevice();

protected:
    int32_t run() override;
    int32_t setup() override;
    void release() override;

private:
    IAudioCaptureClient* m_capture_client = nullptr;
    CRITICAL_SECTION m_echo_lock;
    EchoDeviceContext* m_echo = nullptr;
    int32_t m_echo_ids = 0;
    uint8_t m_timeouts = 0;
};

}  // namespace com::velmora::audio
