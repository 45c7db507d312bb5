// The one owner of the voice library's sound backends and sound devices. At construction it finds the
// backends (the platform's built-in one, then plug-ins in "<path>/soundbackends") and makes each a sound device
// mode; the host's custom devices form the mode "custom". Connections open and close their playback and
// capture devices through it: one backend stream per device serves every connection attached to it, the first
// attach opens and starts it, the last detach closes it. Backends report device changes and exchange sample
// data through SoundBackendNotifyInterface on their own threads.
//
// Locks, in the one order they may be taken: the DSP locks of every backend (Sound_Device_Lock_Guard, list
// order), then m_mutex (reader/writer), then the pipeline managers' own. Data callbacks take m_mutex shared only
// to copy a device's state pointers. Connections are told of lost and returning devices once every one of
// these locks is released.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velm_audio/velm_audio/private/device_manager.h"
#include "velm_audio/velm_audio/private/sound_backend_interface.h"
#include "velm_audio/velm_audio/private/sound_device_manager_info.h"
#include "velm_audio/velm_audio/private/sound_device_pipeline.h"
#include "velmora_client_lib/src/servercon_neighbours.h"

namespace com::velmora::audio {

class Sound_Device_Manager;

// The host's callbacks: every device-list and mode-list announcement as JSON text; a device list of one mode
// and direction changed. Either may be null.
using Device_List_Json_Callback = void (*)(const char* json);
using Device_List_Changed_Callback = void (*)(const char* mode_id, int play_or_cap);

// The interface of the manager (and of the host's view of its devices).
class Sound_Device_Manager_Base : public I_Sound_Device_Manager {
public:
    ~Sound_Device_Manager_Base() override = default;

    // A device the host feeds and drains itself. Rates 0 (direction unused), 8000 ... 192000. 0; 1538 for an
    // empty id or name; 2322 for another rate; 2320 when the id is registered.
    virtual uint32_t registerCustomDevice(const std::string& device_id, const std::string& name, int32_t capture_rate,
                                          uint32_t capture_mask, int32_t playback_rate, uint32_t playback_mask) = 0;
    // 0; 2321 for an unknown id; 2319 while a connection uses it.
    virtual uint32_t unregisterCustomDevice(const std::string& device_id) = 0;
    // `frames` interleaved 16-bit frames in the device's capture layout. 0; 2321; 2313 without capture.
    virtual uint32_t processCustomCaptureData(const std::string& device_id, const int16_t* samples, int32_t frames) = 0;
    // Fills `frames` 16-bit frames of the playback layout. 0; 2321; 2314 without playback; 2327 with the buffer
    // zeroed when nothing plays.
    virtual uint32_t acquireCustomPlaybackData(const std::string& device_id, int16_t* samples, int32_t frames) = 0;
    // The listed devices of a mode (empty: the direction's default mode) serving the direction, in id order.
    virtual std::vector<BackendDevice> getDeviceList(int32_t play_or_cap, const std::string& mode_id) = 0;
    // The direction's modes, highest rank first (equal ranks by name).
    virtual std::vector<std::string> getModeList(int32_t play_or_cap) = 0;
    virtual BackendDevice getModeDefaultDevice(int32_t play_or_cap, const std::string& mode_id) = 0;
    // The mode with the lowest rank; empty when there is none.
    virtual std::string getDefaultMode(int32_t play_or_cap) = 0;
    virtual void announceModes() = 0;
    virtual void announceAllDeviceLists() = 0;

    // The backends in registration order (the DSP lock order); fixed once construction has ended.
    std::vector<SoundBackendInterface*> backends() const;

protected:
    void appendBackend(SoundBackendInterface* backend);
    // Empties the list before the backends go, so a late notification of one backend walks no dead one.
    void clearBackends();

private:
    // Guards m_backends while the start-up scan may still append to it (backend threads may already take the
    // DSP locks then).
    mutable std::mutex m_backends_mutex;
    std::vector<SoundBackendInterface*> m_backends;
};

// Holds the DSP locks of every backend of a manager: locked in list order, unlocked in reverse.
class Sound_Device_Lock_Guard {
public:
    explicit Sound_Device_Lock_Guard(const Sound_Device_Manager_Base& manager);
    ~Sound_Device_Lock_Guard();
    Sound_Device_Lock_Guard(const Sound_Device_Lock_Guard&) = delete;
    Sound_Device_Lock_Guard& operator=(const Sound_Device_Lock_Guard&) = delete;

private:
    std::vector<SoundBackendInterface*> m_backends;
};

class Sound_Device_Manager final : public Sound_Device_Manager_Base, public SoundBackendNotifyInterface {
public:
    // Keeps the two pipeline managers (not owned, both required) and the callbacks, and scans for backends under
    // `path` ("nosound": none at all; empty: the built-in backend only). `builtin` makes the platform's built-in
    // backend.
    Sound_Device_Manager(I_Capture_Devices* capture, I_Playback_Devices* playback,
                         Device_List_Json_Callback json_callback, Device_List_Changed_Callback changed_callback,
                         const std::string& path, Builtin_Backend_Factory builtin = platform_builtin_backend_factory());
    ~Sound_Device_Manager() override;

    // ---- Sound_Device_Manager_Base
    uint32_t registerCustomDevice(const std::string& device_id, const std::string& name, int32_t capture_rate,
                                  uint32_t capture_mask, int32_t playback_rate, uint32_t playback_mask) override;
    uint32_t unregisterCustomDevice(const std::string& device_id) override;
    uint32_t processCustomCaptureData(const std::string& device_id, const int16_t* samples, int32_t frames) override;
    uint32_t acquireCustomPlaybackData(const std::string& device_id, int16_t* samples, int32_t frames) override;
    std::vector<BackendDevice> getDeviceList(int32_t play_or_cap, const std::string& mode_id) override;
    std::vector<std::string> getModeList(int32_t play_or_cap) override;
    BackendDevice getModeDefaultDevice(int32_t play_or_cap, const std::string& mode_id) override;
    std::string getDefaultMode(int32_t play_or_cap) override;
    void announceModes() override;
    void announceAllDeviceLists() override;

    // ---- I_Sound_Device_Manager (the connections' view)
    I_Audio_Lock& deviceLock() override { return m_device_lock; }
    // An empty device id: the mode's default device, followed when the default changes. 0; 2321 for an unknown
    // mode or device; 2310/2311 when the device cannot serve the direction or the backend cannot open it; 2326
    // busy; 2572 refused; 2323/2328 for an unusable channel layout; the pipeline's attach error.
    uint32_t openCaptureForConnection(I_PreProcessor*& preprocessor, I_Encoder*& encoder,
                                      I_Connection_Audio& connection, int32_t codec, uint32_t quality,
                                      const std::string& mode_id, const std::string& device_id) override;
    uint32_t openPlaybackForConnection(I_Playback*& playback, I_Decode_Manager*& decode_manager,
                                       I_Connection_Audio& connection, const std::string& mode_id,
                                       const std::string& device_id) override;
    uint32_t closeCaptureForConnection(I_Connection_Audio& connection) override;
    uint32_t closePlaybackForConnection(I_Connection_Audio& connection) override;
    void waitForAllClosedDevices() override;
    // 0; 2321 unknown mode; 2313 unknown capture device; 2308 capture not open; 1 the backend refused.
    uint32_t setEchoPlaybackDevice(const std::string& mode_id, const std::string& capture_device_id,
                                   const std::string& playback_device_id) override;

    // Announces the device list of one mode and direction.
    void SoundDeviceList(int32_t play_or_cap, const std::string& mode_id);

    // ---- SoundBackendNotifyInterface (backend threads)
    void onDeviceNotify(const std::string& mode_id, int32_t kind, const std::string& device_id,
                        int32_t value) override;
    int32_t onPlaybackData(const std::string& mode_id, const std::string& device_id,
                           BackendAudioBuffer* buffer) override;
    void onCaptureData(const std::string& mode_id, const std::string& device_id, const BackendAudioBuffer* capture,
                       const BackendAudioBuffer* echo) override;
    void onBackendLog(const std::string& mode_id, const char* device_id, const std::string& message,
                      int32_t level) override;

    // The JSON texts of the announcements (for the host's reload and the tests).
    std::string deviceListJson(int32_t play_or_cap, const std::string& mode_id);
    std::string modesJson();

    // A copy of what the manager holds about one device (for diagnostics and tests): false when unknown.
    struct Device_Snapshot {
        std::string name;
        bool supported[2] = {false, false};
        bool is_default[2] = {false, false};
        bool open[2] = {false, false};
        int32_t open_id[2] = {0, 0};
        bool is_default_entry = false;
        bool has_echo = false;
    };
    bool deviceSnapshot(const std::string& mode_id, const std::string& device_id, Device_Snapshot& out);
    std::set<uint32_t> openIds();

private:
    using Device_Map = std::map<std::string, std::unique_ptr<SoundDeviceManagerInfo>>;
    using Mode_Map = std::unordered_map<std::string, Device_Map>;

    // What a device change must tell connections once every lock is released.
    struct Notices {
        std::vector<I_Connection_Audio*> capture_lost;
        std::vector<I_Connection_Audio*> capture_back;
        std::vector<I_Connection_Audio*> playback_lost;
        std::vector<I_Connection_Audio*> playback_back;
        void deliver();
    };
    struct List_Flags {
        bool changed[2] = {false, false};
    };

    class Device_Lock final : public I_Audio_Lock {
    public:
        explicit Device_Lock(Sound_Device_Manager_Base& owner) : m_owner(owner) {}
        void lock() override;
        void unlock() override;

    private:
        Sound_Device_Manager_Base& m_owner;
    };

    // ---- Start-up scan
    void scanBackends(const std::string& path, const Builtin_Backend_Factory& builtin);
    void loadBuiltInBackend(const Builtin_Backend_Factory& builtin);
    void loadPluginBackend(const std::string& path);
    bool isModeIdAllowed(const std::string& mode_id);
    void registerBackend(std::unique_ptr<SoundBackendInterface> backend);
    bool addDeviceToMode(const Device_Ident& key, const BackendDevice& device, Play_Or_Cap direction,
                         bool is_default, bool is_default_entry);

    // ---- Devices (m_mutex held exclusively unless said otherwise)
    std::string resolveMode(int32_t play_or_cap, const std::string& mode_id) const;
    SoundDeviceManagerInfo* findDevice(const std::string& mode_id, const std::string& device_id) const;
    SoundDeviceManagerInfo* findDefaultDevice(const std::string& mode_id, Play_Or_Cap direction) const;
    SoundBackendInterface* backendOf(const std::string& mode_id) const;
    uint32_t allocateOpenId();
    void releaseOpenId(uint32_t open_id) { m_open_ids.erase(open_id); }
    uint32_t openDeviceInstance(const Device_Ident& key, Play_Or_Cap direction, SoundDeviceManagerInfo& info);
    void closeDeviceInstance(const Device_Ident& key, Play_Or_Cap direction, SoundDeviceManagerInfo& info);
    // Takes m_mutex shared itself.
    int32_t startDeviceInstance(const Device_Ident& key, Play_Or_Cap direction, int32_t open_id, bool restore_echo);
    uint32_t associateEcho(const Device_Ident& key, const std::string& capture_id, const std::string& playback_id,
                           SoundDeviceManagerInfo& capture_info);
    uint32_t openForConnection(Play_Or_Cap direction, I_Connection_Audio* connection, const std::string& mode_id,
                               const std::string& device_id, const std::function<uint32_t(const std::string&,
                                                                                          int32_t, int32_t)>& attach);
    uint32_t closeForConnection(Play_Or_Cap direction, I_Connection_Audio* connection);
    I_Device_Manager& pipelineOf(Play_Or_Cap direction);

    // ---- Device changes (DSP locks held; each takes m_mutex itself)
    List_Flags deviceAdded(const Device_Ident& key, Notices& notices);
    List_Flags deviceRemoved(const Device_Ident& key, Notices& notices);
    void reopenDevice(const Device_Ident& key, bool reopen, Notices& notices);
    void defaultDeviceChanged(const Device_Ident& key, Play_Or_Cap direction, Notices& notices);
    void reportDeviceLost(const Device_Ident& key, Play_Or_Cap direction, Notices& notices);
    void reportDeviceBack(const Device_Ident& key, Play_Or_Cap direction, Notices& notices);

    void log(const std::string& text, int32_t level);

    mutable std::shared_mutex m_mutex;
    Mode_Map m_sound_device_modes;
    std::unordered_map<std::string, std::unique_ptr<SoundBackendInterface>> m_backends_by_mode;
    I_Capture_Devices* const m_capture_manager;
    I_Playback_Devices* const m_playback_manager;
    const Device_List_Json_Callback m_device_list_json_callback;
    const Device_List_Changed_Callback m_device_list_changed_callback;
    std::map<std::string, int32_t> m_mode_ranks[2];
    std::set<uint32_t> m_open_ids;
    uint32_t m_next_open_id = 1;
    Device_Lock m_device_lock{*this};
};

}  // namespace com::velmora::audio
