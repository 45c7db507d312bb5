// What a sound-server stream needs from the backend that owns it: the main loop and the connection, the
// host's callbacks, the server's default sink, the channel maps of the known sinks, and the DSP gate that
// holds data requests back while the host has the backend locked.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "velm_audio/velm_audio/private/sound_backend_plugin.h"

namespace com::velmora::audio::pulse {

class DeviceContext;

// Log levels of the host's log callback.
enum Pulse_Log_Level : int32_t {
    PULSE_LOG_ERROR = 1,
    PULSE_LOG_DEBUG = 3,
    PULSE_LOG_INFO = 4,
};

// The fixed ids that follow the server's default devices.
inline const char* const k_default_playback_id = "vl.pa.dummy.playbackdefault";
inline const char* const k_default_capture_id = "vl.pa.dummy.capturedefault";

// The DSP lock of a backend: `lock` takes the DSP mutex and then the main loop lock; data requests arriving
// on the main loop thread meanwhile are kept and served inside `unlock`, on the host's thread, before the
// locks are let go (the DSP mutex first). Requests never block on the DSP mutex.
class Pulse_Dsp_Gate {
public:
    explicit Pulse_Dsp_Gate(pa_threaded_mainloop* mainloop) : m_mainloop(mainloop) {}
    ~Pulse_Dsp_Gate() { dropAll(); }
    Pulse_Dsp_Gate(const Pulse_Dsp_Gate&) = delete;
    Pulse_Dsp_Gate& operator=(const Pulse_Dsp_Gate&) = delete;

    void lock();
    void unlock();

    // A data request of `device` for `bytes` on the main loop thread: served at once, or kept (holding a
    // reference on the stream) while the host holds the gate.
    void request(DeviceContext& device, pa_stream* stream, size_t bytes);
    // Keeps a request for the next `unlock`, whoever holds the gate. Called with the main loop lock held.
    void defer(DeviceContext& device, pa_stream* stream, size_t bytes);
    // Forgets the kept requests of `device` (before it goes), releasing their stream references. Called with
    // the main loop lock held.
    void dropFor(const DeviceContext& device);
    void dropAll();

    size_t kept() const { return m_deferred.size(); }

private:
    struct Deferred {
        DeviceContext* device;
        pa_stream* stream;
        size_t bytes;
    };
    pa_threaded_mainloop* m_mainloop;
    std::mutex m_dsp_mutex;
    std::list<Deferred> m_deferred;
};

class I_Pulse_Stream_Owner {
public:
    virtual ~I_Pulse_Stream_Owner() = default;

    virtual pa_threaded_mainloop* mainloop() = 0;
    virtual pa_context* context() = 0;
    virtual Pulse_Dsp_Gate& dspGate() = 0;
    // The server's default sink name (empty when unknown).
    virtual std::string defaultSinkName() = 0;
    // The channel map of the sink of that name; the stereo map (logged) when no sink has it.
    virtual pa_channel_map channelMapOf(const std::string& sink_name) = 0;

    // The host's callbacks. `device_id` is empty for lines about no device.
    virtual void log(int32_t level, const std::string& text, const std::string& device_id) = 0;
    // Fills up to `frames` frames of `samples` for playback; returns the frames written.
    virtual int32_t playbackData(const std::string& device_id, int32_t stream_id, int16_t* samples,
                                 int32_t frames) = 0;
    // Captured frames, with the echo reference frames of the same period (`echo` null when there are none).
    virtual void captureData(const std::string& device_id, int32_t stream_id, const int16_t* samples, int32_t frames,
                             int32_t echo_stream_id, const int16_t* echo, int32_t echo_frames) = 0;
};

}  // namespace com::velmora::audio::pulse
