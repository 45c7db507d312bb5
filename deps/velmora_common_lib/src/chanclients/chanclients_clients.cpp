// ChanClients: clients entering, changing, moving and leaving, the move limits, activity and mutes. Every
// check runs before the first change, so a refused operation leaves the tree as it was.
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/chanclients/chanclients.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora {
namespace {

const char* const kLogChannel = "ChanClients";

uint64_t packed(uint16_t clientID, uint32_t error) { return (static_cast<uint64_t>(error) << 32) | clientID; }

void logError(const std::string& message) {
    logging::logMessage(message, logging::LogLevel_ERROR, kLogChannel, 0);
}

}  // namespace

uint64_t ChanClients::addClient(uint32_t idWord, ChannelID channelID, const Variables& properties) {
    const std::string nickname = properties.getVariableAsString(CLIENT_NICKNAME);
    if (isNicknameInUse(nickname)) return packed(0, ERROR_client_nickname_inuse);
    std::string uniqueIdentifier = properties.getVariableAsString(CLIENT_UNIQUE_IDENTIFIER);

    uint16_t id = static_cast<uint16_t>(idWord & 0xffffu);
    if ((idWord & kGivenClientIDFlag) != 0 && id != 0) {
        // A second client under the id of a visible one would leave two clients claiming one id (and the
        // same slot in their channel): refused, the visible client stays as it is.
        std::lock_guard<std::mutex> lock(m_clientMutex);
        Client_Entry* existing = findEntry(id);
        if (existing != nullptr && existing->isLive()) return packed(0, ERROR_client_invalid_id);
    } else {
        id = newClientID();
        if (id == 0) return packed(0, ERROR_client_protocol_limit_reached);
    }

    std::lock_guard<std::mutex> channelLock(m_channelMutex);
    const Channel_Ptr channelRef = lookupChannel(channelID);
    if (!channelRef.resolves()) return packed(0, ERROR_channel_invalid_id);
    unsigned int error = 0;
    auto client = std::make_unique<Client>(m_scHandlerID, id, channelRef, properties, error, m_clock);

    std::lock_guard<std::mutex> clientLock(m_clientMutex);
    Client* const created = client.get();
    if (m_liveClients.size() <= id) m_liveClients.resize(static_cast<size_t>(id) + 1, nullptr);
    auto entry = std::make_unique<Client_Entry>(std::move(client), std::move(uniqueIdentifier));
    auto slot = m_client_container.find(id);
    if (slot != m_client_container.end()) {
        if (!slot->second->isLive()) --m_numberOfDeadClientsInClientList;
        slot->second = std::move(entry);
    } else {
        m_client_container.emplace(id, std::move(entry));
    }
    m_liveClients[id] = created;
    {
        std::lock_guard<std::mutex> nameLock(m_nameListMutex);
        m_clientNameList[nickname] = id;
    }
    markChannelOccupied(channelRef, true, true);
    return packed(id, 0);
}

uint64_t ChanClients::addClient(ChannelID channelID, const Variables& properties, int& error) {
    const uint64_t result = addClient(0u, channelID, properties);
    error = static_cast<int>(result >> 32);
    return result;
}

uint64_t ChanClients::addClient(uint16_t clientID, ChannelID channelID, const Variables& properties, int& error) {
    const uint64_t result = addClient(static_cast<uint32_t>(clientID) | kGivenClientIDFlag, channelID, properties);
    error = static_cast<int>(result >> 32);
    return result;
}

bool ChanClients::isNicknameInUse(const std::string& nickname) const {
    std::lock_guard<std::mutex> lock(m_nameListMutex);
    return m_clientNameList.count(nickname) != 0;
}

uint32_t ChanClients::editClient(uint16_t clientID, const Variables& changes) {
    if (const unsigned int error = Client::checkClientProperties(changes)) return error;
    const Client_Ptr clientRef = find_client(clientID);
    Client* client = clientRef.get();
    if (client == nullptr) return ERROR_client_invalid_id;
    for (size_t readOnly : {CLIENT_KEY_OFFSET, CLIENT_TYPE, CLIENT_DEFAULT_CHANNEL, CLIENT_DEFAULT_CHANNEL_PASSWORD,
                            CLIENT_LAST_VAR_REQUEST, CLIENT_UNIQUE_IDENTIFIER}) {
        if (changes.isVariableSet(readOnly)) return ERROR_parameter_invalid;
    }
    if (changes.isVariableSet(CLIENT_NICKNAME)) {
        const std::string newNickname = changes.getVariableAsString(CLIENT_NICKNAME);
        if (isNicknameInUse(newNickname)) return ERROR_client_nickname_inuse;
        std::lock_guard<std::mutex> lock(m_nameListMutex);
        auto old = m_clientNameList.find(client->getVariableAsString(CLIENT_NICKNAME));
        if (old == m_clientNameList.end()) {
            logError("editClient() couldn't find old nickname in list");
        } else {
            m_clientNameList.erase(old);
        }
        const int error = client->setVariableAsString(CLIENT_NICKNAME, newNickname);
        if (error != 0) logging::assertionFailed("error == ERROR_ok", __FILE__, __LINE__, "", kLogChannel);
        m_clientNameList[newNickname] = clientID;
    }
    client->applyUpdate(changes, 0xffff);
    return 0;
}

uint32_t ChanClients::delClient(uint16_t clientID) {
    std::lock_guard<std::mutex> lock(m_clientMutex);
    Client_Entry* entry = findEntry(clientID);
    if (entry == nullptr) {
        logError("delClient() client does not exist");
        return ERROR_client_invalid_id;
    }
    const Client_Ptr clientRef = entry->get_client();
    Client* client = clientRef.get();
    if (client == nullptr) {
        // A second leave for the same client: the server's picture and ours differ; nothing to delete.
        logError("delClient() client was already deleted");
        return ERROR_client_invalid_id;
    }
    const Channel_Ptr channelRef = getChannel(client->getClientChannelID());
    if (!channelRef.resolves()) {
        logError("delClient() Unknown channel the client claims to be in");
        return ERROR_channel_invalid_id;
    }
    {
        std::lock_guard<std::mutex> nameLock(m_nameListMutex);
        auto name = m_clientNameList.find(client->getVariableAsString(CLIENT_NICKNAME));
        if (name == m_clientNameList.end()) {
            logError("delClient() client name not in name list");
        } else {
            m_clientNameList.erase(name);
        }
    }
    // The client leaves its channel's list when it is destroyed; only then can the channel count as empty.
    m_liveClients[clientID] = nullptr;
    entry->releaseClient();
    entry->setDeletedTime(m_clock.nowNs());
    ++m_numberOfDeadClientsInClientList;
    markChannelVacated(channelRef, true, true);
    return 0;
}

uint32_t ChanClients::moveClient(uint16_t clientID, ChannelID channelID) {
    m_channel_container.prefetch(channelID);
    Client* client = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_clientMutex);
        if (clientID < m_liveClients.size()) client = m_liveClients[clientID];
    }
    if (client == nullptr) return ERROR_client_invalid_id;
    // Plain reads first, each object asked for ahead of its use: the reference counts taken below are
    // barriers, and the cache misses of the two channels and the client should not queue up behind them.
    client->prefetchForMove();
    const Channel_Map::Entry found = m_channel_container.findEntry(channelID);
    Channel* newChannel = found.channel;
    if (newChannel == nullptr) return ERROR_channel_invalid_id;
    newChannel->prefetchForMove();
    // The holder was made together with its reference counts, which the client's new link updates below.
    __builtin_prefetch(found.holder->get());
    // The client's own link names its channel: a channel with clients is never out of the tree's map.
    Channel* oldChannel = client->channelObject();
    if (oldChannel == nullptr) return ERROR_channel_invalid_id;
    if (oldChannel == newChannel) return ERROR_channel_already_in;
    oldChannel->prefetchForMove();
    const Channel_Ptr newRef(*found.holder, true);

    // The old channel's list entry (the client's reference) moves over to the new channel.
    const unsigned int error = newChannel->moveClientHere(*oldChannel, clientID, newRef, client);
    if (error != 0) logging::assertionFailed("error == ERROR_ok", __FILE__, __LINE__, "", kLogChannel);
    markOccupied(newChannel, true, true);
    markVacated(oldChannel, true, true);
    return 0;
}

uint32_t ChanClients::checkClientMove(uint16_t clientID, ChannelID channelID, bool skipLimits) const {
    Client* client = find_client(clientID).get();
    if (client == nullptr) return ERROR_client_invalid_id;
    Channel* target = getChannel(channelID).get();
    if (target == nullptr) return ERROR_channel_invalid_id;
    Channel* current = getChannel(client->getClientChannelID()).get();
    if (current == nullptr) return ERROR_channel_invalid_id;
    if (current == target) return ERROR_channel_already_in;
    if (skipLimits) return 0;

    if (target->getChannelID() != m_defaultChannelID && !target->getVariableAsBool(CHANNEL_FLAG_MAXCLIENTS_UNLIMITED) &&
        target->getVariableAsUInt(CHANNEL_MAXCLIENTS) < uint64_t{target->getChannelClientCount()} + 1) {
        return ERROR_channel_maxclients_reached;
    }
    Channel* limiting = target;
    while (limiting->getVariableAsBool(CHANNEL_FLAG_MAXFAMILYCLIENTS_INHERITED)) {
        Channel* parent = getChannel(limiting->getParentChannelID()).get();
        if (parent == nullptr) return 0;
        limiting = parent;
    }
    if (limiting->getVariableAsBool(CHANNEL_FLAG_MAXFAMILYCLIENTS_UNLIMITED)) return 0;
    if (limiting->getVariableAsUInt(CHANNEL_MAXFAMILYCLIENTS) < uint64_t{limiting->getInheritedFamilyClientCount()} + 1) {
        return limiting->isClientInInheritedFamily(clientID) ? 0u : static_cast<uint32_t>(ERROR_channel_maxfamily_reached);
    }
    return 0;
}

uint32_t ChanClients::touchClient(uint16_t clientID) {
    Client* client = find_client(clientID).get();
    if (client == nullptr) return ERROR_client_invalid_id;
    client->touchActivity();
    return 0;
}

uint32_t ChanClients::addMutedClients(uint16_t clientID, const std::vector<uint16_t>& muted,
                                      std::vector<uint16_t>& notFound) {
    const Client_Ptr selfRef = find_client(clientID);
    Client* self = selfRef.get();
    if (self == nullptr) return ERROR_client_invalid_id;
    for (uint16_t id : muted) {
        const Client_Ptr otherRef = find_client(id);
        if (otherRef.resolves()) {
            self->muteClient(selfRef, otherRef);
        } else {
            notFound.push_back(id);
        }
    }
    return 0;
}

uint32_t ChanClients::removeMutedClients(uint16_t clientID, const std::vector<uint16_t>& muted) {
    Client* self = find_client(clientID).get();
    if (self == nullptr) return ERROR_client_invalid_id;
    for (uint16_t id : muted) self->unmuteClient(id);
    return 0;
}

void ChanClients::collectClientTags(std::set<uint64_t>& tags) const {
    for (const auto& [id, entry] : m_client_container) {
        if (Client* client = entry->get_client().get()) tags.insert(client->getTag());
    }
}

}  // namespace com::velmora
