// The host's reads of the server's, the channels' and the clients' properties, the open server and channel
// edits, the lists of the channel tree, the once-a-second limit of client variable requests and how long a
// channel has been empty.
#include <algorithm>
#include <chrono>

#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_utilities.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

namespace com::velmora {

namespace {

// Server builds from this one on keep the channels' empty-since times.
constexpr uint64_t kFirstBuildWithEmptyTimes = 1378804406;

uint32_t readValue(const Variables& set, size_t property, int32_t& value)
{
    int error = 0;
    value = set.getVariableAsInt(property, &error);
    return static_cast<uint32_t>(error);
}

uint32_t readValue(const Variables& set, size_t property, uint64_t& value)
{
    int error = 0;
    value = set.getVariableAsUInt64(property, &error);
    return static_cast<uint32_t>(error);
}

uint32_t readValue(const Variables& set, size_t property, std::string& value)
{
    int error = 0;
    std::string scratch;
    const StringRef text = set.getVariableAsString(property, scratch, &error);
    value.assign(text.data(), text.size());
    return static_cast<uint32_t>(error);
}

void flagValue(bool flag, int32_t& value) { value = flag ? 1 : 0; }
void flagValue(bool flag, uint64_t& value) { value = flag ? 1 : 0; }

}  // namespace

int64_t ServerConnectionHandler::wallClockSeconds() const
{
    if (m_services.wallClock) return m_services.wallClock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ChanClients* ServerConnectionHandler::establishedTree()
{
    return m_connectStatus.load() >= STATUS_CONNECTION_ESTABLISHING ? m_model.chanClients() : nullptr;
}

// ---- Server ----------------------------------------------------------------------------------------------------

template <class Read>
uint32_t ServerConnectionHandler::readServer(size_t property, Read&& read)
{
    std::lock_guard lock(m_mutex);
    if (m_connectStatus.load() < STATUS_CONNECTED) return ERROR_not_connected;
    if (!isPropertyOf(virtualServerPrototype(), property)) return ERROR_parameter_invalid;
    return read(*m_pcurServerVariables);
}

uint32_t ServerConnectionHandler::getServerVariableAsInt(size_t property, int32_t& value)
{
    return readServer(property, [&](const Variables& server) { return readValue(server, property, value); });
}

uint32_t ServerConnectionHandler::getServerVariableAsUInt64(size_t property, uint64_t& value)
{
    return readServer(property, [&](const Variables& server) { return readValue(server, property, value); });
}

uint32_t ServerConnectionHandler::getServerVariableAsString(size_t property, std::string& value)
{
    return readServer(property, [&](const Variables& server) { return readValue(server, property, value); });
}

// ---- Edits -----------------------------------------------------------------------------------------------------

uint32_t ServerConnectionHandler::editServer(uint64_t serverId, size_t property,
                                             const std::function<void(Variables&)>& write)
{
    std::lock_guard lock(m_mutex);
    if (!isPropertyOf(virtualServerPrototype(), property)) return ERROR_parameter_invalid;
    if (!m_pEditServerVariables) {
        m_editServerID = serverId;
        m_pEditServerVariables = std::make_unique<Variables>(virtualServerPrototype());
    }
    if (serverId != m_editServerID) {
        logWarning("Invalid server edit, did you forget to flush()?");
        return ERROR_server_invalid_id;
    }
    write(*m_pEditServerVariables);
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::editChannel(uint64_t channelId, size_t property,
                                              const std::function<void(Variables&)>& write)
{
    std::lock_guard lock(m_mutex);
    if (!isPropertyOf(channelPrototype(), property)) return ERROR_parameter_invalid;
    if (!m_pEditChannelVariables) {
        m_editChannelID = channelId;
        m_pEditChannelVariables = std::make_unique<Variables>(channelPrototype());
    }
    if (channelId != m_editChannelID) {
        logWarning("Invalid channel edit, did you forget to flush()?");
        return ERROR_channel_invalid_id;
    }
    write(*m_pEditChannelVariables);
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::setServerVariableAsInt(uint64_t serverId, size_t property, int32_t value)
{
    return editServer(serverId, property, [&](Variables& edit) { edit.setVariableAsInt(property, value); });
}

uint32_t ServerConnectionHandler::setServerVariableAsUInt64(uint64_t serverId, size_t property, uint64_t value)
{
    return editServer(serverId, property, [&](Variables& edit) { edit.setVariableAsUInt64(property, value); });
}

uint32_t ServerConnectionHandler::setServerVariableAsDouble(uint64_t serverId, size_t property, double value)
{
    return editServer(serverId, property, [&](Variables& edit) { edit.setVariableAsDouble(property, value); });
}

uint32_t ServerConnectionHandler::setServerVariableAsString(uint64_t serverId, size_t property,
                                                            const std::string& value)
{
    return editServer(serverId, property,
                      [&](Variables& edit) { edit.setVariableAsString(property, StringRef(value)); });
}

uint32_t ServerConnectionHandler::setChannelVariableAsInt(uint64_t channelId, size_t property, int32_t value)
{
    return editChannel(channelId, property, [&](Variables& edit) { edit.setVariableAsInt(property, value); });
}

uint32_t ServerConnectionHandler::setChannelVariableAsUInt64(uint64_t channelId, size_t property, uint64_t value)
{
    return editChannel(channelId, property, [&](Variables& edit) { edit.setVariableAsUInt64(property, value); });
}

uint32_t ServerConnectionHandler::setChannelVariableAsString(uint64_t channelId, size_t property,
                                                             const std::string& value)
{
    return editChannel(channelId, property,
                       [&](Variables& edit) { edit.setVariableAsString(property, StringRef(value)); });
}

// ---- Channels and clients --------------------------------------------------------------------------------------

template <class Read>
uint32_t ServerConnectionHandler::readChannel(uint64_t channelId, size_t property, Read&& read)
{
    std::lock_guard lock(m_mutex);
    ChanClients* tree = establishedTree();
    if (tree == nullptr) return ERROR_not_connected;
    if (!isPropertyOf(channelPrototype(), property)) return ERROR_parameter_invalid;
    const Channel* channel = tree->getChannel(channelId).get();
    if (channel == nullptr) return ERROR_channel_invalid_id;
    return read(*channel);
}

uint32_t ServerConnectionHandler::getChannelVariableAsInt(uint64_t channelId, size_t property, int32_t& value)
{
    return readChannel(channelId, property, [&](const Variables& channel) { return readValue(channel, property, value); });
}

uint32_t ServerConnectionHandler::getChannelVariableAsUInt64(uint64_t channelId, size_t property, uint64_t& value)
{
    return readChannel(channelId, property, [&](const Variables& channel) { return readValue(channel, property, value); });
}

uint32_t ServerConnectionHandler::getChannelVariableAsString(uint64_t channelId, size_t property,
                                                             std::string& value)
{
    return readChannel(channelId, property, [&](const Variables& channel) { return readValue(channel, property, value); });
}

template <class Read, class Answer_Flag>
uint32_t ServerConnectionHandler::readClient(uint16_t clientId, size_t property, Read&& read,
                                             Answer_Flag&& answerFlag)
{
    std::lock_guard lock(m_mutex);
    ChanClients* tree = establishedTree();
    if (tree == nullptr) return ERROR_not_connected;
    if (!isPropertyOf(clientPrototype(), property)) return ERROR_parameter_invalid;
    // The talking and muted flags are this side's own records, for any client id.
    if (property == CLIENT_FLAG_TALKING || property == CLIENT_IS_MUTED) {
        answerFlag(property == CLIENT_FLAG_TALKING ? m_talkers.count(clientId) != 0
                                                   : m_model.mutedClients().count(clientId) != 0);
        return ERROR_ok;
    }
    // Borrowed without a reference: the lock held here keeps the client from leaving while it is read.
    const Client* client = tree->peek_client(clientId);
    if (client == nullptr) return ERROR_client_invalid_id;
    return read(*client);
}

uint32_t ServerConnectionHandler::getClientVariableAsInt(uint16_t clientId, size_t property, int32_t& value)
{
    return readClient(
        clientId, property, [&](const Variables& client) { return readValue(client, property, value); },
        [&](bool flag) { flagValue(flag, value); });
}

uint32_t ServerConnectionHandler::getClientVariableAsUInt64(uint16_t clientId, size_t property, uint64_t& value)
{
    return readClient(
        clientId, property, [&](const Variables& client) { return readValue(client, property, value); },
        [&](bool flag) { flagValue(flag, value); });
}

uint32_t ServerConnectionHandler::getClientVariableAsString(uint16_t clientId, size_t property,
                                                            Function_Ref<void(StringRef)> take)
{
    if (clientId == 0) return ERROR_client_invalid_id;
    return readClient(
        clientId, property,
        [&](const Variables& client) {
            int error = 0;
            std::string scratch;
            const StringRef text = client.getVariableAsString(property, scratch, &error);
            if (error == 0) take(text);
            return static_cast<uint32_t>(error);
        },
        [&](bool flag) { take(flag ? StringRef("1", 1) : StringRef("0", 1)); });
}

// ---- Lists of the tree -----------------------------------------------------------------------------------------

uint32_t ServerConnectionHandler::getClientList(std::vector<uint16_t>& clientIds)
{
    std::lock_guard lock(m_mutex);
    ChanClients* tree = m_model.chanClients();
    if (tree == nullptr) return ERROR_not_connected;
    clientIds.clear();
    uint64_t count = 0;
    tree->getClientIDList(clientIds, count);
    std::sort(clientIds.begin(), clientIds.end());
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::getChannelList(std::vector<uint64_t>& channelIds)
{
    std::lock_guard lock(m_mutex);
    ChanClients* tree = m_model.chanClients();
    if (tree == nullptr) return ERROR_not_connected;
    channelIds.clear();
    tree->getChannelIDList(channelIds);
    std::sort(channelIds.begin(), channelIds.end());
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::getChannelClientList(uint64_t channelId, std::vector<uint16_t>& clientIds)
{
    std::lock_guard lock(m_mutex);
    ChanClients* tree = m_model.chanClients();
    if (tree == nullptr) return ERROR_not_connected;
    const Channel* channel = tree->getChannel(channelId).get();
    if (channel == nullptr) return ERROR_channel_invalid_id;
    clientIds = channel->getChannelClientIDs();
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::getChannelOfClient(uint16_t clientId, uint64_t& channelId)
{
    std::lock_guard lock(m_mutex);
    ChanClients* tree = m_model.chanClients();
    if (tree == nullptr) return ERROR_not_connected;
    const Client* client = tree->find_client(clientId).get();
    if (client == nullptr) return ERROR_client_invalid_id;
    channelId = client->getClientChannelID();
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::getParentChannelOfChannel(uint64_t channelId, uint64_t& parentId)
{
    std::lock_guard lock(m_mutex);
    ChanClients* tree = m_model.chanClients();
    if (tree == nullptr) return ERROR_not_connected;
    const Channel* channel = tree->getChannel(channelId).get();
    if (channel == nullptr) return ERROR_channel_invalid_id;
    parentId = channel->getParentChannelID();
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::checkClientVariablesRequest(uint16_t clientId)
{
    std::lock_guard lock(m_mutex);
    ChanClients* tree = m_model.chanClients();
    if (tree == nullptr) return ERROR_not_connected;
    Client* client = tree->find_client(clientId).get();
    if (client == nullptr) return ERROR_client_invalid_id;
    const int64_t now = wallClockSeconds();
    int error = 0;
    const uint64_t last = client->getVariableAsUInt64(CLIENT_LAST_VAR_REQUEST, &error);
    if (error == 0 && static_cast<int64_t>(last) == now) return ERROR_currently_not_possible;
    client->setVariableAsUInt64(CLIENT_LAST_VAR_REQUEST, static_cast<uint64_t>(now));
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::getChannelEmptySeconds(uint64_t channelId, int32_t& seconds)
{
    std::lock_guard lock(m_mutex);
    ChanClients* tree = m_model.chanClients();
    if (tree == nullptr) return ERROR_not_connected;
    if (m_serverBuild < kFirstBuildWithEmptyTimes) return ERROR_server_version_outdated;
    const Channel* channel = tree->getChannel(channelId).get();
    if (channel == nullptr) return ERROR_channel_invalid_id;
    // Only what this side is subscribed to is kept current, the channel and every channel above it.
    for (const Channel* walk = channel; walk != nullptr;) {
        if (!walk->getVariableAsBool(CHANNEL_FLAG_ARE_SUBSCRIBED)) return ERROR_client_not_subscribed;
        const ChannelID parent = walk->getParentChannelID();
        walk = parent != 0 ? tree->getChannel(parent).get() : nullptr;
    }
    const uint64_t emptySince = channel->getEmptySince();
    if (emptySince == 0) return ERROR_channel_not_empty;
    const Model_Clock& clock = m_services.modelClock ? *m_services.modelClock : Model_Clock::steady();
    const uint64_t now = clock.nowMs();
    const uint64_t elapsed = now > emptySince ? (now - emptySince) / 1000u : 0;
    seconds = static_cast<int32_t>(std::min<uint64_t>(elapsed, INT32_MAX));
    return ERROR_ok;
}

}  // namespace com::velmora
