#include "windows/soundbackend_was/capture_device_context.h"

#include <cstring>
#include <vector>

#include "windows/soundbackend_was/common/was_codes.h"
#include "windows/soundbackend_was/echo_device_context.h"
#include "windows/soundbackend_was/was.h"

namespace com::velmora::audio {

using namespace was;

namespace {
constexpr const char* kPrefix = "[Capture] ";
}

CaptureDeviceContext::CaptureDeviceContext(std::string device_id, int32_t context_id, WAS* owner)
    : DeviceContext(std::move(device_id), context_id, owner)
{
    InitializeCriticalSection(&m_echo_lock);
}

CaptureDeviceContext::~CaptureDeviceContext()
{
    detachEchoDevice();
    DeleteCriticalSection(&m_echo_lock);
    if (m_capture_client) m_capture_client->Release();
}

int32_t CaptureDeviceContext::setup()
{
    if (const int32_t code = negotiate_format(false); code != 0) return code;
    const HRESULT hr = m_audio_client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&m_capture_client));
    if (FAILED(hr)) {
        m_capture_client = nullptr;
        log_failure(kPrefix, WAS_GET_CAPTURECLIENT, hr);
        return WAS_GET_CAPTURECLIENT;
    }
    return m_capture_client ? 0 : WAS_GET_CAPTURECLIENT;
}

void CaptureDeviceContext::release()
{
    if (m_capture_client) {
        m_capture_client->Release();
        m_capture_client = nullptr;
    }
    DeviceContext::release();
}

int32_t CaptureDeviceContext::run()
{
    EnterCriticalSection(&m_echo_lock);
    if (m_echo) m_echo->start();
    LeaveCriticalSection(&m_echo_lock);

    HANDLE pair[2] = {m_command_event, m_buffer_event};
    const uint32_t rate = m_format->nSamplesPerSec;
    for (;;) {
        UINT32 packet = 0;
        HRESULT hr = m_capture_client->GetNextPacketSize(&packet);
        if (hr != S_OK) {
            log_failure(kPrefix, WAS_GETNEXTPACKETSIZE, hr);
            return WAS_GETNEXTPACKETSIZE;
        }
        if (packet == 0) {
            const DWORD result = WaitForMultipleObjects(2, pair, FALSE, 5000);
            if (result == WAIT_OBJECT_0) return 0;
            if (result == WAIT_OBJECT_0 + 1) {
                m_timeouts = 0;
                continue;
            }
            if (result == WAIT_TIMEOUT) {
                log(1, std::string(kPrefix) + "CaptureDeviceContext callbackWaits1 wait exceeded 5 secs " + std::to_string(result));
                if (++m_timeouts >= 3) {
                    m_timeouts = 0;
                    return WAS_WAIT_FAILED;
                }
                continue;
            }
            log(1, std::string(kPrefix) + "CaptureDeviceContext callbackWaits1 wait returned error " + std::to_string(result));
            return WAS_WAIT_FAILED;
        }
        if (packet > 10 * rate) log(0, std::string(kPrefix) + "Got impossibly large capture packet " + std::to_string(packet));

        std::vector<uint8_t> copy;
        UINT32 frames = 0;
        if (const int32_t code = copy_packet(m_capture_client, packet, kPrefix, "Got impossibly large capture packet2 ",
                                             "numFramesAvailable and packetLength are not equal in capture context ",
                                             copy, frames);
            code != 0)
            return code;
        BackendAudioBuffer record{m_context_id, 0, copy.data(), static_cast<int32_t>(frames)};

        if (!acquire_data_path(kPrefix, "CaptureDeviceContext ", 10000)) return 0;
        LARGE_INTEGER started;
        QueryPerformanceCounter(&started);
        // The echo lock keeps a detach from freeing the echo reference while its snapshot is taken.
        EnterCriticalSection(&m_echo_lock);
        BackendAudioBuffer* snapshot = m_echo ? m_echo->takeEchoSnapshot() : nullptr;
        LeaveCriticalSection(&m_echo_lock);
        const BackendCallbacks& host = m_owner->callbacks();
        if (host.on_capture_data) host.on_capture_data(host.context, m_device_id.c_str(), &record, snapshot);
        EchoDeviceContext::free_snapshot(snapshot);
        if (const int64_t ms = elapsed_ms(started); ms > 25)
            log(3, std::string(kPrefix) + "CaptureDeviceContext inner loop lasted > 25 ms " + std::to_string(ms));
        m_owner->unlockDSP();
    }
}

int32_t CaptureDeviceContext::attachEchoDevice(const std::string& playback_id, int32_t* channels, int32_t* bits,
                                               int32_t* rate, int32_t* echo_id)
{
    if (!channels || !bits || !rate || !echo_id) return SOUNDBACKEND_INVALID_PARAM;
    EnterCriticalSection(&m_echo_lock);
    detachEchoDevice();
    *echo_id = ++m_echo_ids;
    m_echo = new EchoDeviceContext(playback_id, *echo_id, m_owner);
    Reported_Format format;
    int32_t result = m_echo->open(format);
    if (result == 0) {
        *channels = format.channels;
        *bits = format.bits_per_sample;
        *rate = format.sample_rate;
        if (state() == STATE_RUNNING) result = m_echo->start();
    }
    if (result != 0) {
        m_owner->dispose_failed_context(m_echo);
        m_echo = nullptr;
    }
    LeaveCriticalSection(&m_echo_lock);
    return result;
}

int32_t CaptureDeviceContext::detachEchoDevice()
{
    EnterCriticalSection(&m_echo_lock);
    if (m_echo) {
        m_echo->signal_stop();
        m_owner->delete_list().queue_device_delete(m_echo);
        m_echo = nullptr;
    }
    LeaveCriticalSection(&m_echo_lock);
    return 0;
}

}  // namespace com::velmora::audio
