/*
 * Captures what a playback endpoint is playing and keeps it in a ring for another thread to
 * collect. The base class drives setup, start_stream, run and release on the device thread; run
 * empties the capture client at each timer tick and writes the packets into m_ring, while
 * takeEchoSnapshot copies the ring out for its caller. m_lock guards the ring between the two
 * sides, and the owner's data-path lock is held around each write. Setup has to succeed before
 * run, which uses the format, the audio client and the capture client unchecked.
 */
#include "windows/soundbackend_was/echo_device_context.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "windows/soundbackend_was/common/was_codes.h"
#include "windows/soundbackend_was/was.h"

namespace com::velmora::audio {

using namespace was;

namespace {
constexpr const char* kPrefix = "[Echo] ";
}

EchoDeviceContext::~EchoDeviceContext()
{
    // The capture client is still set here only if release() did not run, as that clears the
    // pointer; the check prevents a second Release.
    m_ring.reset();
    if (m_capture_client) m_capture_client->Release();
}

int32_t EchoDeviceContext::setup()
{
    if (const int32_t code = negotiate_format(true); code != 0) return code;
    const HRESULT hr = m_audio_client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&m_capture_client));
    if (FAILED(hr) || !m_capture_client) {
        // The pointer is cleared on failure so that release() and the destructor do not call into
        // it.
        m_capture_client = nullptr;
        log_failure(kPrefix, WAS_GET_CAPTURECLIENT, hr);
        return WAS_GET_CAPTURECLIENT;
    }
    const uint64_t capacity =
        Echo_Reference_Ring::capacity_for(m_format->nSamplesPerSec, m_format->wBitsPerSample, m_format->nChannels);
    // The ring is published under the lock because a snapshot may be requested from another thread
    // at any moment; before this point takeEchoSnapshot finds no ring and returns null.
    EnterCriticalSection(&m_lock);
    m_ring = std::make_unique<Echo_Reference_Ring>(capacity);
    LeaveCriticalSection(&m_lock);
    return 0;
}

void EchoDeviceContext::release()
{
    // The capture client is a service of the audio client, so it goes before the base class drops
    // the stream's own objects.
    if (m_capture_client) {
        m_capture_client->Release();
        m_capture_client = nullptr;
    }
    DeviceContext::release();
}

int32_t EchoDeviceContext::start_stream()
{
    const HRESULT hr = m_audio_client->Start();
    if (FAILED(hr)) {
        log_failure(kPrefix, SOUNDBACKEND_START, hr);
        return SOUNDBACKEND_START;
    }
    return 0;
}

void EchoDeviceContext::signal_stop()
{
    // Only a running stream is signalled. The state itself is not changed here; run sees the
    // command event and returns 0.
    EnterCriticalSection(&m_lock);
    if (m_state == STATE_RUNNING) SetEvent(m_command_event);
    LeaveCriticalSection(&m_lock);
}

BackendAudioBuffer* EchoDeviceContext::takeEchoSnapshot()
{
    EnterCriticalSection(&m_lock);
    std::vector<uint8_t> bytes;
    const bool any = m_ring && m_ring->take(bytes);
    // The block size is read under the same lock as the bytes, so both belong to the same stream.
    // Allocation and copying into the record happen after the lock is released, which keeps the
    // device thread's wait short.
    const uint32_t block = block_size();
    LeaveCriticalSection(&m_lock);
    if (!any) return nullptr;
    auto* record = new BackendAudioBuffer{m_context_id, 0, nullptr, 0};
    auto* samples = new uint8_t[bytes.size()];
    std::memcpy(samples, bytes.data(), bytes.size());
    record->samples = samples;
    // Frames are bytes divided by the block size: 15360 bytes of 8-byte blocks make 1920 frames.
    // Without a format the block size is 0, and the count is set to 0 instead of dividing.
    record->frames = block ? static_cast<int32_t>(bytes.size() / block) : 0;
    return record;
}

void EchoDeviceContext::free_snapshot(BackendAudioBuffer* snapshot)
{
    if (!snapshot) return;
    // The samples were allocated as a uint8_t array, so they are cast back to that type before
    // delete[].
    delete[] static_cast<uint8_t*>(snapshot->samples);
    delete snapshot;
}

int32_t EchoDeviceContext::run()
{
    REFERENCE_TIME period = 0;
    HRESULT hr = m_audio_client->GetDevicePeriod(&period, nullptr);
    if (hr != S_OK) {
        log_failure(kPrefix, WAS_DEVICE_PERIOD, hr);
        return WAS_DEVICE_PERIOD;
    }
    char text[64];
    // The period comes in units of 100 ns, so 100000 is logged as 10 ms.
    std::snprintf(text, sizeof text, "%f", static_cast<float>(period * 0.0001f));
    log(5, std::string(kPrefix) + "IAudioClient::GetDevicePeriod - " + text + "ms");

    HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    LARGE_INTEGER due;
    // A negative due time is relative to now, and the timer's repeat interval is in milliseconds.
    // A device period of 100000 units (10 ms) gives a first tick after 5 ms and one every 5 ms, so
    // the client is polled twice per device period.
    due.QuadPart = -period / 2;
    if (!timer || !SetWaitableTimer(timer, &due, static_cast<LONG>(period / 20000), nullptr, nullptr, FALSE))
        log(1, std::string(kPrefix) + "Error creating waitable timer: " +
                   std::to_string(static_cast<int32_t>(HRESULT_FROM_WIN32(GetLastError()))));
    if (timer) {
        // The timer takes the buffer event's place; the context closes it with its other handles.
        if (m_buffer_event) CloseHandle(m_buffer_event);
        m_buffer_event = timer;
    }
    // Stops the timer on each way out of run, but leaves the handle open, since it now belongs to
    // the context as m_buffer_event.
    struct Cancel {
        HANDLE timer;
        ~Cancel()
        {
            if (timer) CancelWaitableTimer(timer);
        }
    } cancel{timer};

    // The command event stands first because the wait reports the lowest signalled index: a stop
    // request wins over a tick that is due at the same time.
    HANDLE pair[2] = {m_command_event, m_buffer_event};
    const uint32_t rate = m_format->nSamplesPerSec;
    for (;;) {
        UINT32 packet = 0;
        hr = m_capture_client->GetNextPacketSize(&packet);
        // All waiting packets are drained before the next wait, as one tick may find several. A
        // failed size query also ends this loop, and the next tick asks again.
        while (SUCCEEDED(hr) && packet != 0) {
            if (packet > 10 * rate) log(0, std::string(kPrefix) + "Got impossibly large packet " + std::to_string(packet));
            std::vector<uint8_t> copy;
            UINT32 frames = 0;
            if (const int32_t code = copy_packet(m_capture_client, packet, kPrefix, "Got impossibly large packet2 ",
                                                 "numFramesAvailable and packetLength are not equal ", copy, frames);
                code != 0)
                return code;
            // By now the packet is copied and its buffer given back, so waiting for the data path
            // does not hold up the audio client. If the command event ends that wait, the packet
            // is dropped and run ends without having taken the lock.
            if (!acquire_data_path(kPrefix, "", 10000)) return 0;
            LARGE_INTEGER started;
            QueryPerformanceCounter(&started);
            // Locks nest in this order: data path outside, m_lock inside. The time measured covers
            // only the ring write, not the wait for the data path.
            EnterCriticalSection(&m_lock);
            if (m_ring) m_ring->write(copy.data(), copy.size());
            LeaveCriticalSection(&m_lock);
            if (const int64_t ms = elapsed_ms(started); ms > 25)
                log(3, std::string(kPrefix) + "inner loop lasted > 25 ms " + std::to_string(ms));
            m_owner->unlockDSP();
            hr = m_capture_client->GetNextPacketSize(&packet);
        }
        const DWORD result = WaitForMultipleObjects(2, pair, FALSE, 5000);
        if (result == WAIT_OBJECT_0) return 0;
        if (result == WAIT_OBJECT_0 + 1) continue;
        // A timeout or a failed wait is only logged; the loop goes on and polls the client again.
        if (result == WAIT_TIMEOUT)
            log(1, std::string(kPrefix) + "callbackWaits1 wait exceeded 5 secs " + std::to_string(result));
        else
            log(1, std::string(kPrefix) + "callbackWaits1 wait returned error " + std::to_string(result));
    }
}

}  // namespace com::velmora::audio
