// The connection's capture and playback devices: opening (with retries while a device is busy), closing at once
// or after the playback drained, activating the capture, pausing the playback, the echo canceller's pairing, and
// the own client's client_input_hardware / client_output_hardware that follow them.
#include <thread>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_client_lib/src/servercon_views.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora {

namespace {
constexpr const char* kChannel = "SCHandler";
// A busy device is tried this often in all, this long apart.
constexpr int kOpenAttempts = 4;
constexpr std::chrono::milliseconds kBusyRetryDelay{100};
// The codec and quality of a capture opened before the own channel is known.
constexpr int32_t kDefaultCodec = 4;
constexpr uint32_t kDefaultCodecQuality = 10;
}  // namespace

uint64_t ServerConnectionHandler::monotonicMs() const
{
    return (m_services.modelClock ? *m_services.modelClock : Model_Clock::steady()).nowMs();
}

uint32_t ServerConnectionHandler::openWithRetries(const std::function<uint32_t()>& attempt)
{
    uint32_t result = ERROR_ok;
    for (int i = 0; i < kOpenAttempts; ++i) {
        if (i > 0) {
            // Every lock is released here, so the device's current user can let it go meanwhile.
            if (m_services.deviceRetrySleep) {
                m_services.deviceRetrySleep(kBusyRetryDelay);
            } else {
                std::this_thread::sleep_for(kBusyRetryDelay);
            }
        }
        result = attempt();
        if (result != ERROR_sound_device_busy) return result;
    }
    return result;
}

// The audio lock before the connection's own, as the capture thread's voice sending and the flush take them:
// the other order deadlocked a device opened while voice went out.
void ServerConnectionHandler::raiseHardwareFlag(size_t property)
{
    std::lock_guard audioLock(m_audioMutex);
    std::lock_guard lock(m_mutex);
    setClientSelfVariableAsInt(property, 1);
    flushClientSelfUpdates(nullptr);
}

void ServerConnectionHandler::clearHardwareFlag(size_t property)
{
    std::lock_guard audioLock(m_audioMutex);
    std::lock_guard lock(m_mutex);
    int error = 0;
    if (m_pClientSelfVariables->getVariableAsInt(property, &error) == 0) return;
    setClientSelfVariableAsInt(property, 0);
    flushClientSelfUpdates(nullptr);
}

// ---- Opening -------------------------------------------------------------------------------------------------

uint32_t ServerConnectionHandler::openCaptureDevice(const std::string& modeId, const std::string& deviceId)
{
    audio::I_Sound_Device_Manager* devices = m_services.audio ? m_services.audio->soundDeviceManager() : nullptr;
    audio::I_Capture_Side* capture = m_services.audio ? m_services.audio->captureSide() : nullptr;
    if (!devices || !capture) return ERROR_sound_could_not_open_capture_device;
    const uint32_t result = openWithRetries([&]() -> uint32_t {
        std::lock_guard captureLock(capture->captureLock());
        std::lock_guard deviceLock(devices->deviceLock());
        std::lock_guard captureMutex(m_captureMutex);
        std::lock_guard lock(m_mutex);
        int32_t codec = kDefaultCodec;
        uint32_t quality = kDefaultCodecQuality;
        ChanClients* tree = m_model.chanClients();
        if (Client_View self = makeClientView(tree ? tree->find_client(m_clientID) : Client_Ptr())) {
            if (Channel_View channel = makeChannelView(self->getChannel())) {
                int error = 0;
                codec = channel->getVariableAsInt(CHANNEL_CODEC, &error);
                quality = channel->getVariableAsUInt(CHANNEL_CODEC_QUALITY, &error);
            } else {
                logWarning("The own channel is missing; the capture opens with codec 4, quality 10");
            }
        }
        return devices->openCaptureForConnection(m_pPreProcessor, m_pEncoder, *this, codec, quality, modeId,
                                                 deviceId);
    });
    if (result != ERROR_ok) return result;
    if (capture->capturesNow(*this)) raiseHardwareFlag(CLIENT_INPUT_HARDWARE);
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::openPlaybackDevice(const std::string& modeId, const std::string& deviceId)
{
    audio::I_Sound_Device_Manager* devices = m_services.audio ? m_services.audio->soundDeviceManager() : nullptr;
    if (!devices) return ERROR_sound_could_not_open_playback_device;
    const uint32_t result = openWithRetries([&]() -> uint32_t {
        std::lock_guard deviceLock(devices->deviceLock());
        std::lock_guard audioLock(m_audioMutex);
        audio::I_Playback* playback = nullptr;
        audio::I_Decode_Manager* decodeManager = nullptr;
        const uint32_t opened = devices->openPlaybackForConnection(playback, decodeManager, *this, modeId, deviceId);
        if (opened != ERROR_ok) return opened;
        // A broken promise of the audio layer, not something a peer can cause.
        VL_ASSERT(playback != nullptr, kChannel);
        VL_ASSERT(decodeManager != nullptr, kChannel);
        double dimm = 0.0;
        {
            // The receive path reads the pointers under the handler mutex.
            std::lock_guard lock(m_mutex);
            m_pPlayBack = playback;
            m_pDecodeManager = decodeManager;
            m_playbackClosingSince.store(0);
            m_playbackReleased.store(false);
            int error = 0;
            dimm = m_pcurServerVariables->getVariableAsDouble(VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR, &error);
        }
        playback->setPrioritySpeakerDimmModificator(m_serverConnectionHandlerID, static_cast<float>(dimm));
        return ERROR_ok;
    });
    if (result != ERROR_ok) return result;
    raiseHardwareFlag(CLIENT_OUTPUT_HARDWARE);
    return ERROR_ok;
}

// ---- Closing -------------------------------------------------------------------------------------------------

void ServerConnectionHandler::closeCaptureDevice()
{
    audio::I_Sound_Device_Manager* devices = m_services.audio ? m_services.audio->soundDeviceManager() : nullptr;
    audio::I_Capture_Side* capture = m_services.audio ? m_services.audio->captureSide() : nullptr;
    if (!devices || !capture) return;
    {
        std::lock_guard captureLock(capture->captureLock());
        std::lock_guard deviceLock(devices->deviceLock());
        std::lock_guard audioLock(m_audioMutex);
        std::lock_guard captureMutex(m_captureMutex);
        devices->closeCaptureForConnection(*this);
        {
            std::lock_guard lock(m_mutex);
            m_pPreProcessor = nullptr;
            m_pEncoder = nullptr;
        }
        clearHardwareFlag(CLIENT_INPUT_HARDWARE);
    }
    devices->waitForAllClosedDevices();
}

uint32_t ServerConnectionHandler::closePlaybackNow()
{
    audio::I_Sound_Device_Manager* devices = m_services.audio ? m_services.audio->soundDeviceManager() : nullptr;
    if (!devices) return ERROR_ok;
    uint32_t answer = ERROR_ok;
    {
        std::lock_guard deviceLock(devices->deviceLock());
        std::lock_guard audioLock(m_audioMutex);
        {
            std::lock_guard lock(m_mutex);
            m_pDecodeManager = nullptr;
            m_pPlayBack = nullptr;
        }
        answer = devices->closePlaybackForConnection(*this);
        clearHardwareFlag(CLIENT_OUTPUT_HARDWARE);
    }
    devices->waitForAllClosedDevices();
    return answer;
}

void ServerConnectionHandler::closePlaybackDevice()
{
    // A graceful shutdown still pending ends here too: the playback's later completion finds it released.
    m_playbackReleased.store(true);
    closePlaybackNow();
}

void ServerConnectionHandler::shutdownPlaybackGracefully()
{
    std::unique_lock audioLock(m_audioMutex);
    audio::I_Playback* playback = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (m_playbackClosingSince.load() != 0 || !m_pDecodeManager) return;
        VL_ASSERT(m_pPlayBack != nullptr, kChannel);
        playback = m_pPlayBack;
        // 0 means "usable", so a clock that stands at 0 still marks the shutdown.
        m_playbackClosingSince.store(std::max<int64_t>(static_cast<int64_t>(monotonicMs()), 1));
    }
    const bool idle = playback->finishConnectionPlayback(m_serverConnectionHandlerID);
    audioLock.unlock();
    if (idle) completePlaybackShutdown();
}

bool ServerConnectionHandler::completePlaybackShutdown()
{
    if (m_playbackReleased.exchange(true)) return true;
    closePlaybackNow();
    if (m_ui && m_ui->onPlaybackShutdownCompleteEvent) m_ui->onPlaybackShutdownCompleteEvent(m_serverConnectionHandlerID);
    return false;
}

void ServerConnectionHandler::onCaptureDeviceClosed()
{
    std::lock_guard audioLock(m_audioMutex);
    std::lock_guard lock(m_mutex);
    setClientSelfVariableAsInt(CLIENT_INPUT_HARDWARE, 0);
    flushClientSelfUpdates(nullptr);
}

// ---- Activating, pausing, pairing ----------------------------------------------------------------------------

uint32_t ServerConnectionHandler::activateCaptureDevice()
{
    audio::I_Capture_Side* capture = m_services.audio ? m_services.audio->captureSide() : nullptr;
    if (!capture) return ERROR_sound_no_capture_device_available;
    {
        std::lock_guard captureLock(capture->captureLock());
        std::lock_guard captureMutex(m_captureMutex);
        {
            std::lock_guard lock(m_mutex);
            int error = 0;
            if (m_pClientSelfVariables->getVariableAsInt(CLIENT_INPUT_HARDWARE, &error) != 0) return ERROR_ok_no_update;
        }
        if (const uint32_t error = capture->activateCapture(*this)) return error;
        associateEchoCanceller();
    }
    std::lock_guard audioLock(m_audioMutex);
    raiseHardwareFlag(CLIENT_INPUT_HARDWARE);
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::activateCaptureDeviceInUse()
{
    audio::I_Capture_Side* capture = m_services.audio ? m_services.audio->captureSide() : nullptr;
    if (!capture) return ERROR_sound_no_capture_device_available;
    capture->useConnection(m_serverConnectionHandlerID);
    return activateCaptureDevice();
}

void ServerConnectionHandler::associateEchoCanceller()
{
    audio::I_Sound_Device_Manager* devices = m_services.audio ? m_services.audio->soundDeviceManager() : nullptr;
    audio::I_Capture_Side* capture = m_services.audio ? m_services.audio->captureSide() : nullptr;
    audio::I_Playback_Side* playbackSide = m_services.audio ? m_services.audio->playbackSide() : nullptr;
    if (!devices || !capture) return;
    std::string captureMode;
    std::string captureDevice;
    if (capture->getConnectionCaptureDevice(*this, captureMode, captureDevice) != ERROR_ok) return;
    // The manager needs both texts of the capture device.
    if (captureMode.empty() || captureDevice.empty()) return;
    bool echoCancelling = false;
    {
        std::lock_guard captureMutex(m_captureMutex);
        echoCancelling = m_pPreProcessor && m_pPreProcessor->isEchoCancelling();
    }
    std::string playbackDevice;
    if (echoCancelling && playbackSide) {
        std::string mode;
        std::string device;
        if (playbackSide->getConnectionPlaybackDevice(*this, mode, device) == ERROR_ok && mode == captureMode) {
            playbackDevice = device;
        }
    }
    devices->setEchoPlaybackDevice(captureMode, captureDevice, playbackDevice);
}

uint32_t ServerConnectionHandler::pausePlayback() { return setPlaybackPaused(true); }

uint32_t ServerConnectionHandler::resumePlayback() { return setPlaybackPaused(false); }

uint32_t ServerConnectionHandler::setPlaybackPaused(bool pause)
{
    std::lock_guard audioLock(m_audioMutex);
    if (!m_pDecodeManager) return ERROR_ok;
    if (m_pPlayBack) {
        if (pause) {
            m_pPlayBack->suspendConnection(m_serverConnectionHandlerID);
        } else {
            m_pPlayBack->resumeConnection(m_serverConnectionHandlerID);
        }
    }
    std::lock_guard lock(m_mutex);
    setClientSelfVariableAsInt(CLIENT_OUTPUT_HARDWARE, pause ? 0 : 1);
    flushClientSelfUpdates(nullptr);
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::notifyKeyPressed()
{
    std::lock_guard captureMutex(m_captureMutex);
    if (!m_pPreProcessor) return ERROR_sound_no_capture_device_available;
    m_pPreProcessor->notifyKeyPressed();
    return ERROR_ok;
}

}  // namespace com::velmora
