// ChanClients: one server connection's picture of the channel tree and of the clients it can see. It owns
// every channel (by id) and every visible client (through its Client_Entry), keeps the nickname index and
// the default channel, hands out client ids, and applies the server's channel and client changes so that a
// refused change leaves the tree as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora_common_lib/src/chanclients/channel.h"
#include "velmora_common_lib/src/chanclients/channel_map.h"
#include "velmora_common_lib/src/chanclients/client.h"
#include "velmora_common_lib/src/chanclients/client_entry.h"
#include "velmora_common_lib/src/chanclients/model_clock.h"
#include "velmora_common_lib/src/chanclients/object_ptr.h"
#include "velmora_common_lib/src/variables.h"

namespace com::velmora {

// Result of a channel operation: the error (0 on success) and the ids of the channels whose properties the
// operation changed, in a fixed order, so that the caller can report each. Empty when the operation failed.
struct Channel_Operation_Result {
    uint32_t error = 0;
    std::vector<ChannelID> changed;
};

class ChanClients {
public:
    // Bit of addClient's id word that says its low 16 bits carry the id to use.
    static constexpr uint32_t kGivenClientIDFlag = 0x10000;
    // Deleted client ids are held back this long before newClientID may hand them out again.
    static constexpr uint64_t kDeadClientHoldBackNs = 300ull * 1000 * 1000 * 1000;

    // A tree holding only the (permanent) root. `clock` must outlive the tree.
    explicit ChanClients(uint64_t scHandlerID, const Model_Clock& clock = Model_Clock::steady());
    ChanClients(const ChanClients&) = delete;
    ChanClients& operator=(const ChanClients&) = delete;
    ~ChanClients();

    uint64_t getHandlerID() const { return m_scHandlerID; }

    // ---- Channel lookups ----
    // The channel with the id (flag true), or an empty reference; the root (id 0) is never found.
    Channel_Ptr getChannel(ChannelID id) const;
    // The channel that is to hold a sub-channel: the root for parent 0, else getChannel(parent). `error` is 0,
    // or ERROR_channel_invalid_id when that does not resolve (the reference is returned all the same).
    Channel_Ptr getChannelContainer(ChannelID id, ChannelID parentID, unsigned int& error) const;
    // The same for a caller that already holds the channel-map mutex (`held` proves it).
    Channel_Ptr getChannelContainer(ChannelID id, ChannelID parentID, const std::lock_guard<std::mutex>& held,
                                    unsigned int& error) const;
    // A callable yielding the parent's id, the grandparent's, ... then 0 for ever.
    std::function<ChannelID()> parent_channel_getter(ChannelID id) const;
    ChannelID getDefaultChannelID() const { return m_defaultChannelID; }
    Channel_Ptr getDefaultChannel() const { return getChannel(m_defaultChannelID); }
    // The first channel (map order) whose channel_unique_identifier equals `uid`; empty when none.
    Channel_Ptr getChannelByUniqueID(const std::string& uid) const;
    // Number of channels, the root not counted.
    uint64_t getChannelCount() const;
    // Appends every channel id in map order.
    void getChannelIDList(std::vector<ChannelID>& ids) const;
    std::vector<Channel_Ptr> getChannelList() const;
    // Appends every channel id in display order, each channel before its sub-channels.
    void getTopChannelIDList(std::vector<ChannelID>& ids) const;
    Channel_Ptr getRootChannel() const { return Channel_Ptr(m_pRootChannel, true); }

    // ---- Client lookups and counts ----
    // The client with the id, or an empty reference (also for a deleted client whose id is held back).
    Client_Ptr find_client(uint16_t clientID) const;
    // The live client with the id, or null, without taking a reference: the pointer stays valid only while the
    // caller keeps the tree's changes out (the connection's lock). Reads use it to skip the reference counts.
    // No lock of the tree's own: the table changes only where clients are added or deleted, which that
    // serialisation keeps out anyway.
    const Client* peek_client(uint16_t clientID) const {
        return clientID < m_liveClients.size() ? m_liveClients[clientID] : nullptr;
    }
    // The same for a caller that changes the client (under the same serialisation).
    Client* peek_client(uint16_t clientID) {
        return clientID < m_liveClients.size() ? m_liveClients[clientID] : nullptr;
    }
    // Appends the ids of the visible clients (map order) and counts them into `count`.
    void getClientIDList(std::vector<uint16_t>& ids, uint64_t& count) const;
    uint64_t getClientCount() const;
    // Visible clients that are not query clients (client_type 1).
    uint64_t getVoiceClientCount() const;
    // A free client id (ascending from the last one handed out, never 0), or 0 when none is free. Purges
    // deleted entries whose hold-back has passed.
    uint16_t newClientID();
    // Number of deleted entries still holding back their id.
    uint64_t getDeadClientCount() const { return m_numberOfDeadClientsInClientList; }

    // ---- Channel operations ----
    // Creates channel `id` below `parentID` (0: top level) with the given properties; `emptySinceMs` (0 for
    // none) becomes its empty-since time. Errors: 768 unknown parent or existing id, and those of the
    // property check and the parent's container (771, 776, 779, ...).
    Channel_Operation_Result addChannel(ChannelID id, ChannelID parentID, const Variables& properties,
                                        uint64_t emptySinceMs);
    // Applies the changed properties of channel `id`. Errors: 768, 771, 775, 776, 779 and the property check's.
    Channel_Operation_Result editChannel(ChannelID id, const Variables& changes);
    // Deletes an empty channel. Errors: 768, 772 (clients or sub-channels), 773 (the default channel).
    Channel_Operation_Result delChannel(ChannelID id);
    // Moves channel `id` below `newParentID` after the sibling `order`. Errors: 768 (unknown, or below
    // itself), 770 (already there), 771, 776, 779.
    Channel_Operation_Result moveChannel(ChannelID id, ChannelID newParentID, const ChannelID& order);
    // Clears the empty-since time of the channel and/or its ancestors. Nothing when the reference is empty.
    void markChannelOccupied(const Channel_Ptr& channel, bool self, bool ancestors);
    // Stamps the empty-since time of the channel and/or its ancestors whose families hold no client.
    void markChannelVacated(const Channel_Ptr& channel, bool self, bool ancestors);

    // ---- Client operations ----
    // Adds a visible client in channel `channelID`. `idWord` carries the id in its low 16 bits when
    // kGivenClientIDFlag is set (otherwise a new id is drawn). Returns the id in bits 0-15 and the error in
    // bits 32-63: 513 nickname in use, 515 no free id, 768 unknown channel, 512 the given id belongs to a
    // visible client.
    uint64_t addClient(uint32_t idWord, ChannelID channelID, const Variables& properties);
    uint64_t addClient(ChannelID channelID, const Variables& properties, int& error);
    uint64_t addClient(uint16_t clientID, ChannelID channelID, const Variables& properties, int& error);
    bool isNicknameInUse(const std::string& nickname) const;
    // Applies changed properties: the property check's errors, 512 unknown client, 1538 a read-only
    // property, 513 nickname in use.
    uint32_t editClient(uint16_t clientID, const Variables& changes);
    // Deletes a visible client; its id stays held back. 512 when the id has no visible client (unknown, or
    // already deleted), 768 when the client's channel is unknown; the tree is then unchanged.
    uint32_t delClient(uint16_t clientID);
    // Moves a client: 512, 768, 770 (already there).
    uint32_t moveClient(uint16_t clientID, ChannelID channelID);
    // Whether a move would be allowed: 512, 768, 770, 777 (channel full), 778 (family full). Changes nothing.
    uint32_t checkClientMove(uint16_t clientID, ChannelID channelID, bool skipLimits) const;
    // Stamps the client's activity time: 0 or 512.
    uint32_t touchClient(uint16_t clientID);
    // Records that `clientID` muted each listed client; ids not found are appended to `notFound`. 0 or 512.
    uint32_t addMutedClients(uint16_t clientID, const std::vector<uint16_t>& muted, std::vector<uint16_t>& notFound);
    // Undoes the listed mutes of `clientID`: 0 or 512.
    uint32_t removeMutedClients(uint16_t clientID, const std::vector<uint16_t>& muted);
    // Inserts the tag value of every visible client.
    void collectClientTags(std::set<uint64_t>& tags) const;

    // ---- Texts and paths ----
    // The channel's text, plus " es=<seconds empty>" when `nowMs` is not 0 and the channel is empty.
    // Empty (and logged) for an unknown id.
    std::string getChannelString(ChannelID id, uint64_t nowMs) const;
    // The channel's client texts, each followed by "|". Empty (and logged) for an unknown id.
    std::string getChannelClientsString(ChannelID id) const;
    // Fills the empty `path` with the channel's id and those of its ancestors up to the top level.
    void getChannelPathList(ChannelID id, std::vector<ChannelID>& path) const;
    // The channel a "/"-separated name path names ("/" + a number: that channel id); 0 when none.
    ChannelID getChannelIDFromPath(const std::string& path) const;
    // Debug text of the whole tree.
    std::string dumpChanClients() const;

private:
    Channel_Ptr lookupChannel(ChannelID id) const;
    // markChannelOccupied and markChannelVacated on the channel itself.
    void markOccupied(Channel* channel, bool self, bool ancestors);
    void markVacated(Channel* channel, bool self, bool ancestors);
    Client_Entry* findEntry(uint16_t clientID) const;

    uint64_t m_scHandlerID;
    const Model_Clock& m_clock;
    ChannelID m_defaultChannelID = 0;
    uint16_t m_iClientIDSeq = 0;
    uint64_t m_numberOfDeadClientsInClientList = 0;
    mutable std::mutex m_nameListMutex;
    std::shared_ptr<Sync_Value_Unique<Channel>> m_pRootChannel;
    mutable std::mutex m_channelMutex;
    Channel_Map m_channel_container;
    mutable std::mutex m_clientMutex;
    std::unordered_map<uint16_t, std::unique_ptr<Client_Entry>> m_client_container;
    // The live clients by id (null: none or deleted), kept beside the entries under m_clientMutex so that a
    // lookup lands on one slot instead of walking a hash chain and the entry.
    std::vector<Client*> m_liveClients;
    std::map<std::string, uint16_t> m_clientNameList;
};

}  // namespace com::velmora
