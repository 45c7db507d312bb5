/*
 * Hands the client model's events on to the host's callbacks, which sit in three tables of
 * function pointers: the common one, a rare one and a hidden one. An event goes straight through
 * on the caller's thread: the method picks the table, checks that both the table and its member
 * are set, and calls the member. An event without a callback is dropped without a trace, and
 * nothing is queued or locked. Texts are passed as the pointers that came in, null included, so
 * they live no longer than the caller keeps them.
 */
#include "velmora_client_lib/src/servercon_model_events.h"

#include <atomic>

namespace com::velmora {

// Keeps the pointers, not copies of the tables: a callback set in a table later is seen by later
// events, and the tables must stay alive as long as events can arrive. Any of the three may be
// null.
UI_Model_Events::UI_Model_Events(const ClientUIFunctions* ui, const ClientUIFunctionsRare* rare,
                                 const ClientUIFunctionsHidden* hidden)
    : m_ui(ui), m_rare(rare), m_hidden(hidden) {}

// Lets a caller find out beforehand whether a raw command would reach anyone;
// onForwardedCommandEvent relies on the same answer for its own null checks.
bool UI_Model_Events::wantsForwardedCommands() const {
    return m_rare != nullptr && m_rare->onRawCommandEvent != nullptr;
}

// The status and the error code go on as numbers, without being interpreted or filtered here, so a
// repeated status is reported again.
void UI_Model_Events::onConnectStatusChangeEvent(uint64_t sch, int32_t status, uint32_t error) {
    if (m_ui && m_ui->onConnectionStatusChangedEvent) m_ui->onConnectionStatusChangedEvent(sch, status, error);
}

void UI_Model_Events::onChannelListEntryEvent(uint64_t sch, uint64_t channelID, uint64_t parentID) {
    if (m_ui && m_ui->onChannelListEntryEvent) m_ui->onChannelListEntryEvent(sch, channelID, parentID);
}

// Unlike the list entry event, this one names an invoker. The id, name and unique id of the
// invoker always travel in this order, also in the move and kick events below.
void UI_Model_Events::onChannelCreatedEvent(uint64_t sch, uint64_t channelID, uint64_t parentID,
                                            uint16_t invokerID, const char* invokerName, const char* invokerUID) {
    if (m_ui && m_ui->onChannelCreatedEvent) {
        m_ui->onChannelCreatedEvent(sch, channelID, parentID, invokerID, invokerName, invokerUID);
    }
}

void UI_Model_Events::onChannelDeletedEvent(uint64_t sch, uint64_t channelID, uint16_t invokerID,
                                            const char* invokerName, const char* invokerUID) {
    if (m_ui && m_ui->onChannelDeletedEvent) m_ui->onChannelDeletedEvent(sch, channelID, invokerID, invokerName, invokerUID);
}

// The third argument is the new parent; the old one is not passed, so a host that needs it must
// have kept it.
void UI_Model_Events::onChannelMoveEvent(uint64_t sch, uint64_t channelID, uint64_t newParentID, uint16_t invokerID,
                                         const char* invokerName, const char* invokerUID) {
    if (m_ui && m_ui->onChannelMoveEvent) {
        m_ui->onChannelMoveEvent(sch, channelID, newParentID, invokerID, invokerName, invokerUID);
    }
}

// The host's member has another name, onChannelPropertiesUpdatedEvent. It gets no invoker; a
// change that has one to name goes through the edited event that follows.
void UI_Model_Events::onUpdateChannelEvent(uint64_t sch, uint64_t channelID) {
    if (m_ui && m_ui->onChannelPropertiesUpdatedEvent) m_ui->onChannelPropertiesUpdatedEvent(sch, channelID);
}

void UI_Model_Events::onUpdateChannelEditedEvent(uint64_t sch, uint64_t channelID, uint16_t invokerID,
                                                 const char* invokerName, const char* invokerUID) {
    if (m_ui && m_ui->onChannelEditedEvent) m_ui->onChannelEditedEvent(sch, channelID, invokerID, invokerName, invokerUID);
}

void UI_Model_Events::onUpdateClientEvent(uint64_t sch, uint16_t clientID, uint16_t invokerID,
                                          const char* invokerName, const char* invokerUID) {
    if (m_ui && m_ui->onClientPropertiesUpdatedEvent) {
        m_ui->onClientPropertiesUpdatedEvent(sch, clientID, invokerID, invokerName, invokerUID);
    }
}

// Visibility is signed in the model and unsigned in the host's callback. Values from 0 up stay the
// same, while -1 would arrive as 4294967295. The other client move, kick and ban events convert it
// the same way.
void UI_Model_Events::onClientMoveEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                        int32_t visibility, const char* message) {
    if (m_ui && m_ui->onClientMoveEvent) {
        m_ui->onClientMoveEvent(sch, clientID, from, to, static_cast<uint32_t>(visibility), message);
    }
}

// Has neither message nor invoker, in contrast to the other move events, so the host can tell a
// change of subscription from a real move.
void UI_Model_Events::onClientMoveSubscriptionEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                                    int32_t visibility) {
    if (m_ui && m_ui->onClientMoveSubscriptionEvent) {
        m_ui->onClientMoveSubscriptionEvent(sch, clientID, from, to, static_cast<uint32_t>(visibility));
    }
}

// Carries a message but no invoker, since nobody caused the move.
void UI_Model_Events::onClientMoveTimeoutEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                               int32_t visibility, const char* message) {
    if (m_ui && m_ui->onClientMoveTimeoutEvent) {
        m_ui->onClientMoveTimeoutEvent(sch, clientID, from, to, static_cast<uint32_t>(visibility), message);
    }
}

// The move with an invoker. The message comes last, after the invoker's three values; the name and
// unique id next to it are also const char*, so the compiler would not notice if they were
// swapped.
void UI_Model_Events::onClientMoveMovedEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                             int32_t visibility, uint16_t invokerID, const char* invokerName,
                                             const char* invokerUID, const char* message) {
    if (m_ui && m_ui->onClientMoveMovedEvent) {
        m_ui->onClientMoveMovedEvent(sch, clientID, from, to, static_cast<uint32_t>(visibility), invokerID,
                                     invokerName, invokerUID, message);
    }
}

void UI_Model_Events::onClientKickFromChannelEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                                   int32_t visibility, uint16_t invokerID, const char* invokerName,
                                                   const char* invokerUID, const char* message) {
    if (m_ui && m_ui->onClientKickFromChannelEvent) {
        m_ui->onClientKickFromChannelEvent(sch, clientID, from, to, static_cast<uint32_t>(visibility), invokerID,
                                           invokerName, invokerUID, message);
    }
}

// Passes both channel ids and the visibility just as the kick from a channel does; only the member
// called tells the host which of the two it was.
void UI_Model_Events::onClientKickFromServerEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                                  int32_t visibility, uint16_t invokerID, const char* invokerName,
                                                  const char* invokerUID, const char* message) {
    if (m_ui && m_ui->onClientKickFromServerEvent) {
        m_ui->onClientKickFromServerEvent(sch, clientID, from, to, static_cast<uint32_t>(visibility), invokerID,
                                          invokerName, invokerUID, message);
    }
}

// Goes through the rare table, not the common one that serves the kicks, so a host that supplied
// only the common table hears nothing of a ban. The ban time stands between the invoker's unique
// id and the message.
void UI_Model_Events::onClientBanFromServerEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                                 int32_t visibility, uint16_t invokerID, const char* invokerName,
                                                 const char* invokerUID, uint64_t banTime, const char* message) {
    if (m_rare && m_rare->onClientBanFromServerEvent) {
        m_rare->onClientBanFromServerEvent(sch, clientID, from, to, static_cast<uint32_t>(visibility), invokerID,
                                           invokerName, invokerUID, banTime, message);
    }
}

// Reports one client id for a unique id. The end of the answer is a separate event, and the order
// of the two is up to the caller, as no state is kept here.
void UI_Model_Events::onClientIDsEvent(uint64_t sch, const char* uniqueID, uint16_t clientID, const char* name) {
    if (m_ui && m_ui->onClientIdsEvent) m_ui->onClientIdsEvent(sch, uniqueID, clientID, name);
}

void UI_Model_Events::onClientIDsFinishedEvent(uint64_t sch) {
    if (m_ui && m_ui->onClientIdsFinishedEvent) m_ui->onClientIdsFinishedEvent(sch);
}

// The host's member is called onServerShutdownEvent; the message is passed on as it came.
void UI_Model_Events::onServerStopEvent(uint64_t sch, const char* message) {
    if (m_ui && m_ui->onServerShutdownEvent) m_ui->onServerShutdownEvent(sch, message);
}

void UI_Model_Events::onChannelSubscribeEvent(uint64_t sch, uint64_t channelID) {
    if (m_ui && m_ui->onChannelSubscribeEvent) m_ui->onChannelSubscribeEvent(sch, channelID);
}

// Names no channel: it closes a run of single subscribe events, and the caller must send it after
// the last of them.
void UI_Model_Events::onChannelSubscribeFinishedEvent(uint64_t sch) {
    if (m_ui && m_ui->onChannelSubscribeFinishedEvent) m_ui->onChannelSubscribeFinishedEvent(sch);
}

void UI_Model_Events::onChannelUnsubscribeEvent(uint64_t sch, uint64_t channelID) {
    if (m_ui && m_ui->onChannelUnsubscribeEvent) m_ui->onChannelUnsubscribeEvent(sch, channelID);
}

void UI_Model_Events::onChannelUnsubscribeFinishedEvent(uint64_t sch) {
    if (m_ui && m_ui->onChannelUnsubscribeFinishedEvent) m_ui->onChannelUnsubscribeFinishedEvent(sch);
}

// Tells only that the description changed; the text is not part of the event.
void UI_Model_Events::onChannelDescriptionUpdateEvent(uint64_t sch, uint64_t channelID) {
    if (m_ui && m_ui->onChannelDescriptionUpdatedEvent) m_ui->onChannelDescriptionUpdatedEvent(sch, channelID);
}

void UI_Model_Events::onChannelPasswordChangedEvent(uint64_t sch, uint64_t channelID) {
    if (m_ui && m_ui->onChannelPasswordChangedEvent) m_ui->onChannelPasswordChangedEvent(sch, channelID);
}

// The one event that uses the hidden table. The password is handed to the callback as received,
// together with the invoker.
void UI_Model_Events::onChannelPrivateCreatedEvent(uint64_t sch, uint64_t channelID, const char* password,
                                                   uint16_t invokerID, const char* invokerName,
                                                   const char* invokerUID) {
    // Must come before the atomic read: naming a member through a null table to bind the reference
    // would already be undefined.
    if (m_hidden == nullptr) return;
    // The library may replace the hidden member at any time; read it once, whole.
    auto* member = std::atomic_ref(const_cast<ClientUIFunctionsHidden*>(m_hidden)->onPrivateChannelCreatedEvent)
                       .load(std::memory_order_acquire);
    // Test and call use the same loaded value, so a replacement in between cannot turn the call
    // into one through null. The acquire load pairs with a release store by whoever sets the
    // member. The const_cast only serves to bind the reference; the table is not written.
    if (member) member(sch, channelID, password, invokerID, invokerName, invokerUID);
}

// The host's member is onRawCommandEvent in the rare table. The check is repeated here, so calling
// without asking first is allowed and then does nothing.
void UI_Model_Events::onForwardedCommandEvent(uint64_t sch, const char* command) {
    if (wantsForwardedCommands()) m_rare->onRawCommandEvent(sch, command);
}

}  // namespace com::velmora
