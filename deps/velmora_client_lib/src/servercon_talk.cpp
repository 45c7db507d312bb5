// Whom the own voice goes to (whisper lists, group whisper), whether it may go out at all (asked by the capture
// side for every frame), the local test mode, the clients whose whispers are accepted and the "setwhisperlist"
// request for another client.
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora {

namespace {
// The own whisper list the voice packets can carry, and what one "setwhisperlist" can carry.
constexpr size_t kMaxOwnWhisperTargets = 64;
// Applies to channels and clients separately: one request may name up to 255 of each.
constexpr size_t kMaxWhisperListTargets = 255;
}  // namespace

// Serves two purposes: target 0 or the own id changes the own whisper list locally, while another
// id sends a request to the server. A null array counts as an empty list, whatever its count says.
uint32_t ServerConnectionHandler::setWhisperList(uint16_t targetClientId, size_t channelCount,
                                                 const uint64_t* channelIds, size_t clientCount,
                                                 const uint16_t* clientIds, const char* returnCode)
{
    uint16_t own = 0;
    {
        // Only the copy of the own id needs the lock; it is released before the lists are built
        // and the command is sent.
        std::lock_guard lock(m_mutex);
        own = m_clientID;
    }
    std::vector<uint64_t> channels;
    for (size_t i = 0; channelIds != nullptr && i < channelCount; ++i) {
        // Zero ids are dropped here, before the size checks, so they do not count against the
        // limits. Duplicates stay and do count.
        if (channelIds[i] != 0) channels.push_back(channelIds[i]);
    }
    std::vector<uint16_t> clients;
    for (size_t i = 0; clientIds != nullptr && i < clientCount; ++i) {
        // The own id is dropped as well, whichever client the list is meant for.
        if (clientIds[i] != 0 && clientIds[i] != own) clients.push_back(clientIds[i]);
    }
    // No command goes out on this path, so returnCode is not used.
    if (targetClientId == 0 || targetClientId == own) return setOwnWhisperList(channels, clients);

    if (channels.size() > kMaxWhisperListTargets || clients.size() > kMaxWhisperListTargets) {
        return ERROR_parameter_invalid_size;
    }
    // Each target gets a group of its own, channels first, and both kinds use the key "id". Only
    // the counts tell them apart: channels 5 and 9 with client 3 give the ids 5, 9, 3 with cidc 2
    // and clidc 1.
    CommandBuilder targets;
    for (uint64_t channel : channels) {
        targets.addParam("id", channel);
        targets.nextGroup();
    }
    for (uint16_t client : clients) {
        targets.addParam("id", client);
        targets.nextGroup();
    }
    CommandBuilder builder("setwhisperlist");
    builder.addParam("clid", targetClientId);
    builder.addParam("cidc", static_cast<uint32_t>(channels.size()));
    builder.addParam("clidc", static_cast<uint32_t>(clients.size()));
    builder.addToken(targets.toString());
    return sendCommandLow(builder, returnCode);
}

uint32_t ServerConnectionHandler::setOwnWhisperList(const std::vector<uint64_t>& channelIds,
                                                    const std::vector<uint16_t>& clientIds)
{
    // Checked before anything is stored, so a list that is too long leaves the pending settings as
    // they were.
    if (channelIds.size() > kMaxOwnWhisperTargets || clientIds.size() > kMaxOwnWhisperTargets) {
        return ERROR_parameter_invalid_size;
    }
    std::lock_guard lock(m_mutex);
    m_PendingTalkSettings.whisperChannels = channelIds;
    m_PendingTalkSettings.whisperChannelCount = static_cast<uint32_t>(channelIds.size());
    m_PendingTalkSettings.whisperClients = clientIds;
    m_PendingTalkSettings.whisperClientCount = static_cast<uint32_t>(clientIds.size());
    // Two empty lists mean normal talk again, which also ends a group whisper set earlier.
    m_PendingTalkSettings.m_talkTarget =
        channelIds.empty() && clientIds.empty() ? Talk_Settings::TALK_NORMAL : Talk_Settings::WHISPER_LIST;
    // Only the pending settings have changed so far; getTransmitState sees this flag and takes
    // them over or defers them.
    m_talkSettingsChanged = true;
    return ERROR_ok;
}

// The whisper lists stay stored beside the group target; m_talkTarget alone selects which of them
// applies.
uint32_t ServerConnectionHandler::setGroupWhisper(uint8_t type, uint8_t targetMode, uint64_t targetId)
{
    std::lock_guard lock(m_mutex);
    m_PendingTalkSettings.groupWhisperType = type;
    m_PendingTalkSettings.groupWhisperTargetMode = targetMode;
    m_PendingTalkSettings.groupWhisperTargetId = targetId;
    m_PendingTalkSettings.m_talkTarget = Talk_Settings::WHISPER_GROUP;
    m_talkSettingsChanged = true;
    return ERROR_ok;
}

// More than a query: it also consumes a pending change of the talk settings. This comes before the
// early returns, so a change is taken over even while nothing may be sent.
Transmit_State ServerConnectionHandler::getTransmitState(bool defer)
{
    std::lock_guard lock(m_mutex);
    Transmit_State state;
    state.localTestMode = m_localTestMode;
    if (m_talkSettingsChanged) {
        if (defer) {
            // The voice sender takes them over after the packet it is building.
            m_talkSettingsDeferred = true;
        } else {
            m_CurrentTalkSettings = m_PendingTalkSettings;
        }
        // Cleared in both cases, so one change is announced through talkSettingsPending by one
        // call only.
        m_talkSettingsChanged = false;
        state.talkSettingsPending = true;
    }
    // A nonzero local test mode goes on without an established connection.
    if (m_connectStatus.load() != STATUS_CONNECTION_ESTABLISHED && m_localTestMode == 0) return state;

    const Variables& self = *m_pClientSelfVariables;
    const bool away = self.getVariableAsBool(CLIENT_AWAY);
    const bool inputMuted = self.getVariableAsBool(CLIENT_INPUT_MUTED);
    const bool inputHardware = self.getVariableAsBool(CLIENT_INPUT_HARDWARE);
    const bool outputMuted = self.getVariableAsBool(CLIENT_OUTPUT_MUTED);
    const bool deactivatedFlag = self.getVariableAsBool(CLIENT_INPUT_DEACTIVATED);
    audio::I_Voice_Activation_Gate* gate = m_services.audio ? m_services.audio->voiceActivationGate() : nullptr;
    // With a voice activation gate, the gate decides from the flag and the countdown; without one
    // the flag alone counts.
    const bool deactivated = gate ? gate->isInputDeactivated(deactivatedFlag, m_inputDeactivationCountdown) : deactivatedFlag;

    // Input mute is kept out of this so that it can be told apart as the only obstacle: muted
    // alone sets heldBackByInputMute, muted and away does not.
    const bool otherwiseReady = !away && inputHardware && !deactivated && !outputMuted;
    if (!otherwiseReady || inputMuted) {
        state.heldBackByInputMute = otherwiseReady;
        return state;
    }
    // The local test skips the channel and talk power rules, but the mute, away and hardware
    // checks above still apply.
    if (m_localTestMode != 0) {
        state.mayTransmit = true;
        return state;
    }
    // The own channel decides. A tree or channel that is missing here (the server removed it before moving us)
    // means no voice until the server has put us somewhere again.
    ChanClients* tree = m_model.chanClients();
    const Channel* channel = tree ? tree->getChannel(m_model.ownChannelID()).get() : nullptr;
    if (channel == nullptr) return state;
    // A client flagged as talker may speak whatever its talk power is.
    if (self.getVariableAsBool(CLIENT_IS_TALKER)) {
        state.mayTransmit = true;
        return state;
    }
    int error = 0;
    const int32_t talkPower = self.getVariableAsInt(CLIENT_TALK_POWER, &error);
    const int32_t neededPower = channel->getVariableAsInt(CHANNEL_NEEDED_TALK_POWER, &error);
    // Equal power is enough: 50 against a needed 50 transmits, 49 does not.
    state.mayTransmit = talkPower >= neededPower;
    return state;
}

void ServerConnectionHandler::setLocalTestMode(int32_t mode)
{
    std::lock_guard lock(m_mutex);
    m_localTestMode = mode;
}

bool ServerConnectionHandler::isLocalTestModeOne()
{
    std::lock_guard lock(m_mutex);
    return m_localTestMode == 1;
}

uint32_t ServerConnectionHandler::addToWhisperAllowList(uint16_t clientId)
{
    std::lock_guard lock(m_mutex);
    // Id 0 names no client; it switches m_whisperAllowAll and leaves the list itself alone.
    // Removing 0 switches it off again.
    if (clientId == 0) {
        m_whisperAllowAll = true;
    } else {
        m_whisperAllowList.insert(clientId);
    }
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::removeFromWhisperAllowList(uint16_t clientId)
{
    std::lock_guard lock(m_mutex);
    if (clientId == 0) {
        m_whisperAllowAll = false;
    } else {
        m_whisperAllowList.erase(clientId);
    }
    return ERROR_ok;
}

std::vector<uint16_t> ServerConnectionHandler::getWhisperAllowList()
{
    std::lock_guard lock(m_mutex);
    return {m_whisperAllowList.begin(), m_whisperAllowList.end()};
}

// Looks at the list alone: an unlisted client gets false even while m_whisperAllowAll is set.
bool ServerConnectionHandler::isInWhisperAllowList(uint16_t clientId)
{
    std::lock_guard lock(m_mutex);
    return m_whisperAllowList.count(clientId) != 0;
}

// The array must end with 0, as no count is passed: 4, 7, 0 allows clients 4 and 7. Null or a
// leading 0 empties the list. m_whisperAllowAll keeps its value.
uint32_t ServerConnectionHandler::setWhisperAllowList(const uint16_t* clientIds)
{
    std::lock_guard lock(m_mutex);
    m_whisperAllowList.clear();
    for (const uint16_t* id = clientIds; id != nullptr && *id != 0; ++id) m_whisperAllowList.insert(*id);
    return ERROR_ok;
}

// Returns a copy made under the lock, so the caller can read it while other threads change the
// settings.
Talk_Settings ServerConnectionHandler::pendingTalkSettings()
{
    std::lock_guard lock(m_mutex);
    return m_PendingTalkSettings;
}

Talk_Settings ServerConnectionHandler::currentTalkSettings()
{
    std::lock_guard lock(m_mutex);
    return m_CurrentTalkSettings;
}

bool ServerConnectionHandler::talkSettingsDeferred()
{
    std::lock_guard lock(m_mutex);
    return m_talkSettingsDeferred;
}

}  // namespace com::velmora
