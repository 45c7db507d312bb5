// The own client's properties and the "clientupdate" flush of their changes.
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

namespace com::velmora {

namespace {
// Properties whose flags carry one of these bits are what "clientupdate" sends.
constexpr uint32_t kClientUpdateMask = 0x12;
}  // namespace

// What is set here reaches the server through flushClientSelfUpdates, which compares the current
// property set with the sent one.
uint32_t ServerConnectionHandler::setClientSelfVariableAsInt(size_t property, int32_t value)
{
    std::lock_guard lock(m_mutex);
    // Read before the set overwrites it, because the report needs both texts.
    const std::string oldText = m_pClientSelfVariables->getVariableAsString(property);
    m_pClientSelfVariables->setVariableAsInt(property, value);
    // These flags record that a set named the property, even with an unchanged value; the next
    // flush reads and clears them.
    if (property == CLIENT_IS_CHANNEL_COMMANDER) m_channelCommanderSet = true;
    if (property == CLIENT_NICKNAME) m_nicknameSet = true;
    // The new text is read back from the property set, so the report carries the stored text form
    // of the number.
    reportSelfChange(property, oldText, m_pClientSelfVariables->getVariableAsString(property));
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::setClientSelfVariableAsString(size_t property, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    const std::string oldText = m_pClientSelfVariables->getVariableAsString(property);
    const int result = m_pClientSelfVariables->setVariableAsString(property, value);
    if (property == CLIENT_IS_CHANNEL_COMMANDER) m_channelCommanderSet = true;
    if (property == CLIENT_NICKNAME) m_nicknameSet = true;
    // A refused set changes nothing worth reporting; its code goes back to the caller.
    if (result == 0) reportSelfChange(property, oldText, value);
    return static_cast<uint32_t>(result);
}

uint32_t ServerConnectionHandler::getClientSelfVariableAsInt(size_t property, int32_t& value)
{
    std::lock_guard lock(m_mutex);
    int error = 0;
    // The output is assigned even when the lookup fails, so a caller has to go by the returned
    // code and not by the value.
    value = m_pClientSelfVariables->getVariableAsInt(property, &error);
    return static_cast<uint32_t>(error);
}

uint32_t ServerConnectionHandler::getClientSelfVariableAsString(size_t property, std::string& value)
{
    std::lock_guard lock(m_mutex);
    int error = 0;
    value = m_pClientSelfVariables->getVariableAsString(property, &error);
    return static_cast<uint32_t>(error);
}

uint32_t ServerConnectionHandler::flushClientSelfUpdates(const char* returnCode)
{
    // The audio mutex is taken before m_mutex. Code that needs both must keep this order, or two
    // threads could block each other.
    std::lock_guard audioLock(m_audioMutex);
    std::lock_guard lock(m_mutex);
    // After the goodbye the changes stay unsent (the devices closing in the grace period change them).
    if (m_connectStatus.load() < STATUS_CONNECTED || m_disconnectSent) return ERROR_not_connected;

    Variables& current = *m_pClientSelfVariables;
    Variables& sent = *m_pClientSelfSentVariables;
    // True only on the step from unmuted to muted: current 1 against sent 0 stops the playback,
    // while 1 against 1 does not. It has to be worked out before the sent copy is updated at the
    // end.
    const bool outputMuting =
        (current.getVariableAsBool(CLIENT_OUTPUT_MUTED) && !sent.getVariableAsBool(CLIENT_OUTPUT_MUTED)) ||
        (current.getVariableAsBool(CLIENT_OUTPUTONLY_MUTED) && !sent.getVariableAsBool(CLIENT_OUTPUTONLY_MUTED));
    if (outputMuting && m_pDecodeManager) m_pDecodeManager->stop_connection_playback(m_serverConnectionHandlerID);

    // A nickname is sent only when a set operation named it: the server's or the handshake's value is not
    // echoed back. A set names it even when the value did not change.
    if (m_nicknameSet) {
        // An emptied sent copy makes any non-empty nickname differ, so a name set again to the
        // same value still enters the diff.
        sent.setVariableAsString(CLIENT_NICKNAME, std::string());
        m_nicknameSet = false;
    } else {
        // Making both copies equal keeps the nickname out of the diff.
        sent.setVariableAsString(CLIENT_NICKNAME, current.getVariableAsString(CLIENT_NICKNAME));
    }
    if (m_channelCommanderSet) {
        // The flag is 0 or 1, so -1 differs from either and forces it into the diff.
        sent.setVariableAsInt(CLIENT_IS_CHANNEL_COMMANDER, -1);
        m_channelCommanderSet = false;
    } else {
        sent.setVariableAsString(CLIENT_IS_CHANNEL_COMMANDER, current.getVariableAsString(CLIENT_IS_CHANNEL_COMMANDER));
    }

    const std::string diff = Variables::addChangesToCommand(sent, current, kClientUpdateMask, toNameValuePair);
    if (diff.empty()) return ERROR_ok_no_update;

    // Looks for a number that no pending update uses. With the counter at 7 and 8 and 9 pending,
    // it takes 10; after 65535 the 16-bit number goes on at 0. Coming round to the start means
    // that all other numbers are taken, and the flush gives up without sending.
    const uint16_t start = m_selfUpdateCounter;
    uint16_t number = static_cast<uint16_t>(start + 1);
    while (m_pendingSelfUpdates.count(number) != 0) {
        if (number == start) return ERROR_currently_not_possible;
        ++number;
    }
    if (number == start) return ERROR_currently_not_possible;
    m_selfUpdateCounter = number;
    // The diff is stored under the same number that goes along as the internal return code, so an
    // answer can be matched to the properties it concerns.
    m_pendingSelfUpdates[number] = diff;

    CommandBuilder builder("clientupdate");
    builder.addToken(diff);
    const std::string internalCode = std::to_string(number);
    const uint32_t sendResult = sendCommand(builder, returnCode, internalCode.c_str(), false, false);
    if (sendResult != ERROR_ok) return sendResult;
    // The sent copy takes over the diff only after sendCommand has accepted the command, so the
    // next flush compares against what went out.
    return static_cast<uint32_t>(sent.setFromCommand(diff, 0xFFFFFFFFu, toNameValuePair));
}

}  // namespace com::velmora
