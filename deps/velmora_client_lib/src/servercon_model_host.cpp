// The server connection handler as the host of its model handlers: status, ids, locks, the own client's
// property sets, the audio and stream neighbours, and the teardown steps of a connection's end.
#include "velmora_client_lib/src/serverconnectionhandler.h"

#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

namespace com::velmora {

uint64_t ServerConnectionHandler::Model_Host::handlerID() const { return m_owner.m_serverConnectionHandlerID; }

int32_t ServerConnectionHandler::Model_Host::connectStatus() const { return m_owner.m_connectStatus.load(); }

int32_t ServerConnectionHandler::Model_Host::exchangeConnectStatus(int32_t status)
{
    return m_owner.m_connectStatus.exchange(status);
}

uint16_t ServerConnectionHandler::Model_Host::clientID() const { return m_owner.m_clientID; }

std::recursive_mutex& ServerConnectionHandler::Model_Host::handlerMutex() { return m_owner.m_mutex; }

std::recursive_mutex& ServerConnectionHandler::Model_Host::audioMutex() { return m_owner.m_audioMutex; }

Variables& ServerConnectionHandler::Model_Host::clientSelfVariables() { return *m_owner.m_pClientSelfVariables; }

Variables& ServerConnectionHandler::Model_Host::clientSelfSentVariables()
{
    return *m_owner.m_pClientSelfSentVariables;
}

Variables& ServerConnectionHandler::Model_Host::clientSelfConfirmedVariables()
{
    return *m_owner.m_pClientSelfConfirmedVariables;
}

uint32_t ServerConnectionHandler::Model_Host::sendCommand(const CommandBuilder& command)
{
    return m_owner.sendCommand(command, nullptr, nullptr, false, false);
}

bool ServerConnectionHandler::Model_Host::hasDecodeManager() const { return m_owner.m_pDecodeManager != nullptr; }

void ServerConnectionHandler::Model_Host::resetClientDecoder(uint16_t clientID, int32_t flag)
{
    if (m_owner.m_pDecodeManager) {
        m_owner.m_pDecodeManager->reset_client_decoder(m_owner.m_serverConnectionHandlerID, clientID, flag);
    }
}

bool ServerConnectionHandler::Model_Host::isClientTalking(uint16_t clientID)
{
    return m_owner.m_pDecodeManager &&
           m_owner.m_pDecodeManager->is_client_talking(m_owner.m_serverConnectionHandlerID, clientID);
}

void ServerConnectionHandler::Model_Host::dropConnectionPlayback()
{
    if (m_owner.m_pDecodeManager) m_owner.m_pDecodeManager->stop_connection_playback(m_owner.m_serverConnectionHandlerID);
}

bool ServerConnectionHandler::Model_Host::hasPlayback() const { return m_owner.m_pPlayBack != nullptr; }

void ServerConnectionHandler::Model_Host::removePlaybackClient(uint16_t clientID)
{
    if (m_owner.m_pPlayBack) m_owner.m_pPlayBack->removeClient(m_owner.m_serverConnectionHandlerID, clientID);
}

void ServerConnectionHandler::Model_Host::setPrioritySpeaker(uint16_t clientID, bool prioritySpeaker)
{
    if (m_owner.m_pPlayBack) {
        m_owner.m_pPlayBack->setPrioritySpeaker(m_owner.m_serverConnectionHandlerID, clientID, prioritySpeaker);
    }
}

bool ServerConnectionHandler::Model_Host::hasEncoder() const { return m_owner.m_pEncoder != nullptr; }

void ServerConnectionHandler::Model_Host::setEncoder(int32_t codec, uint32_t quality)
{
    audio::I_Capture_Side* capture = m_owner.m_services.audio ? m_owner.m_services.audio->captureSide() : nullptr;
    if (!capture) return;
    std::lock_guard captureLock(capture->captureLock());
    std::lock_guard captureMutex(m_owner.m_captureMutex);
    if (!m_owner.m_pEncoder) return;
    // The encoder slot changes under the capture mutex and the handler mutex, as when the capture opens.
    audio::I_Encoder* encoder = m_owner.m_pEncoder;
    capture->setCodec(m_owner, codec, quality, encoder);
    std::lock_guard lock(m_owner.m_mutex);
    m_owner.m_pEncoder = encoder;
}

void ServerConnectionHandler::Model_Host::recordClientMove(uint16_t clientID, int32_t visibility, ChannelID from,
                                                           ChannelID to)
{
    if (m_owner.m_streamCommandHandler) m_owner.m_streamCommandHandler->recordClientMove(clientID, visibility, from, to);
}

void ServerConnectionHandler::Model_Host::processClientMoveBatch()
{
    if (m_owner.m_streamCommandHandler) m_owner.m_streamCommandHandler->processClientMoveBatch();
}

void ServerConnectionHandler::Model_Host::stopPacketHandler()
{
    if (m_owner.m_transport) m_owner.m_transport->stopConnection();
}

void ServerConnectionHandler::Model_Host::checkIntegrationStatus() { m_owner.check_integration_status(); }

void ServerConnectionHandler::Model_Host::resetPropertySets()
{
    std::lock_guard lock(m_owner.m_mutex);
    // Through the setter, so the host hears that the integrations went away.
    m_owner.setClientSelfVariableAsString(CLIENT_ACTIVE_INTEGRATIONS_INFO, std::string());
    m_owner.resetPropertySets();
}

void ServerConnectionHandler::Model_Host::resetConnectionState()
{
    std::lock_guard audioLock(m_owner.m_audioMutex);
    std::lock_guard lock(m_owner.m_mutex);
    m_owner.m_clientID = 0;
    m_owner.m_serverProtocolVersion = -1;
    m_owner.m_serverBuild = 0;
    m_owner.m_pendingSelfUpdates.clear();
    m_owner.m_selfUpdateCounter = 0;
    m_owner.m_nicknameSet = false;
    m_owner.m_channelCommanderSet = false;
    m_owner.m_pcurServerVariables = std::make_unique<Variables>(virtualServerPrototype());
    m_owner.m_pConnectionVariables = std::make_unique<Variables>(connectionPrototype());
    // Other clients' figures belong to this server: a client of the next one may get the same id.
    m_owner.m_clientConnectionInfos.clear();
    m_owner.m_whisperAllowList.clear();
    m_owner.m_whisperAllowAll = false;
    // Nobody of this server talks any more; the next server's clients may reuse the ids.
    m_owner.m_talkers.clear();
    // A whisper's targets are ids of this server: the voice of the next connection goes to its own channel.
    if (m_owner.m_PendingTalkSettings != Talk_Settings{} || m_owner.m_CurrentTalkSettings != Talk_Settings{}) {
        m_owner.m_PendingTalkSettings = Talk_Settings{};
        m_owner.m_CurrentTalkSettings = Talk_Settings{};
        m_owner.m_talkSettingsDeferred = false;
        m_owner.m_talkSettingsChanged = true;
    }
}

}  // namespace com::velmora
