// The built-in sound backend of the Linux build: one connection to the sound server on a threaded main loop,
// the server's sinks and sources kept current by a watcher thread that reports devices coming and going, and
// one stream per open device (pulse_device_context). A server that is not there, or goes (a desktop's sound
// server restarts on updates and crashes), is tried again with a growing pause; meanwhile the backend answers
// NOT_CONNECTED. Its devices are reported gone when it goes and added again when it is back, and the two
// default entries are reported in need of reopening, so that the host's hot-plug path reopens what was open.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "velm_audio/velm_audio/private/pulseaudio/pulse_library.h"
#include "velm_audio/velm_audio/private/pulseaudio/pulse_stream_owner.h"
#include "velm_audio/velm_audio/private/sound_backend_interface.h"

namespace com::velmora::audio::pulse {

class DeviceContext;

// One sink or source as the server describes it.
struct Device_Info {
    std::string name;         // the device id
    std::string description;  // the server's description, the name when it has none
    pa_channel_map channel_map{};
};

// Keeps the device tables and turns the server's device events into the host's notifications on a thread of
// its own, so the main loop thread never waits for the host.
class Device_Watcher {
public:
    Device_Watcher(const BackendCallbacks& callbacks, pa_threaded_mainloop* mainloop, pa_context* context);
    ~Device_Watcher();
    Device_Watcher(const Device_Watcher&) = delete;
    Device_Watcher& operator=(const Device_Watcher&) = delete;

    void start();
    // Ends the thread; a server request in progress completes first.
    void stop();

    // Main loop thread: rebuild both tables (the connection is new); with `announce`, every device found is
    // reported added and the default entries in need of reopening (the host listed none of them yet, or saw
    // them go with the last connection).
    void refresh(bool announce);
    // Main loop thread: the connection is gone: every device is reported gone and the tables are emptied.
    void lost();
    // Main loop lock held: the context of a new connection.
    void setContext(pa_context* context) { m_context = context; }
    // Main loop thread: a sink (DEVICETYPE_PLAYBACK) or source (DEVICETYPE_CAPTURE) index came or went.
    void added(int32_t device_type, uint32_t index);
    void removed(int32_t device_type, uint32_t index);

    // True once the tables hold the server's lists (after the first rebuild).
    bool built() const { return m_built; }
    // The devices of a type in ascending index order.
    std::vector<BackendDevice> devices(int32_t device_type);
    // The channel map of the sink of that name: false when no sink has it.
    bool sinkChannelMap(const std::string& name, pa_channel_map& map);

private:
    struct Notification {
        int32_t kind;
        std::string name;
        int32_t value;
    };
    using Table = std::map<uint32_t, Device_Info>;

    void run();
    void rebuild(bool announce);
    void forgetAll();
    void deliver(const std::vector<Notification>& notifications);
    void update(std::set<uint32_t> added_sinks, std::set<uint32_t> added_sources, std::set<uint32_t> removed_sinks,
                std::set<uint32_t> removed_sources);
    void wait(pa_operation* operation);
    void store(int32_t device_type, uint32_t index, Device_Info info);
    Table& table(int32_t device_type) { return device_type == DEVICETYPE_PLAYBACK ? m_sinks : m_sources; }

    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void onSource(pa_context*, const pa_source_info* info, int eol, void* self);

    const BackendCallbacks& m_callbacks;
    pa_threaded_mainloop* const m_mainloop;
    pa_context* m_context;  // read and changed with the main loop locked
    bool m_stop = false;
    bool m_refresh = false;
    bool m_announce = false;
    bool m_lost = false;
    std::atomic<bool> m_built{false};
    std::thread m_thread;
    std::shared_mutex m_tables_lock;
    std::mutex m_queue_mutex;
    std::condition_variable m_queue_signal;
    std::set<uint32_t> m_added_sinks, m_added_sources, m_removed_sinks, m_removed_sources;
    Table m_sinks, m_sources;
};

class PA final : public I_Sound_Backend, public I_Pulse_Stream_Owner {
public:
    // Check `ok()` before use: a backend that could not start is only destroyed.
    explicit PA(const BackendCallbacks& callbacks);
    // The host closes its devices first; streams still open or waiting for the server's removal report are
    // released here all the same.
    ~PA() override;

    bool ok() const { return m_ok; }

    // I_Sound_Backend
    std::string getErrorString(int32_t code) override;
    std::string getName() override { return kBuiltinBackendName; }
    int32_t getRank() override { return 100; }
    bool offersDefaultDevice() override { return true; }
    bool acceptsUnlistedDevices() override { return false; }
    void lockDSP() override { m_gate->lock(); }
    void unlockDSP() override { m_gate->unlock(); }
    Backend_Result<std::vector<BackendDevice>> enumDevices(int32_t device_type) override;
    Backend_Result<BackendDevice> getDefaultDevice(int32_t device_type) override;
    // Calls from here to associateAECDevice wait on the main loop: the caller holds lockDSP.
    Backend_Result<BackendStreamFormat> openDevice(int32_t device_type, const std::string& device_id,
                                                   int32_t open_id) override;
    int32_t closeDevice(int32_t device_type, const std::string& device_id, int32_t open_id) override;
    int32_t startDevice(int32_t device_type, const std::string& device_id, int32_t open_id) override;
    int32_t stopDevice(int32_t device_type, const std::string& device_id, int32_t open_id) override;
    Backend_Result<BackendStreamFormat> associateAECDevice(const std::string& capture_device_id,
                                                           const std::string& echo_device_id,
                                                           int32_t capture_open_id) override;
    void waitForClosedDevices() override {}

    // I_Pulse_Stream_Owner
    pa_threaded_mainloop* mainloop() override { return m_mainloop; }
    pa_context* context() override { return m_context; }
    Pulse_Dsp_Gate& dspGate() override { return *m_gate; }
    std::string defaultSinkName() override;
    pa_channel_map channelMapOf(const std::string& sink_name) override;
    void log(int32_t level, const std::string& text, const std::string& device_id) override;
    int32_t playbackData(const std::string& device_id, int32_t stream_id, int16_t* samples, int32_t frames) override;
    void captureData(const std::string& device_id, int32_t stream_id, const int16_t* samples, int32_t frames,
                     int32_t echo_stream_id, const int16_t* echo, int32_t echo_frames) override;

    // Closed streams parked until the server reports their removal (tests).
    size_t parkedCount() const { return m_closing[0].size() + m_closing[1].size(); }

private:
    enum class Op { start, stop, close };
    int32_t perContext(int32_t device_type, const std::string& device_id, int32_t open_id, Op op);
    void releaseContext(int32_t device_type, DeviceContext* device);
    void deleteContext(DeviceContext* device);
    void releaseParked();

    // Main loop locked: a new context, connecting; false (logged) when it cannot even start, a retry then due.
    bool connectContext();
    // Main loop locked: the next attempt after the present pause, which then doubles up to kMaxRetryMs.
    void scheduleRetry();
    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);

    // Waits until connected with the device tables built (see enumDevices); true when they are.
    bool awaitDeviceTables();
    static void onContextState(pa_context* c, void* self);
    static void onSubscription(pa_context* c, pa_subscription_event_type_t event, uint32_t index, void* self);
    static void onServerInfo(pa_context* c, const pa_server_info* info, void* self);

    static constexpr int kFirstRetryMs = 250;
    // How long a listing waits for a server to take the connection at all, and then for its device tables,
    // looking every few milliseconds.
    static constexpr int kNoServerWaitMs = 50;
    static constexpr int kTablesWaitMs = 500;
    static constexpr int kWaitStepMs = 2;
    static constexpr int kMaxRetryMs = 4000;

    const BackendCallbacks m_callbacks;
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    std::atomic<bool> m_connected{false};
    // A server took the connection (the context is past CONNECTING): only then is a listing worth waiting for.
    std::atomic<bool> m_server_answered{false};
    // A listing already waited its moment for a server and none answered (cleared when one does).
    std::atomic<bool> m_no_server_seen{false};
    // That listing logged why it did not wait (once until a server answers).
    std::atomic<bool> m_no_server_logged{false};
    // The first connection attempt was made (later ones wait for a server rather than fail; main loop locked).
    bool m_tried_once = false;
    // The reconnection, all under the main loop lock: the pending attempt, the pause before the next, whether
    // a connection was up since the last failure (its loss is logged as an error, further attempts quietly).
    pa_time_event* m_retry = nullptr;
    int m_retry_ms = kFirstRetryMs;
    bool m_was_up = true;
    // The next device tables are announced: the host listed while there was no server, or saw the devices go.
    std::atomic<bool> m_announce_next{false};
    // Every context this backend made, open or parked; the maps below only point into it.
    std::map<DeviceContext*, std::unique_ptr<DeviceContext>> m_contexts;
    std::map<std::string, DeviceContext*> m_open_devices[2];  // playback, capture
    std::map<uint32_t, DeviceContext*> m_closing[2];           // by the stream's server index
    std::unique_ptr<Pulse_Dsp_Gate> m_gate;
    std::unique_ptr<Device_Watcher> m_watcher;
    std::mutex m_names_mutex;
    std::string m_default_source_name, m_default_sink_name;
    bool m_ok = false;
};

// Binds the library (quietly) and makes the backend: 0 with `backend` set, NOTSUPPORTED when the library is
// absent or unusable, INIT_IMPL when the backend cannot start. `library` is for tests.
int32_t createPulseAudioBackend(const BackendCallbacks* callbacks, std::unique_ptr<I_Sound_Backend>& backend,
                                const char* library = k_library_name);

}  // namespace com::velmora::audio::pulse
