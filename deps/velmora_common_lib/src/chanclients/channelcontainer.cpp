// Sub-channel lists and the display order of a channel's direct sub-channels.
#include "velmora_common_lib/src/chanclients/channelcontainer.h"

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/chanclients/channel.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora {

// The object pointer is taken from the same reference as the link, because parentObject() checks
// the link but returns the pointer.
ChannelContainer::ChannelContainer(const Channel_Ptr& parent)
    : m_pParentContainer(parent.withFlag(true)), m_parentObject(parent.object()) {}

ChannelContainer::~ChannelContainer() = default;

// All checks run before the first write, which is what lets a failure leave both maps and the
// sibling chain untouched.
void ChannelContainer::addSubChannel(const Channel_Ptr& channel, unsigned int& error) {
    Channel_Ptr_Strong sub = channel.lock();
    VL_ASSERT(sub, "ChanContain");
    error = Channel::checkChannelProperties(*sub);
    if (error != 0) return;
    const ChannelID order = sub->getVariableAsUInt64(CHANNEL_ORDER);
    // Tested before the channel is in the list, so a new channel cannot name itself as its own
    // predecessor.
    if (order != 0 && m_SubchannelList.count(order) == 0) {
        error = ERROR_channel_invalid_order;
        return;
    }
    const std::string name = sub->getVariableAsString(CHANNEL_NAME);
    if (getSubChannelIDByName(name) != 0) {
        error = ERROR_channel_name_inuse;
        return;
    }
    m_SubchannelList[sub->getChannelID()] = channel;
    m_SubchannelNameList[name] = sub->getChannelID();
    // Must come after the order check: insertChannelAfter treats an unknown order as "at the
    // front" and reports nothing.
    insertChannelAfter(order, channel.withFlag(true));
    error = 0;
}

unsigned int ChannelContainer::removeSubChannel(ChannelID id) {
    auto entry = m_SubchannelList.find(id);
    if (entry == m_SubchannelList.end()) return ERROR_channel_invalid_id;
    // The copy and the strong reference taken from it keep the channel usable until the end,
    // although its list entry is erased below.
    const Channel_Ptr stored = entry->second.withFlag(true);
    Channel_Ptr_Strong sub = stored.lock();
    VL_ASSERT(sub, "ChanContain");
    // The name entry is found through the channel's current name property, so whoever changes that
    // property must also call renameSubChannel, or this lookup fails the assertion.
    auto j = m_SubchannelNameList.find(sub->getVariableAsString(CHANNEL_NAME));
    VL_ASSERT(j != m_SubchannelNameList.end(), "ChanContain");
    // Unlinking changes only the sibling chain, not the maps, so both iterators are still valid
    // for the erasures that follow.
    unlinkChannel(stored);
    m_SubchannelNameList.erase(j);
    m_SubchannelList.erase(entry);
    return 0;
}

// With the chain 5, 7, inserting 9 after 5 finds prev 5 and next 7, giving 5, 9, 7. With order 0,
// prev stays empty, next is the old first channel 5, and 9 becomes first.
void ChannelContainer::insertChannelAfter(ChannelID order, const Channel_Ptr& channel) {
    Channel_Ptr prev;
    Channel_Ptr next;
    auto entry = m_SubchannelList.find(order);
    if (entry != m_SubchannelList.end()) {
        prev = entry->second.withFlag(true);
        Channel_Ptr_Strong p = prev.lock();
        if (p) next = p->getNextSibling();
    } else {
        // The old first channel has to be read before it is overwritten, or the rest of the chain
        // would be lost.
        next = m_pFirstChannel.withFlag(true);
        m_pFirstChannel = channel;
    }
    Channel_Ptr_Strong self = channel.lock();
    if (self) self->linkSiblings(prev, next, channel.withFlag(true));
}

void ChannelContainer::unlinkChannel(const Channel_Ptr& channel) {
    Channel_Ptr_Strong self = channel.lock();
    Channel_Ptr next;
    if (self) {
        self->unlinkSiblings();
        // The follower is read after unlinkSiblings, so this depends on that call leaving the
        // channel's own next link in place. If it were cleared, removing the first channel would
        // leave the whole level without a start.
        next = self->getNextSibling();
    }
    Channel_Ptr_Strong first = m_pFirstChannel.lock();
    if (first.get() == self.get()) {
        // The channel was first (or neither is reachable any more): its follower becomes first.
        m_pFirstChannel = next.withFlag(true);
    }
}

void ChannelContainer::renameSubChannel(const std::string& oldName, const std::string& newName) {
    auto iter = m_SubchannelNameList.find(oldName);
    VL_ASSERT(iter != m_SubchannelNameList.end(), "ChanContain");
    // The id is copied out because erasing the entry invalidates the iterator. Erasing before
    // inserting also makes a rename to the same name harmless.
    const ChannelID id = iter->second;
    m_SubchannelNameList.erase(iter);
    // An entry already under the new name would be overwritten silently, so callers check
    // beforehand that the name is free among the siblings.
    m_SubchannelNameList[newName] = id;
}

ChannelID ChannelContainer::getSubChannelIDByName(const std::string& name) const {
    auto iter = m_SubchannelNameList.find(name);
    return iter == m_SubchannelNameList.end() ? 0 : iter->second;
}

bool ChannelContainer::isValidOrder(ChannelID order) const {
    if (order == 0) return true;
    return m_SubchannelList.count(order) != 0;
}

bool ChannelContainer::hasPermanentSubChannel() const {
    for (const auto& [id, ref] : m_SubchannelList) {
        Channel* sub = ref.withFlag(true).get();
        if (sub && sub->isPermanent()) return true;
    }
    return false;
}

bool ChannelContainer::hasNonTemporarySubChannel() const {
    for (const auto& [id, ref] : m_SubchannelList) {
        Channel* sub = ref.withFlag(true).get();
        if (sub && (sub->isPermanent() || sub->isSemiPermanent())) return true;
    }
    return false;
}

void ChannelContainer::setParentContainer(const Channel_Ptr& newParent) {
    Channel* wanted = newParent.get();
    Channel* current = m_pParentContainer.get();
    if (wanted == current) {
        logging::assertionFailed("newParent != m_pParentContainer", __FILE__, __LINE__, "", "ChanContain");
    }
    m_pParentContainer = newParent;
    m_parentObject = newParent.object();
}

std::vector<ChannelID> ChannelContainer::getSubChannelIDs() const {
    std::vector<ChannelID> ids;
    ids.reserve(m_SubchannelList.size());
    for (const auto& [id, ref] : m_SubchannelList) ids.push_back(id);
    return ids;
}

ChannelID ChannelContainer::getLastSubChannelID() const {
    ChannelID last = 0;
    // Follows the whole chain, so the cost grows with the number of sub-channels. A link that
    // can't be locked ends the walk, and the channel before it counts as last.
    for (Channel_Ptr_Strong current = m_pFirstChannel.withFlag(true).lock(); current;
         current = current->getNextSibling().lock()) {
        last = current->getChannelID();
    }
    return last;
}

// Both walks keep their own stack: the depth of the tree comes from the server and must not decide how deep
// this thread's stack grows.
void ChannelContainer::collectAllSubChannelIDs(std::vector<ChannelID>& ids) const {
    // Makes room for the direct sub-channels only; deeper levels may still make the vector grow.
    ids.reserve(ids.size() + m_SubchannelList.size());
    // One level of the walk: a list of its sub-channels and the index of the one being handled.
    // `next` stays on a child while that child's subtree is processed and moves on only after its
    // id is written.
    struct Frame {
        const ChannelContainer* container;
        std::vector<std::pair<ChannelID, const ChannelContainer*>> children;
        size_t next;
    };
    auto frameOf = [](const ChannelContainer* container) {
        Frame frame{container, {}, 0};
        frame.children.reserve(container->m_SubchannelList.size());
        for (const auto& [id, ref] : container->m_SubchannelList) {
            Channel* sub = ref.withFlag(true).get();
            // A reference that doesn't resolve is kept with a null pointer, so its id still
            // reaches the result although nothing below it can be visited.
            frame.children.emplace_back(id, sub);
        }
        return frame;
    };
    std::vector<Frame> stack;
    stack.push_back(frameOf(this));
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children.size()) {
            // This destroys the frame `top` refers to, so the code below fetches the parent frame
            // anew. For channel 1 with sub-channel 2, the frame of 2 ends first and writes 2, then
            // the frame of 1 ends and writes 1.
            stack.pop_back();
            if (!stack.empty()) {
                // The child whose subtree just ended follows its subtree.
                Frame& parent = stack.back();
                ids.push_back(parent.children[parent.next].first);
                ++parent.next;
            }
            continue;
        }
        const ChannelContainer* child = top.children[top.next].second;
        if (child == nullptr) {
            ids.push_back(top.children[top.next].first);
            ++top.next;
            continue;
        }
        // Has to be the last use of this round's frame: growing the vector may move the frames and
        // leave `top` dangling.
        stack.push_back(frameOf(child));
    }
}

void ChannelContainer::collectOrderedChannelIDs(std::vector<ChannelID>& ids) const {
    // Each stack slot is the next sibling to visit on one level.
    std::vector<Channel_Ptr_Strong> stack;
    stack.push_back(m_pFirstChannel.withFlag(true).lock());
    while (!stack.empty()) {
        Channel_Ptr_Strong current = stack.back();
        stack.pop_back();
        // An empty slot marks the end of a level or a channel without sub-channels. The two pushes
        // below don't check for that.
        if (!current) continue;
        ids.push_back(current->getChannelID());
        // The sibling goes in first so that the first sub-channel lies on top and is visited
        // before it. For channel 1 with sub-channel 2 and sibling 3, the result is 1, 2, 3.
        stack.push_back(current->getNextSibling().lock());
        stack.push_back(current->firstChannel().withFlag(true).lock());
    }
}

bool operator<(const Channel_Ptr& left, const Channel_Ptr& right) {
    Channel_Ptr_Strong l = left.lock();
    if (!l) return true;
    Channel_Ptr_Strong r = right.lock();
    if (!r) return false;
    return l->getChannelID() < r->getChannelID();
}

}  // namespace com::velmora
