// I_Model_Events: what the channel, client and subscription handlers of a server connection report to the host,
// one method per callback entry they use; UI_Model_Events delivers them through the host's callback tables.
#pragma once

#include <cstdint>

#include "velmora_client_lib/src/client_ui_functions.h"

namespace com::velmora {

// Every method takes the server connection handler id first. Texts are zero-terminated and live for the call.
class I_Model_Events {
public:
    // An implementation can be destroyed through this interface. Server_Model_Handlers takes the
    // object by reference and never deletes it, so its owner must keep it alive longer than the
    // handlers.
    virtual ~I_Model_Events() = default;

    // True when the host takes forwarded command texts (the handlers then build them).
    virtual bool wantsForwardedCommands() const = 0;

    // The teardown makes this call when the status it replaced was not yet DISCONNECTED, so a
    // second teardown in a row reports nothing. Exchanging the status in the host reports nothing
    // by itself, so code that changes the status has to make this call separately.
    virtual void onConnectStatusChangeEvent(uint64_t sch, int32_t status, uint32_t error) = 0;
    virtual void onChannelListEntryEvent(uint64_t sch, uint64_t channelID, uint64_t parentID) = 0;
    // The invoker triple follows the Invoker record: for an action of the server itself the id is
    // 0 and the unique id is an empty text. A host must therefore not use invokerUID as a key
    // without looking at invokerID first.
    virtual void onChannelCreatedEvent(uint64_t sch, uint64_t channelID, uint64_t parentID, uint16_t invokerID,
                                       const char* invokerName, const char* invokerUID) = 0;
    // Comes before the channel leaves the tree, so its data can still be looked up during the
    // call. The tree may refuse the removal afterwards, so the report does not prove that the
    // channel is gone.
    virtual void onChannelDeletedEvent(uint64_t sch, uint64_t channelID, uint16_t invokerID, const char* invokerName,
                                       const char* invokerUID) = 0;
    virtual void onChannelMoveEvent(uint64_t sch, uint64_t channelID, uint64_t newParentID, uint16_t invokerID,
                                    const char* invokerName, const char* invokerUID) = 0;
    // The handlers choose between this and the edited event by the record's reasonid: 10 gives
    // onUpdateChannelEditedEvent with the invoker, and another value, say 5, ends up here without
    // one.
    virtual void onUpdateChannelEvent(uint64_t sch, uint64_t channelID) = 0;
    virtual void onUpdateChannelEditedEvent(uint64_t sch, uint64_t channelID, uint16_t invokerID,
                                            const char* invokerName, const char* invokerUID) = 0;
    // clientID is the client that changed and invokerID the one that caused it. Both are uint16_t
    // and adjacent, so swapping them compiles without complaint.
    virtual void onUpdateClientEvent(uint64_t sch, uint16_t clientID, uint16_t invokerID, const char* invokerName,
                                     const char* invokerUID) = 0;
    // This method and the move, kick and ban reports after it are alternatives: the move's reason
    // selects the one that fits. A reason without a report makes processClientMoves answer 1538
    // after the tree has already changed, so the host can miss a move that the tree holds.
    // visibility is 0 for entering, 1 for moving and 2 for leaving.
    virtual void onClientMoveEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to, int32_t visibility,
                                   const char* message) = 0;
    // Carries neither invoker nor message, since such a move follows from a change in what is
    // visible and not from a client's action.
    virtual void onClientMoveSubscriptionEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                               int32_t visibility) = 0;
    virtual void onClientMoveTimeoutEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                          int32_t visibility, const char* message) = 0;
    virtual void onClientMoveMovedEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                        int32_t visibility, uint16_t invokerID, const char* invokerName,
                                        const char* invokerUID, const char* message) = 0;
    virtual void onClientKickFromChannelEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                              int32_t visibility, uint16_t invokerID, const char* invokerName,
                                              const char* invokerUID, const char* message) = 0;
    // Has the same parameter list as onClientKickFromChannelEvent, so the compiler cannot tell
    // when the two calls are mixed up; the reason alone decides which is right.
    virtual void onClientKickFromServerEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                             int32_t visibility, uint16_t invokerID, const char* invokerName,
                                             const char* invokerUID, const char* message) = 0;
    // banTime stands between the invoker and the message, unlike in reportClientMove, where it
    // comes last.
    virtual void onClientBanFromServerEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                            int32_t visibility, uint16_t invokerID, const char* invokerName,
                                            const char* invokerUID, uint64_t banTime, const char* message) = 0;
    // The unique id comes before the client id and the name last; both texts have the same type,
    // so their order needs care.
    virtual void onClientIDsEvent(uint64_t sch, const char* uniqueID, uint16_t clientID, const char* name) = 0;
    virtual void onClientIDsFinishedEvent(uint64_t sch) = 0;
    virtual void onServerStopEvent(uint64_t sch, const char* message) = 0;
    // Subscription notices for a channel that the tree does not hold are skipped, so a host may
    // see fewer of these than the server named.
    virtual void onChannelSubscribeEvent(uint64_t sch, uint64_t channelID) = 0;
    virtual void onChannelSubscribeFinishedEvent(uint64_t sch) = 0;
    virtual void onChannelUnsubscribeEvent(uint64_t sch, uint64_t channelID) = 0;
    virtual void onChannelUnsubscribeFinishedEvent(uint64_t sch) = 0;
    virtual void onChannelDescriptionUpdateEvent(uint64_t sch, uint64_t channelID) = 0;
    // Passes no password, just the channel concerned; onChannelPrivateCreatedEvent is the one that
    // hands a password over.
    virtual void onChannelPasswordChangedEvent(uint64_t sch, uint64_t channelID) = 0;
    virtual void onChannelPrivateCreatedEvent(uint64_t sch, uint64_t channelID, const char* password,
                                              uint16_t invokerID, const char* invokerName,
                                              const char* invokerUID) = 0;
    // Building the command text costs work, so the handlers ask wantsForwardedCommands first.
    virtual void onForwardedCommandEvent(uint64_t sch, const char* command) = 0;
};

// Delivers the events through the host's tables (not owned; each may be null); a null entry is skipped.
class UI_Model_Events final : public I_Model_Events {
public:
    // The tables are independent: one may be null while the others are set. Those given must stay
    // valid as long as events can arrive.
    UI_Model_Events(const ClientUIFunctions* ui, const ClientUIFunctionsRare* rare,
                    const ClientUIFunctionsHidden* hidden);

    // The class is final and must override every pure method above; an event added to the
    // interface but not here leaves it abstract, and creating it no longer compiles.
    bool wantsForwardedCommands() const override;
    void onConnectStatusChangeEvent(uint64_t sch, int32_t status, uint32_t error) override;
    void onChannelListEntryEvent(uint64_t sch, uint64_t channelID, uint64_t parentID) override;
    void onChannelCreatedEvent(uint64_t sch, uint64_t channelID, uint64_t parentID, uint16_t invokerID,
                               const char* invokerName, const char* invokerUID) override;
    void onChannelDeletedEvent(uint64_t sch, uint64_t channelID, uint16_t invokerID, const char* invokerName,
                               const char* invokerUID) override;
    void onChannelMoveEvent(uint64_t sch, uint64_t channelID, uint64_t newParentID, uint16_t invokerID,
                            const char* invokerName, const char* invokerUID) override;
    void onUpdateChannelEvent(uint64_t sch, uint64_t channelID) override;
    void onUpdateChannelEditedEvent(uint64_t sch, uint64_t channelID, uint16_t invokerID, const char* invokerName,
                                    const char* invokerUID) override;
    void onUpdateClientEvent(uint64_t sch, uint16_t clientID, uint16_t invokerID, const char* invokerName,
                             const char* invokerUID) override;
    void onClientMoveEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to, int32_t visibility,
                           const char* message) override;
    void onClientMoveSubscriptionEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                       int32_t visibility) override;
    void onClientMoveTimeoutEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to, int32_t visibility,
                                  const char* message) override;
    void onClientMoveMovedEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to, int32_t visibility,
                                uint16_t invokerID, const char* invokerName, const char* invokerUID,
                                const char* message) override;
    void onClientKickFromChannelEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                      int32_t visibility, uint16_t invokerID, const char* invokerName,
                                      const char* invokerUID, const char* message) override;
    void onClientKickFromServerEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to,
                                     int32_t visibility, uint16_t invokerID, const char* invokerName,
                                     const char* invokerUID, const char* message) override;
    void onClientBanFromServerEvent(uint64_t sch, uint16_t clientID, uint64_t from, uint64_t to, int32_t visibility,
                                    uint16_t invokerID, const char* invokerName, const char* invokerUID,
                                    uint64_t banTime, const char* message) override;
    void onClientIDsEvent(uint64_t sch, const char* uniqueID, uint16_t clientID, const char* name) override;
    void onClientIDsFinishedEvent(uint64_t sch) override;
    void onServerStopEvent(uint64_t sch, const char* message) override;
    void onChannelSubscribeEvent(uint64_t sch, uint64_t channelID) override;
    void onChannelSubscribeFinishedEvent(uint64_t sch) override;
    void onChannelUnsubscribeEvent(uint64_t sch, uint64_t channelID) override;
    void onChannelUnsubscribeFinishedEvent(uint64_t sch) override;
    void onChannelDescriptionUpdateEvent(uint64_t sch, uint64_t channelID) override;
    void onChannelPasswordChangedEvent(uint64_t sch, uint64_t channelID) override;
    void onChannelPrivateCreatedEvent(uint64_t sch, uint64_t channelID, const char* password, uint16_t invokerID,
                                      const char* invokerName, const char* invokerUID) override;
    void onForwardedCommandEvent(uint64_t sch, const char* command) override;

private:
    // Borrowed pointers to const tables: this class cannot change an entry through them and must
    // not free them. Test each for null on its own before reading an entry.
    const ClientUIFunctions* m_ui;
    const ClientUIFunctionsRare* m_rare;
    const ClientUIFunctionsHidden* m_hidden;
};

}  // namespace com::velmora
