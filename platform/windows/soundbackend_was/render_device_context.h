// The stream of one open playback endpoint: each time the endpoint's buffer event fires, asks the host's
// onPlaybackData (under the backend's data-path lock) for as many frames as the buffer has room for and plays
// whatever it did not supply as silence.
#pragma once

#include "windows/soundbackend_was/device_context.h"

namespace com::velmora::audio {

class RenderDeviceContext final : public DeviceContext {
public:
    using DeviceContext::DeviceContext;
    ~RenderDeviceContext() override;

protected:
    int32_t run() override;
    int32_t setup() override;
    void release() override;
    int32_t prefill() override;

private:
    IAudioRenderClient* m_render_client = nullptr;
    UINT32 m_buffer_frames = 0;
};

}  // namespace com::velmora::audio
