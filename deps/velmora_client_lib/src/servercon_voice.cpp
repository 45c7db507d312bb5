// The own voice on its way out (voice, whisper and group-whisper packets, local play-back in the test modes),
// received voice on its way to the decoders (whether the sender is heard), and who talks.
#include <cmath>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/chanclients/channel.h"
#include "velmora_common_lib/src/chanclients/client.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/outgoing_voice_packets.h"
#include "velmora_common_lib/src/packet/packet_types.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora {

namespace {
constexpr const char* kChannel = "SCHandler";
// The first packets of a talk spurt carry the sender's ping deviation; later ones do not.
constexpr int32_t kPacketsWithPingByte = 5;
// A talker's running spurts of one kind; more means the counting went wrong (or a server floods starts).
constexpr int32_t kMaxTalkSpurts = 25;
// Servers from this build on refuse CELT voice other than the variant the client sends.
constexpr uint64_t kCeltVariantBuild = 13965;
// The ping deviation assumed when none is known, ms.
constexpr double kUnknownPingDeviation = 16.0;
// An ignored whisper of one client is reported at most this often, ms.
constexpr uint64_t kIgnoredWhisperInterval = 1000;
}  // namespace

// ---- Voice out -----------------------------------------------------------------------------------------------

uint32_t ServerConnectionHandler::sendVoice(uint32_t length, const uint8_t* data, int32_t codec)
{
    std::unique_lock audioLock(m_audioMutex);
    std::unique_lock lock(m_mutex);
    if (m_connectStatus.load() < STATUS_CONNECTED && m_localTestMode == 0) return ERROR_not_connected;
    // After the goodbye nothing more goes out, voice neither.
    if (m_disconnectSent) return ERROR_not_connected;
    if (data == nullptr) length = 0;
    const bool send = m_localTestMode == 0 || m_localTestMode == 2;
    sendVoicePacket(send ? data : nullptr, send ? length : 0, codec, 1);
    m_wasSendingVoice = length != 0 && send;

    const bool playBack = length != 0 && (m_localTestMode == 1 || m_localTestMode == 2) && m_pDecodeManager;
    if (!playBack) return ERROR_ok;
    auto packet = IncomingPacket::makeLocalVoice(data, length, m_loopbackVoicePacketID++,
                                                 static_cast<uint8_t>(codec & 0x07));
    lock.unlock();
    double ownDeviation = kUnknownPingDeviation;
    if (getConnectionVariableAsDouble(0, CONNECTION_PING_DEVIATION, ownDeviation) != ERROR_ok) {
        ownDeviation = kUnknownPingDeviation;
    }
    audio::VoicePlaybackParams params;
    params.accept = 1;
    params.senderDelay = ownDeviation;
    m_pDecodeManager->process_incoming_voice(m_serverConnectionHandlerID, *this, std::move(packet), params);
    return ERROR_ok;
}

uint8_t ServerConnectionHandler::voiceTrailingByte()
{
    if (m_voicePacketsSinceTalkStart >= kPacketsWithPingByte) return VOICE_TRAILER_ABSENT;
    ++m_voicePacketsSinceTalkStart;
    float deviation = 0.0f;
    const std::shared_ptr<Connection> connection = serverConnection();
    if (!connection || connection->getPingDeviation(deviation) != 0) return VOICE_TRAILER_ABSENT;
    const double x = 3.0 * deviation;
    if (!(x >= 0.0)) return VOICE_TRAILER_ABSENT;
    if (x > 254.0) return 254;
    return static_cast<uint8_t>(x);
}

void ServerConnectionHandler::sendVoicePacket(const uint8_t* data, uint32_t length, int32_t codec,
                                              uint32_t frameCount)
{
    if (length == 0 && !m_wasSendingVoice) {
        // Silence after silence sends nothing.
        m_voicePacketID = static_cast<uint16_t>(m_voicePacketID + frameCount);
        return;
    }
    // An empty packet right after voice tells the server that the talk spurt ended.
    m_wasSendingVoice = length != 0;
    const uint8_t trailer = voiceTrailingByte();
    const uint8_t codecByte = static_cast<uint8_t>(codec & 0x07);
    const bool unencrypted = m_model.ownChannelUnencrypted();
    const Talk_Settings& talk = m_CurrentTalkSettings;
    std::unique_ptr<OutgoingPacket> packet;
    switch (talk.m_talkTarget) {
    case Talk_Settings::TALK_NORMAL:
        packet = std::make_unique<OutgoingVoicePacket>(data, length, m_clientID, m_voicePacketID, codecByte, 1,
                                                       frameCount, unencrypted, trailer);
        break;
    case Talk_Settings::WHISPER_LIST:
        if (!talk.whisperChannels.empty() || !talk.whisperClients.empty()) {
            packet = std::make_unique<OutgoingVoiceWhisperPacket>(
                data, length, m_clientID, m_voicePacketID, codecByte, 1, frameCount, unencrypted, trailer,
                static_cast<uint32_t>(talk.whisperChannels.size()), static_cast<uint32_t>(talk.whisperClients.size()),
                talk.whisperChannels, talk.whisperClients);
        }
        break;
    default:
        VL_ASSERT(talk.m_talkTarget == Talk_Settings::WHISPER_GROUP, kChannel);
        packet = std::make_unique<OutgoingVoiceWhisperPacket>(data, length, m_clientID, m_voicePacketID, codecByte, 1,
                                                              frameCount, unencrypted, trailer, talk.groupWhisperType,
                                                              talk.groupWhisperTargetMode, talk.groupWhisperTargetId);
        break;
    }
    if (packet && m_transport) m_transport->sendPacket(std::move(packet));
    m_voicePacketID = static_cast<uint16_t>(m_voicePacketID + frameCount);
    if (m_talkSettingsDeferred) {
        // A target change during a spurt applies from the packet after the one it arrived during.
        m_CurrentTalkSettings = m_PendingTalkSettings;
        m_talkSettingsDeferred = false;
    }
}

uint16_t ServerConnectionHandler::nextVoicePacketID()
{
    std::lock_guard lock(m_mutex);
    return m_voicePacketID;
}

// ---- Talk status ---------------------------------------------------------------------------------------------

void ServerConnectionHandler::setOwnTalkStatus(uint32_t status)
{
    const bool talking = status == 1;
    bool changed = false;
    bool whisper = false;
    uint16_t own = 0;
    {
        std::lock_guard lock(m_mutex);
        changed = m_pClientSelfVariables->getVariableAsBool(CLIENT_FLAG_TALKING) != talking;
        if (changed) {
            m_pClientSelfVariables->setVariableAsBool(CLIENT_FLAG_TALKING, talking);
            ChanClients* tree = m_model.chanClients();
            if (Client* self = tree ? tree->find_client(m_clientID).get() : nullptr) {
                self->setVariableAsBool(CLIENT_FLAG_TALKING, talking);
            }
        }
        if (status == 0) m_voicePacketsSinceTalkStart = 0;
        whisper = m_CurrentTalkSettings.m_talkTarget != Talk_Settings::TALK_NORMAL;
        own = m_clientID;
        // A spurt's end names the client its start named: at a disconnect the spurt ends after the connection
        // forgot its own id.
        if (talking) {
            m_talkingClientID = own;
        } else if (status == 0) {
            if (own == 0) own = m_talkingClientID;
            m_talkingClientID = 0;
        }
    }
    if (changed) reportSelfChange(CLIENT_FLAG_TALKING, talking ? "0" : "1", talking ? "1" : "0");
    {
        // The playback objects are set and cleared under the audio mutex.
        std::lock_guard audioLock(m_audioMutex);
        if (m_pDecodeManager && m_pPlayBack) m_pPlayBack->setOwnClientTalking(m_serverConnectionHandlerID, talking);
    }
    reportTalkStatus(status, whisper, own);
}

void ServerConnectionHandler::reportTalkStatus(uint32_t status, bool whisper, uint16_t clientId)
{
    if (m_ui && m_ui->onTalkStatusChangedEvent) {
        m_ui->onTalkStatusChangedEvent(m_serverConnectionHandlerID, static_cast<int32_t>(status), whisper ? 1 : 0,
                                       clientId);
    }
}

void ServerConnectionHandler::clientStartedTalking(uint16_t clientId, bool whisper)
{
    if (clientId == 0) return;
    int32_t old = 0;
    {
        std::lock_guard lock(m_mutex);
        Talk_Counters& counters = m_talkers[clientId];
        int32_t& count = whisper ? counters.m_Whispering : counters.m_TalkingNormally;
        old = count;
        if (old >= kMaxTalkSpurts) {
            // Every new stream the decoders report starts a spurt, so a server can drive this up: stay at the
            // limit instead of counting on.
            logWarning("Client " + std::to_string(clientId) + " has too many running talk spurts");
            return;
        }
        ++count;
    }
    if (old == 0) reportTalkStatus(1, whisper, clientId);
}

void ServerConnectionHandler::clientStoppedTalking(uint16_t clientId, bool whisper)
{
    if (clientId == 0) return;
    {
        std::lock_guard lock(m_mutex);
        const auto entry = m_talkers.find(clientId);
        if (entry == m_talkers.end()) {
            logging::logMessage("Client that stopped talking not found in talker collection.", logging::LogLevel_DEBUG,
                                kChannel, m_serverConnectionHandlerID);
            return;
        }
        int32_t& count = whisper ? entry->second.m_Whispering : entry->second.m_TalkingNormally;
        if (count <= 0) {
            logging::logMessage("Client already stopped talking.", logging::LogLevel_DEBUG, kChannel,
                                m_serverConnectionHandlerID);
            return;
        }
        --count;
        const bool stopped = count == 0;
        if (entry->second.m_Whispering == 0 && entry->second.m_TalkingNormally == 0) m_talkers.erase(entry);
        if (!stopped) return;
    }
    reportTalkStatus(0, whisper, clientId);
}

std::map<uint16_t, std::pair<int32_t, int32_t>> ServerConnectionHandler::talkers()
{
    std::lock_guard lock(m_mutex);
    std::map<uint16_t, std::pair<int32_t, int32_t>> out;
    for (const auto& [id, counters] : m_talkers) out[id] = {counters.m_TalkingNormally, counters.m_Whispering};
    return out;
}

// ---- Voice in ------------------------------------------------------------------------------------------------

void ServerConnectionHandler::receiveVoice(std::unique_ptr<IncomingPacket> packet, PacketHandler_Base*, uint64_t,
                                           int32_t)
{
    // The transport checks what it delivers and says so on the packet; one that reaches us otherwise is checked
    // here.
    if (!packet || (!packet->isCheckedVoice() && (!packet->isValid() || !packet->isValidVoice()))) return;
    const uint16_t sender = packet->getVoiceClientId();
    const bool isWhisper = packet->getType() == VOICE_WHISPER;
    audio::VoicePlaybackParams params;
    params.accept = 0;
    params.senderDelay = kUnknownPingDeviation;
    // The ping deviations (ms) a heard packet is played with, or the assumed one when none is known: the answers
    // of the connection figure query, without its generic property checks and without finding the sender again.
    const auto ownPingDeviation = [this] {
        if (m_connectStatus.load() < STATUS_CONNECTED) return kUnknownPingDeviation;
        const std::shared_ptr<Connection> connection = serverConnection();
        float deviation = 0.0f;
        if (!connection || connection->getPingDeviation(deviation) != ERROR_ok) return kUnknownPingDeviation;
        return static_cast<double>(deviation);
    };
    const auto senderPingDeviation = [this, sender](const Client& client) {
        // Its cached connection figure, else the byte its voice packets carried.
        if (m_connectStatus.load() < STATUS_CONNECTED) return kUnknownPingDeviation;
        const auto cached = m_clientConnectionInfos.find(sender);
        if (cached != m_clientConnectionInfos.end()) {
            const Variables& figures = *cached->second;
            if (!figures.isVariableSet(CONNECTION_PING_DEVIATION)) return kUnknownPingDeviation;
            int error = 0;
            const double deviation = figures.getVariableAsDouble(CONNECTION_PING_DEVIATION, &error);
            return error == 0 ? deviation : kUnknownPingDeviation;
        }
        const uint8_t byte = client.getPingDeviation();
        return byte == 255 ? kUnknownPingDeviation : byte / 3.0;
    };
    {
        std::lock_guard lock(m_mutex);
        if (!m_pDecodeManager || sender == m_clientID) return;
        ChanClients* tree = m_model.chanClients();
        // While the playback closes, before the channel list and without a tree every packet goes on silenced.
        const bool judged = m_playbackClosingSince.load() == 0 &&
                            m_connectStatus.load() >= STATUS_CONNECTION_ESTABLISHING && tree != nullptr;
        if (judged) {
            const bool selfMuted = m_selfOutputMuted.of(*m_pClientSelfVariables, [](const Variables& self) {
                return self.getVariableAsBool(CLIENT_OUTPUT_MUTED) || self.getVariableAsBool(CLIENT_OUTPUTONLY_MUTED);
            });
            const bool whisperRefused = isWhisper && !m_whisperAllowAll && m_whisperAllowList.count(sender) == 0;
            const bool codecRefused = packet->getVoiceCodec() == 3 && packet->getVoiceCodecParameter() != 1 &&
                                      m_serverBuild >= kCeltVariantBuild;
            bool silenced =
                whisperRefused || codecRefused || selfMuted || m_model.mutedClients().count(sender) != 0;
            // Plain pointers in place of references: the tree keeps its objects while the handler's lock is held,
            // and this runs for every received voice packet (a reference costs the tree's locks and its counts).
            // The checks stop at the first one that silences; only the ping byte is recorded whatever they find.
            // The sender's properties as converted once per change of them (not per packet).
            Client* client = tree->peek_client(sender);
            const uint8_t pingByte = packet->getVoiceTrailer();
            const Client::Voice_Properties* properties = client ? &client->voiceProperties() : nullptr;
            if (client) {
                if (pingByte != VOICE_TRAILER_ABSENT) client->setPingDeviation(pingByte);
                if (!silenced) {
                    const Channel* channel = client->channelObject();
                    if (!channel) {
                        // The sender's channel is gone: nothing to judge its voice by.
                        silenced = true;
                    } else if (!isWhisper) {
                        silenced = channel->getChannelID() != m_model.ownChannelID() ||
                                   (!properties->talker && properties->talkPower < channel->neededTalkPower());
                    }
                }
                silenced = silenced || properties->inputMuted || properties->away || !properties->inputHardware ||
                           properties->outputMuted;
            } else if (!isWhisper) {
                silenced = true;  // plain voice of somebody the tree does not hold
            }
            if (silenced) {
                if (whisperRefused) reportIgnoredWhisper(sender);
            } else {
                params.accept = 1;
                if (client) {
                    params.volumeModifier = properties->volumeModifier;
                    params.prioritySpeaker = properties->prioritySpeaker ? 1 : 0;
                    params.connectionDelay = ownPingDeviation();
                    params.senderDelay =
                        pingByte != VOICE_TRAILER_ABSENT ? pingByte / 3.0 : senderPingDeviation(*client);
                }
            }
        }
        if (params.accept == 0) packet->stripVoiceData();
    }

    bool started = false;
    {
        std::lock_guard audioLock(m_audioMutex);
        if (!m_pDecodeManager) return;
        started = m_pDecodeManager->process_incoming_voice(m_serverConnectionHandlerID, *this, std::move(packet), params);
    }
    if (started) clientStartedTalking(sender, isWhisper);
}

void ServerConnectionHandler::reportIgnoredWhisper(uint16_t clientId)
{
    if (!m_ui || !m_ui->onIgnoredWhisperEvent) return;
    const uint64_t now = monotonicMs();
    const auto [entry, added] = m_ignoredWhisperReportTimes.emplace(clientId, now);
    const uint64_t last = entry->second;
    if (!added && last < now && now < last + kIgnoredWhisperInterval) return;
    m_ignoredWhisperReportTimes[clientId] = now;
    m_ui->onIgnoredWhisperEvent(m_serverConnectionHandlerID, clientId);
}

void ServerConnectionHandler::receiveWhisperVoice(std::unique_ptr<IncomingPacket> packet, PacketHandler_Base* handler,
                                                  uint64_t logId, int32_t flag)
{
    receiveVoice(std::move(packet), handler, logId, flag);
}

}  // namespace com::velmora
