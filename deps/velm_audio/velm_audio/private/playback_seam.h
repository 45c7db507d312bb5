// The playback engine and the playback manager behind the server connection's audio seam, whose operations
// name the same work differently.
#pragma once

#include "velm_audio/velm_audio/private/playback.h"
#include "velm_audio/velm_audio/private/playback_manager.h"
#include "velmora_client_lib/src/servercon_neighbours.h"

namespace com::velmora::audio {

// Each call goes straight to the engine and its result code comes back unchanged; the seam keeps
// no state beyond the reference and takes no lock of its own. Out parameters that arrive as
// references are passed on as pointers, so the engine writes directly into the caller's variable.
class Playback_Seam final : public I_Playback {
public:
    // `playback` must outlive the seam.
    explicit Playback_Seam(Playback& playback) : m_playback(playback) {}

    uint32_t getConnectionValue(uint64_t id, const std::string& ident, float& value) override
    {
        return m_playback.get_connection_value(id, ident, &value);
    }
    // A value goes in as text although getConnectionValue reads one back as a float; any parsing
    // is left to the engine.
    uint32_t setConnectionValue(uint64_t id, const std::string& ident, const std::string& value) override
    {
        return m_playback.set_connection_value(id, ident, value);
    }
    uint32_t setPrioritySpeakerDimmModificator(uint64_t id, float value) override
    {
        return m_playback.set_priority_dimming_db(id, value);
    }
    // Nothing is returned here, so a caller cannot learn from this call whether the client was
    // known.
    void setPrioritySpeaker(uint64_t id, uint16_t client, bool priority) override
    {
        m_playback.set_client_priority_speaker(id, client, priority);
    }
    uint32_t setClientVolume(uint64_t id, uint16_t client, float decibels) override
    {
        return m_playback.set_client_volume_db(id, client, decibels);
    }
    void removeClient(uint64_t id, uint16_t client) override { m_playback.release_client(id, client); }
    // The pointer from c_str() is valid only as long as `path` lives, which the caller guarantees
    // just for the duration of the call.
    uint32_t playWaveFile(uint64_t id, const std::string& path) override { return m_playback.play_wave(id, path.c_str()); }
    uint32_t playWaveFileHandle(uint64_t id, const std::string& path, bool loop, uint64_t& handle) override
    {
        return m_playback.play_wave_with_handle(id, path.c_str(), loop, &handle);
    }
    uint32_t pauseWaveFileHandle(uint64_t id, uint64_t handle, bool pause) override
    {
        return m_playback.pause_wave_handle(id, handle, pause);
    }
    uint32_t closeWaveFileHandle(uint64_t id, uint64_t handle) override { return m_playback.close_wave_handle(id, handle); }
    // The three vectors are pointers and are forwarded as they come, null included, unlike the
    // position setters below, whose references always name a vector.
    uint32_t set3DListenerAttributes(uint64_t id, const Vector_3D* position, const Vector_3D* forward,
                                     const Vector_3D* up) override
    {
        return m_playback.set_listener_3d(id, position, forward, up);
    }
    uint32_t set3DWaveAttributes(uint64_t id, uint64_t handle, const Vector_3D& position) override
    {
        return m_playback.set_wave_position_3d(id, handle, &position);
    }
    uint32_t set3DSettings(uint64_t id, float distance_factor, float rolloff_scale) override
    {
        return m_playback.set_connection_3d_settings(id, distance_factor, rolloff_scale);
    }
    uint32_t set3DClientAttributes(uint64_t id, uint16_t client, const Vector_3D& position) override
    {
        return m_playback.set_client_position_3d(id, client, position);
    }
    uint32_t suspendConnection(uint64_t id) override { return m_playback.suspend_connection(id); }
    uint32_t resumeConnection(uint64_t id) override { return m_playback.resume_connection(id); }
    // The own voice ducks what plays (the "echo_reduction_ducking" setting).
    uint32_t setOwnClientTalking(uint64_t id, bool talking) override
    {
        return m_playback.set_connection_echo_reduction(id, talking);
    }
    // The connection has stored the start of its graceful stop; the playback thread finishes it once idle.
    bool finishConnectionPlayback(uint64_t id) override { return m_playback.is_connection_idle(id); }
    uint32_t createPlaybackStream(uint64_t id, uint16_t& handle) override { return m_playback.open_media_stream(id, &handle); }
    uint32_t pausePlaybackStream(uint64_t id, uint16_t handle, bool pause) override
    {
        return m_playback.pause_media_stream(id, handle, pause);
    }
    // The engine takes the count before the samples, the reverse of this signature, so keep the
    // swap when editing the call.
    uint32_t feedPlaybackStream(uint64_t id, uint16_t handle, const float* samples, uint64_t count) override
    {
        return m_playback.push_media_stream_audio(id, handle, count, samples);
    }
    uint32_t removePlaybackStream(uint64_t id, uint16_t handle) override { return m_playback.close_media_stream(id, handle); }

private:
    // Not owned. As a reference it cannot be reseated, so a new engine needs a new seam.
    Playback& m_playback;
};

// Forwards to the playback manager what concerns devices and decoders rather than the engine's own
// playback. Two calls identify the connection by its object, whose address is the key of the
// manager's items, while the decoder statistic goes by connection and client id. The manager is
// not owned and must outlive this object.
class Playback_Side_Seam final : public I_Playback_Side {
public:
    explicit Playback_Side_Seam(Playback_Manager& manager) : m_manager(manager) {}

    void refreshDeviceOption(const std::string& name, I_Connection_Audio& connection) override
    {
        // The name travels as pointer and length, so the receiver need not rely on a terminator.
        m_manager.refresh_device_option(&connection, name.data(), name.size());
    }
    uint32_t getConnectionPlaybackDevice(I_Connection_Audio& connection, std::string& modeId,
                                         std::string& deviceId) override
    {
        // The ident and the error arrive together in one struct. Both strings are assigned
        // whatever the error is, so a failed call still overwrites what the caller had in them;
        // check the returned code before using them.
        const Connection_Device device = m_manager.get_connection_device(&connection);
        modeId = device.ident.first;
        deviceId = device.ident.second;
        return device.error;
    }
    uint32_t getDecoderStatistic(uint64_t connectionId, uint16_t clientId, const std::string& name,
                                 int32_t& value) override
    {
        // Only the returned code tells whether `value` holds a counter, since nothing is written
        // to it here.
        return m_manager.get_decoder_statistic(connectionId, clientId, name, &value);
    }

private:
    Playback_Manager& m_manager;
};

}  // namespace com::velmora::audio
