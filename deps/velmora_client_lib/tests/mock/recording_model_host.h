// A server connection stand-in for the model handlers: plays the host (status, ids, locks, own property sets,
// audio, stream and transport services) and the host's callback tables, and writes every call it receives,
// events and services alike, as one text line into `calls`, in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velmora_client_lib/src/servercon_model_events.h"
#include "velmora_client_lib/src/servercon_model_host.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/variables.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace velmora_test {

namespace vm = com::velmora;

// Host and callback tables are one object so that services and events land in one list and their
// relative order can be checked. `calls` has no lock of its own, so calls from several threads
// must be kept apart by the callers.
class Recording_Model_Host : public vm::I_Model_Host, public vm::I_Model_Events {
public:
    Recording_Model_Host() = default;
    // Out of line (recording_model_host.cpp), so the stand-in's recording operations are compiled once, not in
    // every test file that includes it.
    ~Recording_Model_Host() override;

    // ---- Settings of the stand-in ----
    uint64_t id = 7;
    // Atomic, so a test thread can read or change the status while a handler runs on another one.
    std::atomic<int32_t> status{vm::STATUS_CONNECTED};
    uint16_t ownClientID = 1;
    // This and the next two flags are merely what the has... queries answer. The services behind
    // them record their call either way, so a test can see a call made although the service was
    // reported as absent.
    bool decodeManager = true;
    bool playback = true;
    bool encoder = false;
    bool forwarding = true;
    std::set<uint16_t> talkingClients;
    // Called at the start of every event (not of services), e.g. to look at the tree while the host is told.
    std::function<void(const std::string&)> onEvent;

    std::vector<std::string> calls;
    // Held by pointer so that resetPropertySets() can swap in a new object. All three sets start
    // from the same client prototype.
    std::unique_ptr<vm::Variables> self = std::make_unique<vm::Variables>(vm::clientPrototype());
    std::unique_ptr<vm::Variables> selfSent = std::make_unique<vm::Variables>(vm::clientPrototype());
    std::unique_ptr<vm::Variables> selfConfirmed = std::make_unique<vm::Variables>(vm::clientPrototype());
    std::recursive_mutex handler;
    std::recursive_mutex audio;

    // True when some thread holds the mutex now: another thread's try_lock fails (a recursive mutex would let
    // the holder itself in again, so the test is made from a second thread).
    static bool heldElsewhere(std::recursive_mutex& mutex) {
        bool locked = false;
        // The probe thread also does the unlocking, because a mutex must be released by the thread
        // that took it. The answer is a snapshot: it is true when the calling thread itself holds
        // the mutex, and it may be outdated as soon as it is returned if other threads use the
        // mutex.
        std::thread probe([&] {
            locked = mutex.try_lock();
            if (locked) mutex.unlock();
        });
        // Joining first makes the read of `locked` below well ordered after the probe's write.
        probe.join();
        return !locked;
    }

    // Every recorded line that begins with `prefix`.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& c : calls) {
            if (c.rfind(prefix, 0) == 0) found.push_back(c);
        }
        return found;
    }

    // ---- I_Model_Host ----
    uint64_t handlerID() const override { return id; }
    int32_t connectStatus() const override { return status.load(); }
    // Returns the status from before the change in one atomic step. Nothing is written to `calls`;
    // status changes appear there just through onConnectStatusChangeEvent.
    int32_t exchangeConnectStatus(int32_t s) override { return status.exchange(s); }
    uint16_t clientID() const override { return ownClientID; }
    std::recursive_mutex& handlerMutex() override { return handler; }
    std::recursive_mutex& audioMutex() override { return audio; }
    // The reference is valid until the next resetPropertySets(), which destroys the object behind
    // it, so it has to be fetched again after a reset.
    vm::Variables& clientSelfVariables() override { return *self; }
    vm::Variables& clientSelfSentVariables() override { return *selfSent; }
    vm::Variables& clientSelfConfirmedVariables() override { return *selfConfirmed; }
    // The command is kept as its text, taken at the moment of the call, so later changes to the
    // builder do not alter the line. Sending always succeeds.
    uint32_t sendCommand(const vm::CommandBuilder& command) override {
        calls.push_back("send " + command.toString());
        return 0;
    }
    bool hasDecodeManager() const override { return decodeManager; }
    void resetClientDecoder(uint16_t clientID, int32_t flag) override {
        calls.push_back("resetDecoder " + std::to_string(clientID) + " " + std::to_string(flag));
    }
    bool isClientTalking(uint16_t clientID) override { return talkingClients.count(clientID) != 0; }
    void dropConnectionPlayback() override { calls.push_back("dropConnectionPlayback"); }
    bool hasPlayback() const override { return playback; }
    void removePlaybackClient(uint16_t clientID) override {
        calls.push_back("removePlaybackClient " + std::to_string(clientID));
    }
    void setPrioritySpeaker(uint16_t clientID, bool value) override {
        calls.push_back("prioritySpeaker " + std::to_string(clientID) + " " + std::to_string(value));
    }
    bool hasEncoder() const override { return encoder; }
    // Only records: `encoder` stays as the test set it, so hasEncoder() does not change through
    // this call.
    void setEncoder(int32_t codec, uint32_t quality) override {
        calls.push_back("setEncoder " + std::to_string(codec) + " " + std::to_string(quality));
    }
    void recordClientMove(uint16_t clientID, int32_t visibility, vm::ChannelID from, vm::ChannelID to) override {
        calls.push_back("recordMove " + std::to_string(clientID) + " " + std::to_string(visibility) + " " +
                        std::to_string(from) + " " + std::to_string(to));
    }
    void processClientMoveBatch() override { calls.push_back("moveBatch"); }
    void stopPacketHandler() override { calls.push_back("stopPacketHandler"); }
    void checkIntegrationStatus() override { calls.push_back("checkIntegrationStatus"); }
    // Replaces all three sets with fresh prototypes after noting the call, so that values from an
    // earlier connection are gone as they would be for a new one.
    void resetPropertySets() override {
        calls.push_back("resetPropertySets");
        self = std::make_unique<vm::Variables>(vm::clientPrototype());
        selfSent = std::make_unique<vm::Variables>(vm::clientPrototype());
        selfConfirmed = std::make_unique<vm::Variables>(vm::clientPrototype());
    }
    // Clears just the own client id. The status, the property sets and the recorded lines stay, so
    // a test can still read what happened before the reset.
    void resetConnectionState() override {
        calls.push_back("resetConnectionState");
        ownClientID = 0;
    }

    // ---- I_Model_Events ----
    bool wantsForwardedCommands() const override { return forwarding; }
    // Like the other events it passes its line to event(), which checks the connection id and
    // records. The line itself does not repeat that id.
    void onConnectStatusChangeEvent(uint64_t sch, int32_t s, uint32_t error) override {
        event(sch, "status " + std::to_string(s) + " " + std::to_string(error));
    }
    void onChannelListEntryEvent(uint64_t sch, uint64_t cid, uint64_t cpid) override {
        event(sch, "channelListEntry " + std::to_string(cid) + " " + std::to_string(cpid));
    }
    void onChannelCreatedEvent(uint64_t sch, uint64_t cid, uint64_t cpid, uint16_t invID, const char* invName,
                               const char* invUID) override {
        event(sch, "channelCreated " + std::to_string(cid) + " " + std::to_string(cpid) + invoker(invID, invName, invUID));
    }
    void onChannelDeletedEvent(uint64_t sch, uint64_t cid, uint16_t invID, const char* invName,
                               const char* invUID) override {
        event(sch, "channelDeleted " + std::to_string(cid) + invoker(invID, invName, invUID));
    }
    void onChannelMoveEvent(uint64_t sch, uint64_t cid, uint64_t cpid, uint16_t invID, const char* invName,
                            const char* invUID) override {
        event(sch, "channelMoved " + std::to_string(cid) + " " + std::to_string(cpid) + invoker(invID, invName, invUID));
    }
    void onUpdateChannelEvent(uint64_t sch, uint64_t cid) override {
        event(sch, "channelUpdated " + std::to_string(cid));
    }
    void onUpdateChannelEditedEvent(uint64_t sch, uint64_t cid, uint16_t invID, const char* invName,
                                    const char* invUID) override {
        event(sch, "channelEdited " + std::to_string(cid) + invoker(invID, invName, invUID));
    }
    void onUpdateClientEvent(uint64_t sch, uint16_t clid, uint16_t invID, const char* invName,
                             const char* invUID) override {
        event(sch, "clientUpdated " + std::to_string(clid) + invoker(invID, invName, invUID));
    }
    // The text arguments of this and the other events are appended to a std::string, so they must
    // not be null; an empty message is fine and shows as ''.
    void onClientMoveEvent(uint64_t sch, uint16_t clid, uint64_t from, uint64_t to, int32_t vis,
                           const char* msg) override {
        event(sch, "clientMove " + move(clid, from, to, vis) + " '" + msg + "'");
    }
    void onClientMoveSubscriptionEvent(uint64_t sch, uint16_t clid, uint64_t from, uint64_t to, int32_t vis) override {
        event(sch, "clientMoveSubscription " + move(clid, from, to, vis));
    }
    void onClientMoveTimeoutEvent(uint64_t sch, uint16_t clid, uint64_t from, uint64_t to, int32_t vis,
                                  const char* msg) override {
        event(sch, "clientMoveTimeout " + move(clid, from, to, vis) + " '" + msg + "'");
    }
    // Events with an invoker put it after the move and before the message. Client 3 moved from 1
    // to 2 with visibility 0 by client 5 gives "clientMoveMoved 3 1->2 v0 by 5 'op' 'u5' 'hi'".
    void onClientMoveMovedEvent(uint64_t sch, uint16_t clid, uint64_t from, uint64_t to, int32_t vis,
                                uint16_t invID, const char* invName, const char* invUID, const char* msg) override {
        event(sch, "clientMoveMoved " + move(clid, from, to, vis) + invoker(invID, invName, invUID) + " '" + msg + "'");
    }
    void onClientKickFromChannelEvent(uint64_t sch, uint16_t clid, uint64_t from, uint64_t to, int32_t vis,
                                      uint16_t invID, const char* invName, const char* invUID,
                                      const char* msg) override {
        event(sch, "kickFromChannel " + move(clid, from, to, vis) + invoker(invID, invName, invUID) + " '" + msg + "'");
    }
    void onClientKickFromServerEvent(uint64_t sch, uint16_t clid, uint64_t from, uint64_t to, int32_t vis,
                                     uint16_t invID, const char* invName, const char* invUID,
                                     const char* msg) override {
        event(sch, "kickFromServer " + move(clid, from, to, vis) + invoker(invID, invName, invUID) + " '" + msg + "'");
    }
    void onClientBanFromServerEvent(uint64_t sch, uint16_t clid, uint64_t from, uint64_t to, int32_t vis,
                                    uint16_t invID, const char* invName, const char* invUID, uint64_t banTime,
                                    const char* msg) override {
        // The ban time stands between the invoker and the message, outside the quotes, so a time
        // of 60 reads "... 'u5' 60 'bye'".
        event(sch, "banFromServer " + move(clid, from, to, vis) + invoker(invID, invName, invUID) + " " +
                       std::to_string(banTime) + " '" + msg + "'");
    }
    void onClientIDsEvent(uint64_t sch, const char* uid, uint16_t clid, const char* name) override {
        // The explicit std::string is needed because a literal and a const char* cannot be added
        // to each other; the stop and forwarded events do the same.
        event(sch, std::string("clientIDs ") + uid + " " + std::to_string(clid) + " " + name);
    }
    void onClientIDsFinishedEvent(uint64_t sch) override { event(sch, "clientIDsFinished"); }
    void onServerStopEvent(uint64_t sch, const char* msg) override { event(sch, std::string("serverStop '") + msg + "'"); }
    void onChannelSubscribeEvent(uint64_t sch, uint64_t cid) override {
        event(sch, "subscribe " + std::to_string(cid));
    }
    void onChannelSubscribeFinishedEvent(uint64_t sch) override { event(sch, "subscribeFinished"); }
    void onChannelUnsubscribeEvent(uint64_t sch, uint64_t cid) override {
        event(sch, "unsubscribe " + std::to_string(cid));
    }
    void onChannelUnsubscribeFinishedEvent(uint64_t sch) override { event(sch, "unsubscribeFinished"); }
    void onChannelDescriptionUpdateEvent(uint64_t sch, uint64_t cid) override {
        event(sch, "descriptionUpdated " + std::to_string(cid));
    }
    void onChannelPasswordChangedEvent(uint64_t sch, uint64_t cid) override {
        event(sch, "passwordChanged " + std::to_string(cid));
    }
    void onChannelPrivateCreatedEvent(uint64_t sch, uint64_t cid, const char* pw, uint16_t invID, const char* invName,
                                      const char* invUID) override {
        // The password is written without quotes, directly after the channel id; the blank that
        // follows it comes from invoker().
        event(sch, "privateCreated " + std::to_string(cid) + " " + pw + invoker(invID, invName, invUID));
    }
    void onForwardedCommandEvent(uint64_t sch, const char* text) override {
        event(sch, std::string("forwarded ") + text);
    }

    // Lines of events whose connection id was not `id`.
    int wrongConnectionIds = 0;

private:
    // A wrong connection id is counted and the line is still recorded, so a test can check the
    // order of events and assert separately that wrongConnectionIds is 0.
    void event(uint64_t sch, const std::string& line) {
        if (sch != id) ++wrongConnectionIds;
        // Runs before the line is added, so inside the callback `calls` still ends with whatever
        // came before this event. Services called from within the callback are therefore listed
        // ahead of it.
        if (onEvent) onEvent(line);
        calls.push_back(line);
    }
    // Begins with a blank so that it can be appended straight to a line: client 5 named "op" with
    // uid "u5" gives " by 5 'op' 'u5'".
    static std::string invoker(uint16_t invID, const char* name, const char* uid) {
        return " by " + std::to_string(invID) + " '" + name + "' '" + uid + "'";
    }
    // Client 3 going from channel 1 to 2 with visibility 0 becomes "3 1->2 v0". All the move, kick
    // and ban events share this form, so a test can compare them alike.
    static std::string move(uint16_t clid, uint64_t from, uint64_t to, int32_t vis) {
        return std::to_string(clid) + " " + std::to_string(from) + "->" + std::to_string(to) + " v" + std::to_string(vis);
    }
};

}  // namespace velmora_test
