// Server_Model_Handlers: the server connection's handlers of the channel list, channel and client notifications
// and channel subscriptions. It owns the connection's channel and client tree and keeps it in step with the
// server, processes client moves and visibility, and tears the connection's state down when it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmora_client_lib/src/connect_status.h"
#include "velmora_client_lib/src/servercon_model_events.h"
#include "velmora_client_lib/src/servercon_model_host.h"
#include "velmora_common_lib/src/chanclients/chanclients.h"
#include "velmora_common_lib/src/chanclients/model_clock.h"

namespace com::velmora {

class ParameterParser;

// The client that caused a notification; id 0 is the server itself, whose unique id stays empty.
struct Invoker {
    uint16_t id = 0;
    std::string name;
    std::string uniqueID;
};

class Server_Model_Handlers {
public:
    // A handler takes the whole parsed command (all groups, the command word first) and answers 0 when the
    // command was handled or ignored; any other code ends the connection.
    using Handler = uint32_t (Server_Model_Handlers::*)(ParameterParser& command);

    // `host` and `events` must outlive this object; `clock` gives the steady time of empty-since stamps.
    Server_Model_Handlers(I_Model_Host& host, I_Model_Events& events,
                          const Model_Clock& clock = Model_Clock::steady());
    Server_Model_Handlers(const Server_Model_Handlers&) = delete;
    Server_Model_Handlers& operator=(const Server_Model_Handlers&) = delete;
    ~Server_Model_Handlers();

    // The command words these handlers serve, with their handlers, for the connection's command table.
    static const std::vector<std::pair<const char*, Handler>>& commandTable();

    // ---- Channel list ----
    // "channellist": builds the tree (channels in the order given), moves the status to ESTABLISHING.
    // 1539/1540 for a missing or malformed cid/cpid/es, a conversion code for a bad property, 768 for a channel
    // the tree refuses, 1538 when no tree exists after the command. Ignored (0) outside CONNECTED/ESTABLISHING.
    uint32_t handleChannelList(ParameterParser& command);
    // "channellistfinished": ESTABLISHED, reported, then "servergetvariables" sent. 1538 when no channel list
    // arrived before.
    uint32_t handleChannelListFinished(ParameterParser& command);

    // ---- Channel notifications (1794 below ESTABLISHING where the notification changes the tree) ----
    uint32_t handleChannelCreated(ParameterParser& command);
    // An unknown channel or a change the tree refuses is logged and ignored (0).
    uint32_t handleChannelEdited(ParameterParser& command);
    // Reports each deletion before the channel leaves the tree; a refused removal stops there with its code.
    uint32_t handleChannelDeleted(ParameterParser& command);
    uint32_t handleChannelMoved(ParameterParser& command);
    uint32_t handleChannelDescriptionChanged(ParameterParser& command);
    uint32_t handleChannelPasswordChanged(ParameterParser& command);
    uint32_t handleChannelPrivateCreated(ParameterParser& command);

    // ---- Client notifications ----
    uint32_t handleClientEnterView(ParameterParser& command);
    uint32_t handleClientMoved(ParameterParser& command);
    uint32_t handleClientLeftView(ParameterParser& command);
    // 1794 below ESTABLISHING; the tree's 512/513/1538 for an update it refuses (nothing else changes then).
    uint32_t handleClientUpdated(ParameterParser& command);
    uint32_t handleClientIDs(ParameterParser& command);
    uint32_t handleMutedClientDisconnected(ParameterParser& command);

    // ---- Subscriptions (1794 below ESTABLISHING; a channel the tree does not hold is skipped) ----
    uint32_t handleChannelSubscribed(ParameterParser& command);
    uint32_t handleChannelUnsubscribed(ParameterParser& command);

    // ---- Shared operations ----
    // Applies a client move command of the given visibility: tree change, stream record, report, decoder and
    // playback clean-up; the own client's leave ends the connection. Errors end the command at the failing
    // group (earlier groups stay applied): 1794, 512 (known client entering), 768 (unknown channel), 1538
    // (invalid reason, after the tree change), the parser's and the tree's codes. A moving or leaving client
    // that is not in the tree ends the command with 0.
    uint32_t processClientMoves(int32_t visibility, ParameterParser& command);
    // Resets the connection's state (status DISCONNECTED, tree destroyed, per-connection sets emptied) and, when
    // the status was not DISCONNECTED already, reports the change with `error`.
    void disconnectCleanup(uint32_t error);
    // Reads invokerid, invokername and (for a nonzero id) invokeruid from `record`: 0 or the parser's error.
    static uint32_t readInvoker(ParameterParser& record, Invoker& invoker);
    // Reports a channel edit by its reasonid: 10 with the invoker (the parser's error is answered), else as an
    // update.
    uint32_t onChannelEdited(ChannelID channelID, ParameterParser& record);

    // ---- State ----
    // The tree, or null before the first channel list and after the teardown. Use under the handler mutex.
    ChanClients* chanClients() const { return m_pChanClients.get(); }
    ChannelID ownChannelID() const { return m_ownChannelID; }
    bool ownChannelUnencrypted() const { return m_ownChannelUnencrypted; }
    // Clients muted locally (filled by the mute sender, emptied by the teardown). Use under the handler mutex.
    std::set<uint16_t>& mutedClients() { return m_mutedClients; }

private:
    // The tree when the status is at least ESTABLISHING; null otherwise.
    ChanClients* establishedTree() const;
    // Reports a move by its reason; false for a reason that has no report.
    bool reportClientMove(uint16_t clientID, ChannelID from, ChannelID to, int32_t visibility, uint16_t reasonID,
                          const Invoker& invoker, const std::string& message, uint64_t banTime);

    I_Model_Host& m_host;
    I_Model_Events& m_events;
    const Model_Clock& m_clock;
    std::unique_ptr<ChanClients> m_pChanClients;
    ChannelID m_ownChannelID = 0;
    bool m_ownChannelUnencrypted = false;
    std::set<uint16_t> m_mutedClients;
};

}  // namespace com::velmora
