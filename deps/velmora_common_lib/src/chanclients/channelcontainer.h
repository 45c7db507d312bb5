// ChannelContainer: the direct sub-channels of one channel (or of the tree's root) by id and by name, their
// display order as a chain of sibling links, and the link to the parent channel.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora_common_lib/src/chanclients/object_ptr.h"

namespace com::velmora {

class ChannelContainer {
public:
    // A container without sub-channels whose parent is `parent` (stored with the flag true; the root passes
    // an empty reference).
    explicit ChannelContainer(const Channel_Ptr& parent);
    // Member-by-member copies; the copied references name the same channels.
    ChannelContainer(const ChannelContainer&) = default;
    ChannelContainer& operator=(const ChannelContainer&) = default;
    virtual ~ChannelContainer();

    // Enters `channel` (which must resolve) as a sub-channel after the sibling its channel_order names.
    // `error` becomes 0, the channel's property-check error, ERROR_channel_invalid_order (order neither 0 nor a
    // sub-channel here) or ERROR_channel_name_inuse (a sibling has the name). A failure changes nothing.
    virtual void addSubChannel(const Channel_Ptr& channel, unsigned int& error);
    // Takes the sub-channel out of the lists and the display order: 0, or ERROR_channel_invalid_id when it is
    // not a direct sub-channel (nothing changes).
    unsigned int removeSubChannel(ChannelID id);
    // Links `channel` in after the sub-channel `order` (at the front when `order` is 0 or not a sub-channel).
    // The follower's channel_order is rewritten; `channel` must already carry its own order.
    void insertChannelAfter(ChannelID order, const Channel_Ptr& channel);
    // Takes `channel` out of the display order; its follower's channel_order names its predecessor.
    void unlinkChannel(const Channel_Ptr& channel);
    // Moves the name entry of `oldName` (which must exist) to `newName`.
    void renameSubChannel(const std::string& oldName, const std::string& newName);
    // The id of the sub-channel with exactly this name; 0 when there is none.
    ChannelID getSubChannelIDByName(const std::string& name) const;
    // True for 0 and for the id of a direct sub-channel.
    bool isValidOrder(ChannelID order) const;
    bool hasSubChannels() const { return !m_SubchannelList.empty(); }
    // True when a sub-channel is permanent.
    bool hasPermanentSubChannel() const;
    // True when a sub-channel is permanent or semi-permanent.
    bool hasNonTemporarySubChannel() const;

    // A copy of the parent link (flag included).
    Channel_Ptr getParentContainer() const { return m_pParentContainer; }
    // The parent channel while it lives, whatever the link's flag; the link itself is not copied.
    Channel* parentObject() const { return m_pParentContainer.alive() ? m_parentObject : nullptr; }
    // Replaces the parent link; the new parent must differ from the current one (a broken invariant otherwise).
    void setParentContainer(const Channel_Ptr& newParent);
    // True while the parent channel lives.
    bool hasParentContainer() const { return m_pParentContainer.alive(); }

    // The ids of the direct sub-channels in hash-map order.
    std::vector<ChannelID> getSubChannelIDs() const;
    // The id of the last sub-channel in display order; 0 when there is none.
    ChannelID getLastSubChannelID() const;
    // Appends every channel below this one, each after all channels below it (children before parents).
    void collectAllSubChannelIDs(std::vector<ChannelID>& ids) const;
    // Appends every channel below this one in display order, each before its sub-channels.
    void collectOrderedChannelIDs(std::vector<ChannelID>& ids) const;

    // The direct sub-channels by id (hash-map order).
    const std::unordered_map<ChannelID, Channel_Ptr>& subChannels() const { return m_SubchannelList; }
    const Channel_Ptr& firstChannel() const { return m_pFirstChannel; }

protected:
    bool m_bIsCopy = false;
    Channel_Ptr m_pFirstChannel;
    std::unordered_map<ChannelID, Channel_Ptr> m_SubchannelList;
    std::unordered_map<std::string, ChannelID> m_SubchannelNameList;
    Channel_Ptr m_pParentContainer;
    // The object m_pParentContainer names, set together with the link. While the link's holder lives it owns
    // exactly this object, so a walk up the tree (every client move walks both channels' ancestors) asks the
    // holder only whether it lives, a plain read, instead of locking the reference: two atomic updates fewer
    // per ancestor.
    Channel* m_parentObject = nullptr;
};

// Orders references by channel id; a reference that cannot be locked comes first.
bool operator<(const Channel_Ptr& left, const Channel_Ptr& right);

}  // namespace com::velmora
