#include "velmora_client_lib/src/servercon_model_events.h"

namespace com::velmora {
namespace {

// The slot holds a pointer of type F that the host cast to UI_Slot; casting back gives the original pointer.
template <class F>
F as(UI_Slot slot) {
    return reinterpret_cast<F>(slot);
}

}  // namespace

UI_Model_Events::UI_Model_Events(const ClientUIFunctions* ui, const ClientUIFunctionsRare* rare,
                                 const ClientUIFunctionsHidden* hidden)
    : m_ui(ui), m_rare(rare), m_hidden(hidden) {}

UI_Slot UI_Model_Events::uiSlot(int position) const {
    if (m_ui == nullptr) return nullptr;
    if (position >= 4 && position <= 18) return m_ui->entry4_to_18[position - 4];
    if (position >= 22 && position <= 33) return m_ui->entry22_to_33[position - 22];
    return nullptr;
}

bool UI_Model_Events::wantsForwardedCommands() const {
    return m_rare != nullptr && m_rare->onForwardedCommandEvent != nullptr;
}

void UI_Model_Events::onConnectStatusChangeEvent(uint64_t sch, int32_t status, uint32_t error) {
    if (m_ui && m_ui->onConnectStatusChangeEvent) m_ui->onConnectStatusChangeEvent(sch, status, error);
}

void UI_Model_Events::onChannelListEntryEvent(uint64_t sch, uint64_t channelID, uint64_t parentID) {
    if (UI_Slot s = uiSlot(4)) as<model_ui::ChannelListEntry>(s)(sch, channelID, parentID);
}

void UI_Model_Events::onChannelCreatedEvent(uint64_t sch, uint64_t channelID, uint64_t parentID,
                                            uint16_t invokerID, const char* invokerName, const char* invokerUID) {
    if (UI_Slot s = uiSlot(5)) as<model_ui::ChannelCreated>(s)(sch, channelID, parentID, invokerID, invokerName, invokerUID);
}

void UI_Model_Events::onChannelDeletedEvent(uint64_t sch, uint64_t channelID, uint16_t invokerID,
                                            const char* invokerName, const char* invokerUID) {
    if (UI_Slot s = uiSlot(6)) as<model_ui::ChannelDeleted>(s)(sch, channelID, invokerID, invokerName, invokerUID);
}

void UI_Model_Events::onChannelMoveEvent(uint64_t sch, uint64_t channelID, uint64_t newParentID, uint16_t invokerID,
                                         const char* invokerName, const char* invokerUID) {
    if (UI_Slot s = uiSlot(7)) as<model_ui::ChannelMove>(s)(sch, channelID, newParentID, invokerID, invokerName, invokerUID);
}

void UI_Model_Events::onUpdateChannelEvent(uint64_t sch, uint64_t channelID) {
    if (UI_Slot s = uiSlot(8)) as<model_ui::ChannelOnly>(s)(sch, channelID);
}

void UI_Model_Events::onUpdateChannelEditedEvent(uint64_t sch, uint64_t channelID, uint16_t invokerID,
                                                 const char* invokerName, const char* invokerUID) {
    if (UI_Slot s = uiSlot(9)) as<model_ui::ChannelInvoker>(s)(sch, channelID, invokerID, invokerName, invokerUID);
}

void UI_Model_Events::onUpdateClientEvent(uint64_t sch, uint16_t clientID, uint16_t invokerID,
                                          const char* invokerName, const char* invokerUID) {
    if (UI_Slot s = uiSlot(10)) as<model_ui::ClientInvoker>(s)(sch, clientID, invokerID, invokerName, invokerUID);
}

void UI_Model_Events::onClientMoveEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                        int32_t visibility, const char* message) {
    if (UI_Slot s = uiSlot(11)) as<model_ui::ClientMoveMessage>(s)(sch, clientID, from, to, visibility, message);
}

void UI_Model_Events::onClientMoveSubscriptionEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                                    int32_t visibility) {
    if (UI_Slot s = uiSlot(12)) as<model_ui::ClientMove>(s)(sch, clientID, from, to, visibility);
}

void UI_Model_Events::onClientMoveTimeoutEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                               int32_t visibility, const char* message) {
    if (UI_Slot s = uiSlot(13)) as<model_ui::ClientMoveMessage>(s)(sch, clientID, from, to, visibility, message);
}

void UI_Model_Events::onClientMoveMovedEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                             int32_t visibility, uint16_t invokerID, const char* invokerName,
                                             const char* invokerUID, const char* message) {
    if (UI_Slot s = uiSlot(14)) {
        as<model_ui::ClientMoveInvoker>(s)(sch, clientID, from, to, visibility, invokerID, invokerName, invokerUID,
                                           message);
    }
}

void UI_Model_Events::onClientKickFromChannelEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                                   int32_t visibility, uint16_t invokerID, const char* invokerName,
                                                   const char* invokerUID, const char* message) {
    if (UI_Slot s = uiSlot(15)) {
        as<model_ui::ClientMoveInvoker>(s)(sch, clientID, from, to, visibility, invokerID, invokerName, invokerUID,
                                           message);
    }
}

void UI_Model_Events::onClientKickFromServerEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                                  int32_t visibility, uint16_t invokerID, const char* invokerName,
                                                  const char* invokerUID, const char* message) {
    if (UI_Slot s = uiSlot(16)) {
        as<model_ui::ClientMoveInvoker>(s)(sch, clientID, from, to, visibility, invokerID, invokerName, invokerUID,
                                           message);
    }
}

void UI_Model_Events::onClientBanFromServerEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                                 int32_t visibility, uint16_t invokerID, const char* invokerName,
                                                 const char* invokerUID, uint64_t banTime, const char* message) {
    if (m_rare && m_rare->entry1_to_2[0]) {
        as<model_ui::ClientBan>(m_rare->entry1_to_2[0])(sch, clientID, from, to, visibility, invokerID, invokerName,
                                                        invokerUID, banTime, message);
    }
}

void UI_Model_Events::onClientIDsEvent(uint64_t sch, const char* uniqueID, uint16_t clientID, const char* name) {
    if (UI_Slot s = uiSlot(17)) as<model_ui::ClientIDs>(s)(sch, uniqueID, clientID, name);
}

void UI_Model_Events::onClientIDsFinishedEvent(uint64_t sch) {
    if (UI_Slot s = uiSlot(18)) as<model_ui::ConnectionOnly>(s)(sch);
}

void UI_Model_Events::onServerStopEvent(uint64_t sch, const char* message) {
    if (UI_Slot s = uiSlot(22)) as<model_ui::ServerStop>(s)(sch, message);
}

void UI_Model_Events::onChannelSubscribeEvent(uint64_t sch, uint64_t channelID) {
    if (UI_Slot s = uiSlot(28)) as<model_ui::ChannelOnly>(s)(sch, channelID);
}

void UI_Model_Events::onChannelSubscribeFinishedEvent(uint64_t sch) {
    if (UI_Slot s = uiSlot(29)) as<model_ui::ConnectionOnly>(s)(sch);
}

void UI_Model_Events::onChannelUnsubscribeEvent(uint64_t sch, uint64_t channelID) {
    if (UI_Slot s = uiSlot(30)) as<model_ui::ChannelOnly>(s)(sch, channelID);
}

void UI_Model_Events::onChannelUnsubscribeFinishedEvent(uint64_t sch) {
    if (UI_Slot s = uiSlot(31)) as<model_ui::ConnectionOnly>(s)(sch);
}

void UI_Model_Events::onChannelDescriptionUpdateEvent(uint64_t sch, uint64_t channelID) {
    if (UI_Slot s = uiSlot(32)) as<model_ui::ChannelOnly>(s)(sch, channelID);
}

void UI_Model_Events::onChannelPasswordChangedEvent(uint64_t sch, uint64_t channelID) {
    if (UI_Slot s = uiSlot(33)) as<model_ui::ChannelOnly>(s)(sch, channelID);
}

void UI_Model_Events::onChannelPrivateCreatedEvent(uint64_t sch, uint64_t channelID, const char* password,
                                                   uint16_t invokerID, const char* invokerName,
                                                   const char* invokerUID) {
    if (m_hidden && m_hidden->entry1) {
        as<model_ui::ChannelPrivateCreated>(m_hidden->entry1)(sch, channelID, password, invokerID, invokerName,
                                                              invokerUID);
    }
}

void UI_Model_Events::onForwardedCommandEvent(uint64_t sch, const char* command) {
    if (wantsForwardedCommands()) m_rare->onForwardedCommandEvent(sch, command);
}

}  // namespace com::velmora
