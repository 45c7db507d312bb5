// The flushes of the open server and channel edits ("serveredit", "channeledit", "channelcreate") and the
// own client's recording flag.
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_server_variables.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

namespace com::velmora {

namespace {
// Which properties the edit commands carry.
constexpr uint32_t kServerEditMask = 0xFFFF;
constexpr uint32_t kChannelEditMask = 0x16;
}  // namespace

uint32_t ServerConnectionHandler::flushServerUpdates(uint64_t serverId, const char* returnCode)
{
    std::lock_guard lock(m_mutex);
    if (!m_pEditServerVariables) {
        logWarning("Invalid server flush, did you edit it first?");
        return ERROR_server_invalid_id;
    }
    if (serverId != m_editServerID) {
        logWarning("Invalid serverID passed to flush");
        return ERROR_server_invalid_id;
    }
    const VariableTransform transform = server_variables_output_transform(m_serverProtocolVersion);
    const Variables& edit = *m_pEditServerVariables;
    int error = 0;
    const bool currentServer = serverId == m_pcurServerVariables->getVariableAsUInt64(VIRTUALSERVER_ID, &error);
    const std::string changes =
        currentServer ? Variables::addChangesToCommand(*m_pcurServerVariables, edit, kServerEditMask, transform)
                      : edit.addToCommand(kServerEditMask, true, transform);
    CommandBuilder builder("serveredit");
    builder.addParam("sid", serverId);
    builder.addToken(changes);
    // A password set in the edit goes out once more at the end, whether or not the change list carries it.
    if (currentServer && edit.isVariableSet(VIRTUALSERVER_PASSWORD)) {
        builder.addParam("virtualserver_password", edit.getVariableAsString(VIRTUALSERVER_PASSWORD), true);
    }
    const uint32_t result = sendCommand(builder, returnCode, nullptr, false, false);
    m_pEditServerVariables.reset();
    return result;
}

uint32_t ServerConnectionHandler::flushChannelUpdates(uint64_t channelId, const char* returnCode)
{
    std::lock_guard lock(m_mutex);
    if (!m_pEditChannelVariables) {
        logWarning("Invalid channel flush, did you edit it first?");
        return ERROR_ok_no_update;
    }
    if (channelId != m_editChannelID) {
        logWarning("Invalid channelID passed to flush");
        return ERROR_channel_invalid_id;
    }
    ChanClients* tree = establishedTree();
    if (tree == nullptr) return ERROR_not_connected;
    const Channel* channel = tree->getChannel(channelId).get();
    if (channel == nullptr) {
        logWarning("Channel not found, unable to edit");
        m_pEditChannelVariables.reset();
        return ERROR_channel_invalid_id;
    }
    const std::string changes =
        Variables::addChangesToCommand(*channel, *m_pEditChannelVariables, kChannelEditMask, toNameValuePair);
    if (changes.empty()) {
        m_pEditChannelVariables.reset();
        return ERROR_ok_no_update;
    }
    CommandBuilder builder("channeledit");
    builder.addParam("cid", channelId);
    builder.addToken(changes);
    const uint32_t result = sendCommand(builder, returnCode, nullptr, false, false);
    m_pEditChannelVariables.reset();
    return result;
}

uint32_t ServerConnectionHandler::flushChannelCreation(uint64_t parentId, const char* returnCode)
{
    std::lock_guard lock(m_mutex);
    if (!m_pEditChannelVariables) {
        logWarning("Invalid create channel, did you edit it first?");
        return ERROR_channel_invalid_id;
    }
    if (m_editChannelID != 0) {
        logWarning("Invalid create channel, annother channel is being edited");
        return ERROR_channel_invalid_id;
    }
    CommandBuilder builder;
    builder.addToken("channelcreate ");
    builder.addParam("cpid", parentId);
    builder.addToken(m_pEditChannelVariables->addToCommand(kChannelEditMask, true, toNameValuePair));
    m_pEditChannelVariables.reset();
    return sendCommand(builder, returnCode, nullptr, false, false);
}

uint32_t ServerConnectionHandler::sendClientRecording(bool recording)
{
    std::lock_guard lock(m_mutex);
    if (m_connectStatus.load() < STATUS_CONNECTED) return ERROR_ok;
    CommandBuilder builder("clientupdate");
    builder.addParam(clientPrototype().getVariableName(CLIENT_IS_RECORDING).view(), recording);
    return sendCommand(builder, nullptr, nullptr, false, false);
}

}  // namespace com::velmora
