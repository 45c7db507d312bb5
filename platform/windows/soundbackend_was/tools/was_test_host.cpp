// Scenarios of the WASAPI backend run under Wine by the Linux tree's tests: each drives the plug-in DLL (or,
// for the scripted hangs and the bench, the backend object itself) and writes what happened to standard
// output as tab-separated lines ("device", "log", "event", "check", "stat", "started", "done").
#define _USE_MATH_DEFINES
#include <windows.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <tlhelp32.h>
#include <functiondiscoverykeys_devpkey.h>
#include <propkey.h>

#define _USE_MATH_DEFINES
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "windows/soundbackend_was/capture_device_context.h"
#include "windows/soundbackend_was/common/was_codes.h"
#include "windows/soundbackend_was/device_context.h"
#include "windows/soundbackend_was/endpoint_enumeration.h"
#include "windows/soundbackend_was/was.h"
#include "windows/soundbackend_was/win_text.h"
#include "scripted_backend.h"
#include "windows/test_host_start.h"

using namespace com::velmora::audio;

namespace {

// Held while a line is written to standard output. Backend callbacks write lines as well as the
// scenario, so two of them can be in line() together.
std::mutex g_out;

// Text and newline go out in a single fputs under the lock, so a line from a callback can't land
// in the middle of another. The flush matters because standard output is a pipe here and would be
// buffered in blocks: without it the test would wait for a "started" line that still sits in this
// process, and lines would be lost if the process died.
void line(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_out);
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Joins fields with tabs. The separator depends on `out` being non-empty, so the first field has
// to hold text: {"", "a"} gives "a" with no tab. Later fields may be empty and keep their place,
// as {"event", "1", "", "8"} gives two tabs in a row between 1 and 8.
std::string tabs(std::initializer_list<std::string> fields)
{
    std::string out;
    for (const auto& field : fields) {
        if (!out.empty()) out += '\t';
        out += field;
    }
    return out;
}

// A name should be used once per run: Wine_Program::fields on the Linux side returns the first
// line with the given tag and name, so a second check of the same name would go unseen there.
void check(const std::string& name, const std::string& value)
{
    line(tabs({"check", name, value}));
}

// ---- The plug-in, bound by name as a host binds it -------------------------------------------------------

struct Plugin {
    // Holds the library for the rest of the process; nothing in this struct frees it, so the
    // pointers below stay valid once bound.
    HMODULE module = nullptr;
    // The function slots have no usable value until load() has returned true. Session keeps to
    // this by calling through them only after a load, and its destructor by testing `handle`,
    // which is set by initialize.
    vl3soundbackend_isSupported_t isSupported;
    vl3soundbackend_getInfo_t getInfo;
    vl3soundbackend_lockDSP_t lockDSP;
    vl3soundbackend_unlockDSP_t unlockDSP;
    vl3soundbackend_initialize_t initialize;
    vl3soundbackend_finalize_t finalize;
    vl3soundbackend_enumDevices_t enumDevices;
    vl3soundbackend_getDefaultDevice_t getDefaultDevice;
    vl3soundbackend_getErrorString_t getErrorString;
    vl3soundbackend_openDevice_t openDevice;
    vl3soundbackend_closeDevice_t closeDevice;
    vl3soundbackend_startDevice_t startDevice;
    vl3soundbackend_stopDevice_t stopDevice;
    vl3soundbackend_associateAECDevice_t associateAECDevice;
    vl3soundbackend_waitForClosedDevices_t waitForClosedDevices;

    // Loads the DLL from the folder of this executable, so the current directory makes no
    // difference, and binds the exports by name. Returns false when the library or one of the
    // names is missing. Calling it again is harmless: LoadLibraryW gives the same module with a
    // higher reference count, and the slots get the same addresses.
    bool load()
    {
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring dir(path, n);
        dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
        module = LoadLibraryW((dir + L"vl3soundbackend_was.dll").c_str());
        if (!module) return false;
        bool all = true;
        // Takes the pointer type from the slot itself, so a slot and its signature can't drift
        // apart here. The detour through void* keeps the compiler from warning about a cast
        // between unrelated function types. A missing name leaves a null slot and turns `all`
        // false for good, while the remaining names are still tried.
        auto bind = [&](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(reinterpret_cast<void*>(GetProcAddress(module, name)));
            all = all && slot;
        };
        bind(isSupported, "vl3soundbackend_isSupported");
        bind(getInfo, "vl3soundbackend_getInfo");
        bind(lockDSP, "vl3soundbackend_lockDSP");
        bind(unlockDSP, "vl3soundbackend_unlockDSP");
        bind(initialize, "vl3soundbackend_initialize");
        bind(finalize, "vl3soundbackend_finalize");
        bind(enumDevices, "vl3soundbackend_enumDevices");
        bind(getDefaultDevice, "vl3soundbackend_getDefaultDevice");
        bind(getErrorString, "vl3soundbackend_getErrorString");
        bind(openDevice, "vl3soundbackend_openDevice");
        bind(closeDevice, "vl3soundbackend_closeDevice");
        bind(startDevice, "vl3soundbackend_startDevice");
        bind(stopDevice, "vl3soundbackend_stopDevice");
        bind(associateAECDevice, "vl3soundbackend_associateAECDevice");
        bind(waitForClosedDevices, "vl3soundbackend_waitForClosedDevices");
        return all;
    }
};

// ---- The host side of the callbacks ----------------------------------------------------------------------

struct Stream_Format {
    // Filled through the output pointers of openDevice and associateAECDevice, then read by the
    // data callbacks. It has to be filled before the stream starts, because the playback callback
    // divides by `rate` and both data callbacks index by `channels`.
    int32_t channels = 0, bits = 0, rate = 0, mask = 0;
};

// One sample of the first channel of interleaved frames, as 16-bit.
int16_t first_channel(const void* samples, int32_t frame, const Stream_Format& f)
{
    // 32 bits means float samples here, anything else is read as 16-bit integers. The index steps
    // over whole frames: frame 3 of a stereo stream is sample 6.
    if (f.bits == 32) {
        const float v = static_cast<const float*>(samples)[static_cast<size_t>(frame) * f.channels];
        // Clamped before scaling, since a float stream may go past full scale and the product
        // would no longer fit 16 bits. 1.5 becomes 1.0 and then 32767, 0.5 becomes 16384, and -1.0
        // becomes -32767.
        const float c = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
        return static_cast<int16_t>(std::lround(c * 32767.0f));
    }
    return static_cast<const int16_t*>(samples)[static_cast<size_t>(frame) * f.channels];
}

// The application side of a backend: it produces the tone, stores what is captured and records
// events and logs. The backend gets the address of this object as its callback context, so the
// object must stay where it is and outlive the backend. Session and scenario_hang both arrange
// their lifetimes for that.
struct Host {
    BackendCallbacks callbacks{};
    // Guards `logs` and `events`. The sample and time vectors are not under it: the scenarios read
    // those while holding lockDSP or after close() has waited for the device.
    std::mutex lock;
    std::vector<std::string> logs;
    std::vector<std::string> events;
    std::atomic<int> event_count{0};
    // Playback: a tone at `frequency`.
    Stream_Format playback;
    double frequency = 440.0;
    // Carried from one playback call to the next, so the tone goes on without a jump where two
    // buffers meet.
    double phase = 0.0;
    std::atomic<long> playback_calls{0};
    std::vector<LARGE_INTEGER> playback_times;
    // Capture: the first channel of every packet, and of every echo record.
    Stream_Format capture;
    Stream_Format echo;
    std::vector<int16_t> captured;
    std::vector<int16_t> echoed;
    std::atomic<long> capture_calls{0};
    std::atomic<long> echo_records{0};
    std::vector<LARGE_INTEGER> capture_times;
    // When false, on_log still stores each message but prints only those of level 2 or lower.
    bool print_logs = false;

    Host()
    {
        callbacks.context = this;
        // The callbacks are lambdas without captures because they must convert to plain function
        // pointers; the Host is found again through the context pointer.
        callbacks.on_device_notify = [](void* c, int32_t kind, const char* id, int32_t value) {
            auto* host = static_cast<Host*>(c);
            const std::string text = tabs({"event", std::to_string(kind), id ? id : "", std::to_string(value)});
            {
                std::lock_guard<std::mutex> guard(host->lock);
                host->events.push_back(text);
            }
            // Raised after the event is in the vector, so whoever sees the count reach 2 also
            // finds at least two entries in `events`. scenario_hang waits on the counter without
            // the lock and relies on this order.
            ++host->event_count;
            line(text);
        };
        callbacks.on_playback_data = [](void* c, const char*, BackendAudioBuffer* buffer) -> int32_t {
            auto* host = static_cast<Host*>(c);
            const Stream_Format& f = host->playback;
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            // The time is taken on entry, before the samples are computed, so the intervals show
            // when the backend called and not how long the tone took.
            host->playback_times.push_back(now);
            ++host->playback_calls;
            // Phase advance per frame in radians: 440 Hz at 48000 frames a second gives about
            // 0.0576.
            const double step = 2.0 * M_PI * host->frequency / f.rate;
            for (int32_t i = 0; i < buffer->frames; ++i) {
                // Half of full scale: the peak is 0.5 in a float stream and 16384 in a 16-bit one.
                const double v = 0.5 * std::sin(host->phase);
                host->phase += step;
                // One subtraction is enough as long as a step is shorter than a full turn, that
                // is, while the frequency is below the sample rate. Keeping the phase small also
                // keeps its precision over a long run.
                if (host->phase > 2.0 * M_PI) host->phase -= 2.0 * M_PI;
                for (int32_t ch = 0; ch < f.channels; ++ch) {
                    const size_t at = static_cast<size_t>(i) * f.channels + ch;
                    if (f.bits == 32)
                        static_cast<float*>(buffer->samples)[at] = static_cast<float>(v);
                    else
                        static_cast<int16_t*>(buffer->samples)[at] = static_cast<int16_t>(std::lround(v * 32767.0));
                }
            }
            // The whole buffer has been filled, so the full frame count is reported back.
            return buffer->frames;
        };
        callbacks.on_capture_data = [](void* c, const char*, const BackendAudioBuffer* capture,
                                       const BackendAudioBuffer* echo) {
            auto* host = static_cast<Host*>(c);
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            host->capture_times.push_back(now);
            ++host->capture_calls;
            // Keeps one 16-bit sample per frame whatever the channel count: 480 stereo frames add
            // 480 entries. The vector grows for as long as the stream runs.
            for (int32_t i = 0; i < capture->frames; ++i) host->captured.push_back(first_channel(capture->samples, i, host->capture));
            // The echo record is null for a packet that comes without one, which is why echo
            // records are counted apart from capture calls.
            if (echo) {
                ++host->echo_records;
                for (int32_t i = 0; i < echo->frames; ++i) host->echoed.push_back(first_channel(echo->samples, i, host->echo));
            }
        };
        callbacks.on_log = [](void* c, const char* device, const char* message, int32_t level) {
            auto* host = static_cast<Host*>(c);
            const std::string text = tabs({"log", std::to_string(level), device ? device : "", message});
            // line() takes g_out while this lock is held. That order is fine because line() takes
            // no other lock; code that held g_out and then asked for this one could deadlock.
            std::lock_guard<std::mutex> guard(host->lock);
            host->logs.push_back(text);
            if (host->print_logs || level <= 2) line(text);
        };
    }

    // Counts messages, not occurrences: a message that holds `part` twice adds one. The search
    // covers the stored line with its level and device fields, so `part` should be text that can't
    // turn up in those.
    size_t logs_containing(const std::string& part)
    {
        std::lock_guard<std::mutex> guard(lock);
        size_t n = 0;
        for (const auto& text : logs) n += text.find(part) != std::string::npos;
        return n;
    }
};

struct Record_Text {
    std::string id, name, iface, desc;
    int form = 0;
};

// Copies the texts into strings, so the result stays usable after the record is gone. The cast
// requires that the pointer really leads to a Sound_Device_Record, the layout behind the public
// record type.
Record_Text text_of(const BackendDeviceRecord* device)
{
    const auto* record = reinterpret_cast<const was::Sound_Device_Record*>(device);
    const was::Sound_Device_Info info = was::info_of(*record);
    return {info.id, info.name, info.interface_name, info.description, info.form_factor};
}

// The enumeration callback has no captures and reaches the vector through the user pointer, which
// is valid for the length of the call. The devices reported so far are returned even when the call
// gives an error; a caller that needs to tell the two apart passes `code`.
std::vector<Record_Text> list_devices(Plugin& plugin, void* handle, int32_t type, int32_t* code = nullptr)
{
    std::vector<Record_Text> devices;
    const int32_t result = plugin.enumDevices(handle, type, [](const BackendDeviceRecord* device, void* user) {
        static_cast<std::vector<Record_Text>*>(user)->push_back(text_of(device));
    }, &devices);
    if (code) *code = result;
    return devices;
}

// The id of the first endpoint of `type` whose name is `name`; empty when none is.
std::string find_device(Plugin& plugin, void* handle, int32_t type, const std::string& name)
{
    // A failed enumeration and a list without the name both end as an empty id.
    for (const auto& device : list_devices(plugin, handle, type))
        if (device.name == name) return device.id;
    return {};
}

// Writes raw 16-bit samples in the machine's byte order, with no header: 48000 samples make 96000
// bytes. With no samples the file is still created, empty, because fwrite is skipped but fopen is
// not.
void write_samples(const std::string& path, const std::vector<int16_t>& samples)
{
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        if (!samples.empty()) std::fwrite(samples.data(), sizeof(int16_t), samples.size(), out);
        std::fclose(out);
    }
}

// One initialized plug-in with its host. A scenario makes it first, so a plain `return` at an
// error still finalizes the backend through the destructor. The "done" line is therefore written
// before finalize runs.
struct Session {
    Plugin plugin;
    Host host;
    void* handle = nullptr;

    bool begin()
    {
        if (!plugin.load()) {
            check("load", "failed");
            return false;
        }
        // Zero means yes for isSupported, as it means success for initialize. The load has to come
        // first, since both calls go through pointers that it binds.
        if (plugin.isSupported() != 0 || plugin.initialize(&handle, &host.callbacks) != 0) {
            check("initialize", "failed");
            return false;
        }
        return true;
    }
    // The body runs before the members are destroyed, so a callback made during finalize still
    // finds the Host alive. After a failed load `handle` is null and finalize, perhaps unbound, is
    // not called.
    ~Session()
    {
        if (handle) plugin.finalize(handle);
    }
    // Opens and starts under one hold of the DSP lock. `f` is written by openDevice and is
    // complete before startDevice, and it should be the Host's own format for that direction,
    // since the callbacks read it there. The code returned is the open's if that failed, else the
    // start's.
    int32_t open(int32_t type, const std::string& id, int32_t open_id, Stream_Format& f)
    {
        plugin.lockDSP(handle);
        int32_t code = plugin.openDevice(handle, type, id.c_str(), open_id, &f.channels, &f.bits, &f.rate, &f.mask);
        if (code == 0) code = plugin.startDevice(handle, type, id.c_str(), open_id);
        plugin.unlockDSP(handle);
        return code;
    }
    // Finds the endpoint of `type` named `name`, then opens and starts it: 0 with `id` set, else the program's
    // exit code (3 when there is no such endpoint, 4 when it does not open; both written as checks).
    int open_named(int32_t type, const std::string& name, int32_t open_id, Stream_Format& f, std::string& id)
    {
        id = find_device(plugin, handle, type, name);
        if (id.empty()) {
            check("device", "missing");
            return 3;
        }
        const int32_t code = open(type, id, open_id, f);
        check("open", std::to_string(code));
        return code == 0 ? 0 : 4;
    }
    // The lock is given back before the wait, so the wait does not hold up threads that need it.
    // The stop's code is dropped and the close's returned. Captured samples are read after this
    // call, once the backend has waited for its closed devices.
    int32_t close(int32_t type, const std::string& id, int32_t open_id)
    {
        plugin.lockDSP(handle);
        plugin.stopDevice(handle, type, id.c_str(), open_id);
        const int32_t code = plugin.closeDevice(handle, type, id.c_str(), open_id);
        plugin.unlockDSP(handle);
        plugin.waitForClosedDevices(handle);
        return code;
    }
};

std::string format_text(const Stream_Format& f)
{
    return tabs({std::to_string(f.channels), std::to_string(f.bits), std::to_string(f.rate), std::to_string(f.mask)});
}

// Mean and standard deviation of the intervals between callback times, in milliseconds.
std::pair<double, double> interval_stats(const std::vector<LARGE_INTEGER>& times, size_t skip)
{
    // Times come from QueryPerformanceCounter, so they are divided by its frequency to get
    // milliseconds.
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> intervals;
    // Leaves out the first `skip` intervals, in which a stream is still settling. With skip 10 and
    // 15 times, i runs from 11 to 14 and gives four intervals; with 11 times or fewer there is
    // none and the result is {0, 0}.
    for (size_t i = skip + 1; i < times.size(); ++i)
        intervals.push_back(1000.0 * (times[i].QuadPart - times[i - 1].QuadPart) / frequency.QuadPart);
    if (intervals.empty()) return {0, 0};
    double mean = 0;
    for (double v : intervals) mean += v;
    mean /= intervals.size();
    double var = 0;
    for (double v : intervals) var += (v - mean) * (v - mean);
    // Divides by the number of intervals, not by one less: intervals of 10 and 12 ms give a mean
    // of 11 and a deviation of 1.
    return {mean, std::sqrt(var / intervals.size())};
}

// User and kernel time of the whole process, its threads added up; work done in other processes,
// such as the audio service, is not in it. FILETIME counts units of 100 ns, so 250000 of them make
// 25 ms. A caller takes the difference of two readings.
double process_cpu_ms()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](FILETIME t) { return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0; };
    return ms(kernel) + ms(user);
}

// ---- Scenarios over the DLL ------------------------------------------------------------------------------

int scenario_list()
{
    Session s;
    // Set before begin(), so messages logged during initialize are printed too.
    s.host.print_logs = true;
    // Loaded ahead of begin() so that getInfo and isSupported are exercised before the backend is
    // initialized.
    if (!s.plugin.load()) return 2;
    check("info", std::to_string(s.plugin.getInfo()->api_version) + " " + s.plugin.getInfo()->name + " " +
                      std::to_string(s.plugin.getInfo()->rank));
    check("info_same_pointer", s.plugin.getInfo() == s.plugin.getInfo() ? "1" : "0");
    check("supported", std::to_string(s.plugin.isSupported()));
    if (!s.begin()) return 2;
    for (int32_t type : {DEVICETYPE_PLAYBACK, DEVICETYPE_CAPTURE}) {
        for (const auto& d : list_devices(s.plugin, s.handle, type))
            line(tabs({"device", std::to_string(type), d.id, d.name, d.iface, d.desc, std::to_string(d.form)}));
        // Allocated as the full record type and zeroed, so there is something defined to read when
        // getDefaultDevice fails and writes nothing. It must be deleted as the type it was created
        // with, hence the cast back below.
        BackendDeviceRecord* record = reinterpret_cast<BackendDeviceRecord*>(new was::Sound_Device_Record{});
        const int32_t code = s.plugin.getDefaultDevice(s.handle, type, record);
        line(tabs({"default", std::to_string(type), std::to_string(code), text_of(record).id, text_of(record).name}));
        delete reinterpret_cast<was::Sound_Device_Record*>(record);
    }
    int32_t code = 0;
    list_devices(s.plugin, s.handle, 3, &code);
    check("enum_type3", std::to_string(code));
    // Preset to 7 so that the value printed with open_type3 shows whether the call wrote its
    // outputs: it stays 7 when they are left alone.
    int32_t a = 7, b = 7, c = 7, d = 7;
    check("open_type3", std::to_string(s.plugin.openDevice(s.handle, 3, "x", 1, &a, &b, &c, &d)) + " " + std::to_string(a));
    // Made without lockDSP around it, unlike the calls in Session::open; the code that comes back
    // is what is being reported.
    check("open_unlocked", std::to_string(s.plugin.openDevice(s.handle, 1, "x", 1, &a, &b, &c, &d)));
    check("open_null_out", std::to_string(s.plugin.openDevice(s.handle, 1, "x", 1, nullptr, &b, &c, &d)));
    const char* text = nullptr;
    // getErrorString hands the text back both as its result and through the optional pointer. Both
    // are printed, and the calls that follow pass null for the pointer.
    const std::string returned = s.plugin.getErrorString(-141, &text);
    check("error_name", returned + " " + (text ? text : "null") + " " +
                            s.plugin.getErrorString(-131, nullptr) + " " + s.plugin.getErrorString(0, nullptr) + " " +
                            s.plugin.getErrorString(-16, nullptr));
    check("finalize_null", std::to_string(s.plugin.finalize(nullptr)));
    line("done");
    return 0;
}

int scenario_render(const std::string& name, int ms, double frequency)
{
    Session s;
    if (!s.begin()) return 2;
    s.host.frequency = frequency;
    std::string id;
    if (const int failed = s.open_named(DEVICETYPE_PLAYBACK, name, 11, s.host.playback, id); failed != 0) return failed;
    line(tabs({"started", format_text(s.host.playback)}));
    Sleep(ms);
    // The stream is still running, and its callback appends to playback_times; the numbers are
    // read under the DSP lock. They are also taken before the close, so the end of the stream does
    // not enter the statistics.
    s.plugin.lockDSP(s.handle);
    const long calls = s.host.playback_calls;
    const auto [mean, deviation] = interval_stats(s.host.playback_times, 10);
    s.plugin.unlockDSP(s.handle);
    check("close", std::to_string(s.close(DEVICETYPE_PLAYBACK, id, 11)));
    line(tabs({"stat", "playback_calls", std::to_string(calls)}));
    line(tabs({"stat", "period_ms", std::to_string(mean), std::to_string(deviation)}));
    // Counted after the close, so messages logged while the device was closing are included.
    check("pro_audio_refusals", std::to_string(s.host.logs_containing("Pro Audio")));
    line("done");
    return 0;
}

int scenario_capture(const std::string& name, int ms, const std::string& out)
{
    Session s;
    if (!s.begin()) return 2;
    std::string id;
    if (const int failed = s.open_named(DEVICETYPE_CAPTURE, name, 21, s.host.capture, id); failed != 0) return failed;
    line(tabs({"started", format_text(s.host.capture)}));
    Sleep(ms);
    // Closed before `captured` is read: the vector has no lock of its own, and a packet arriving
    // during the write could move its memory.
    check("close", std::to_string(s.close(DEVICETYPE_CAPTURE, id, 21)));
    line(tabs({"stat", "capture_calls", std::to_string(s.host.capture_calls)}));
    write_samples(out, s.host.captured);
    line("done");
    return 0;
}

int scenario_echo(const std::string& capture_name, const std::string& render_name, int ms, const std::string& out,
                  const std::string& echo_source)
{
    Session s;
    if (!s.begin()) return 2;
    const std::string capture_id = find_device(s.plugin, s.handle, DEVICETYPE_CAPTURE, capture_name);
    const std::string render_id = find_device(s.plugin, s.handle, DEVICETYPE_PLAYBACK, render_name);
    // The echo reference records the playback endpoint itself, or (named) a capture endpoint that hears it.
    const std::string echo_id_text =
        echo_source.empty() ? render_id : find_device(s.plugin, s.handle, DEVICETYPE_CAPTURE, echo_source);
    if (capture_id.empty() || render_id.empty() || echo_id_text.empty()) {
        check("device", "missing");
        return 3;
    }
    // The playback runs first so that there is sound for the echo reference. Its code is only
    // reported; the scenario goes on either way.
    check("open_render", std::to_string(s.open(DEVICETYPE_PLAYBACK, render_id, 31, s.host.playback)));
    // Open, associate and start share one hold of the lock, so the echo reference is attached
    // before the capture delivers its first packet. Each later step is skipped once `code` is not
    // zero.
    s.plugin.lockDSP(s.handle);
    int32_t code = s.plugin.openDevice(s.handle, DEVICETYPE_CAPTURE, capture_id.c_str(), 32, &s.host.capture.channels,
                                       &s.host.capture.bits, &s.host.capture.rate, &s.host.capture.mask);
    int32_t echo_id = 0;
    if (code == 0)
        code = s.plugin.associateAECDevice(s.handle, capture_id.c_str(), echo_id_text.c_str(), 32, &s.host.echo.channels,
                                           &s.host.echo.bits, &s.host.echo.rate, &echo_id);
    check("associate", std::to_string(code) + " " + std::to_string(echo_id));
    if (code == 0) code = s.plugin.startDevice(s.handle, DEVICETYPE_CAPTURE, capture_id.c_str(), 32);
    s.plugin.unlockDSP(s.handle);
    check("open_capture", std::to_string(code));
    // The devices opened so far are left to the Session's destructor.
    if (code != 0) return 4;
    // The format given here is the echo's, not the capture's, because the file written at the end
    // holds the echo samples.
    line(tabs({"started", format_text(s.host.echo)}));
    Sleep(ms);
    // Detaching with a null playback id leaves the outputs alone.
    int32_t a = 99, b = 99, c = 99, d = 99;
    s.plugin.lockDSP(s.handle);
    // The four outputs start at 99, so an untouched set prints a sum of 396.
    check("detach", std::to_string(s.plugin.associateAECDevice(s.handle, capture_id.c_str(), nullptr, 32, &a, &b, &c, &d)) +
                        " " + std::to_string(a + b + c + d));
    s.plugin.unlockDSP(s.handle);
    s.close(DEVICETYPE_CAPTURE, capture_id, 32);
    s.close(DEVICETYPE_PLAYBACK, render_id, 31);
    // Read together with capture_calls: the first counts packets that came with an echo record,
    // the second the packets in total.
    line(tabs({"stat", "echo_records", std::to_string(s.host.echo_records)}));
    line(tabs({"stat", "capture_calls", std::to_string(s.host.capture_calls)}));
    write_samples(out, s.host.echoed);
    line("done");
    return 0;
}

int scenario_remove(const std::string& name, int max_ms)
{
    Session s;
    if (!s.begin()) return 2;
    std::string id;
    if (const int failed = s.open_named(DEVICETYPE_PLAYBACK, name, 41, s.host.playback, id); failed != 0) return failed;
    // Gives the endpoint's id in place of a format, unlike the other scenarios.
    line(tabs({"started", id}));
    // When the time runs out the loop just ends, and the checks below are written all the same.
    const ULONGLONG deadline = GetTickCount64() + max_ms;
    // The removal shows as an endpoint notification or as the stream's own "needs reopen" event.
    while (GetTickCount64() < deadline) {
        {
            std::lock_guard<std::mutex> guard(s.host.lock);
            bool reopen = false;
            // The value is the last field of an event line, so its last character is looked at:
            // "event", a kind, this id and 8 is a match. The id is required too, since other
            // endpoints can send events meanwhile.
            for (const auto& e : s.host.events) reopen = reopen || (e.find(id) != std::string::npos && e.back() == '8');
            if (reopen) break;
        }
        Sleep(20);
    }
    Sleep(500);  // later notifications of the same removal
    // The difference over the next 300 ms shows whether the backend still asks for data; it is 0
    // when the callbacks have stopped.
    const long calls_before = s.host.playback_calls;
    Sleep(300);
    check("calls_after_removal", std::to_string(s.host.playback_calls - calls_before));
    check("close", std::to_string(s.close(DEVICETYPE_PLAYBACK, id, 41)));
    line("done");
    return 0;
}

// Threads and handles of this process.
std::pair<int, DWORD> census()
{
    int threads = 0;
    // A thread snapshot covers the whole system whatever process id is passed, which is why the
    // entries are filtered by owner below.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    // Thread32First fails when the size has not been set.
    entry.dwSize = sizeof entry;
    if (snapshot != INVALID_HANDLE_VALUE && Thread32First(snapshot, &entry)) {
        do {
            threads += entry.th32OwnerProcessID == GetCurrentProcessId();
        } while (Thread32Next(snapshot, &entry));
    }
    // Closed before the handles are counted, so the snapshot does not count itself.
    if (snapshot != INVALID_HANDLE_VALUE) CloseHandle(snapshot);
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    if (handles == 0) {
        // Wine answers 0 there; its system handle list counts them.
        struct Handle_Entry {
            ULONG owner;
            BYTE type;
            BYTE flags;
            USHORT value;
            PVOID object;
            ULONG access;
        };
        // A count followed by that many entries; the array of one stands for a tail whose real
        // length is `count`, so the buffer has to hold the whole answer.
        struct Handle_List {
            ULONG count;
            Handle_Entry entries[1];
        };
        using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
        auto query = reinterpret_cast<Query>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
        std::vector<uint8_t> buffer(1 << 16);
        LONG status = 0;
        // Starts with 64 KiB and doubles while the status asks for more room; the twelfth and last
        // try uses 128 MiB. Any other status ends the loop, and the list is read only when it is
        // zero, so a failed query leaves the handle count at 0.
        for (int i = 0; query && i < 12; ++i) {
            ULONG needed = 0;
            status = query(16 /* handle information */, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
            if (status != static_cast<LONG>(0xC0000004)) break;
            buffer.resize(buffer.size() * 2);
        }
        if (query && status == 0) {
            const auto* list = reinterpret_cast<const Handle_List*>(buffer.data());
            for (ULONG i = 0; i < list->count; ++i) handles += list->entries[i].owner == GetCurrentProcessId();
        }
    }
    return {threads, handles};
}

int scenario_cycle(const std::string& name, int cycles)
{
    Session s;
    if (!s.begin()) return 2;
    const std::string id = find_device(s.plugin, s.handle, DEVICETYPE_PLAYBACK, name);
    // Capturing is optional: without a monitor endpoint of that name the cycles run with playback
    // alone.
    const std::string capture_id = find_device(s.plugin, s.handle, DEVICETYPE_CAPTURE, "Monitor of " + name);
    if (id.empty()) {
        check("device", "missing");
        return 3;
    }
    std::pair<int, DWORD> warm{};
    int failures = 0;
    // The first few failures are written out: which cycle, step and endpoint, and the plug-in's code.
    auto count = [&](int i, const char* step, const char* kind, int32_t code) {
        if (code == 0) return;
        // Counts beyond four but writes out no more than four. The close is tried even after a
        // failed open, so one bad cycle can add more than one failure.
        if (++failures <= 4) line(tabs({"failure", std::to_string(i), step, kind, std::to_string(code)}));
    };
    for (int i = 0; i < cycles; ++i) {
        // A new open id per cycle, shared by playback and capture: cycle 0 uses 100, cycle 49 uses
        // 149.
        count(i, "open", "playback", s.open(DEVICETYPE_PLAYBACK, id, 100 + i, s.host.playback));
        if (!capture_id.empty()) count(i, "open", "capture", s.open(DEVICETYPE_CAPTURE, capture_id, 100 + i, s.host.capture));
        Sleep(20);
        count(i, "close", "playback", s.close(DEVICETYPE_PLAYBACK, id, 100 + i));
        if (!capture_id.empty()) count(i, "close", "capture", s.close(DEVICETYPE_CAPTURE, capture_id, 100 + i));
        // The baseline is taken after the first full cycle, so threads and handles that the audio
        // libraries create once and keep are not mistaken for growth. A leak shows as a difference
        // between this and the census after the last cycle.
        if (i == 0) warm = census();
    }
    const auto after = census();
    check("failures", std::to_string(failures));
    line(tabs({"stat", "threads", std::to_string(warm.first), std::to_string(after.first)}));
    line(tabs({"stat", "handles", std::to_string(warm.second), std::to_string(after.second)}));
    line("done");
    return 0;
}

// ---- Scripted contexts: steps that hang in the audio service -----------------------------------------------

int scenario_hang()
{
    // A manual-reset event, so one SetEvent lets go whatever is waiting and whatever comes to wait
    // later. It must exist before the first context runs, because the scripted steps read this
    // global.
    g_release_hangs = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Declared outside the block, so it outlives the backend that calls into it.
    Host host;
    {
        Scripted_WAS backend(&host.callbacks, was::Was_Timing{4000, 4000});
        if (!backend.ready()) return 2;
        backend.lockDSP();
        const auto a = backend.openDevice(DEVICETYPE_PLAYBACK, "hang-stop-A", 1);
        const auto b = backend.openDevice(DEVICETYPE_PLAYBACK, "plain-B", 2);
        check("open_a_b", std::to_string(a.code) + " " + std::to_string(b.code) + " " + std::to_string(a.value.channel_mask));
        check("start_a_b", std::to_string(backend.startDevice(DEVICETYPE_PLAYBACK, "hang-stop-A", 1)) + " " +
                               std::to_string(backend.startDevice(DEVICETYPE_PLAYBACK, "plain-B", 2)));
        check("start_again", std::to_string(backend.startDevice(DEVICETYPE_PLAYBACK, "plain-B", 2)));
        // Device plain-B was opened with open id 2; this close names 9, to see what an id that
        // does not match returns. The proper close follows.
        check("close_wrong_id", std::to_string(backend.closeDevice(DEVICETYPE_PLAYBACK, "plain-B", 9)));
        check("close_a_b", std::to_string(backend.closeDevice(DEVICETYPE_PLAYBACK, "hang-stop-A", 1)) + " " +
                               std::to_string(backend.closeDevice(DEVICETYPE_PLAYBACK, "plain-B", 2)));
        backend.unlockDSP();
        // Measures how long the wait lasts with one device that can't finish: the stop of
        // hang-stop-A doesn't return before the event is set further down.
        const ULONGLONG started = GetTickCount64();
        backend.waitForClosedDevices();
        line(tabs({"stat", "wait_ms", std::to_string(GetTickCount64() - started)}));
        check("destroyed_after_wait", std::to_string(g_destroyed.load()));

        backend.lockDSP();
        // The time of the open call itself, whose context hangs in its setup.
        const ULONGLONG opening = GetTickCount64();
        const auto c = backend.openDevice(DEVICETYPE_CAPTURE, "hang-setup-C", 3);
        line(tabs({"stat", "open_ms", std::to_string(GetTickCount64() - opening)}));
        check("open_hung", std::to_string(c.code));
        check("reopen_after_hang", std::to_string(backend.openDevice(DEVICETYPE_CAPTURE, "hang-setup-C", 4).code));
        backend.unlockDSP();
        // Gives the events up to 2 s to arrive, in steps of 10 ms; the number found is then
        // reported whatever it is.
        for (int i = 0; i < 200 && host.event_count < 2; ++i) Sleep(10);
        {
            std::lock_guard<std::mutex> guard(host.lock);
            check("events", std::to_string(host.events.size()));
        }
        check("hang_logged", std::to_string(host.logs_containing("did not end within")));
        // The comma expression calls unlockDSP without a lock held and then yields "0", so the
        // line appears if the call returns at all.
        check("unlock_unpaired", (backend.unlockDSP(), "0"));
        // Has to come before the block ends, so that the hung steps can return while the backend
        // is being destroyed.
        SetEvent(g_release_hangs);  // the audio service answers at last
    }
    // Read after the backend's destructor, so it includes contexts that were let go there.
    check("destroyed_at_end", std::to_string(g_destroyed.load()));
    CloseHandle(g_release_hangs);
    line("done");
    return 0;
}

// ---- One endpoint described from a stand-in device: names too long, a name it lacks, an id too long --------

// An endpoint of the given id whose property store holds the given string properties (others are empty).
class Fake_Endpoint final : public IMMDevice, public IPropertyStore {
public:
    Fake_Endpoint(std::wstring id, std::vector<std::pair<PROPERTYKEY, std::wstring>> texts)
        : m_id(std::move(id)), m_texts(std::move(texts))
    {
    }
    // IUnknown, for both faces; the object lives on the stack of the scenario.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        // No other interface can be reached from this object, so code that is handed it must work
        // with the interface it was given.
        return E_NOINTERFACE;
    }
    // Constant counts: a Release must not delete an object that lives on the stack, so the
    // scenario's scope alone decides its lifetime.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // IMMDevice
    HRESULT STDMETHODCALLTYPE Activate(REFIID, DWORD, PROPVARIANT*, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** store) override
    {
        *store = this;
        // The same object serves as its own property store; no reference needs adding because the
        // counts are not kept.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override
    {
        *id = copy(m_id);
        // A fresh copy from CoTaskMemAlloc, because the caller of GetId frees the string with
        // CoTaskMemFree.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override
    {
        *state = DEVICE_STATE_ACTIVE;
        return S_OK;
    }
    // IPropertyStore
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override
    {
        PropVariantInit(value);
        if (IsEqualPropertyKey(key, PKEY_AudioEndpoint_FormFactor)) {
            value->vt = VT_UI4;
            // The same form factor for every case, so the number is expected at the end of each
            // description.
            value->ulVal = 3;
            return S_OK;
        }
        for (const auto& [k, text] : m_texts) {
            if (!IsEqualPropertyKey(k, key)) continue;
            value->vt = VT_LPWSTR;
            // Allocated with CoTaskMemAlloc as well, since PropVariantClear frees a VT_LPWSTR
            // value that way.
            value->pwszVal = copy(text);
        }
        return S_OK;  // a property the endpoint lacks reads as VT_EMPTY
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit() override { return E_NOTIMPL; }

private:
    static LPWSTR copy(const std::wstring& text)
    {
        // One character more than the text, for the terminating zero that the copy below includes.
        auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
        std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        return out;
    }
    std::wstring m_id;
    std::vector<std::pair<PROPERTYKEY, std::wstring>> m_texts;
};

// "describe_<case>": the code and the record's texts as the host reads them ("code|id|name|interface|description").
int scenario_describe()
{
    // This character takes two bytes in UTF-8, so 300 of them make 600 bytes. Its character
    // borders lie at even offsets; with an "x" in front, as in the description of long_names, they
    // lie at odd ones. A cut at a given byte thus falls between characters in one text and inside
    // a character in the other.
    const std::wstring e_acute(300, L'\u00e9');
    const struct {
        const char* name;
        std::wstring id;
        std::vector<std::pair<PROPERTYKEY, std::wstring>> texts;
    } cases[] = {
        {"plain", L"{0.0.0.00000000}.{a}", {{PKEY_Device_FriendlyName, L"Speakers"}, {PKEY_DeviceInterface_FriendlyName, L"Card"}, {PKEY_Device_DeviceDesc, L"Desc"}}},
        {"no_interface_name", L"{0.0.0.00000000}.{b}", {{PKEY_Device_FriendlyName, L"Speakers"}, {PKEY_Device_DeviceDesc, L"Desc"}}},
        {"long_names", L"{0.0.0.00000000}.{c}", {{PKEY_Device_FriendlyName, e_acute}, {PKEY_DeviceInterface_FriendlyName, std::wstring(300, L'i')}, {PKEY_Device_DeviceDesc, L"x" + e_acute}}},
        {"long_id", std::wstring(300, L'd'), {{PKEY_Device_FriendlyName, L"Speakers"}}},
    };
    for (const auto& c : cases) {
        Fake_Endpoint endpoint(c.id, c.texts);
        was::Sound_Device_Record record;
        // Zeroed first, so texts that describe_endpoint does not write are read as empty and not
        // as stack contents.
        std::memset(&record, 0, sizeof record);
        const int32_t code = was::describe_endpoint(static_cast<IMMDevice*>(&endpoint), record);
        const was::Sound_Device_Info info = was::info_of(record);
        // The parts are joined with "|" so that they stay one field of the tab-separated line.
        check(std::string("describe_") + c.name, std::to_string(code) + "|" + info.id + "|" + info.name + "|" +
                                                      info.interface_name + "|" + info.description + "|" +
                                                      std::to_string(info.form_factor));
    }
    line("done");
    return 0;
}

// ---- A plug-in unloaded while one of its device threads hangs in the audio service ---------------------------

// "unload_started": the stand-in plug-in's device opened; "still_loaded": the library is still mapped after the
// host's FreeLibrary; "released": the hung thread was let go and returned (a thread returning into an unloaded
// library ends the process instead).
int scenario_unload()
{
    // Created here and handed over, because the plug-in has its own copy of g_release_hangs and
    // would not see this module's.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
    HMODULE plugin = LoadLibraryW((dir + L"was_hang_plugin.dll").c_str());
    if (!plugin) return 2;
    using Leave = int (*)(HANDLE);
    const auto leave = reinterpret_cast<Leave>(reinterpret_cast<void*>(GetProcAddress(plugin, "leave_hung_device_thread")));
    if (!leave) return 2;
    // Returns after the plug-in has destroyed its backend, with the device's stop still waiting
    // for `release`.
    check("unload_started", std::to_string(leave(release)));
    FreeLibrary(plugin);
    // GetModuleHandleW looks the library up without adding a reference, so the question does not
    // itself keep it loaded.
    check("still_loaded", GetModuleHandleW(L"was_hang_plugin.dll") ? "1" : "0");
    SetEvent(release);
    // The scenario has no handle to the hung thread, so it allows a fixed second for it to end.
    Sleep(1000);   // the thread returns into the library and ends there
    // The value is constant; that the line is written at all is the result, since a crash in the
    // returning thread would end the process first.
    check("released", "1");
    CloseHandle(release);
    line("done");
    return 0;
}

// ---- Conversions and texts -------------------------------------------------------------------------------

int scenario_texts()
{
    std::wstring long_name(300, L'x');
    char out[248];
    // 300 characters against a buffer of 248 bytes, so the text can't fit whole. The -1 stands for
    // a text that ends at its terminating zero; the number printed is what the conversion returns.
    check("convert_300_into_248", std::to_string(was::utf16_to_utf8(long_name.c_str(), -1, out, sizeof out)));
    check("convert_empty", std::to_string(was::utf16_to_utf8(L"", -1, out, sizeof out)));
    check("convert_null", std::to_string(was::utf16_to_utf8(nullptr, -1, out, sizeof out)));
    check("text_access_denied", was::win_hresult_text(E_ACCESSDENIED));
    check("text_unsupported_format", was::win_hresult_text(AUDCLNT_E_UNSUPPORTED_FORMAT));
    check("text_dispatch", was::win_hresult_text(static_cast<HRESULT>(0x8004F123)));
    line("done");
    return 0;
}

// ---- Bench: the backend's render and capture streams against a bare WASAPI loop ---------------------------

struct Bare_Stream {
    // The members start as null and the destructor tests them one by one, so a stream that failed
    // halfway through bare_open is still cleaned up properly.
    IAudioClient* client = nullptr;
    IAudioRenderClient* render = nullptr;
    IAudioCaptureClient* capture = nullptr;
    // An auto-reset event: a wait that sees it also clears it, so the loop wakes again at the next
    // buffer and does not spin.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    WAVEFORMATEX* format = nullptr;
    UINT32 frames = 0;

    // Stopped and let go before the program ends: a stream still running while the process exits can take the
    // audio service's threads down with it.
    ~Bare_Stream()
    {
        if (client) client->Stop();
        // The two services come from the client and are released before it.
        if (render) render->Release();
        if (capture) capture->Release();
        if (client) client->Release();
        if (format) CoTaskMemFree(format);
        if (event) CloseHandle(event);
    }
};

// Opens and starts a stream in the endpoint's own mix format. On failure it returns false with `s`
// partly filled and leaves the rest to the destructor of `s`.
bool bare_open(IMMDeviceEnumerator* enumerator, const std::string& id, bool render, Bare_Stream& s)
{
    // Widens character by character, which is right for ids made of ASCII characters.
    std::wstring wide(id.begin(), id.end());
    IMMDevice* device = nullptr;
    if (FAILED(enumerator->GetDevice(wide.c_str(), &device))) return false;
    HRESULT hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&s.client));
    device->Release();
    if (FAILED(hr) || FAILED(s.client->GetMixFormat(&s.format))) return false;
    if (FAILED(s.client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, s.format, nullptr)))
        return false;
    // Both durations passed to Initialize are 0, which leaves the buffer size to the audio engine;
    // it has to be asked for afterwards.
    s.client->GetBufferSize(&s.frames);
    // Must come before Start, which fails on an event-driven stream that has no event.
    s.client->SetEventHandle(s.event);
    if (render)
        hr = s.client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&s.render));
    else
        hr = s.client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&s.capture));
    return SUCCEEDED(hr) && SUCCEEDED(s.client->Start());
}

int scenario_bench(const std::string& render_name, const std::string& capture_name, int ms)
{
    Session s;
    if (!s.begin()) return 2;
    const std::string render_id = find_device(s.plugin, s.handle, DEVICETYPE_PLAYBACK, render_name);
    const std::string capture_id = find_device(s.plugin, s.handle, DEVICETYPE_CAPTURE, capture_name);
    if (render_id.empty() || capture_id.empty()) return 3;

    // Read before the streams open, so the backend's figure includes opening and closing them as
    // well as the run.
    double cpu = process_cpu_ms();
    s.open(DEVICETYPE_PLAYBACK, render_id, 51, s.host.playback);
    s.open(DEVICETYPE_CAPTURE, capture_id, 52, s.host.capture);
    Sleep(ms);
    s.plugin.lockDSP(s.handle);
    const auto ours = interval_stats(s.host.playback_times, 10);
    s.plugin.unlockDSP(s.handle);
    s.close(DEVICETYPE_CAPTURE, capture_id, 52);
    s.close(DEVICETYPE_PLAYBACK, render_id, 51);
    const double ours_cpu = process_cpu_ms() - cpu;

    // The same two streams, each event answered at once with nothing but the buffer calls.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMMDeviceEnumerator* enumerator = nullptr;
    CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                     reinterpret_cast<void**>(&enumerator));
    // Let go after the streams below, which are declared after it.
    struct Enumerator_Release {
        // A reference to the pointer, so the destructor sees what CoCreateInstance stored.
        // CoUninitialize comes last, after the streams and the enumerator have been released.
        IMMDeviceEnumerator*& enumerator;
        ~Enumerator_Release()
        {
            if (enumerator) enumerator->Release();
            CoUninitialize();
        }
    } enumerator_release{enumerator};
    Bare_Stream render, capture;
    cpu = process_cpu_ms();
    if (!enumerator || !bare_open(enumerator, render_id, true, render) || !bare_open(enumerator, capture_id, false, capture))
        return 5;
    std::vector<LARGE_INTEGER> times;
    const ULONGLONG deadline = GetTickCount64() + ms;
    // The order sets the priority: when both events are signalled, the wait reports the lower
    // index, so rendering is served first.
    HANDLE both[2] = {render.event, capture.event};
    while (GetTickCount64() < deadline) {
        // A timeout matches neither branch and just returns to the deadline test, so a stalled
        // stream can't block the loop for good, though the run may last up to a second longer.
        const DWORD which = WaitForMultipleObjects(2, both, FALSE, 1000);
        if (which == WAIT_OBJECT_0) {
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            times.push_back(now);
            UINT32 padding = 0;
            render.client->GetCurrentPadding(&padding);
            BYTE* data = nullptr;
            // Tops the buffer up to full: with 960 frames and 480 still queued, 480 are requested.
            // The SILENT flag makes the engine treat them as silence, so `data` needs no writing.
            if (render.frames > padding && SUCCEEDED(render.render->GetBuffer(render.frames - padding, &data)))
                render.render->ReleaseBuffer(render.frames - padding, AUDCLNT_BUFFERFLAGS_SILENT);
        } else if (which == WAIT_OBJECT_0 + 1) {
            UINT32 packet = 0;
            // Reads until no packet is left, as one event may stand for several; a packet left
            // behind would add to the delay of the next.
            while (SUCCEEDED(capture.capture->GetNextPacketSize(&packet)) && packet) {
                BYTE* data;
                UINT32 frames;
                DWORD flags;
                if (FAILED(capture.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) break;
                capture.capture->ReleaseBuffer(frames);
            }
        }
    }
    const double bare_cpu = process_cpu_ms() - cpu;
    const auto bare = interval_stats(times, 10);
    line(tabs({"bench", "render_period_ms", "ours", std::to_string(ours.first), "jitter", std::to_string(ours.second),
               "bare", std::to_string(bare.first), "jitter", std::to_string(bare.second)}));
    // Scaled to a second of run time so that runs of different length compare: 30 ms of processor
    // time in a 2000 ms run is 15.
    line(tabs({"bench", "cpu_ms_per_s", "ours", std::to_string(ours_cpu * 1000.0 / ms), "bare",
               std::to_string(bare_cpu * 1000.0 / ms)}));
    line("done");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Stays ahead of everything that can fail: the Linux side takes a quick failing end without
    // output as a start that never ran, and starts the program again.
    velmora_test::say_host_started();
    const std::string what = argc > 1 ? argv[1] : "";
    // The fallback serves for an argument that is absent; one given as an empty string stays
    // empty. Numbers go through atoi or atof, which turn text that is not a number into 0.
    auto arg = [&](int i, const char* fallback = "") { return std::string(argc > i ? argv[i] : fallback); };
    if (what == "list") return scenario_list();
    if (what == "render") return scenario_render(arg(2), std::atoi(arg(3, "1000").c_str()), std::atof(arg(4, "440").c_str()));
    if (what == "capture") return scenario_capture(arg(2), std::atoi(arg(3, "1000").c_str()), arg(4));
    if (what == "echo") return scenario_echo(arg(2), arg(3), std::atoi(arg(4, "1000").c_str()), arg(5), arg(6));
    if (what == "remove") return scenario_remove(arg(2), std::atoi(arg(3, "10000").c_str()));
    if (what == "cycle") return scenario_cycle(arg(2), std::atoi(arg(3, "50").c_str()));
    if (what == "hang") return scenario_hang();
    if (what == "texts") return scenario_texts();
    if (what == "describe") return scenario_describe();
    if (what == "unload") return scenario_unload();
    if (what == "bench") return scenario_bench(arg(2), arg(3), std::atoi(arg(4, "2000").c_str()));
    std::fprintf(stderr, "usage: was_test_host list|render|capture|echo|remove|cycle|hang|texts|bench ...\n");
    // Kept apart from the scenarios' own codes: 2 for a failed set-up, 3 for a missing device, 4
    // for one that did not open and 5 for a bare stream that did not start.
    return 1;
}
