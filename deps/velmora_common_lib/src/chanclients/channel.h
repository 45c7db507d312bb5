// Channel: one channel of a server connection's channel tree: its property set, its sub-channel container,
// the clients in it and subscribed to it, its display-order neighbours, its command text (built when read)
// and the time since which it and everything below it have held no client.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "velmora_common_lib/src/chanclients/channelcontainer.h"
#include "velmora_common_lib/src/chanclients/model_clock.h"
#include "velmora_common_lib/src/chanclients/object_ptr.h"
#include "velmora_common_lib/src/variables.h"

namespace com::velmora {

class Channel : public Variables, public ChannelContainer {
public:
    using Client_Map = std::map<uint16_t, Client_Ptr>;

    // A channel with the given properties (channel prototype) below `parent` (empty for the root). It counts
    // as empty since `clock`'s present time; its password property holds a fixed placeholder, never a secret.
    Channel(uint64_t scHandlerID, ChannelID id, const Channel_Ptr& parent, const Variables& properties,
            const Model_Clock& clock = Model_Clock::steady());
    // A detached snapshot: same values and references; detach() does nothing on it.
    Channel(const Channel& other);
    Channel& operator=(const Channel&) = delete;
    // Releases the members; touches no other object.
    ~Channel() override;

    ChannelID getChannelID() const { return m_ChannelID; }
    void setChannelID(ChannelID id);
    uint64_t getHandlerID() const { return m_scHandlerID; }
    // The channel's text: cid, cpid and the properties whose flags carry 0x2. Built from the current values
    // on every call: nothing in it depends on the clients, and it is read far less often than a channel
    // changes, so keeping a copy would cost every move and every edit for nothing.
    std::string getCachedChannelString() const;
    // The texts of the clients in ascending id order, each followed by "|"; empty without clients.
    std::string getClientsString() const;
    void markRemoved() { m_bRemoved = true; }
    bool isRemoved() const { return m_bRemoved; }

    // The parent's id; 0 for a top-level channel, the root, or a parent that no longer exists.
    ChannelID getParentChannelID() const;
    // The parent's reference (flag true); empty in the cases where getParentChannelID answers 0.
    Channel_Ptr getParentChannel() const;
    // The parent channel itself, null where getParentChannel answers an empty reference.
    Channel* parentChannelObject() const;
    // Replaces the parent link (must differ from the current one).
    void setParentChannel(const Channel_Ptr& parent);
    // Called after a move; does nothing.
    unsigned int onParentChanged() { return 0; }
    Channel_Ptr getNextSibling() const { return m_NextSibling.withFlag(true); }
    Channel_Ptr getPrevSibling() const { return m_PrevSibling.withFlag(true); }
    // Links this channel (`self`) between `prev` and `next`; `next` takes this channel's id as its order.
    void linkSiblings(const Channel_Ptr& prev, const Channel_Ptr& next, const Channel_Ptr& self);
    // Joins this channel's neighbours to each other; the follower's order names the predecessor (or 0).
    void unlinkSiblings();
    // Enforces the permanence rule for a new sub-channel (776), then the container's checks.
    void addSubChannel(const Channel_Ptr& channel, unsigned int& error) override;
    // Before deletion: releases the subscribers, leaves the parent's container and clears the links.
    // The channel must hold no client (a broken invariant otherwise).
    void detach();

    // Enters a client (its reference and this channel's own): 0, or ERROR_client_invalid_id when it is in
    // the channel already. Makes this the client's channel and subscribes it when it is not yet subscribed.
    unsigned int addChannelClient(const Client_Ptr& client, const Channel_Ptr& self);
    // Takes a client out of the channel (its subscription stays): 0 or ERROR_client_invalid_id.
    unsigned int removeChannelClient(uint16_t clientID);
    // Moves a client from `from` into this channel (`self` is this channel's reference): what
    // removeChannelClient on `from` and addChannelClient here do, with the list entry moved over instead of
    // freed and made anew. 0, or ERROR_client_invalid_id (nothing changes) when `from` does not hold the
    // client, this channel holds it already or both are the same.
    // `known`, when given, is the live client of that id, which the caller has at hand: the entry then is not
    // locked to reach it.
    unsigned int moveClientHere(Channel& from, uint16_t clientID, const Channel_Ptr& self, Client* known = nullptr);
    // Asks the processor for the members a client move reads, so that their misses overlap.
    void prefetchForMove() const {
        __builtin_prefetch(&m_parentObject);
        __builtin_prefetch(&m_ChannelClientList);
        __builtin_prefetch(&m_SubscriberList);
        __builtin_prefetch(&m_FamilyClientCount);
    }
    // 0, or ERROR_client_already_subscribed.
    unsigned int addSubscriber(const Client_Ptr& client, const Channel_Ptr& self);
    // 0, or ERROR_client_invalid_id; tells the client.
    unsigned int removeSubscriber(uint16_t clientID);
    // As removeSubscriber without telling the client (the client is being torn down).
    unsigned int dropSubscriber(uint16_t clientID);
    // Moves the subscriber entry of `client` from `from` to this channel, reusing its map node; the client's
    // own list is the caller's business. `ref` is the client's reference (it must resolve). False when `from`
    // has no such entry or this channel has one already.
    bool takeSubscriber(Channel& from, Client& client, const Client_Ptr& ref);
    bool isSubscriber(uint16_t clientID) const { return m_SubscriberList.count(clientID) != 0; }
    uint32_t getChannelClientCount() const { return static_cast<uint32_t>(m_ChannelClientList.size()); }
    std::vector<uint16_t> getChannelClientIDs() const;
    std::vector<uint16_t> getChannelClientIDsIf(const std::function<bool(const Client_Ptr&)>& predicate) const;
    void appendChannelClientIDs(std::vector<uint16_t>& ids) const;
    void appendSubscriberIDs(std::vector<uint16_t>& ids) const;
    Client_Map copyChannelClientList() const { return m_ChannelClientList; }
    Client_Map copySubscriberList() const { return m_SubscriberList; }
    const Client_Map& channelClients() const { return m_ChannelClientList; }

    // 0 or the first rule the properties break: 1540 malformed text, 1541 too long, 1542 empty name, 774
    // default but not permanent, 775 invalid flag combination, codec or quality, or a temporary channel
    // limited to 0 clients.
    static unsigned int checkChannelProperties(const Variables& properties);
    bool checkPassword(const std::string& password) const;
    // True for a temporary, non-default channel with a delete delay above 0.
    bool hasDeleteDelay() const;
    bool isPermanent() const;
    bool isSemiPermanent() const;
    bool isDefault() const;

    void setEmptySince(uint64_t timeMs) { m_EmptySince = timeMs; }
    void clearEmptySince() { m_EmptySince = 0; }
    uint64_t getEmptySince() const { return m_EmptySince; }
    // With no client in the channel: the empty-since time becomes `timeMs`; with `renewAncestors`, also that
    // of each ancestor up to the first occupied one.
    void markEmpty(uint64_t timeMs, bool renewAncestors);
    // False while occupied; otherwise `seconds` = (now - empty-since) / 1000 and true.
    bool getSecondsEmpty(uint64_t nowMs, unsigned int& seconds) const;
    bool isDeleteDelayExpired(uint64_t nowMs) const;
    // Cleans the name, description and topic of control characters and the name of outer blanks.
    void normalizeTextProperties();
    // Removes control characters from a set text property (line breaks and tabs too when asked); a malformed
    // text becomes empty.
    static void sanitizeTextProperty(Variables& properties, size_t index, bool removeLineBreaks);

    // ---- Subtree queries ----
    // Clients in the channel and in every channel below it: a count kept up to date as clients enter and
    // leave and as channels move, so that a move asks whether a family emptied without walking it.
    uint32_t getFamilyClientCount() const { return m_FamilyClientCount; }
    // Clients in the channel plus the families of the direct sub-channels that inherit the family limit.
    uint32_t getInheritedFamilyClientCount() const;
    bool isClientInFamily(uint16_t clientID) const;
    bool isClientInInheritedFamily(uint16_t clientID) const;
    // True when neither the channel nor anything below it holds a client; `leaveOut` names a direct
    // sub-channel not to look into (may be empty).
    bool isFamilyEmpty(const Channel_Ptr& leaveOut) const;
    // Number of ancestors below the root (0 for a top-level channel).
    uint32_t getDepth() const;
    // Height of the subtree below the channel (0 without sub-channels).
    uint32_t getSubtreeDepth() const;
    // The escaped names from the top-level ancestor down to this channel, each followed by "/".
    std::string getChannelPath() const;
    // Debug text of the channel, its sub-channels and its clients, indented by `indent` blanks.
    std::string dumpTree(uint32_t indent) const;
    // A callable that yields the parent's id, the grandparent's and so on, then 0 for ever.
    static std::function<ChannelID()> parent_channel_getter(const Channel_Ptr& channel);

    // CHANNEL_NEEDED_TALK_POWER, converted once per change of the properties, for the voice path's check of
    // every packet. Callers hold the lock that guards the tree.
    int32_t neededTalkPower() const;

private:
    // Adds `delta` to the family count of this channel and of each channel above it, the root included.
    void addToFamilyCounts(int64_t delta);
    // What follows a client's entry joining the list (`ref`, flag true) or leaving it.
    void clientJoined(Client& client, const Client_Ptr& ref, const Channel_Ptr& self);
    void clientLeft(Client* client);

    uint64_t m_scHandlerID = 0;
    ChannelID m_ChannelID = 0;
    bool m_bRemoved = false;
    Channel_Ptr m_PrevSibling;
    Channel_Ptr m_NextSibling;
    Client_Map m_ChannelClientList;
    Client_Map m_SubscriberList;
    uint64_t m_EmptySince = 0;
    uint32_t m_FamilyClientCount = 0;
    mutable Variables_Reading<int32_t> m_neededTalkPower;
};

}  // namespace com::velmora
