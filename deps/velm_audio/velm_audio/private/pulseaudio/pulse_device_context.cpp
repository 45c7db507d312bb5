#include "velm_audio/velm_audio/private/pulseaudio/pulse_device_context.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velm_audio/velm_audio/private/pulseaudio/pulse_library.h"
#include "velm_audio/velm_audio/private/pulseaudio/pulse_speaker_layout.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"

namespace com::velmora::audio::pulse {

namespace {

constexpr pa_stream_flags_t k_stream_flags =
    static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
constexpr uint32_t k_server_default = static_cast<uint32_t>(-1);
constexpr uint32_t k_30ms_frame_bytes = 2880;  // 1440 frames of one 16-bit channel

pa_sample_spec sample_spec(int32_t channels)
{
    return pa_sample_spec{PA_SAMPLE_S16LE, 48000, static_cast<uint8_t>(channels)};
}

std::string failure_line(const char* what, const char* error)
{
    char line[1024];
    std::snprintf(line, sizeof line, "%s failure: %s\n", what, error != nullptr ? error : "");
    return line;
}

// Waits on the main loop (whose lock the caller holds) until the operation is done, then releases it.
void wait_for(pa_threaded_mainloop* mainloop, pa_operation* operation)
{
    if (operation == nullptr)
        return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(mainloop);
    pa_operation_unref(operation);
}

}  // namespace

// ---- DSP gate ------------------------------------------------------------------------------------------------

void Pulse_Dsp_Gate::lock()
{
    m_dsp_mutex.lock();
    pa_threaded_mainloop_lock(m_mainloop);
}

void Pulse_Dsp_Gate::unlock()
{
    // In arrival order; a request served here may not keep another (the gate is still held).
    while (!m_deferred.empty()) {
        const Deferred request = m_deferred.front();
        m_deferred.pop_front();
        request.device->serve(request.stream, request.bytes);
        pa_stream_unref(request.stream);
    }
    // The DSP mutex goes first: a request that ran between the two unlocks would find it still held and be
    // kept with nobody left to serve it, and an unanswered write request silences the stream for good.
    m_dsp_mutex.unlock();
    pa_threaded_mainloop_unlock(m_mainloop);
}

void Pulse_Dsp_Gate::request(DeviceContext& device, pa_stream* stream, size_t bytes)
{

    if (m_dsp_mutex.try_lock()) {
        device.serve(stream, bytes);
        m_dsp_mutex.unlock();
        return;
    }
    defer(device, stream, bytes);
}

void Pulse_Dsp_Gate::defer(DeviceContext& device, pa_stream* stream, size_t bytes)
{
    // A write request names everything that can be written at that moment, so a later one of the same
    // stream replaces an earlier one: serving both would write the space twice and pile up latency.
    if (device.requestsReplace()) {
        for (Deferred& kept_request : m_deferred) {
            if (kept_request.device == &device && kept_request.stream == stream) {
                kept_request.bytes = bytes;
                return;
            }
        }
    }
    m_deferred.push_back({&device, pa_stream_ref(stream), bytes});
}

void Pulse_Dsp_Gate::dropFor(const DeviceContext& device)
{
    for (auto it = m_deferred.begin(); it != m_deferred.end();) {
        if (it->device == &device) {
            pa_stream_unref(it->stream);
            it = m_deferred.erase(it);
        } else {
            ++it;
        }
    }
}

void Pulse_Dsp_Gate::dropAll()
{
    for (const Deferred& request : m_deferred)
        pa_stream_unref(request.stream);
    m_deferred.clear();
}

// ---- DeviceContext -------------------------------------------------------------------------------------------

void DeviceContext::logFailure(const char* what)
{
    owner.log(PULSE_LOG_ERROR, failure_line(what, pa_strerror(pa_context_errno(owner.context()))), id);
}

bool DeviceContext::createStream(const char* kind, const pa_channel_map& map)
{
    const std::string name = id + kind + std::to_string(open_id);
    const pa_sample_spec format = sample_spec(map.channels);
    stream = pa_stream_new(owner.context(), name.c_str(), &format, &map);
    if (stream == nullptr)
        return false;
    pa_stream_set_state_callback(stream, &DeviceContext::onState, this);
    return true;
}

int32_t DeviceContext::waitUntilReady()
{
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            initialized = true;
            return SOUNDBACKEND_OK;
        }
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            return SOUNDBACKEND_DEVICE_INITIALIZE;
        pa_threaded_mainloop_wait(owner.mainloop());
    }
}

void DeviceContext::onState(pa_stream* s, void* self)
{
    auto* device = static_cast<DeviceContext*>(self);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED) {
        device->owner.log(PULSE_LOG_ERROR,
                          failure_line("opening stream", pa_strerror(pa_context_errno(pa_stream_get_context(s)))),
                          device->id);
        device->stopped = true;
    }
    if (state != PA_STREAM_TERMINATED)
        pa_threaded_mainloop_signal(device->owner.mainloop(), 0);
}

void DeviceContext::onRequest(pa_stream* s, size_t bytes, void* self)
{
    // The sound server's thread: the host's voice callbacks may run from here.
    const Library_Thread_Scope libraryThread;
    auto* device = static_cast<DeviceContext*>(self);
    device->owner.dspGate().request(*device, s, bytes);
}

int32_t DeviceContext::start()
{
    if (!initialized)
        return SOUNDBACKEND_NOT_INITIALIZED_YET;
    if (stopped || closed)
        return SOUNDBACKEND_DEVICE_NOT_OPEN;
    if (starting || started)
        return SOUNDBACKEND_ALREADY_STARTED;
    waiting = true;
    starting = true;
    wait_for(owner.mainloop(), pa_stream_cork(
                                   stream, 0,
                                   [](pa_stream* s, int success, void* self) {
                                       auto* device = static_cast<DeviceContext*>(self);
                                       device->started = success != 0;
                                       device->stream_index = pa_stream_get_index(s);
                                       if (!success)
                                           device->logFailure("pa_stream_success_cb_start");
                                       pa_threaded_mainloop_signal(device->owner.mainloop(), 0);
                                   },
                                   this));
    starting = false;
    waiting = false;
    if (!started)
        return SOUNDBACKEND_START;
    started_now();
    return SOUNDBACKEND_OK;
}

int32_t DeviceContext::stop()
{
    if (!initialized)
        return SOUNDBACKEND_NOT_INITIALIZED_YET;
    if (!started || stopping || stopped)
        return SOUNDBACKEND_DEVICE_NOT_OPEN;
    waiting = true;
    stopping = true;
    bool succeeded = false;
    struct Stop_Request {
        DeviceContext* device;
        bool* succeeded;
    } request{this, &succeeded};
    wait_for(owner.mainloop(), pa_stream_cork(
                                   stream, 1,
                                   [](pa_stream*, int success, void* data) {
                                       auto* r = static_cast<Stop_Request*>(data);
                                       *r->succeeded = success != 0;
                                       if (!success)
                                           r->device->logFailure("pa_stream_success_cb_stop");
                                       pa_threaded_mainloop_signal(r->device->owner.mainloop(), 0);
                                   },
                                   &request));
    stopping = false;
    waiting = false;
    stopped = true;
    return succeeded ? SOUNDBACKEND_OK : SOUNDBACKEND_STOP;
}

void DeviceContext::closeStream()
{
    if (stream == nullptr)
        return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

// ---- RenderDeviceContext -------------------------------------------------------------------------------------

int32_t RenderDeviceContext::initialize(int32_t& channels_out, uint32_t& channel_mask)
{
    const bool follows_default = id == k_default_playback_id;
    pa_channel_map map = owner.channelMapOf(follows_default ? owner.defaultSinkName() : id);
    Speaker_Layout layout = speakerLayoutOf(map);
    if (!layout.ok) {
        owner.log(PULSE_LOG_ERROR, layout.error, {});
        pa_channel_map_init_stereo(&map);
        layout.mask = 0x3;
        layout.reorder.clear();
    }
    channels = map.channels;
    reorder = std::move(layout.reorder);
    channels_out = channels;
    channel_mask = layout.mask;

    bool connected = createStream("render", map);
    if (connected) {
        pa_stream_set_write_callback(stream, &DeviceContext::onRequest, this);
        pa_stream_set_underflow_callback(
            stream,
            [](pa_stream*, void* self) {
                auto* device = static_cast<RenderDeviceContext*>(self);
                device->owner.log(PULSE_LOG_DEBUG, "Underflow occurred on device " + device->id, {});
            },
            this);
        // No pre-buffering: the stream is started (uncorked) by hand, and an underrun (a busy machine, the
        // host's lock) does not stop it. With pre-buffering the server would halt the stream's clock until the
        // buffer refilled, so every underrun would add its length to the delay for the rest of the session;
        // without it the clock runs on and what comes too late is dropped, the delay staying what it was.
        const pa_buffer_attr attr{k_server_default, static_cast<uint32_t>(channels) * k_30ms_frame_bytes, 0,
                                  k_server_default, k_server_default};
        connected = pa_stream_connect_playback(stream, follows_default ? nullptr : id.c_str(), &attr, k_stream_flags,
                                               nullptr, nullptr) == 0;
    }
    if (!connected) {
        logFailure("initialize");
        return SOUNDBACKEND_DEVICE_INITIALIZE;
    }
    return waitUntilReady();
}

void RenderDeviceContext::started_now()
{
    // Answered like any request that meets the host's DSP lock: inside its unlock.
    if (unserved_bytes > 0)
        owner.dspGate().defer(*this, stream, unserved_bytes);
    unserved_bytes = 0;
}

void RenderDeviceContext::serve(pa_stream* request_stream, size_t bytes)
{

    if (!running()) {
        if (!started && !stopped)
            unserved_bytes = bytes;  // each request names all that can be written now
        return;
    }
    const size_t frame_bytes = static_cast<size_t>(channels) * 2;
    const size_t frames = bytes / frame_bytes;
    if (frames == 0)
        return;
    // Zeroed, so whatever the host leaves unwritten plays as silence, never as stale memory.
    auto* buffer = static_cast<int16_t*>(std::calloc(frames, frame_bytes));
    if (buffer == nullptr)
        return;
    if (initialized) {
        const int32_t delivered =
            owner.playbackData(id, open_id, buffer, static_cast<int32_t>(frames));
        const size_t kept = static_cast<size_t>(std::clamp<int64_t>(delivered, 0, static_cast<int64_t>(frames)));
        std::memset(buffer + kept * channels, 0, (frames - kept) * frame_bytes);
        reorderFrames(reorder, buffer, kept, channels);
    }
    // The library frees the buffer with `free` once it is sent; a refused write leaves it to us.
    if (pa_stream_write(request_stream, buffer, frames * frame_bytes, &std::free, 0, PA_SEEK_RELATIVE) < 0) {
        std::free(buffer);
        logFailure("pa_stream_request_cb_write/pa_stream_write");
    }
}

// ---- CaptureDeviceContext ------------------------------------------------------------------------------------

CaptureDeviceContext::~CaptureDeviceContext() = default;

bool CaptureDeviceContext::connectCapture(int32_t try_channels)
{
    pa_channel_map map;
    if (try_channels == 2)
        pa_channel_map_init_stereo(&map);
    else
        pa_channel_map_init_mono(&map);
    if (!createStream("capture", map))
        return false;
    pa_stream_set_read_callback(stream, &DeviceContext::onRequest, this);
    pa_stream_set_overflow_callback(
        stream,
        [](pa_stream*, void* self) {
            auto* device = static_cast<CaptureDeviceContext*>(self);
            device->owner.log(PULSE_LOG_DEBUG, "Overflow occurred on device " + device->id, {});
        },
        this);
    const pa_buffer_attr attr{k_server_default, k_server_default, k_server_default, k_server_default,
                              static_cast<uint32_t>(try_channels) * k_30ms_frame_bytes};
    const bool follows_default = id == k_default_capture_id;
    if (pa_stream_connect_record(stream, follows_default ? nullptr : id.c_str(), &attr, k_stream_flags) == 0)
        return true;
    DeviceContext::closeStream();
    return false;
}

int32_t CaptureDeviceContext::initialize(int32_t& channels_out, uint32_t& channel_mask)
{
    channels = 2;
    channel_mask = 0x3;
    if (!connectCapture(2)) {
        channels = 1;
        channel_mask = 0x40000000;
        if (!connectCapture(1)) {
            logFailure("initialize");
            return SOUNDBACKEND_DEVICE_INITIALIZE;
        }
    }
    channels_out = channels;
    rings = std::make_unique<Capture_Rings>(channels);
    return waitUntilReady();
}

void CaptureDeviceContext::serve(pa_stream* request_stream, size_t)
{
    if (!running())
        return;
    // Everything the stream holds, not one fragment: the server calls once per fragment it adds, so what
    // piled up while requests were held back (a busy machine, the host's lock) would otherwise stay queued
    // for good, a delay the capture never loses again.
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(request_stream, &data, &bytes) < 0) {
            logFailure("lockedCallback/pa_stream_peek");
            return;
        }
        if (bytes == 0)
            return;
        if (data != nullptr) {
            rings->captured(static_cast<const uint8_t*>(data), bytes,
                            [this](const int16_t* capture, int32_t frames, const int16_t* echo, int32_t echo_frames) {
                                owner.captureData(id, open_id, capture, frames, echo_stream_id, echo, echo_frames);
                            });
        }
        if (pa_stream_drop(request_stream) < 0) {
            logFailure("lockedCallback/pa_stream_drop");
            return;
        }
        if (!running())
            return;
    }
}

int32_t CaptureDeviceContext::attachEcho(const std::string& sink_name, int32_t& channels_out, int32_t& echo_id)
{
    detachEcho();
    owner.log(PULSE_LOG_DEBUG, "Opening echo stream " + sink_name, {});
    const std::string lookup = sink_name == k_default_playback_id ? owner.defaultSinkName() : sink_name;
    pa_channel_map map = owner.channelMapOf(lookup);
    if (map.channels == 0)
        pa_channel_map_init_mono(&map);
    channels_out = map.channels;
    if (!rings)
        rings = std::make_unique<Capture_Rings>(channels);
    rings->echoAttached(map.channels);

    const std::string source = sink_name + ".monitor";
    const std::string name = id + "monitor" + std::to_string(open_id) + ".echo";
    const pa_sample_spec format = sample_spec(map.channels);
    echo_stream = pa_stream_new(owner.context(), name.c_str(), &format, &map);
    bool connected = echo_stream != nullptr;
    if (connected) {
        pa_stream_set_state_callback(echo_stream, &CaptureDeviceContext::onEchoState, this);
        pa_stream_set_read_callback(echo_stream, &CaptureDeviceContext::onEchoRead, this);
        const pa_buffer_attr attr{k_server_default, k_server_default, k_server_default, k_server_default,
                                  static_cast<uint32_t>(map.channels) * k_30ms_frame_bytes};
        connected = pa_stream_connect_record(echo_stream, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) == 0;
    }
    if (!connected) {
        logFailure("setAECDevice");
        detachEcho();
        return SOUNDBACKEND_DEVICE_INITIALIZE;
    }
    echo_id = ++echo_stream_id;
    return SOUNDBACKEND_OK;
}

void CaptureDeviceContext::detachEcho()
{
    if (echo_stream == nullptr)
        return;
    // Handlers off first: a monitor stream that is going must not reach this context again.
    pa_stream_set_state_callback(echo_stream, nullptr, nullptr);
    pa_stream_set_read_callback(echo_stream, nullptr, nullptr);
    pa_stream_disconnect(echo_stream);
    pa_stream_unref(echo_stream);
    echo_stream = nullptr;
    if (rings)
        rings->echoDetached();
}

void CaptureDeviceContext::onEchoState(pa_stream* s, void* self)
{
    auto* device = static_cast<CaptureDeviceContext*>(self);
    if (pa_stream_get_state(s) == PA_STREAM_READY && device->echo_stream == s)
        device->rings->echoReady();
}

void CaptureDeviceContext::onEchoRead(pa_stream* s, size_t, void* self)
{
    auto* device = static_cast<CaptureDeviceContext*>(self);
    if (device->echo_stream != s)
        return;
    device->rings->echoArrived();
    if (!device->running())
        return;
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0) {
        device->logFailure("lockedCallback/pa_stream_peek (echo)");
        return;
    }
    if (bytes == 0)
        return;
    if (data != nullptr)
        device->rings->storeEcho(static_cast<const uint8_t*>(data), bytes);
    pa_stream_drop(s);
}

void CaptureDeviceContext::closeStream()
{
    detachEcho();
    DeviceContext::closeStream();
}

}  // namespace com::velmora::audio::pulse
