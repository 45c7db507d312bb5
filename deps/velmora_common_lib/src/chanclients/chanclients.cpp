// ChanClients: construction, teardown, lookups, counts and the client id sequence.
#include "velmora_common_lib/src/chanclients/chanclients.h"

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora {

ChanClients::ChanClients(uint64_t scHandlerID, const Model_Clock& clock) : m_scHandlerID(scHandlerID), m_clock(clock) {
    m_client_container.max_load_factor(1.0f);
    const Variables defaults(channelPrototype());
    // The root has an empty parent reference and is kept outside m_channel_container, so lookups
    // by id, counts and id lists leave it out.
    auto root = std::make_unique<Channel>(m_scHandlerID, 0, Channel_Ptr(), defaults, m_clock);
    m_pRootChannel = std::make_shared<Sync_Value_Unique<Channel>>(std::move(root));
    m_pRootChannel->get()->setVariableAsBool(CHANNEL_FLAG_PERMANENT, true);
}

ChanClients::~ChanClients() {
    std::lock_guard<std::mutex> lock(m_clientMutex);
    // Clients first: their teardown still reaches their channels.
    m_liveClients.clear();
    m_client_container.clear();
    // The ids are collected before anything is erased, and every channel is marked removed before
    // the first one leaves the map.
    std::vector<ChannelID> ids;
    m_pRootChannel->get()->collectAllSubChannelIDs(ids);
    for (ChannelID id : ids) {
        if (Channel* channel = lookupChannel(id).get()) channel->markRemoved();
    }
    for (ChannelID id : ids) m_channel_container.erase(id);
}

// Takes no lock, so it can be used where the caller already holds m_channelMutex.
Channel_Ptr ChanClients::lookupChannel(ChannelID id) const {
    const Channel_Map::Holder* holder = m_channel_container.find(id);
    if (holder == nullptr) return {};
    return Channel_Ptr(*holder, true);
}

// Callers serialise the tree (the server connection's lock), so the lookup takes no lock of its own: one
// here would invert the order between the channel and client mutexes that addClient and delClient take.
Channel_Ptr ChanClients::getChannel(ChannelID id) const { return lookupChannel(id); }

Channel_Ptr ChanClients::getChannelContainer(ChannelID, ChannelID parentID, unsigned int& error) const {
    // Parent 0 needs its own branch because the root is not in the channel map.
    Channel_Ptr result = parentID == 0 ? Channel_Ptr(m_pRootChannel, true) : getChannel(parentID);
    error = result.resolves() ? 0u : static_cast<unsigned int>(ERROR_channel_invalid_id);
    return result;
}

Channel_Ptr ChanClients::getChannelContainer(ChannelID id, ChannelID parentID, const std::lock_guard<std::mutex>&,
                                             unsigned int& error) const {
    // The guard is only proof that the mutex is held. Forwarding is possible because the other
    // overload does not lock; locking the same std::mutex again here would be undefined behaviour.
    return getChannelContainer(id, parentID, error);
}

// The callable keeps its own position and a pointer to this tree, so it must not outlive the tree.
// For channel 7 below top-level channel 3 it yields 3, then 0, and 0 from then on; an unknown id
// yields 0 at once.
std::function<ChannelID()> ChanClients::parent_channel_getter(ChannelID id) const {
    return [this, current = id]() mutable -> ChannelID {
        if (current == 0) return 0;
        Channel* channel = getChannel(current).get();
        current = channel ? channel->getParentChannelID() : 0;
        return current;
    };
}

Channel_Ptr ChanClients::getChannelByUniqueID(const std::string& uid) const {
    std::lock_guard<std::mutex> lock(m_channelMutex);
    Channel_Ptr found;
    m_channel_container.forEach([&](ChannelID, const Channel_Map::Holder& holder) {
        // forEach visits the remaining channels as well, so the found() test is what keeps the
        // first match.
        if (!found.found() && holder->get()->getVariableAsString(CHANNEL_UNIQUE_IDENTIFIER) == uid) {
            found = Channel_Ptr(holder, true);
        }
    });
    return found;
}

uint64_t ChanClients::getChannelCount() const {
    std::lock_guard<std::mutex> lock(m_channelMutex);
    return m_channel_container.size();
}

void ChanClients::getChannelIDList(std::vector<ChannelID>& ids) const {
    std::lock_guard<std::mutex> lock(m_channelMutex);
    ids.reserve(m_channel_container.size());
    m_channel_container.forEach([&](ChannelID id, const Channel_Map::Holder&) { ids.push_back(id); });
}

std::vector<Channel_Ptr> ChanClients::getChannelList() const {
    std::lock_guard<std::mutex> lock(m_channelMutex);
    std::vector<Channel_Ptr> list;
    list.reserve(m_channel_container.size());
    m_channel_container.forEach([&](ChannelID, const Channel_Map::Holder& holder) { list.emplace_back(holder, true); });
    return list;
}

void ChanClients::getTopChannelIDList(std::vector<ChannelID>& ids) const {
    m_pRootChannel->get()->collectOrderedChannelIDs(ids);
}

// Expects the caller to hold m_clientMutex. The entry may belong to a deleted client whose id is
// still held back, so callers must check whether its client resolves.
Client_Entry* ChanClients::findEntry(uint16_t clientID) const {
    auto entry = m_client_container.find(clientID);
    return entry == m_client_container.end() ? nullptr : entry->second.get();
}

Client_Ptr ChanClients::find_client(uint16_t clientID) const {
    std::lock_guard<std::mutex> lock(m_clientMutex);
    Client_Entry* entry = findEntry(clientID);
    if (entry == nullptr) return {};
    Client_Ptr client = entry->get_client();
    return client.resolves() ? client : Client_Ptr();
}

// Adds to `count` without resetting it, so the caller sets its starting value.
void ChanClients::getClientIDList(std::vector<uint16_t>& ids, uint64_t& count) const {
    std::lock_guard<std::mutex> lock(m_clientMutex);
    for (const auto& [id, entry] : m_client_container) {
        if (entry->get_client().resolves()) {
            ids.push_back(id);
            ++count;
        }
    }
}

uint64_t ChanClients::getClientCount() const {
    // Deleted clients keep their entry until newClientID purges it, so they are subtracted: 5
    // entries with 2 dead give 3. The assertion states the rule that keeps this unsigned
    // subtraction from wrapping.
    VL_ASSERT(m_client_container.size() >= m_numberOfDeadClientsInClientList, "ChanClients");
    return m_client_container.size() - m_numberOfDeadClientsInClientList;
}

uint64_t ChanClients::getVoiceClientCount() const {
    std::lock_guard<std::mutex> lock(m_clientMutex);
    uint64_t count = 0;
    for (const auto& [id, entry] : m_client_container) {
        // Null for an entry without a client, which is then not counted.
        Client* client = entry->get_client().get();
        if (client && client->getVariableAsUInt(CLIENT_TYPE) != 1) ++count;
    }
    return count;
}

// Purges first, so that expired ids count as free, then searches upwards from the last id. The id
// is not entered in the table here; a following call still moves past it because the sequence has
// advanced.
uint16_t ChanClients::newClientID() {
    std::lock_guard<std::mutex> lock(m_clientMutex);
    const uint64_t now = m_clock.nowNs();
    for (auto entry = m_client_container.begin(); entry != m_client_container.end();) {
        // An entry deleted at 100 s is kept while the clock is below 400 s and purged from 400 s
        // on.
        if (entry->second->isLive() || entry->second->getDeletedTime() + kDeadClientHoldBackNs > now) {
            ++entry;
            continue;
        }
        entry = m_client_container.erase(entry);
        // Must fall with every purged entry, since getClientCount subtracts it from the table's
        // size.
        --m_numberOfDeadClientsInClientList;
    }
    // There are 65535 usable ids, 1 to 65535. Returning here when all are taken also guarantees
    // that the search loop below ends.
    if (m_client_container.size() >= 65535) return 0;
    // Wraps from 65535 to 1, skipping 0, which is the answer for no free id.
    auto step = [](uint16_t id) -> uint16_t { return id == 65535 ? 1 : static_cast<uint16_t>(id + 1); };
    m_iClientIDSeq = step(m_iClientIDSeq);
    while (m_client_container.count(m_iClientIDSeq) != 0) m_iClientIDSeq = step(m_iClientIDSeq);
    return m_iClientIDSeq;
}

}  // namespace com::velmora
