// One open device of the sound-server backend: a playback stream (RenderDeviceContext), or a record stream
// with an optional second record stream on a playback device's monitor as echo reference
// (CaptureDeviceContext). Streams are 48 kHz signed 16-bit. The host's calls hold the main loop lock and
// wait on the main loop for the server; handlers and data requests run on the main loop thread.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velm_audio/velm_audio/private/pulseaudio/pulse_capture_rings.h"
#include "velm_audio/velm_audio/private/pulseaudio/pulse_stream_owner.h"

namespace com::velmora::audio::pulse {

class DeviceContext {
public:
    DeviceContext(std::string device_id, int32_t stream_open_id, I_Pulse_Stream_Owner& stream_owner)
        : id(std::move(device_id)), open_id(stream_open_id), owner(stream_owner) {}
    virtual ~DeviceContext() = default;
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    // Detaches and releases the stream (the echo stream too).
    virtual void closeStream();
    // Creates and connects the stream and waits until it is ready: 0 with the channel count and mask, or
    // SOUNDBACKEND_DEVICE_INITIALIZE (logged). Once, with the main loop locked.
    virtual int32_t initialize(int32_t& channels, uint32_t& channel_mask) = 0;
    // Uncorks: 0, SOUNDBACKEND_NOT_INITIALIZED_YET, SOUNDBACKEND_DEVICE_NOT_OPEN (stopped or closed: a stopped stream is
    // never started again), SOUNDBACKEND_ALREADY_STARTED or SOUNDBACKEND_START.
    virtual int32_t start();
    // Corks: 0, SOUNDBACKEND_NOT_INITIALIZED_YET, SOUNDBACKEND_DEVICE_NOT_OPEN (not running) or SOUNDBACKEND_STOP.
    virtual int32_t stop();
    // Serves one data request of `bytes` (write for playback, read for capture).
    virtual void serve(pa_stream* request_stream, size_t bytes) = 0;

    bool running() const { return started && !stopped; }
    // True when a data request names all that is due (playback), so a newer one replaces a kept older one;
    // false when each request is a block of its own (capture).
    virtual bool requestsReplace() const { return false; }

    const std::string id;
    const int32_t open_id;
    pa_stream* stream = nullptr;
    uint32_t stream_index = PA_INVALID_INDEX;
    I_Pulse_Stream_Owner& owner;
    bool initialized = false;
    bool starting = false;
    bool started = false;
    bool stopping = false;
    bool stopped = false;
    bool closed = false;
    bool waiting = false;
    bool release_due = false;
    int32_t busy = 0;

protected:
    // "<what> failure: <context's error text>\n" at ERROR.
    void logFailure(const char* what);
    // Waits on the main loop until the stream is ready, failed or gone: 0 when ready.
    int32_t waitUntilReady();
    // Creates the stream with its name and map and sets the state handler: false when it cannot be made.
    bool createStream(const char* kind, const pa_channel_map& map);

    // After a successful start.
    virtual void started_now() {}

    static void onState(pa_stream* s, void* self);
    static void onRequest(pa_stream* s, size_t bytes, void* self);
};

class RenderDeviceContext final : public DeviceContext {
public:
    using DeviceContext::DeviceContext;

    int32_t initialize(int32_t& channels_out, uint32_t& channel_mask) override;
    // Asks the host for the frames and writes them. Frames the host did not deliver are silence.
    void serve(pa_stream* request_stream, size_t bytes) override;
    bool requestsReplace() const override { return true; }

    int32_t channels = 2;
    std::vector<uint8_t> reorder;
    // What the server last asked for before the stream was started. It asks for a corked stream's first buffer
    // at once and then only for what drains; unanswered, the stream would never play.
    size_t unserved_bytes = 0;

private:
    void started_now() override;
};

class CaptureDeviceContext final : public DeviceContext {
public:
    using DeviceContext::DeviceContext;
    ~CaptureDeviceContext() override;

    void closeStream() override;
    int32_t initialize(int32_t& channels_out, uint32_t& channel_mask) override;
    void serve(pa_stream* request_stream, size_t bytes) override;

    // Records the monitor of `sink_name` as echo reference: 0 with its channel count and the new echo stream
    // id (1 for the first association), or SOUNDBACKEND_DEVICE_INITIALIZE (logged). Does not wait for the stream.
    int32_t attachEcho(const std::string& sink_name, int32_t& channels_out, int32_t& echo_id);
    // Ends the echo association and empties both rings; nothing when there is none.
    void detachEcho();

    pa_stream* echo_stream = nullptr;
    int32_t echo_stream_id = 0;
    int32_t channels = 2;
    std::unique_ptr<Capture_Rings> rings;

private:
    bool connectCapture(int32_t try_channels);
    static void onEchoState(pa_stream* s, void* self);
    static void onEchoRead(pa_stream* s, size_t bytes, void* self);
};

}  // namespace com::velmora::audio::pulse
