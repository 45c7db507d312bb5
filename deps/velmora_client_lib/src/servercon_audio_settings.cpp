// The host's audio requests for one connection: preprocessor, encoder and playback settings, wave files,
// streams of the host's own audio, a client's volume and the 3D positions. Each checks that the device it needs
// is open and forwards to the audio layer.
#include <algorithm>
#include <cmath>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora {

namespace {
constexpr const char* kChannel = "SCHandler";
constexpr float kMinVolume = -30.0f;
constexpr float kMaxVolume = 40.0f;

bool finite(const audio::Vector_3D& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finiteOrNull(const audio::Vector_3D* v) { return v == nullptr || finite(*v); }
// The two identifiers whose change re-pairs the echo canceller; matched exactly.
bool isEchoCancellingIdent(const std::string& ident) { return ident == "echo_canceling" || ident == "aec"; }
}  // namespace

// ---- Preprocessor and encoder --------------------------------------------------------------------------------

uint32_t ServerConnectionHandler::getPreProcessorInfoValue(const std::string& ident, float& value)
{
    std::lock_guard captureMutex(m_captureMutex);
    if (!m_pPreProcessor) return ERROR_sound_preprocessor_disabled;
    return m_pPreProcessor->getInfoValue(ident, value);
}

uint32_t ServerConnectionHandler::getPreProcessorConfigValue(const std::string& ident, std::string& value)
{
    std::lock_guard captureMutex(m_captureMutex);
    if (!m_pPreProcessor) return ERROR_sound_preprocessor_disabled;
    return m_pPreProcessor->getConfigValue(ident, value);
}

uint32_t ServerConnectionHandler::setPreProcessorConfigValue(const std::string& ident, const std::string& value)
{
    const bool echoIdent = isEchoCancellingIdent(ident);
    bool before = false;
    bool after = false;
    uint32_t result = ERROR_ok;
    {
        std::lock_guard captureMutex(m_captureMutex);
        if (!m_pPreProcessor) return ERROR_sound_preprocessor_disabled;
        if (echoIdent) before = m_pPreProcessor->isEchoCancelling();
        result = m_pPreProcessor->setConfigValue(ident, value);
        if (echoIdent) after = m_pPreProcessor->isEchoCancelling();
    }
    audio::I_Sound_Device_Manager* devices = m_services.audio ? m_services.audio->soundDeviceManager() : nullptr;
    if (echoIdent && before != after && devices) {
        std::lock_guard deviceLock(devices->deviceLock());
        associateEchoCanceller();
    }
    return result;
}

uint32_t ServerConnectionHandler::getEncodeConfigValue(const std::string& ident, std::string& value)
{
    std::lock_guard captureMutex(m_captureMutex);
    if (!m_pEncoder) return ERROR_sound_no_capture_device_available;
    return m_pEncoder->getConfigValue(ident, value);
}

// ---- Playback settings, wave files, 3D of the playback ------------------------------------------------------

uint32_t ServerConnectionHandler::withPlayback(const std::function<uint32_t(audio::I_Playback&)>& forward)
{
    std::lock_guard audioLock(m_audioMutex);
    if (!m_pDecodeManager || !m_pPlayBack) return ERROR_sound_no_playback_device_available;
    return forward(*m_pPlayBack);
}

uint32_t ServerConnectionHandler::getPlaybackConfigValue(const std::string& ident, float& value)
{
    return withPlayback([&](audio::I_Playback& p) { return p.getConnectionValue(m_serverConnectionHandlerID, ident, value); });
}

uint32_t ServerConnectionHandler::setPlaybackConfigValue(const std::string& ident, const std::string& value)
{
    return withPlayback([&](audio::I_Playback& p) { return p.setConnectionValue(m_serverConnectionHandlerID, ident, value); });
}

uint32_t ServerConnectionHandler::playWaveFile(const std::string& path)
{
    return withPlayback([&](audio::I_Playback& p) { return p.playWaveFile(m_serverConnectionHandlerID, path); });
}

uint32_t ServerConnectionHandler::playWaveFileHandle(const std::string& path, bool loop, uint64_t* handle)
{
    if (handle == nullptr) return ERROR_parameter_missing;
    std::lock_guard audioLock(m_audioMutex);
    {
        std::lock_guard lock(m_mutex);
        int error = 0;
        if (m_pClientSelfVariables->getVariableAsInt(CLIENT_OUTPUT_HARDWARE, &error) == 0) {
            // Sound is switched off: nothing plays, and the caller gets no handle it could mistake for one.
            *handle = 0;
            return ERROR_ok;
        }
    }
    return withPlayback([&](audio::I_Playback& p) {
        return p.playWaveFileHandle(m_serverConnectionHandlerID, path, loop, *handle);
    });
}

uint32_t ServerConnectionHandler::pauseWaveFileHandle(uint64_t handle, uint8_t pause)
{
    return withPlayback(
        [&](audio::I_Playback& p) { return p.pauseWaveFileHandle(m_serverConnectionHandlerID, handle, pause != 0); });
}

uint32_t ServerConnectionHandler::closeWaveFileHandle(uint64_t handle)
{
    return withPlayback([&](audio::I_Playback& p) { return p.closeWaveFileHandle(m_serverConnectionHandlerID, handle); });
}

uint32_t ServerConnectionHandler::set3DListenerAttributes(const audio::Vector_3D* position,
                                                          const audio::Vector_3D* forward, const audio::Vector_3D* up)
{
    if (!finiteOrNull(position) || !finiteOrNull(forward) || !finiteOrNull(up)) return ERROR_parameter_invalid;
    return withPlayback([&](audio::I_Playback& p) {
        return p.set3DListenerAttributes(m_serverConnectionHandlerID, position, forward, up);
    });
}

uint32_t ServerConnectionHandler::set3DWaveAttributes(uint64_t handle, const audio::Vector_3D& position)
{
    if (!finite(position)) return ERROR_parameter_invalid;
    return withPlayback(
        [&](audio::I_Playback& p) { return p.set3DWaveAttributes(m_serverConnectionHandlerID, handle, position); });
}

uint32_t ServerConnectionHandler::set3DSettings(float distanceFactor, float rolloffScale)
{
    if (!std::isfinite(distanceFactor) || !std::isfinite(rolloffScale)) return ERROR_parameter_invalid;
    return withPlayback([&](audio::I_Playback& p) {
        return p.set3DSettings(m_serverConnectionHandlerID, distanceFactor, rolloffScale);
    });
}

// ---- Streams of the host's own audio -------------------------------------------------------------------------

audio::I_Playback* ServerConnectionHandler::streamPlayback()
{
    std::lock_guard lock(m_mutex);
    int error = 0;
    if (m_pClientSelfVariables->getVariableAsInt(CLIENT_OUTPUT_HARDWARE, &error) == 0) return nullptr;
    if (m_playbackClosingSince.load() != 0 || !m_pDecodeManager) return nullptr;
    return m_pPlayBack;
}

uint32_t ServerConnectionHandler::createPlaybackHandle(uint16_t* handle)
{
    if (handle == nullptr) return ERROR_parameter_missing;
    audio::I_Playback* playback = streamPlayback();
    if (!playback) return ERROR_sound_no_playback_device_available;
    return playback->createPlaybackStream(m_serverConnectionHandlerID, *handle);
}

uint32_t ServerConnectionHandler::pausePlaybackHandle(uint16_t handle, uint8_t pause)
{
    audio::I_Playback* playback = streamPlayback();
    if (!playback) return ERROR_sound_no_playback_device_available;
    return playback->pausePlaybackStream(m_serverConnectionHandlerID, handle, pause != 0);
}

uint32_t ServerConnectionHandler::closePlaybackHandle(uint16_t handle)
{
    audio::I_Playback* playback = streamPlayback();
    if (!playback) return ERROR_sound_no_playback_device_available;
    return playback->removePlaybackStream(m_serverConnectionHandlerID, handle);
}

uint32_t ServerConnectionHandler::feedPlaybackHandle(uint16_t handle, const float* samples, uint64_t sampleCount)
{
    if (samples == nullptr && sampleCount != 0) return ERROR_parameter_missing;
    audio::I_Playback* playback = streamPlayback();
    if (!playback) return ERROR_sound_no_playback_device_available;
    return playback->feedPlaybackStream(m_serverConnectionHandlerID, handle, samples, sampleCount);
}

// ---- A client's volume and position --------------------------------------------------------------------------

uint32_t ServerConnectionHandler::setClientVolumeModifier(uint16_t clientId, float decibels)
{
    if (!std::isfinite(decibels)) return ERROR_parameter_invalid;
    std::lock_guard audioLock(m_audioMutex);
    const float clamped = std::max(std::min(decibels, kMaxVolume), kMinVolume);
    {
        std::lock_guard lock(m_mutex);
        ChanClients* tree = establishedTree();
        if (tree == nullptr) return ERROR_not_connected;
        Client* client = tree->find_client(clientId).get();
        if (client == nullptr) return ERROR_client_invalid_id;
        client->setVariableAsDouble(CLIENT_VOLUME_MODIFICATOR, clamped);
    }
    if (!m_pDecodeManager || !m_pPlayBack) return ERROR_ok;
    return m_pPlayBack->setClientVolume(m_serverConnectionHandlerID, clientId, clamped);
}

uint32_t ServerConnectionHandler::set3DClientAttributes(uint16_t clientId, const audio::Vector_3D& position)
{
    if (!finite(position)) return ERROR_parameter_invalid;
    std::lock_guard audioLock(m_audioMutex);
    audio::Vector_3D stored;
    {
        std::lock_guard lock(m_mutex);
        ChanClients* tree = establishedTree();
        if (tree == nullptr) return ERROR_not_connected;
        Client* client = tree->find_client(clientId).get();
        if (client == nullptr) return ERROR_client_invalid_id;
        const float xyz[3] = {position.x, position.y, position.z};
        client->set3DPosition(xyz);
        if (!m_pDecodeManager || !m_pPlayBack) return ERROR_sound_no_playback_device_available;
        const auto kept = client->get3DPosition();
        stored = {kept[0], kept[1], kept[2]};
    }
    return m_pPlayBack->set3DClientAttributes(m_serverConnectionHandlerID, clientId, stored);
}

audio::Vector_3D ServerConnectionHandler::get3DClientPosition(uint16_t clientId)
{
    std::lock_guard lock(m_mutex);
    if (clientId == 0) return {};
    if (m_connectStatus.load() < STATUS_CONNECTION_ESTABLISHING) {
        logging::logMessage("Trying to get Infos3D while not connected", logging::LogLevel_WARNING, kChannel,
                            m_serverConnectionHandlerID);
        return {};
    }
    ChanClients* tree = m_model.chanClients();
    const Client* client = tree ? tree->find_client(clientId).get() : nullptr;
    if (client == nullptr) return {};
    const auto position = client->get3DPosition();
    return {position[0], position[1], position[2]};
}

}  // namespace com::velmora
