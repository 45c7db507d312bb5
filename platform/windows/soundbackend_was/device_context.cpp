#include "windows/soundbackend_was/device_context.h"

#include <avrt.h>
#include <process.h>

#include <cstdio>
#include <cstring>

#include "windows/soundbackend_was/common/was_codes.h"
#include "windows/soundbackend_was/was.h"
#include "windows/soundbackend_was/win_text.h"

namespace com::velmora::audio {

using namespace was;

DeviceContext::DeviceContext(std::string device_id, int32_t context_id, WAS* owner)
    : m_context_id(context_id), m_device_id(std::move(device_id)), m_owner(owner)
{
    InitializeCriticalSection(&m_lock);
    m_command_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_ack_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_buffer_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_command_event || !m_ack_event) std::fputs("Error int CreateEvent\n", stderr);
}

DeviceContext::~DeviceContext()
{
    if (m_command_event) CloseHandle(m_command_event);
    if (m_ack_event) CloseHandle(m_ack_event);
    if (m_buffer_event) CloseHandle(m_buffer_event);
    if (m_thread) CloseHandle(m_thread);
    if (m_format) CoTaskMemFree(m_format);
    if (m_audio_client) m_audio_client->Release();
    if (m_device) m_device->Release();
    DeleteCriticalSection(&m_lock);
}

std::string DeviceContext::log_name() const
{
    return m_display_name.empty() ? m_device_id : m_display_name;
}

uint8_t DeviceContext::state()
{
    EnterCriticalSection(&m_lock);
    const uint8_t state = m_state;
    LeaveCriticalSection(&m_lock);
    return state;
}

void DeviceContext::log(int32_t level, const std::string& message) const
{
    if (m_abandoned || !m_owner) return;
    m_owner->log(level, log_name().c_str(), message);
}

void DeviceContext::log_failure(const char* prefix, int32_t code, HRESULT hr) const
{
    log(1, std::string(prefix) + win_failure_line(code, hr));
}

bool DeviceContext::wait_ack()
{
    const DWORD bound = m_owner ? m_owner->timing().step_ms : 10000;
    HANDLE handles[2] = {m_ack_event, m_thread};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, bound);
    if (result == WAIT_OBJECT_0) return true;
    if (result == WAIT_OBJECT_0 + 1) {
        // The thread ended without answering (it could not initialise COM): the step failed.
        EnterCriticalSection(&m_lock);
        if (m_state != STATE_FAILED) m_state = STATE_FAILED;
        LeaveCriticalSection(&m_lock);
        return true;
    }
    log(1, "Device thread did not answer within " + std::to_string(bound) + " ms");
    return false;
}

int32_t DeviceContext::open(Reported_Format& format)
{
    if (!m_command_event || !m_ack_event) return WAS_UNKNOWN;
    EnterCriticalSection(&m_lock);
    if (m_state != STATE_CREATED || m_thread) {
        LeaveCriticalSection(&m_lock);
        return WAS_CALL_OUT_OF_ORDER;
    }
    m_thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &DeviceContext::thread_main, this, 0, nullptr));
    if (!m_thread) {
        LeaveCriticalSection(&m_lock);
        return WAS_UNKNOWN;
    }
    SetEvent(m_command_event);
    LeaveCriticalSection(&m_lock);

    if (!wait_ack()) return WAS_WAIT_FAILED;
    EnterCriticalSection(&m_lock);
    ResetEvent(m_ack_event);
    if (m_state != STATE_INITIALISED) {
        const int32_t error = m_error;
        LeaveCriticalSection(&m_lock);
        return error;
    }
    std::string problem;
    const int32_t code = report_format(*reinterpret_cast<const Wave_Format*>(m_format), m_headphones, format, problem);
    LeaveCriticalSection(&m_lock);
    if (code != 0 && m_owner) m_owner->log(1, nullptr, problem);
    return code;
}

int32_t DeviceContext::start()
{
    EnterCriticalSection(&m_lock);
    if (m_state != STATE_INITIALISED) {
        LeaveCriticalSection(&m_lock);
        return WAS_CALL_OUT_OF_ORDER;
    }
    SetEvent(m_command_event);
    LeaveCriticalSection(&m_lock);
    if (!wait_ack()) return WAS_WAIT_FAILED;
    EnterCriticalSection(&m_lock);
    ResetEvent(m_ack_event);
    const int32_t result = m_state == STATE_RUNNING ? 0 : m_error;
    LeaveCriticalSection(&m_lock);
    return result;
}

int32_t DeviceContext::stop()
{
    EnterCriticalSection(&m_lock);
    if (m_state == STATE_RUNNING) SetEvent(m_command_event);
    LeaveCriticalSection(&m_lock);
    return 0;
}

void DeviceContext::request_close()
{
    ResetEvent(m_ack_event);
    EnterCriticalSection(&m_lock);
    m_state = STATE_CLOSE_REQUESTED;
    if (m_command_event) SetEvent(m_command_event);
    LeaveCriticalSection(&m_lock);
}

bool DeviceContext::join(DWORD ms)
{
    if (!m_thread) return true;
    return WaitForSingleObject(m_thread, ms) == WAIT_OBJECT_0;
}

void DeviceContext::release()
{
    if (m_audio_client) {
        m_audio_client->Release();
        m_audio_client = nullptr;
    }
    if (m_device) {
        m_device->Release();
        m_device = nullptr;
    }
}

int32_t DeviceContext::start_stream()
{
    HRESULT hr = m_audio_client->SetEventHandle(m_buffer_event);
    if (FAILED(hr)) {
        log(1, win_failure_line(WAS_DEVICE_SETHANDLE, hr));
        return WAS_DEVICE_SETHANDLE;
    }
    if (const int32_t code = prefill(); code != 0) return code;
    hr = m_audio_client->Start();
    if (FAILED(hr)) {
        log(1, win_failure_line(SOUNDBACKEND_START, hr));
        return SOUNDBACKEND_START;
    }
    return 0;
}

int32_t DeviceContext::stop_stream()
{
    const HRESULT hr = m_audio_client ? m_audio_client->Stop() : S_OK;
    if (hr == S_OK || hr == S_FALSE) return 0;
    log(1, win_failure_line(SOUNDBACKEND_ALREADY_STARTED, hr));
    return SOUNDBACKEND_ALREADY_STARTED;
}

int64_t DeviceContext::elapsed_ms(LARGE_INTEGER start)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    const int64_t per_ms = frequency.QuadPart / 1000;
    return per_ms > 0 ? (now.QuadPart - start.QuadPart) / per_ms : 0;
}

int32_t DeviceContext::copy_packet(IAudioCaptureClient* client, UINT32 packet, const char* prefix, const char* large_text,
                                   const char* unequal_text, std::vector<uint8_t>& copy, UINT32& frames)
{
    BYTE* data = nullptr;
    DWORD flags = 0;
    frames = 0;
    HRESULT hr = client->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
    if (hr != S_OK) {
        log_failure(prefix, WAS_GETBUFFER, hr);
        return WAS_GETBUFFER;
    }
    if (frames > 10 * m_format->nSamplesPerSec) log(0, std::string(prefix) + large_text + std::to_string(frames));
    if (frames != packet)
        log(1, std::string(prefix) + unequal_text + std::to_string(frames) + " " + std::to_string(packet));
    copy.assign(static_cast<size_t>(frames) * block_size(), 0);
    if (!(flags & AUDCLNT_BUFFERFLAGS_SILENT) && !copy.empty()) std::memcpy(copy.data(), data, copy.size());
    hr = client->ReleaseBuffer(frames);
    if (hr != S_OK) {
        log_failure(prefix, WAS_RELEASEBUFFER, hr);
        return WAS_RELEASEBUFFER;
    }
    return 0;
}

bool DeviceContext::acquire_data_path(const char* prefix, const char* what, int loop_limit)
{
    HANDLE pair[2] = {m_command_event, m_owner->data_path_free_event()};
    int attempts = 0;
    while (!m_owner->tryLockDSP()) {
        DWORD result;
        if (attempts % 100 == 99) {
            result = WaitForSingleObject(m_command_event, 1);
            if (result == WAIT_OBJECT_0) return false;
        } else {
            result = WaitForMultipleObjects(2, pair, FALSE, 5000);
            if (result == WAIT_OBJECT_0) return false;
            if (result == WAIT_TIMEOUT)
                log(1, std::string(prefix) + what + "callbackWaits2 wait exceeded 5 secs " + std::to_string(result));
            else if (result != WAIT_OBJECT_0 + 1)
                log(1, std::string(prefix) + what + "callbackWaits2 wait returned error " + std::to_string(result));
        }
        if (++attempts > loop_limit) {
            log(1, std::string(prefix) + what + "callbackWaits2 wait looped " + std::to_string(loop_limit) + " times");
            attempts = 0;
        }
    }
    return true;
}

unsigned __stdcall DeviceContext::thread_main(void* self)
{
    static_cast<DeviceContext*>(self)->thread_body();
    _endthreadex(0);
    return 0;
}

void DeviceContext::thread_body()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    DWORD task_index = 0;
    HANDLE task = AvSetMmThreadCharacteristicsA("Pro Audio", &task_index);
    if (!task && m_owner) m_owner->note_pro_audio_refused(GetLastError());

    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (com != S_OK && com != S_FALSE) {
        std::fprintf(stderr, "%s\n", win_hresult_text(com).c_str());
        EnterCriticalSection(&m_lock);
        m_error = WAS_UNKNOWN;
        m_state = STATE_FAILED;
        LeaveCriticalSection(&m_lock);
        if (task) AvRevertMmThreadCharacteristics(task);
        return;
    }

    // The slots run outside the lock, so a step that hangs in the audio service never keeps a controller
    // from marking the context for closing.
    auto wait_command = [this]() {
        WaitForSingleObject(m_command_event, INFINITE);
        EnterCriticalSection(&m_lock);
        const bool closing = m_state == STATE_CLOSE_REQUESTED;
        if (!closing) ResetEvent(m_command_event);
        LeaveCriticalSection(&m_lock);
        return !closing;
    };
    // Stores a step's outcome and acknowledges it; true when the sequence goes on.
    auto finish_step = [this](int32_t code, uint8_t next) {
        EnterCriticalSection(&m_lock);
        if (code != 0) {
            m_error = code;
            if (m_state != STATE_CLOSE_REQUESTED) m_state = STATE_FAILED;
        } else if (m_state != STATE_CLOSE_REQUESTED) {
            m_state = next;
        }
        const bool go_on = code == 0 && m_state == next;
        SetEvent(m_ack_event);
        LeaveCriticalSection(&m_lock);
        return go_on;
    };

    if (wait_command() && finish_step(setup(), STATE_INITIALISED) && wait_command() &&
        finish_step(start_stream(), STATE_RUNNING)) {
        const int32_t code = run();
        EnterCriticalSection(&m_lock);
        if (code != 0) {
            m_error = code;
            if (m_state != STATE_CLOSE_REQUESTED) m_state = STATE_FAILED;
            m_needs_reopen = true;
        }
        // A stop request is acknowledged; a close or a failure stops without an answer.
        const bool answer = m_state != STATE_CLOSE_REQUESTED && m_state != STATE_FAILED;
        if (answer) ResetEvent(m_command_event);
        LeaveCriticalSection(&m_lock);
        const int32_t stopped = stop_stream();
        if (answer) finish_step(stopped, STATE_STOPPED);
    }

    release();
    CoUninitialize();
    if (task) AvRevertMmThreadCharacteristics(task);
    if (m_needs_reopen && !m_abandoned && m_owner)
        m_owner->queue_device_event(NOTIFY_DEVICESTATECHANGED, m_device_id, DEVICESTATE_NEED_REOPEN);
}

}  // namespace com::velmora::audio
