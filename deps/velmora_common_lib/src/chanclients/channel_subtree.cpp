// Channel queries over the channels below a channel (its family) and above it (its ancestors).
#include <sstream>

#include "velmora_common_lib/src/chanclients/channel.h"
#include "velmora_common_lib/src/chanclients/client.h"
#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora {
namespace {

// The channels of a family are visited with an explicit stack: the tree's depth comes from the server.
template <class Visit>
bool anyInFamily(const Channel& start, Visit visit) {
    // Raw pointers go on the stack, so nothing here keeps a channel alive: the tree must not
    // change while the walk runs, and `visit` must not add or remove channels.
    std::vector<const Channel*> stack{&start};
    while (!stack.empty()) {
        const Channel* channel = stack.back();
        stack.pop_back();
        // The start channel is tested like the others, and the first hit ends the walk. Siblings
        // come in no fixed order, so `visit` must not depend on one.
        if (visit(*channel)) return true;
        for (const auto& [id, ref] : channel->subChannels()) {
            if (const Channel* sub = ref.withFlag(true).get()) stack.push_back(sub);
        }
    }
    return false;
}

bool inheritsFamilyLimit(const Channel& channel) {
    return channel.getVariableAsBool(CHANNEL_FLAG_MAXFAMILYCLIENTS_INHERITED);
}

}  // namespace

// Own clients plus the family count of each direct sub-channel that inherits the limit; one
// without the flag drops out with its whole branch. With 2 clients here, an inheriting sub-channel
// counting 3 and another without the flag counting 4, the result is 5.
uint32_t Channel::getInheritedFamilyClientCount() const {
    uint32_t count = getChannelClientCount();
    for (const auto& [id, ref] : subChannels()) {
        const Channel* sub = ref.withFlag(true).get();
        if (sub && inheritsFamilyLimit(*sub)) count += sub->getFamilyClientCount();
    }
    return count;
}

bool Channel::isClientInFamily(uint16_t clientID) const {
    return anyInFamily(*this, [clientID](const Channel& channel) {
        return channel.channelClients().count(clientID) != 0;
    });
}

// Picks branches by the same rule as getInheritedFamilyClientCount. The flag matters only on
// direct sub-channels: below them isClientInFamily searches everything.
bool Channel::isClientInInheritedFamily(uint16_t clientID) const {
    if (channelClients().count(clientID) != 0) return true;
    for (const auto& [id, ref] : subChannels()) {
        const Channel* sub = ref.withFlag(true).get();
        if (sub && inheritsFamilyLimit(*sub) && sub->isClientInFamily(clientID)) return true;
    }
    return false;
}

bool Channel::isFamilyEmpty(const Channel_Ptr& leaveOut) const {
    uint32_t count = m_FamilyClientCount;
    const Channel* skipped = leaveOut.withFlag(true).get();
    // Only a direct sub-channel is subtracted; this channel itself or one from elsewhere leaves
    // the count as it is. The unsigned subtraction relies on this channel's count including the
    // sub-channel's: 5 here and 5 there gives 0, so the family is empty without it.
    if (skipped != nullptr && skipped != this && skipped->parentObject() == this) {
        count -= skipped->m_FamilyClientCount;
    }
    return count == 0;
}

uint32_t Channel::getDepth() const {
    uint32_t depth = 0;
    // The strong reference holds each ancestor while its own parent link is read. A channel
    // without a parent has depth 0.
    for (Channel_Ptr_Strong ancestor = getParentChannel().lock(); ancestor;
         ancestor = ancestor->getParentChannel().lock()) {
        ++depth;
    }
    return depth;
}

int32_t Channel::neededTalkPower() const {
    return m_neededTalkPower.of(*this, [](const Variables& v) { return v.getVariableAsInt(CHANNEL_NEEDED_TALK_POWER); });
}

uint32_t Channel::getSubtreeDepth() const {
    // Breadth-first, one level at a time.
    uint32_t depth = 0;
    std::vector<const Channel*> level{this};
    while (true) {
        std::vector<const Channel*> next;
        for (const Channel* channel : level) {
            for (const auto& [id, ref] : channel->subChannels()) {
                if (const Channel* sub = ref.withFlag(true).get()) next.push_back(sub);
            }
        }
        // Leaving before the increment means the empty last level is not counted: a channel
        // without sub-channels gives 0, a chain of two below it gives 2.
        if (next.empty()) return depth;
        ++depth;
        level.swap(next);
    }
}

std::string Channel::getChannelPath() const {
    // Each name is escaped on its own before the separator is added. The path grows from the right
    // and keeps its trailing slash: "b/" becomes "a/b/" once parent "a" is reached.
    std::string path = escapeCommandValue(getVariableAsString(CHANNEL_NAME)) + "/";
    for (Channel_Ptr_Strong ancestor = getParentChannel().lock(); ancestor;
         ancestor = ancestor->getParentChannel().lock()) {
        path = escapeCommandValue(ancestor->getVariableAsString(CHANNEL_NAME)) + "/" + path;
    }
    return path;
}

std::string Channel::dumpTree(uint32_t indent) const {
    std::ostringstream out;
    out << std::string(indent, ' ') << '[' << m_ChannelID << "], \"" << getVariableAsString(CHANNEL_NAME) << "\"\n";
    for (const auto& [id, ref] : subChannels()) {
        if (const Channel* sub = ref.withFlag(true).get()) out << sub->dumpTree(indent + 2);
    }
    for (const auto& [id, ref] : m_ChannelClientList) {
        out << std::string(indent + 2, ' ') << '(' << id << "), \"";
        if (const Client* client = ref.withFlag(true).get()) out << client->getVariableAsString(CLIENT_NICKNAME);
        out << "\"\n";
    }
    return out.str();
}

std::function<ChannelID()> Channel::parent_channel_getter(const Channel_Ptr& channel) {
    // The closure carries its position, so successive calls return the parent, then the
    // grandparent, and so on. Past the top, `current` resolves to nothing and later calls keep
    // returning 0. A copy of the function continues from the position it was copied at.
    return [current = channel.withFlag(true)]() mutable -> ChannelID {
        Channel* c = current.get();
        if (c == nullptr) return 0;
        current = c->getParentChannel();
        Channel* parent = current.get();
        return parent ? parent->getChannelID() : 0;
    };
}

}  // namespace com::velmora
