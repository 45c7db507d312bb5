#include "velm_audio/velm_audio/private/audio_object.h"

namespace com::velmora::audio {

int32_t Input_Deactivation_Delay::update(int32_t deactivated, Input_Deactivation_Countdown& countdown) const
{
    if (!m_settings.active.load()) return deactivated;
    if (deactivated == 0) {
        countdown.periods = m_settings.delaySteps.load();
        return 0;
    }
    if (countdown.periods <= 0) return 1;
    return --countdown.periods == 0 ? 1 : 0;
}

std::vector<Sound_Device_Entry> Sound_Device_Catalog::deviceList(int32_t direction, const std::string& modeId)
{
    std::vector<Sound_Device_Entry> entries;
    for (auto& device : m_manager.getDeviceList(direction, modeId))
        entries.push_back({std::move(device.id), std::move(device.name)});
    return entries;
}

Sound_Device_Entry Sound_Device_Catalog::defaultDevice(int32_t direction, const std::string& modeId)
{
    BackendDevice device = m_manager.getModeDefaultDevice(direction, modeId);
    return {std::move(device.id), std::move(device.name)};
}

Audio::Audio(const std::string& resources_path, const Audio_Host_Callbacks& callbacks, Builtin_Backend_Factory builtin)
    : m_capture_manager(std::make_unique<Capture_Manager>(callbacks.captured_voice, callbacks.preprocessed_voice)),
      m_playback_manager(std::make_unique<Playback_Manager>(callbacks.playback)),
      m_capture_devices(make_capture_devices(*m_capture_manager)),
      m_playback_devices(make_playback_devices(*m_playback_manager)),
      m_playback_side(std::make_unique<Playback_Side_Seam>(*m_playback_manager)),
      m_sound_device_manager(std::make_unique<Sound_Device_Manager>(
          m_capture_devices.get(), m_playback_devices.get(), callbacks.device_list_json, callbacks.device_list_changed,
          resources_path, std::move(builtin))),
      m_catalog(std::make_unique<Sound_Device_Catalog>(*m_sound_device_manager))
{
}

Audio::~Audio()
{
    m_catalog.reset();
    m_sound_device_manager.reset();
    m_playback_side.reset();
    m_playback_devices.reset();
    m_capture_devices.reset();
    m_playback_manager.reset();
    m_capture_manager.reset();
}

std::unique_ptr<Audio> create_audio(const std::string& resources_path, const Audio_Host_Callbacks& callbacks)
{
    return std::make_unique<Audio>(resources_path, callbacks);
}

}  // namespace com::velmora::audio
