// A sound-backend plug-in whose devices, formats, failures and notifications a test scripts through the
// scripted_* control functions (reached by dlopen of the same file). Data callbacks run on the plug-in's own
// thread and wait while the client holds the DSP lock; every call of the fifteen functions is recorded.
// Variants of the same source: SCRIPTED_NAME, SCRIPTED_API_VERSION, SCRIPTED_SUPPORTED_CODE and
// SCRIPTED_OMIT_WAIT (leaves out vl3soundbackend_waitForClosedDevices).
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velm_audio/velm_audio/private/sound_backend_plugin.h"

#ifndef SCRIPTED_NAME
// This name and the two values below are defaults that a build can override with its own
// definitions, which is how one source yields several plug-ins.
#define SCRIPTED_NAME "Scripted"
#endif
#ifndef SCRIPTED_API_VERSION
#define SCRIPTED_API_VERSION 1
#endif
#ifndef SCRIPTED_SUPPORTED_CODE
#define SCRIPTED_SUPPORTED_CODE 0
#endif

// C linkage keeps the names unmangled so that dlsym finds them, and default visibility exports
// them even when the build hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Filled by position in several places as {type, id, name, channels, bits, rate, mask}, so a
// change in the order of the fields has to be made there as well.
struct Device {
    int type;
    std::string id;
    std::string name;
    int channels, bits, rate, mask;
};

// `format` is a copy taken at open: a later format change or removal of the device does not affect
// a stream that is already open. Close, start and stop must present the same `open_id`.
struct Stream {
    int open_id;
    Device format;
    bool started = false;
};

struct Echo {
    std::string playback_id;
    int stream_id;
};

struct Fail_Rule {
    int code;
    // Counts down with each failed open: 2 refuses two opens and lets the third through.
    int times;  // -1: always
};

// Shared by the client's calls, the control functions and the plug-in's threads. `mutex` guards
// it, and `changed` is signalled when a job is queued or done, a DSP lock is released or the
// worker has to stop.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    BackendCallbacks callbacks{};
    bool initialized = false;
    std::vector<Device> devices;
    std::map<int, std::pair<std::string, std::string>> defaults;  // type -> (id, name)
    std::map<std::string, Fail_Rule> open_failures;
    // Keyed by type and id together, so the same id can be open for playback and for capture at
    // once.
    std::map<std::pair<int, std::string>, Stream> streams;
    std::map<std::string, Echo> echoes;
    int echo_channels = 2, echo_bits = 16, echo_rate = 48000;
    // Goes up with each association and is not reset, so a stale id from an earlier association
    // never matches a newer one.
    int next_echo_id = 500;
    // Indexed directly by device type, so a type must be within 0 to 2 before it is used here.
    int enum_failure[3] = {0, 0, 0};
    std::vector<std::string> calls;
    // A notification sent from a thread of the plug-in as soon as it is initialized.
    bool notify_on_initialize = false;
    int32_t init_kind = 0, init_value = 0;
    std::string init_id;
    std::thread init_notifier;

    // The data thread.
    std::thread worker;
    bool stop = false;
    // The worker starts a job only while this is 0.
    int dsp_locks = 0;
    bool job_running = false;
    // A job passes through three states: `job` set means queued, `job_running` means the client's
    // callback is being called, and `job_done` releases the thread that queued it.
    std::function<void()> job;
    bool job_done = false;
};

// Created on first use. Opening the same library file again yields the already loaded image, so
// the client and the test reach the same object.
State& state()
{
    static State s;
    return s;
}

// The client is handed a pointer to this object, so later changes through the control functions
// show up behind a pointer it already holds.
BackendInfo g_info{SCRIPTED_API_VERSION, SCRIPTED_NAME, 100, 0, 0};
// Only its address is used, as a non-null handle; the functions below do not read it.
int g_handle_object;

// Takes the state mutex itself. Call it before locking, because std::mutex is not recursive and a
// caller that already holds it would block on itself.
void record(const std::string& line)
{
    std::lock_guard lock(state().mutex);
    state().calls.push_back(line);
}

// Runs one job at a time with the mutex released, since the job calls into the client and other
// threads must still be able to use the state meanwhile.
void worker_loop()
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    for (;;) {
        // A stop request ends the wait even while DSP locks are held; otherwise finalize could
        // hang on the join.
        s.changed.wait(lock, [&] { return s.stop || (s.job && s.dsp_locks == 0); });
        if (s.stop) return;
        auto job = std::move(s.job);
        // A moved-from std::function has an unspecified value, and the waits test `job` for
        // emptiness, so it is cleared explicitly.
        s.job = nullptr;
        // Set before the mutex is released, so that a lockDSP arriving from now on sees the
        // running job and waits for it.
        s.job_running = true;
        lock.unlock();
        job();
        lock.lock();
        s.job_running = false;
        s.job_done = true;
        s.changed.notify_all();
    }
}

// Runs `job` on the data thread and waits for it.
void run_on_data_thread(std::function<void()> job)
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    // Waits for its turn, as there is room for just one job.
    s.changed.wait(lock, [&] { return !s.job && !s.job_running; });
    s.job = std::move(job);
    s.job_done = false;
    s.changed.notify_all();
    // The jobs capture the caller's locals by reference, which is why this waits for completion.
    // While the client holds a DSP lock the job does not start, and the caller stays here until
    // the unlock or a stop.
    s.changed.wait(lock, [&] { return s.job_done || s.stop; });
}

// Call with the mutex held and use the result only under it: the pointer goes into the vector,
// which may move its elements when a device is added or removed. The first match wins if an id was
// added twice.
const Device* find_device(int type, const std::string& id)
{
    for (const Device& d : state().devices)
        if (d.type == type && d.id == id) return &d;
    return nullptr;
}

// Longer texts are cut to 248 bytes, so an id of 300 bytes gives an `id_length` of 248. Clearing
// the record first leaves zeros behind the copied text.
void fill_record(BackendDeviceRecord& record, const std::string& id, const std::string& name)
{
    std::memset(&record, 0, sizeof record);
    record.id_length = static_cast<uint8_t>(std::min<size_t>(id.size(), 248));
    record.name_length = static_cast<uint8_t>(std::min<size_t>(name.size(), 248));
    std::memcpy(record.id, id.data(), record.id_length);
    std::memcpy(record.name, name.data(), record.name_length);
}

bool valid_type(int32_t type)
{
    return type == DEVICETYPE_PLAYBACK || type == DEVICETYPE_CAPTURE;
}

// Checks of close/start/stop: 0 with the stream, or the error.
int32_t stream_call(const char* what, int32_t type, const char* id, int32_t open_id, Stream** stream)
{
    // Recorded before the checks, so a test also sees the calls that are refused.
    record(std::string(what) + " " + std::to_string(type) + " " + id + " " + std::to_string(open_id));
    if (!valid_type(type)) return SOUNDBACKEND_UNKNOWN_DEVICETYPE;
    // The checks go from type to open stream to open id, and the first that fails decides the
    // code. `stream` is set only on success and points into the map, where it stays valid until
    // that entry is erased.
    auto found = state().streams.find({type, id});
    if (found == state().streams.end()) return SOUNDBACKEND_DEVICE_NOT_OPEN;
    if (found->second.open_id != open_id) return SOUNDBACKEND_WRONG_OPEN_ID;
    *stream = &found->second;
    return 0;
}

}  // namespace

// ---- The fifteen functions -----------------------------------------------------------------------------------

EXPORT int32_t vl3soundbackend_isSupported(void)
{
    return SCRIPTED_SUPPORTED_CODE;
}

EXPORT const BackendInfo* vl3soundbackend_getInfo(void)
{
    return &g_info;
}

// Locks are counted, so two calls need two unlocks before data flows again. It waits until no job
// is running, so it must not be called from within a data callback: that would wait for itself.
EXPORT int32_t vl3soundbackend_lockDSP(void*)
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return !s.job_running; });  // a running callback finishes first
    ++s.dsp_locks;
    return 0;
}

EXPORT int32_t vl3soundbackend_unlockDSP(void*)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // A surplus unlock is ignored, so the count cannot go below zero and keep the worker from ever
    // seeing 0.
    if (s.dsp_locks > 0) --s.dsp_locks;
    s.changed.notify_all();
    return 0;
}

EXPORT int32_t vl3soundbackend_initialize(void** handle, const BackendCallbacks* callbacks)
{
    State& s = state();
    record("initialize");
    if (!handle || !callbacks) return SOUNDBACKEND_INVALID_PARAM;
    std::lock_guard lock(s.mutex);
    // The table is copied, so the client's own copy need not stay alive.
    s.callbacks = *callbacks;
    s.initialized = true;
    // Left set by an earlier finalize; without clearing it the new worker would leave at once.
    s.stop = false;
    // The worker blocks on the mutex until this function returns. Assigning to a std::thread that
    // is still joinable terminates the process, so a second initialize needs a finalize in
    // between.
    s.worker = std::thread(worker_loop);
    if (s.notify_on_initialize) {
        // Cleared here, so the notification is sent for one initialize only.
        s.notify_on_initialize = false;
        // The arguments are captured as copies, so the thread does not depend on this function's
        // scope.
        s.init_notifier = std::thread([kind = s.init_kind, id = s.init_id, value = s.init_value] {
            const BackendCallbacks callbacks = state().callbacks;
            callbacks.on_device_notify(callbacks.context, kind, id.c_str(), value);
        });
    }
    *handle = &g_handle_object;
    return 0;
}

EXPORT int32_t vl3soundbackend_finalize(void* handle)
{
    State& s = state();
    record("finalize");
    {
        // The flag is set under the mutex, which is then released before the joins, because the
        // worker needs it to wake up and leave.
        std::lock_guard lock(s.mutex);
        s.stop = true;
        s.changed.notify_all();
    }
    if (s.worker.joinable()) s.worker.join();
    if (s.init_notifier.joinable()) s.init_notifier.join();
    // The streams and echoes are dropped only after both threads have ended. Devices, defaults and
    // recorded calls stay, so a test can still read the calls after the client has shut down.
    std::lock_guard lock(s.mutex);
    s.initialized = false;
    s.streams.clear();
    s.echoes.clear();
    return 0;
}

EXPORT int32_t vl3soundbackend_enumDevices(void*, int32_t type, BackendEnumCallback callback, void* user)
{
    record("enum " + std::to_string(type));
    if (!valid_type(type)) return SOUNDBACKEND_UNKNOWN_DEVICETYPE;
    // The matching devices are copied under the mutex and reported without it, so the callback may
    // call back into the plug-in without blocking.
    std::vector<Device> listed;
    {
        std::lock_guard lock(state().mutex);
        // A scripted failure comes before the first callback, so the client gets the code and no
        // devices at all. The type has been checked by now, which makes the index valid.
        if (state().enum_failure[type]) return state().enum_failure[type];
        for (const Device& d : state().devices)
            if (d.type == type) listed.push_back(d);
    }
    callback(nullptr, user);  // the client skips empty records
    for (const Device& d : listed) {
        // Lives only for this round of the loop, so the callback has to copy what it wants to
        // keep.
        BackendDeviceRecord device_record;
        fill_record(device_record, d.id, d.name);
        callback(&device_record, user);
    }
    return 0;
}

EXPORT int32_t vl3soundbackend_getDefaultDevice(void*, int32_t type, BackendDeviceRecord* device)
{
    if (!valid_type(type)) return SOUNDBACKEND_UNKNOWN_DEVICETYPE;
    if (!device) return SOUNDBACKEND_INVALID_PARAM;
    std::lock_guard lock(state().mutex);
    auto found = state().defaults.find(type);
    // A type without a scripted default is an error and not an empty record.
    if (found == state().defaults.end()) return SOUNDBACKEND_GETTING_DEVICE;
    fill_record(*device, found->second.first, found->second.second);
    return 0;
}

EXPORT int32_t vl3soundbackend_openDevice(void*, int32_t type, const char* id, int32_t open_id, int32_t* channels,
                                          int32_t* bits, int32_t* rate, int32_t* mask)
{
    // A null id is recorded as an empty text, since the parameter check comes only after this.
    record("open " + std::to_string(type) + " " + (id ? id : "") + " " + std::to_string(open_id));
    if (!channels || !bits || !rate || !mask || !id) return SOUNDBACKEND_INVALID_PARAM;
    if (!valid_type(type)) return SOUNDBACKEND_UNKNOWN_DEVICETYPE;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto rule = s.open_failures.find(id);
    // The scripted failure takes precedence over the check for an open stream. With `times` 1 the
    // first open gets the code and leaves 0, so the next goes through; -1 is not decremented and
    // keeps failing.
    if (rule != s.open_failures.end() && rule->second.times != 0) {
        if (rule->second.times > 0) --rule->second.times;
        return rule->second.code;
    }
    if (s.streams.count({type, id})) return SOUNDBACKEND_DEVICE_ALREADY_OPEN;
    Device format;
    // A listed device opens with its scripted format. An unlisted one opens only when the info
    // allows it, as 16-bit stereo at 48000 Hz with the mask 0x3, and otherwise fails. The caller's
    // format variables are written only on success.
    if (const Device* d = find_device(type, id))
        format = *d;
    else if (g_info.accepts_unlisted_devices)
        format = {type, id, id, 2, 16, 48000, 0x3};
    else
        return SOUNDBACKEND_GETTING_DEVICE;
    s.streams[{type, id}] = Stream{open_id, format};
    *channels = format.channels;
    *bits = format.bits;
    *rate = format.rate;
    *mask = format.mask;
    return 0;
}

EXPORT int32_t vl3soundbackend_closeDevice(void*, int32_t type, const char* id, int32_t open_id)
{
    Stream* stream = nullptr;
    const int32_t code = stream_call("close", type, id, open_id, &stream);
    if (code != 0) return code;
    // Locked only now, because stream_call() takes the mutex itself to record the call.
    std::lock_guard lock(state().mutex);
    state().streams.erase({type, id});
    // Associations are kept under the capture id, so closing the capture stream ends its
    // association, while closing a playback device with the same id leaves it.
    if (type == DEVICETYPE_CAPTURE) state().echoes.erase(id);
    return 0;
}

EXPORT int32_t vl3soundbackend_startDevice(void*, int32_t type, const char* id, int32_t open_id)
{
    Stream* stream = nullptr;
    const int32_t code = stream_call("start", type, id, open_id, &stream);
    if (code != 0) return code;
    // A repeated start gets its own code instead of 0, so a client that starts twice is noticed.
    // The flag does not gate the data: the control functions deliver to any open stream.
    if (stream->started) return SOUNDBACKEND_ALREADY_STARTED;
    stream->started = true;
    return 0;
}

EXPORT int32_t vl3soundbackend_stopDevice(void*, int32_t type, const char* id, int32_t open_id)
{
    Stream* stream = nullptr;
    const int32_t code = stream_call("stop", type, id, open_id, &stream);
    if (code != 0) return code;
    if (!stream->started) return SOUNDBACKEND_ALREADY_STOPPED;
    stream->started = false;
    return 0;
}

EXPORT int32_t vl3soundbackend_associateAECDevice(void*, const char* capture_id, const char* echo_id, int32_t open_id,
                                                  int32_t* channels, int32_t* bits, int32_t* rate,
                                                  int32_t* echo_stream_id)
{
    record(std::string("aec ") + (capture_id ? capture_id : "") + " " + (echo_id ? echo_id : "(null)") + " " +
           std::to_string(open_id));
    // `echo_id` is missing from this check on purpose of the call's contract here: null is valid
    // and ends the association.
    if (!channels || !bits || !rate || !echo_stream_id || !capture_id) return SOUNDBACKEND_INVALID_PARAM;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto stream = s.streams.find({DEVICETYPE_CAPTURE, capture_id});
    if (stream == s.streams.end()) return SOUNDBACKEND_DEVICE_NOT_OPEN;
    if (stream->second.open_id != open_id) return SOUNDBACKEND_WRONG_OPEN_ID;
    if (!echo_id) {
        // Ending an association that does not exist also succeeds, and the output parameters are
        // left as they were.
        s.echoes.erase(capture_id);
        return 0;
    }
    // Each association gets a fresh id, 500 and then 501, even when the same pair is associated
    // again.
    const int id = s.next_echo_id++;
    s.echoes[capture_id] = Echo{echo_id, id};
    *channels = s.echo_channels;
    *bits = s.echo_bits;
    *rate = s.echo_rate;
    *echo_stream_id = id;
    return 0;
}

#ifndef SCRIPTED_OMIT_WAIT
// Closing takes effect immediately in this plug-in, so there is nothing to wait for. Variants
// built with SCRIPTED_OMIT_WAIT lack the symbol altogether.
EXPORT int32_t vl3soundbackend_waitForClosedDevices(void*)
{
    record("wait");
    return 0;
}
#endif

// The name is returned and also stored through `text`, which may be null.
EXPORT const char* vl3soundbackend_getErrorString(int32_t code, const char** text)
{
    const char* name = com::velmora::audio::sound_backend_error_name(code);
    if (text) *text = name;
    return name;
}

// ---- Control functions for the tests -------------------------------------------------------------------------

EXPORT void scripted_reset(void)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.devices.clear();
    s.defaults.clear();
    s.open_failures.clear();
    s.streams.clear();
    s.echoes.clear();
    s.calls.clear();
    s.echo_channels = 2;
    s.echo_bits = 16;
    s.echo_rate = 48000;
    std::fill(std::begin(s.enum_failure), std::end(s.enum_failure), 0);
    g_info.rank = 100;
    g_info.offers_default_device = 0;
    g_info.accepts_unlisted_devices = 0;
}

EXPORT void scripted_set_info(int32_t rank, int32_t offers_default, int32_t accepts_unlisted)
{
    g_info.rank = rank;
    // Narrowed to one byte, so pass 0 or 1; 256 would arrive as 0.
    g_info.offers_default_device = static_cast<uint8_t>(offers_default);
    g_info.accepts_unlisted_devices = static_cast<uint8_t>(accepts_unlisted);
}

EXPORT void scripted_add_device(int32_t type, const char* id, const char* name, int32_t channels, int32_t bits,
                                int32_t rate, int32_t mask)
{
    std::lock_guard lock(state().mutex);
    state().devices.push_back({type, id, name, channels, bits, rate, mask});
}

// Removes the device from the list only. An open stream on it stays and can still deliver data,
// and a default that names it is unchanged.
EXPORT void scripted_remove_device(int32_t type, const char* id)
{
    std::lock_guard lock(state().mutex);
    auto& d = state().devices;
    d.erase(std::remove_if(d.begin(), d.end(), [&](const Device& x) { return x.type == type && x.id == id; }), d.end());
}

// Changes the format the next open of a listed device reports.
EXPORT void scripted_set_format(int32_t type, const char* id, int32_t channels, int32_t bits, int32_t rate,
                                int32_t mask)
{
    // The name is kept, and an id that is not listed changes nothing.
    std::lock_guard lock(state().mutex);
    for (Device& d : state().devices)
        if (d.type == type && d.id == id) d = {type, id, d.name, channels, bits, rate, mask};
}

EXPORT void scripted_set_default(int32_t type, const char* id, const char* name)
{
    // The default is stored apart from the device list, so it may name a device that is not
    // listed.
    std::lock_guard lock(state().mutex);
    state().defaults[type] = {id, name};
}

EXPORT void scripted_fail_open(const char* id, int32_t code, int32_t times)
{
    // Replaces any earlier rule for this id, whatever its device type; `times` 0 switches the
    // failure off.
    std::lock_guard lock(state().mutex);
    state().open_failures[id] = Fail_Rule{code, times};
}

// `type` is used as an index without a check and must be 0 to 2. A code of 0 ends the failure.
EXPORT void scripted_fail_enum(int32_t type, int32_t code)
{
    std::lock_guard lock(state().mutex);
    state().enum_failure[type] = code;
}

EXPORT void scripted_set_echo_format(int32_t channels, int32_t bits, int32_t rate)
{
    std::lock_guard lock(state().mutex);
    state().echo_channels = channels;
    state().echo_bits = bits;
    state().echo_rate = rate;
}

// Sends one notification from a thread of the plug-in's own and waits until the client handled it.
EXPORT void scripted_notify(int32_t kind, const char* id, int32_t value)
{
    // The callbacks must have been set by an initialize before this. The mutex is not held during
    // the call, so the client may use the plug-in from its handler.
    const BackendCallbacks callbacks = state().callbacks;
    const std::string device = id;
    std::thread([&] { callbacks.on_device_notify(callbacks.context, kind, device.c_str(), value); }).join();
}

// Makes the next initialize send this notification from a thread of its own, without waiting for it.
EXPORT void scripted_notify_on_initialize(int32_t kind, const char* id, int32_t value)
{
    std::lock_guard lock(state().mutex);
    state().notify_on_initialize = true;
    state().init_kind = kind;
    state().init_id = id;
    state().init_value = value;
}

EXPORT void scripted_log(const char* id, const char* message, int32_t level)
{
    // Joined like a notification, so the client has handled the message by the time this returns.
    const BackendCallbacks callbacks = state().callbacks;
    std::thread([&] { callbacks.on_log(callbacks.context, id, message, level); }).join();
}

// The recorded calls, one per line, and forgets them.
EXPORT int32_t scripted_take_calls(char* out, int32_t size)
{
    std::string text;
    {
        std::lock_guard lock(state().mutex);
        for (const std::string& line : state().calls) text += line + "\n";
        state().calls.clear();
    }
    // One byte is reserved for the terminating zero, so `size` must be at least 1. With a size of
    // 5, the recorded "wait" and its newline (5 bytes) come out as the 4 bytes "wait"; what does
    // not fit is lost, as the list is already cleared.
    const int32_t n = std::min<int32_t>(static_cast<int32_t>(text.size()), size - 1);
    std::memcpy(out, text.data(), static_cast<size_t>(n));
    out[n] = 0;
    return n;
}

// The open id of the device's stream, 0 when none; `started` receives whether it runs.
EXPORT int32_t scripted_stream(int32_t type, const char* id, int32_t* started)
{
    std::lock_guard lock(state().mutex);
    auto found = state().streams.find({type, id});
    if (found == state().streams.end()) return 0;
    // Written only when a stream exists, so the caller should give it a value beforehand.
    if (started) *started = found->second.started ? 1 : 0;
    return found->second.open_id;
}

// One playback request of `frames` frames on the data thread (stream id 0: the stream's own); the device's
// bytes land in `out` (at least frames x channels x bits / 8). Answers what the client answered, -1 when the
// device has no stream.
EXPORT int32_t scripted_playback(const char* id, int32_t frames, void* out, int32_t stream_id)
{
    // Works on a copy, because the mutex is released before the job runs and the stream may be
    // closed meanwhile.
    Stream stream;
    {
        std::lock_guard lock(state().mutex);
        auto found = state().streams.find({DEVICETYPE_PLAYBACK, id});
        if (found == state().streams.end()) return -1;
        stream = found->second;
    }
    int32_t answer = 0;
    const std::string device = id;
    run_on_data_thread([&] {
        BackendAudioBuffer buffer{};
        // A nonzero `stream_id` replaces the real one, which lets a test send data under an id the
        // client does not expect.
        buffer.stream_id = stream_id ? stream_id : stream.open_id;
        buffer.samples = out;
        buffer.frames = frames;
        // Runs on the worker without the mutex. `answer` and `buffer` are valid throughout, as
        // run_on_data_thread() waits for the job.
        answer = state().callbacks.on_playback_data(state().callbacks.context, device.c_str(), &buffer);
    });
    return answer;
}

// One captured period on the data thread, with the echo frames when the device has an association (stream ids
// 0: the stream's own and the association's).
EXPORT int32_t scripted_capture(const char* id, const void* samples, int32_t frames, const void* echo_samples,
                                int32_t echo_frames, int32_t stream_id, int32_t echo_stream_id)
{
    Stream stream;
    Echo echo{};
    bool has_echo = false;
    {
        std::lock_guard lock(state().mutex);
        auto found = state().streams.find({DEVICETYPE_CAPTURE, id});
        if (found == state().streams.end()) return -1;
        stream = found->second;
        auto association = state().echoes.find(id);
        // Echo data needs both an association and samples from the test; if either is missing, the
        // client gets a null echo buffer.
        if (association != state().echoes.end() && echo_samples) {
            echo = association->second;
            has_echo = true;
        }
    }
    const std::string device = id;
    run_on_data_thread([&] {
        BackendAudioBuffer capture{}, echo_buffer{};
        capture.stream_id = stream_id ? stream_id : stream.open_id;
        // The buffer type is shared with playback and has a non-const pointer, hence the cast;
        // captured samples are meant to be read only.
        capture.samples = const_cast<void*>(samples);
        capture.frames = frames;
        echo_buffer.stream_id = echo_stream_id ? echo_stream_id : echo.stream_id;
        echo_buffer.samples = const_cast<void*>(echo_samples);
        echo_buffer.frames = echo_frames;
        state().callbacks.on_capture_data(state().callbacks.context, device.c_str(), &capture,
                                          has_echo ? &echo_buffer : nullptr);
    });
    // The 0 says that the period was delivered, not what the client made of it.
    return 0;
}

// The DSP locks the client holds now.
EXPORT int32_t scripted_dsp_locks(void)
{
    // Lets a test check that the client's locks and unlocks balance: the count has to be back at 0
    // afterwards.
    std::lock_guard lock(state().mutex);
    return state().dsp_locks;
}
