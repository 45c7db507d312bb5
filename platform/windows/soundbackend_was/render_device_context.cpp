#include "windows/soundbackend_was/render_device_context.h"

#include <windows.h>
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include <cstring>
#include <vector>

#include "windows/soundbackend_was/common/was_codes.h"
#include "windows/soundbackend_was/was.h"

namespace com::velmora::audio {

using namespace was;

namespace {
constexpr const char* kPrefix = "[Playback] ";
}

RenderDeviceContext::~RenderDeviceContext()
{
    if (m_render_client) m_render_client->Release();
}

int32_t RenderDeviceContext::setup()
{
    if (const int32_t code = negotiate_format(false); code != 0) return code;
    IPropertyStore* store = nullptr;
    HRESULT hr = m_device->OpenPropertyStore(STGM_READ, &store);
    if (FAILED(hr)) {
        log_failure(kPrefix, WAS_GETTING_PROPERTY_STORE, hr);
        return WAS_GETTING_PROPERTY_STORE;
    }
    PROPVARIANT form;
    PropVariantInit(&form);
    if (SUCCEEDED(store->GetValue(PKEY_AudioEndpoint_FormFactor, &form)) && form.vt == VT_UI4 &&
        (form.ulVal == Headphones || form.ulVal == Headset))
        m_headphones = true;
    PropVariantClear(&form);
    store->Release();

    hr = m_audio_client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&m_render_client));
    if (FAILED(hr)) {
        m_render_client = nullptr;
        log_failure(kPrefix, WAS_GET_RENDERCLIENT, hr);
        return WAS_GET_RENDERCLIENT;
    }
    hr = m_audio_client->GetBufferSize(&m_buffer_frames);
    if (hr != S_OK) {
        log_failure(kPrefix, SOUNDBACKEND_NOT_STARTED, hr);
        return SOUNDBACKEND_NOT_STARTED;
    }
    return 0;
}

void RenderDeviceContext::release()
{
    if (m_render_client) {
        m_render_client->Release();
        m_render_client = nullptr;
    }
    DeviceContext::release();
}

int32_t RenderDeviceContext::prefill()
{
    UINT32 padding = 0;
    HRESULT hr = m_audio_client->GetCurrentPadding(&padding);
    if (hr != S_OK) {
        log_failure(kPrefix, WAS_GET_CURRENT_PADDING, hr);
        return WAS_GET_CURRENT_PADDING;
    }
    const UINT32 frames = m_buffer_frames - padding;
    BYTE* data = nullptr;
    hr = m_render_client->GetBuffer(frames, &data);
    if (hr != S_OK) {
        log_failure(kPrefix, WAS_GETBUFFER, hr);
        return WAS_GETBUFFER;
    }
    if (data) std::memset(data, 0, static_cast<size_t>(frames) * block_size());
    hr = m_render_client->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT);
    if (hr != S_OK) {
        log_failure(kPrefix, WAS_RELEASEBUFFER, hr);
        return WAS_RELEASEBUFFER;
    }
    return 0;
}

int32_t RenderDeviceContext::run()
{
    HANDLE pair[2] = {m_command_event, m_buffer_event};
    const BackendCallbacks& host = m_owner->callbacks();
    std::vector<uint8_t> samples;
    for (;;) {
        UINT32 padding = 0;
        HRESULT hr = m_audio_client->GetCurrentPadding(&padding);
        if (hr != S_OK) {
            log_failure(kPrefix, WAS_GET_CURRENT_PADDING, hr);
            return WAS_GET_CURRENT_PADDING;
        }
        UINT32 room = m_buffer_frames - padding;
        int passes = 0;
        while (room != 0) {
            if (room > m_buffer_frames) log(0, std::string(kPrefix) + "Got impossibly large render space " + std::to_string(room));
            if (!acquire_data_path(kPrefix, "RenderDeviceContext ", 1000)) return 0;
            samples.assign(static_cast<size_t>(room) * block_size(), 0);
            BackendAudioBuffer record{m_context_id, 0, samples.data(), static_cast<int32_t>(room)};
            LARGE_INTEGER started;
            QueryPerformanceCounter(&started);
            int32_t written = host.on_playback_data ? host.on_playback_data(host.context, m_device_id.c_str(), &record) : 0;
            if (written < 0 || written > record.frames) written = 0;
            if (const int64_t ms = elapsed_ms(started); ms > 20)
                log(3, std::string(kPrefix) + "RenderDeviceContext inner loop lasted > 20 ms " + std::to_string(ms));
            m_owner->unlockDSP();

            BYTE* data = nullptr;
            hr = m_render_client->GetBuffer(room, &data);
            if (hr != S_OK) {
                log_failure(kPrefix, WAS_GETBUFFER, hr);
                return WAS_GETBUFFER;
            }
            const size_t bytes = static_cast<size_t>(room) * block_size();
            const size_t kept = static_cast<size_t>(written) * block_size();
            if (written > 0) {
                std::memcpy(data, samples.data(), kept);
                std::memset(data + kept, 0, bytes - kept);
            }
            hr = m_render_client->ReleaseBuffer(room, written > 0 ? 0 : AUDCLNT_BUFFERFLAGS_SILENT);
            if (hr != S_OK) {
                log_failure(kPrefix, WAS_RELEASEBUFFER, hr);
                return WAS_RELEASEBUFFER;
            }
            hr = m_audio_client->GetCurrentPadding(&padding);
            if (hr != S_OK) {
                log_failure(kPrefix, WAS_GET_CURRENT_PADDING, hr);
                return WAS_GET_CURRENT_PADDING;
            }
            room = m_buffer_frames - padding;
            if (room != 0 && ++passes == 2)
                log(3, std::string(kPrefix) + "Got 3 or more rendering spaces in same loop " + std::to_string(room) + " " +
                           std::to_string(m_buffer_frames) + " " + std::to_string(padding));
        }
        const DWORD result = WaitForMultipleObjects(2, pair, FALSE, 5000);
        if (result == WAIT_OBJECT_0) return 0;
        if (result == WAIT_OBJECT_0 + 1) continue;
        if (result == WAIT_TIMEOUT)
            log(1, std::string(kPrefix) + "RenderDeviceContext callbackWaits1 wait exceeded 5 secs " + std::to_string(result));
        log(1, std::string(kPrefix) + "RenderDeviceContext callbackWaits1 wait returned error " + std::to_string(result));
    }
}

}  // namespace com::velmora::audio
