// ChanClients: creating, editing, deleting and moving channels, and the empty-since propagation. Every
// check runs before the first change, so a refused operation leaves the tree as it was.
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/chanclients/chanclients.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora {
namespace {

Channel_Operation_Result failed(uint32_t error) { return Channel_Operation_Result{error, {}}; }

bool isTemporary(const Variables& properties) {
    return !properties.getVariableAsBool(CHANNEL_FLAG_PERMANENT) &&
           !properties.getVariableAsBool(CHANNEL_FLAG_SEMI_PERMANENT);
}

}  // namespace

Channel_Operation_Result ChanClients::addChannel(ChannelID id, ChannelID parentID, const Variables& properties,
                                                 uint64_t emptySinceMs) {
    unsigned int error = 0;
    const Channel_Ptr parentRef = getChannelContainer(id, parentID, error);
    if (error != 0) return failed(error);
    std::lock_guard<std::mutex> lock(m_channelMutex);
    // Id 0 names the root: a channel under that id would make the root reachable as a channel.
    if (id == 0 || m_channel_container.contains(id)) return failed(ERROR_channel_invalid_id);
    Channel* parent = parentRef.get();
    auto holder = std::make_shared<Sync_Value_Unique<Channel>>(
        std::make_unique<Channel>(m_scHandlerID, id, parentRef, properties, m_clock));
    const Channel_Ptr channelRef(holder, true);
    Channel* channel = holder->get();
    parent->addSubChannel(channelRef, error);
    if (error != 0) return failed(error);

    Channel_Operation_Result result;
    if (properties.getVariableAsBool(CHANNEL_FLAG_DEFAULT)) {
        const ChannelID oldDefault = m_defaultChannelID;
        m_defaultChannelID = id;
        if (oldDefault != 0) {
            if (Channel* previous = lookupChannel(oldDefault).get()) {
                previous->setVariableAsBool(CHANNEL_FLAG_DEFAULT, false);
            }
        }
    }
    if (channel->getParentChannel().resolves()) result.changed.push_back(channel->getParentChannelID());
    if (Channel* next = channel->getNextSibling().get()) result.changed.push_back(next->getChannelID());
    if (emptySinceMs != 0) channel->markEmpty(emptySinceMs, false);
    m_channel_container.insert(id, std::move(holder));
    result.changed.push_back(id);
    return result;
}

Channel_Operation_Result ChanClients::editChannel(ChannelID id, const Variables& changes) {
    const Channel_Ptr channelRef = getChannel(id);
    Channel* channel = channelRef.get();
    if (channel == nullptr) return failed(ERROR_channel_invalid_id);

    Variables merged(static_cast<const Variables&>(*channel));
    merged.applyUpdate(changes, 0xffff);
    if (const unsigned int error = Channel::checkChannelProperties(merged)) return failed(error);

    unsigned int error = 0;
    const Channel_Ptr parentRef = getChannelContainer(id, channel->getParentChannelID(), error);
    if (error != 0) return failed(error);
    Channel* parent = parentRef.get();

    const bool nameGiven = changes.isVariableSet(CHANNEL_NAME) != 0;
    const std::string newName = changes.getVariableAsString(CHANNEL_NAME);
    if (nameGiven && parent->getSubChannelIDByName(newName) != 0) return failed(ERROR_channel_name_inuse);

    const bool nowPermanent = channel->isPermanent();
    const bool nowSemiPermanent = channel->isSemiPermanent();
    const bool toPermanent = merged.getVariableAsBool(CHANNEL_FLAG_PERMANENT);
    const bool toSemiPermanent = merged.getVariableAsBool(CHANNEL_FLAG_SEMI_PERMANENT);
    if (!toPermanent && (nowPermanent || (nowSemiPermanent && !toSemiPermanent))) {
        if (toSemiPermanent && channel->hasPermanentSubChannel()) return failed(ERROR_channel_parent_not_permanent);
        if (!toSemiPermanent && channel->hasNonTemporarySubChannel()) {
            return failed(ERROR_channel_parent_not_permanent);
        }
    }
    if (!nowPermanent && toPermanent) {
        Channel* realParent = channel->getParentChannel().get();
        if (realParent && !realParent->isPermanent()) return failed(ERROR_channel_parent_not_permanent);
    }
    const bool toDefault = merged.getVariableAsBool(CHANNEL_FLAG_DEFAULT);
    if (id == m_defaultChannelID && !toDefault) return failed(ERROR_channel_invalid_flags);
    const ChannelID newOrder = merged.getVariableAsUInt64(CHANNEL_ORDER);
    if (!parent->isValidOrder(newOrder) || newOrder == id) return failed(ERROR_channel_invalid_order);

    // Checked: from here on the edit is applied.
    const std::string oldName = channel->getVariableAsString(CHANNEL_NAME);
    const ChannelID oldOrder = channel->getVariableAsUInt64(CHANNEL_ORDER);
    Channel_Operation_Result result;
    if (id != m_defaultChannelID && toDefault) {
        const ChannelID oldDefault = m_defaultChannelID;
        m_defaultChannelID = id;
        if (Channel* previous = getChannel(oldDefault).get()) {
            previous->setVariableAsBool(CHANNEL_FLAG_DEFAULT, false);
        }
    }
    channel->applyUpdate(changes, 0xffff);
    if (nameGiven && !newName.empty()) parent->renameSubChannel(oldName, newName);
    if (newOrder != oldOrder) {
        if (Channel* next = channel->getNextSibling().get()) result.changed.push_back(next->getChannelID());
        parent->unlinkChannel(channelRef);
        parent->insertChannelAfter(newOrder, channelRef);
        if (Channel* next = channel->getNextSibling().get()) result.changed.push_back(next->getChannelID());
    }
    result.changed.push_back(id);
    return result;
}

Channel_Operation_Result ChanClients::delChannel(ChannelID id) {
    std::lock_guard<std::mutex> lock(m_channelMutex);
    const Channel_Map::Holder* entry = m_channel_container.find(id);
    if (entry == nullptr) return failed(ERROR_channel_invalid_id);
    // Keeps the channel alive until the end of the operation.
    const std::shared_ptr<Sync_Value_Unique<Channel>> holder = *entry;
    Channel* channel = holder->get();
    if (channel->getChannelClientCount() != 0 || channel->hasSubChannels()) return failed(ERROR_channel_not_empty);
    if (channel->isDefault()) return failed(ERROR_channel_can_not_delete_default);

    Channel_Operation_Result result;
    const ChannelID parentID = channel->getParentChannelID();
    if (Channel* next = channel->getNextSibling().get()) result.changed.push_back(next->getChannelID());
    m_channel_container.erase(id);
    channel->detach();
    if (parentID != 0) result.changed.push_back(parentID);
    result.changed.push_back(id);
    return result;
}

Channel_Operation_Result ChanClients::moveChannel(ChannelID id, ChannelID newParentID, const ChannelID& order) {
    const Channel_Ptr newParentRef = getChannel(newParentID);
    const Channel_Ptr channelRef = getChannel(id);
    Channel* channel = channelRef.get();
    if (channel == nullptr) return failed(ERROR_channel_invalid_id);
    const Channel_Ptr oldParentRef = channel->getParentChannel();
    if (channel->getParentChannelID() == newParentID) return failed(ERROR_channel_already_in);

    unsigned int error = 0;
    const Channel_Ptr containerRef = getChannelContainer(id, newParentID, error);
    if (error != 0) return failed(error);
    Channel* container = containerRef.get();
    if (container->getSubChannelIDByName(channel->getVariableAsString(CHANNEL_NAME)) != 0) {
        return failed(ERROR_channel_name_inuse);
    }
    if (Channel* newParent = newParentRef.get()) {
        const bool allowed = newParent->isSemiPermanent() ? !channel->isPermanent()
                             : newParent->isPermanent()   ? true
                                                          : isTemporary(*channel);
        if (!allowed) return failed(ERROR_channel_parent_not_permanent);
    }
    if (!container->isValidOrder(order)) return failed(ERROR_channel_invalid_order);
    for (Channel_Ptr_Strong walk = newParentRef.lock(); walk; walk = walk->getParentChannel().lock()) {
        if (walk.get() == channel) return failed(ERROR_channel_invalid_id);
    }

    Channel_Operation_Result result;
    if (Channel* next = channel->getNextSibling().get()) result.changed.push_back(next->getChannelID());
    if (Channel* oldContainer = channel->getParentContainer().get()) oldContainer->removeSubChannel(id);
    channel->setVariableAsUInt64(CHANNEL_ORDER, order);
    container->addSubChannel(channelRef, error);
    if (Channel* next = channel->getNextSibling().get()) result.changed.push_back(next->getChannelID());
    if (error != 0) logging::assertionFailed("error == ERROR_ok", __FILE__, __LINE__, "", "ChanClients");
    channel->setParentChannel(containerRef);
    channel->onParentChanged();

    result.changed.push_back(id);
    if (newParentRef.resolves()) result.changed.push_back(newParentID);
    if (Channel* oldParent = oldParentRef.get()) result.changed.push_back(oldParent->getChannelID());
    if (!channel->isFamilyEmpty(Channel_Ptr())) {
        if (oldParentRef.resolves()) markChannelVacated(oldParentRef, true, true);
        markChannelOccupied(newParentRef, true, true);
    }
    return result;
}

void ChanClients::markChannelOccupied(const Channel_Ptr& channelRef, bool self, bool ancestors) {
    markOccupied(channelRef.get(), self, ancestors);
}

void ChanClients::markChannelVacated(const Channel_Ptr& channelRef, bool self, bool ancestors) {
    markVacated(channelRef.get(), self, ancestors);
}

void ChanClients::markOccupied(Channel* channel, bool self, bool ancestors) {
    if (channel == nullptr) return;
    if (self) channel->clearEmptySince();
    if (!ancestors) return;
    // An occupied channel's ancestors are occupied already (both marking rules keep it so): the walk ends at
    // the first one that is, so a move costs what it changes, not the depth of the tree.
    for (Channel* ancestor = channel->parentChannelObject(); ancestor != nullptr && ancestor->getEmptySince() != 0;
         ancestor = ancestor->parentChannelObject()) {
        ancestor->clearEmptySince();
    }
}

void ChanClients::markVacated(Channel* channel, bool self, bool ancestors) {
    if (channel == nullptr) logging::assertionFailed("channel_ptr", __FILE__, __LINE__, "", "ChanClients");
    if (channel->getFamilyClientCount() != 0) return;
    const uint64_t now = m_clock.nowMs();
    if (self) channel->setEmptySince(now);
    if (!ancestors) return;
    // The family below each ancestor reached so far holds no client, so the ancestor's family is empty
    // exactly when its own count is 0.
    for (Channel* ancestor = channel->parentChannelObject(); ancestor != nullptr && ancestor->getFamilyClientCount() == 0;
         ancestor = ancestor->parentChannelObject()) {
        ancestor->setEmptySince(now);
    }
}

}  // namespace com::velmora
