#include "velmora_client_lib/host/clientlib_audio.h"

#include "velmora_client_lib/src/vl3client_frame.h"

namespace com::velmora::clientlib {
namespace {

// The playback calls carry more than the host's members take: each hands on the pointers its member has room
// for, in the order the playback gives them (channel speakers, then the channel fill mask; the gain to change
// for a roll-off, whose distance has no place there). The members are looked up in the instance's table at
// each call, so nothing reaches the host once the library is being destroyed.
const ClientUIFunctions* host_table()
{
    const ClientLibPrivate* library = library_instance();
    return library ? &library->functions() : nullptr;
}

void sender_output(uint64_t connection, uint16_t client, int16_t* samples, int32_t frames, int32_t channels,
                   const uint32_t* speakers, uint32_t* /*mask*/)
{
    const ClientUIFunctions* table = host_table();
    if (table && table->onPostProcessVoiceDataEvent) {
        table->onPostProcessVoiceDataEvent(connection, client, samples, frames, channels,
                                           const_cast<uint32_t*>(speakers));
    }
}

void connection_mix(uint64_t connection, int16_t* samples, int32_t frames, int32_t channels,
                    const uint32_t* speakers, uint32_t* mask)
{
    const ClientUIFunctions* table = host_table();
    if (table && table->onMixedPlaybackVoiceDataEvent) {
        table->onMixedPlaybackVoiceDataEvent(connection, samples, frames, channels, const_cast<uint32_t*>(speakers),
                                             mask);
    }
}

void client_rolloff(uint64_t connection, uint16_t client, float /*distance*/, float* gain)
{
    const ClientUIFunctions* table = host_table();
    if (table && table->onClientPlaybackStageEvent) table->onClientPlaybackStageEvent(connection, client, gain);
}

void wave_rolloff(uint64_t connection, uint64_t wave, float /*distance*/, float* gain)
{
    const ClientUIFunctions* table = host_table();
    if (table && table->onWavePlaybackStageEvent) table->onWavePlaybackStageEvent(connection, wave, gain);
}

}  // namespace

audio::Audio_Host_Callbacks audio_host_callbacks(const ClientUIFunctions& table)
{
    audio::Audio_Host_Callbacks callbacks;
    callbacks.device_list_json = table.onJsonMessageEvent;
    callbacks.device_list_changed = table.onSoundDeviceListEvent;
    if (table.onCapturedVoiceDataEvent) callbacks.captured_voice = table.onCapturedVoiceDataEvent;
    if (table.onCapturePreprocessEvent) callbacks.preprocessed_voice = table.onCapturePreprocessEvent;
    callbacks.playback.sender_voice = table.onPlaybackVoiceDataEvent;
    if (table.onPostProcessVoiceDataEvent) callbacks.playback.sender_output = &sender_output;
    if (table.onMixedPlaybackVoiceDataEvent) callbacks.playback.connection_mix = &connection_mix;
    if (table.onClientPlaybackStageEvent) callbacks.playback.client_rolloff = &client_rolloff;
    if (table.onWavePlaybackStageEvent) callbacks.playback.wave_rolloff = &wave_rolloff;
    return callbacks;
}

Audio_Factory library_audio_factory()
{
    return [](const std::string& resourceFolder, const ClientUIFunctions& table) -> std::unique_ptr<audio::I_Audio> {
        return audio::create_audio(resourceFolder, audio_host_callbacks(table));
    };
}

}  // namespace com::velmora::clientlib
