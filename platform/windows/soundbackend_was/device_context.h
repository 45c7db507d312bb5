// One open WASAPI endpoint stream of the Windows backend. Every COM call of the stream runs on the context's
// own device thread, which the backend steers through a small state machine with two events: the controller
// sets the command event and, where it needs the outcome, waits for the acknowledge event. Every wait of the
// controller is bounded (Was_Timing): a stream step that hangs in the audio service makes the call fail, the
// context is abandoned to the delete list and the device reported as failed.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>
#include <audioclient.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "velm_audio/velm_audio/private/sound_backend_plugin.h"
#include "windows/soundbackend_was/common/was_format_negotiation.h"

namespace com::velmora::audio {

class WAS;

namespace was {
// How long the controller waits for a step of the device thread, and for the thread to end after a close
// request, in milliseconds.
struct Was_Timing {
    DWORD step_ms = 10000;
    DWORD join_ms = 10000;
};
}  // namespace was

class DeviceContext {
public:
    enum State : uint8_t {
        STATE_CREATED = 0,
        STATE_INITIALISED = 1,
        STATE_RUNNING = 2,
        STATE_STOPPED = 3,
        STATE_CLOSE_REQUESTED = 4,
        STATE_FAILED = 5,
    };

    // Nothing is opened; the events and the lock are made.
    DeviceContext(std::string device_id, int32_t context_id, WAS* owner);
    // Only after the device thread has ended (or was never started).
    virtual ~DeviceContext();
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    // Starts the device thread and has it set the stream up: 0 and the reported format, the set-up's code,
    // CALL_OUT_OF_ORDER when not fresh, or WAIT_FAILED when the thread did not answer in time. On failure the
    // caller closes the context.
    int32_t open(was::Reported_Format& format);
    // Starts the stream: 0 once it runs; CALL_OUT_OF_ORDER unless freshly opened; the start's code; WAIT_FAILED
    // when the thread did not answer in time.
    int32_t start();
    // Asks a running stream to stop; returns 0 at once.
    int32_t stop();
    // Marks the context for closing and releases its thread; does not wait.
    void request_close();
    // Waits up to `ms` for the device thread to end; true when it has (or never ran).
    bool join(DWORD ms);
    // From now on the device thread reports nothing to the owner (the context has been given up on).
    void abandon() { m_abandoned = true; }

    int32_t context_id() const { return m_context_id; }
    const std::string& device_id() const { return m_device_id; }
    // The display name where there is one, else the device id.
    std::string log_name() const;
    uint8_t state();
    WAS* owner() const { return m_owner; }

    // Logs through the owner with this stream's name as the device (unless abandoned).
    void log(int32_t level, const std::string& message) const;
    // The failure line of a failed call at error level, after `prefix`.
    void log_failure(const char* prefix, int32_t code, HRESULT hr) const;

protected:
    // The streaming loop: 0 when released by the command event, or an error code.
    virtual int32_t run() = 0;
    // Negotiates the stream (negotiate_format) and obtains the service client.
    virtual int32_t setup() = 0;
    // Drops the COM objects of the stream; the derived classes drop theirs first, then call this.
    virtual void release();
    virtual int32_t start_stream();
    virtual int32_t stop_stream();
    virtual int32_t prefill() { return 0; }

    // Base set-up: the endpoint, its name, an audio client and a negotiated format.
    int32_t negotiate_format(bool loopback);
    // Waits on (command event, data-path-free event) while the data-path lock is taken elsewhere; true when the
    // lock is held, false when the command event asked to leave. `what` prefixes the log lines.
    bool acquire_data_path(const char* prefix, const char* what, int loop_limit);
    // Takes the capture client's next packet (of `packet` frames announced) into `copy` (zeros for a silent
    // packet) and gives the buffer back: 0, GETBUFFER or RELEASEBUFFER (logged). The two size complaints use
    // `large_text` and `unequal_text` after `prefix`.
    int32_t copy_packet(IAudioCaptureClient* client, UINT32 packet, const char* prefix, const char* large_text,
                        const char* unequal_text, std::vector<uint8_t>& copy, UINT32& frames);
    // Elapsed milliseconds since `start` (a QueryPerformanceCounter value).
    static int64_t elapsed_ms(LARGE_INTEGER start);
    uint32_t block_size() const { return m_format ? m_format->nBlockAlign : 0; }

    const int32_t m_context_id;
    const std::string m_device_id;
    std::string m_display_name;
    HANDLE m_buffer_event = nullptr;
    IMMDevice* m_device = nullptr;
    IAudioClient* m_audio_client = nullptr;
    WAVEFORMATEX* m_format = nullptr;
    WAS* const m_owner;
    HANDLE m_thread = nullptr;
    HANDLE m_command_event = nullptr;
    HANDLE m_ack_event = nullptr;
    CRITICAL_SECTION m_lock;
    uint8_t m_state = STATE_CREATED;
    int32_t m_error = -501;
    bool m_headphones = false;
    bool m_needs_reopen = false;
    std::atomic<bool> m_abandoned{false};

private:
    static unsigned __stdcall thread_main(void* self);
    void thread_body();
    // Waits for the acknowledge of a step, or the end of the thread, within the step bound.
    bool wait_ack();
};

}  // namespace com::velmora::audio
