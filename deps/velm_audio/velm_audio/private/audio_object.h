// The one entry point of the audio pipeline: the library core makes one audio object when it is initialised and
// hands it to every server connection. It owns the capture manager, the playback manager and the sound device
// manager that drives both, and the input-deactivation hang-over that all connections of the library share.
// Connections see it through the audio seam (I_Audio); the library itself reaches the concrete managers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velm_audio/velm_audio/private/capture_manager.h"
#include "velm_audio/velm_audio/private/playback_manager.h"
#include "velm_audio/velm_audio/private/playback_seam.h"
#include "velm_audio/velm_audio/private/sound_device_manager.h"
#include "velm_audio/velm_audio/private/sound_device_pipeline.h"
#include "velmora_client_lib/src/servercon_neighbours.h"

namespace com::velmora::audio {

// A hang-over on the own client's input deactivation, counted in 10 ms capture periods: with it active, a
// deactivation takes effect only once the delay has run down, and any period with the input active starts it
// again. The switch and the delay are the library's, in the settings record the library interface writes
// (atomic: host threads write them while connections read them on the capture thread), so the gate always
// counts with what the host last set; each connection counts down on its own countdown.
class Input_Deactivation_Delay final : public I_Voice_Activation_Gate {
public:
    // Stores `milliseconds` / 10 periods; answers the previous delay in periods.
    int32_t set_delay_ms(int32_t milliseconds) { return m_settings.delaySteps.exchange(milliseconds / 10); }
    void set_active(bool active) { m_settings.active.store(active); }
    bool is_active() const { return m_settings.active.load(); }
    int32_t delay() const { return m_settings.delaySteps.load(); }
    Input_Deactivation_Settings& settings() { return m_settings; }

    // One capture period of a connection with its raw client_input_deactivated: whether the input counts as
    // deactivated (1). `countdown` is that connection's own.
    int32_t update(int32_t deactivated, Input_Deactivation_Countdown& countdown) const;

    bool isInputDeactivated(bool clientInputDeactivated, Input_Deactivation_Countdown& countdown) override
    {
        return update(clientInputDeactivated ? 1 : 0, countdown) != 0;
    }

private:
    Input_Deactivation_Settings m_settings;
};

// The device lists, modes and host-fed devices of the sound device manager as the library interface asks for
// them; every call goes straight to the manager, whose return codes are the catalog's.
class Sound_Device_Catalog final : public I_Sound_Device_Catalog {
public:
    explicit Sound_Device_Catalog(Sound_Device_Manager_Base& manager) : m_manager(manager) {}

    std::vector<Sound_Device_Entry> deviceList(int32_t direction, const std::string& modeId) override;
    std::vector<std::string> modeList(int32_t direction) override { return m_manager.getModeList(direction); }
    Sound_Device_Entry defaultDevice(int32_t direction, const std::string& modeId) override;
    std::string defaultMode(int32_t direction) override { return m_manager.getDefaultMode(direction); }
    uint32_t registerCustomDevice(const std::string& deviceId, const std::string& name, int32_t captureRate,
                                  uint32_t captureMask, int32_t playbackRate, uint32_t playbackMask) override
    {
        return m_manager.registerCustomDevice(deviceId, name, captureRate, captureMask, playbackRate, playbackMask);
    }
    uint32_t unregisterCustomDevice(const std::string& deviceId) override
    {
        return m_manager.unregisterCustomDevice(deviceId);
    }
    uint32_t feedCustomCapture(const std::string& deviceId, const int16_t* samples, int32_t frames) override
    {
        return m_manager.processCustomCaptureData(deviceId, samples, frames);
    }
    uint32_t fetchCustomPlayback(const std::string& deviceId, int16_t* samples, int32_t frames) override
    {
        return m_manager.acquireCustomPlaybackData(deviceId, samples, frames);
    }

private:
    Sound_Device_Manager_Base& m_manager;
};

// The host's callbacks that the managers call; any may be empty.
struct Audio_Host_Callbacks {
    // To the sound device manager: device and mode announcements, and a changed device list.
    Device_List_Json_Callback device_list_json = nullptr;
    Device_List_Changed_Callback device_list_changed = nullptr;
    // To the capture manager: each captured chunk, each preprocessed frame.
    Captured_Voice_Callback captured_voice;
    Preprocessed_Voice_Callback preprocessed_voice;
    // To the playback: sender, mix and roll-off hooks.
    Playback_Hooks playback;
};

class Audio final : public I_Audio {
public:
    // Creates the capture manager, then the playback manager, then the sound device manager, which looks for its
    // plug-ins in "<resources_path>/soundbackends". `builtin` makes the platform's built-in backend.
    Audio(const std::string& resources_path, const Audio_Host_Callbacks& callbacks,
          Builtin_Backend_Factory builtin = platform_builtin_backend_factory());
    // The sound device manager goes first (its device threads call into the other two), then the playback
    // manager, then the capture manager.
    ~Audio() override;
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;

    // ---- The connections' view
    I_Sound_Device_Manager* soundDeviceManager() override { return m_sound_device_manager.get(); }
    I_Playback_Side* playbackSide() override { return m_playback_side.get(); }
    I_Capture_Side* captureSide() override { return m_capture_manager.get(); }
    I_Voice_Activation_Gate* voiceActivationGate() override { return &m_input_deactivation_delay; }
    // Announces the device lists of every mode again, playback first, then capture.
    void refreshAllDeviceLists() override { m_sound_device_manager->announceAllDeviceLists(); }
    I_Sound_Device_Catalog* soundDeviceCatalog() override { return m_catalog.get(); }
    Input_Deactivation_Settings* inputDeactivationSettings() override
    {
        return &m_input_deactivation_delay.settings();
    }

    // ---- The library's view; none of these changes after construction, so none takes a lock.
    Sound_Device_Manager* get_sound_device_manager() { return m_sound_device_manager.get(); }
    Playback_Manager* get_playback_manager() { return m_playback_manager.get(); }
    Capture_Manager* get_capture_manager() { return m_capture_manager.get(); }
    Input_Deactivation_Delay& get_input_deactivation_delay() { return m_input_deactivation_delay; }

private:
    // Declared in creation order; destroyed the other way round.
    std::unique_ptr<Capture_Manager> m_capture_manager;
    std::unique_ptr<Playback_Manager> m_playback_manager;
    std::unique_ptr<I_Capture_Devices> m_capture_devices;
    std::unique_ptr<I_Playback_Devices> m_playback_devices;
    std::unique_ptr<Playback_Side_Seam> m_playback_side;
    std::unique_ptr<Sound_Device_Manager> m_sound_device_manager;
    std::unique_ptr<Sound_Device_Catalog> m_catalog;
    Input_Deactivation_Delay m_input_deactivation_delay;
};

// The audio object of a library instance, owned by the caller.
std::unique_ptr<Audio> create_audio(const std::string& resources_path, const Audio_Host_Callbacks& callbacks);

}  // namespace com::velmora::audio
