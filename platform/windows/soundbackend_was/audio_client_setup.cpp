// The base set-up of every stream: the endpoint by id, its friendly name, an audio client and a shared-mode
// format the engine accepts (the negotiation itself is the portable ladder over an IAudioClient adapter).
#include <windows.h>
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>

#include <cstdio>
#include <sstream>

#include "windows/soundbackend_was/common/was_codes.h"
#include "windows/soundbackend_was/device_context.h"
#include "windows/soundbackend_was/was.h"
#include "windows/soundbackend_was/win_text.h"

namespace com::velmora::audio {

using namespace was;

static_assert(sizeof(WAVEFORMATEX) == sizeof(Wave_Format) && sizeof(WAVEFORMATEXTENSIBLE) == sizeof(Wave_Format_Extensible));
static_assert(offsetof(WAVEFORMATEX, cbSize) == offsetof(Wave_Format, extra_size) &&
              offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == offsetof(Wave_Format_Extensible, channel_mask) &&
              offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == offsetof(Wave_Format_Extensible, sub_format));

namespace {

// The negotiation's view of a context's audio client and format.
class Context_Client final : public I_Negotiation_Client {
public:
    Context_Client(IMMDevice* device, IAudioClient*& client, WAVEFORMATEX*& format, const DeviceContext& context)
        : m_device(device), m_client(client), m_format(format), m_context(context)
    {
    }
    Wave_Format* format() override { return reinterpret_cast<Wave_Format*>(m_format); }
    uint32_t initialize(uint32_t flags) override
    {
        return static_cast<uint32_t>(m_client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, 0, 0, m_format, nullptr));
    }
    uint32_t is_format_supported() override
    {
        WAVEFORMATEX* closest = nullptr;
        const HRESULT hr = m_client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, m_format, &closest);
        if (hr == S_FALSE && closest) {
            CoTaskMemFree(m_format);
            m_format = closest;
            closest = nullptr;
        }
        if (closest) CoTaskMemFree(closest);
        return static_cast<uint32_t>(hr);
    }
    int32_t reactivate() override
    {
        if (m_client) {
            m_client->Release();
            m_client = nullptr;
        }
        const HRESULT hr = m_device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&m_client));
        if (FAILED(hr)) {
            m_client = nullptr;
            m_context.log(1, win_failure_line(WAS_DEVICE_ACTIVATE, hr));
            return WAS_DEVICE_ACTIVATE;
        }
        return 0;
    }
    int32_t reread_mix_format() override
    {
        free_format();
        const HRESULT hr = m_client->GetMixFormat(&m_format);
        if (FAILED(hr)) {
            m_format = nullptr;
            m_context.log(1, win_failure_line(WAS_DEVICE_GETMIXFORMAT, hr));
            return WAS_DEVICE_GETMIXFORMAT;
        }
        return 0;
    }
    void free_format() override
    {
        if (m_format) CoTaskMemFree(m_format);
        m_format = nullptr;
    }
    void log(int32_t level, const std::string& message) override { m_context.log(level, message); }
    std::string hresult_text(uint32_t hr) override { return win_hresult_text(static_cast<HRESULT>(hr)); }

private:
    IMMDevice* m_device;
    IAudioClient*& m_client;
    WAVEFORMATEX*& m_format;
    const DeviceContext& m_context;
};

}  // namespace

int32_t DeviceContext::negotiate_format(bool loopback)
{
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(&enumerator));
    if (FAILED(hr) || !enumerator) {
        std::fputs("Error getting IMMDeviceEnumerator\n", stderr);
        return SOUNDBACKEND_ECHO_DEV_NOT_OPEN;
    }
    wchar_t wide_id[256];
    const int32_t converted = utf8_to_utf16(m_device_id.c_str(), static_cast<int32_t>(m_device_id.size()), wide_id, 255);
    if (converted < 0) {
        enumerator->Release();
        return converted;
    }
    wide_id[converted] = L'\0';
    hr = enumerator->GetDevice(wide_id, &m_device);
    enumerator->Release();
    if (FAILED(hr)) {
        m_device = nullptr;
        log(1, win_failure_line(SOUNDBACKEND_GETTING_DEVICE, hr));
        return SOUNDBACKEND_GETTING_DEVICE;
    }

    IPropertyStore* store = nullptr;
    hr = m_device->OpenPropertyStore(STGM_READ, &store);
    if (FAILED(hr)) {
        log(1, win_failure_line(WAS_GETTING_PROPERTY_STORE, hr));
        return WAS_GETTING_PROPERTY_STORE;
    }
    PROPVARIANT name;
    PropVariantInit(&name);
    hr = store->GetValue(PKEY_Device_FriendlyName, &name);
    store->Release();
    if (FAILED(hr)) {
        log(1, win_failure_line(WAS_GETTING_PROPERTY_VAR_NAME, hr));
        return WAS_GETTING_PROPERTY_VAR_NAME;
    }
    char utf8_name[248];
    const int32_t name_length = utf16_to_utf8(name.vt == VT_LPWSTR ? name.pwszVal : nullptr, -1, utf8_name, sizeof utf8_name);
    PropVariantClear(&name);
    if (name_length < 0) return name_length;
    m_display_name = utf8_name;

    Context_Client client(m_device, m_audio_client, m_format, *this);
    if (const int32_t code = client.reactivate(); code != 0) return code;
    hr = m_audio_client->GetMixFormat(&m_format);
    if (FAILED(hr)) {
        m_format = nullptr;
        log(1, win_failure_line(WAS_DEVICE_GETMIXFORMAT, hr));
        return WAS_DEVICE_GETMIXFORMAT;
    }
    log(5, "Mix Format: SRate:" + std::to_string(m_format->nSamplesPerSec) + " Bitrate: " +
               std::to_string(m_format->wBitsPerSample) + " Channels: " + std::to_string(m_format->nChannels));

    const int32_t code = negotiate(client, stream_flags(loopback, m_owner->windows7_or_later()));
    if (code != 0) return code;

    std::ostringstream line;
    line << "Initialized with " << m_format->nChannels << " channels in " << m_format->wBitsPerSample << "bit, "
         << m_format->nSamplesPerSec / 1000.0 << "kHz.";
    log(4, line.str());
    UINT32 frames = 0;
    if (SUCCEEDED(m_audio_client->GetBufferSize(&frames))) log(5, "WAS Buffer size: " + std::to_string(frames));
    return 0;
}

}  // namespace com::velmora::audio
