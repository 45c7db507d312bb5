// Server_Model_Handlers: client moves and visibility, client updates and ids, the teardown of a connection.
#include <optional>
#include <string>
#include <vector>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_model_handlers.h"
#include "velmora_client_lib/src/servercon_model_internal.h"
#include "velmora_client_lib/src/servercon_views.h"
#include "velmora_common_lib/src/commandrecordlist.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/variables.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

namespace com::velmora {

using model_detail::logLine;

namespace {

constexpr uint32_t kNotificationMask = 0xffff;
// The from-channel of a move before the client's own channel is known.
constexpr ChannelID kUnknownFromChannel = 4294967295u;

// Reasons of a client move that name the client who caused it.
bool reasonHasInvoker(uint16_t reason) { return reason == 1 || reason == 4 || reason == 5 || reason == 6; }
// Reasons of a client move that carry a message.
bool reasonHasMessage(uint16_t reason) { return reason > 2; }

// The error the connection ends with when the own client leaves the view.
uint32_t leaveError(uint16_t reason) {
    // Only reasons 3 and 11 end the connection with an error. A kick from the server (5) or a ban
    // (6) gives 0, since the move event has already told the user what happened. The value goes
    // through disconnectCleanup into the connect status event.
    if (reason == 3) return ERROR_connection_lost;
    if (reason == 11) return ERROR_server_is_shutting_down;
    return 0;
}

// The value travels as a string whatever type the variable has, so one helper serves flags,
// numbers and texts. The StringRef points into the local copy, which lives until the call returns.
void copyProperty(const Variables& from, Variables& to, size_t index) {
    const std::string value = from.getVariableAsString(index);
    to.setVariableAsString(index, StringRef(value.data(), value.size()));
}

}  // namespace

// Reads id, name and unique id in that order and stops at the first failed read, returning its
// error. On failure the invoker may be half filled, so callers must drop it, as both do by
// returning at once.
uint32_t Server_Model_Handlers::readInvoker(ParameterParser& record, Invoker& invoker) {
    uint64_t hint = 0;
    invoker.id = record.getUInt16("invokerid", hint);
    if (record.lastError() != 0) return record.lastError();
    invoker.name = record.getString("invokername", hint);
    if (record.lastError() != 0) return record.lastError();
    invoker.uniqueID.clear();
    // Id 0 comes without a unique id: it ends here as a success, and a record lacking "invokeruid"
    // is no error. The clear above keeps an older unique id from staying beside the new name.
    if (invoker.id == 0) return 0;
    invoker.uniqueID = record.getString("invokeruid", hint);
    return record.lastError();
}

uint32_t Server_Model_Handlers::handleClientEnterView(ParameterParser& command) {
    return processClientMoves(ENTER_VISIBILITY, command);
}

// With RETAIN_VISIBILITY the "cfid" parameter is not read; the channel the client comes from is
// taken from our own tree.
uint32_t Server_Model_Handlers::handleClientMoved(ParameterParser& command) {
    return processClientMoves(RETAIN_VISIBILITY, command);
}

// When the client that left is our own, this path also ends the connection through
// disconnectCleanup.
uint32_t Server_Model_Handlers::handleClientLeftView(ParameterParser& command) {
    return processClientMoves(LEAVE_VISIBILITY, command);
}

// Turns one move into the event that fits its reason and returns false for a reason it does not
// know, such as 7, 9 or 10. processClientMoves calls it with both mutexes held, after the tree
// took an enter or a move but before a leaving client is deleted, so that client can still be
// found in the tree at this point.
bool Server_Model_Handlers::reportClientMove(uint16_t clientID, ChannelID from, ChannelID to, int32_t visibility,
                                             uint16_t reasonID, const Invoker& invoker, const std::string& message,
                                             uint64_t banTime) {
    const uint64_t id = m_host.handlerID();
    // Both pointers borrow from the invoker's strings and hold only as long as the caller's
    // Invoker lives unchanged.
    const char* name = invoker.name.c_str();
    const char* uid = invoker.uniqueID.c_str();
    // Reasons after which the client is gone from the server: a server that names a target channel is at fault,
    // the report goes out all the same.
    auto leavesServer = [&] {
        if (to != 0) VL_SERVER_INCONSISTENCY("!new_cID.is_assigned()", id);
    };
    switch (reasonID) {
        case 0:
            m_events.onClientMoveEvent(id, clientID, from, to, visibility, "");
            return true;
        case 1:
            // A client that moved itself gets the plain event. With clientID 5 and invoker 5 no
            // invoker is reported; with invoker 7 the event names client 7 as the mover.
            if (invoker.id == clientID) {
                m_events.onClientMoveEvent(id, clientID, from, to, visibility, "");
            } else {
                m_events.onClientMoveMovedEvent(id, clientID, from, to, visibility, invoker.id, name, uid, "");
            }
            return true;
        case 2:
            // Reason 2 belongs to clients that come into view. Another visibility is noted as an
            // inconsistency, and the event still goes out with the visibility as it was given.
            if (visibility != ENTER_VISIBILITY) VL_SERVER_INCONSISTENCY("visibility == ENTER_VISIBILITY", id);
            m_events.onClientMoveSubscriptionEvent(id, clientID, from, to, visibility);
            return true;
        case 3:
            leavesServer();
            m_events.onClientMoveTimeoutEvent(id, clientID, from, to, visibility, message.c_str());
            return true;
        case 4:
            m_events.onClientKickFromChannelEvent(id, clientID, from, to, visibility, invoker.id, name, uid,
                                                  message.c_str());
            return true;
        case 5:
            leavesServer();
            m_events.onClientKickFromServerEvent(id, clientID, from, to, visibility, invoker.id, name, uid,
                                                 message.c_str());
            return true;
        case 6:
            leavesServer();
            m_events.onClientBanFromServerEvent(id, clientID, from, to, visibility, invoker.id, name, uid, banTime,
                                                message.c_str());
            return true;
        case 8:
            leavesServer();
            m_events.onClientMoveEvent(id, clientID, from, to, visibility, message.c_str());
            return true;
        case 11:
            leavesServer();
            m_events.onClientMoveEvent(id, clientID, from, to, visibility, message.c_str());
            // For our own client the stop event follows the move event, so a listener sees the
            // leave first and the server stop second.
            if (clientID == m_host.clientID()) {
                m_events.onServerStopEvent(id, message.c_str());
            } else {
                // Another client cannot take the server down with it: reported as the leave it is.
                VL_SERVER_INCONSISTENCY("clID == m_clientID", id);
            }
            return true;
        default:
            // No event was sent. The caller answers with ERROR_parameter_invalid and stops the
            // batch.
            return false;
    }
}

// Shared worker of the enter, move and leave handlers. Channels, reason, invoker, message and ban
// time come from the first group and hold for the whole command; each group adds its own "clid"
// and, on entering, the client's properties. A group that fails ends the loop, and the groups
// before it stay applied.
uint32_t Server_Model_Handlers::processClientMoves(int32_t visibility, ParameterParser& command) {
    VL_ASSERT(visibility == LEAVE_VISIBILITY || visibility == ENTER_VISIBILITY || visibility == RETAIN_VISIBILITY,
              model_detail::kLogChannel);
    const uint64_t id = m_host.handlerID();
    // Inside the loop errors are stored here and followed by a break instead of a return, so the
    // moves recorded up to then still reach processClientMoveBatch.
    uint32_t result = 0;
    // These three carry the own channel's codec out of the locked block, because setEncoder is
    // called after both mutexes are released.
    bool ownChannelChanged = false;
    int32_t ownCodec = 0;
    uint32_t ownCodecQuality = 0;
    {
        // Audio mutex first, handler mutex second: disconnectCleanup and handleClientUpdated take
        // them in the same order, and new code must too, or two threads can deadlock. Both are
        // recursive, which lets disconnectCleanup lock them again when it is called from the loop
        // below.
        std::lock_guard<std::recursive_mutex> audio(m_host.audioMutex());
        std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());
        if (establishedTree() == nullptr) return ERROR_not_connected;

        CommandRecordList groups(command);
        ParameterParser* first = groups.next();
        // A command without groups is a success with nothing to do. The returns in this first part
        // skip the batch step, which is fine as no move has been recorded yet.
        if (first == nullptr) return 0;

        ChannelID fromParam = 0;
        if (visibility != RETAIN_VISIBILITY) {
            fromParam = first->getOptionalUInt64("cfid").value_or(0);
            if (first->lastError() != 0) return first->lastError();
        }
        // A missing "ctid" becomes 0, which stands for no channel. The lastError check keeps a
        // failed read from passing as that 0.
        const ChannelID toChannel = first->getOptionalUInt64("ctid").value_or(0);
        if (first->lastError() != 0) return first->lastError();
        const uint16_t reasonID = first->getOptionalUInt16("reasonid").value_or(0);
        if (first->lastError() != 0) return first->lastError();
        Invoker invoker;
        // What gets read depends on the reason: 1 reads only the invoker, 3 only the message, 4
        // both, 0 and 2 neither. A parameter that is read here must be there, or the whole command
        // is refused before the tree changes.
        if (reasonHasInvoker(reasonID)) {
            if (const uint32_t error = readInvoker(*first, invoker)) return error;
        }
        std::string message;
        if (reasonHasMessage(reasonID)) {
            uint64_t hint = 0;
            message = first->getString("reasonmsg", hint);
            if (first->lastError() != 0) return first->lastError();
        }
        uint64_t banTime = 0;
        if (reasonID == 6) {
            banTime = first->getOptionalUInt64("bantime").value_or(0);
            if (first->lastError() != 0) return first->lastError();
        }

        for (ParameterParser* group = first; group != nullptr; group = groups.next()) {
            ChanClients* tree = m_pChanClients.get();
            uint64_t hint = 0;
            const uint16_t clientID = group->getUInt16("clid", hint);
            if (group->lastError() != 0) {
                result = group->lastError();
                break;
            }
            const bool own = clientID == m_host.clientID();
            // For a move the placeholder shows up only in the log line about an unknown client;
            // for a known one it is replaced by the client's current channel.
            ChannelID from = visibility == RETAIN_VISIBILITY ? kUnknownFromChannel : fromParam;
            const ChannelID to = toChannel;

            Client_View client = makeClientView(tree->find_client(clientID));
            if (visibility == ENTER_VISIBILITY) {
                if (client) {
                    logLine("Already known Client entering", logging::LogLevel_ERROR, id);
                    result = ERROR_client_invalid_id;
                    break;
                }
                if (clientID == 0) {
                    // 0 names no client; the tree would draw an id of its own for it.
                    logLine("Invalid Client entering: client id 0", logging::LogLevel_ERROR, id);
                    result = ERROR_client_invalid_id;
                    break;
                }
            } else {
                // A client we do not know ends the batch too, but result stays 0, so the command
                // itself does not count as failed.
                if (!client) {
                    logLine("Unknown Client moving clientID: " + std::to_string(clientID) +
                                ", from channelID: " + std::to_string(from) + ", to channelID: " + std::to_string(to),
                            logging::LogLevel_ERROR, id);
                    break;
                }
                const ChannelID current = client->getClientChannelID();
                if (visibility == LEAVE_VISIBILITY && fromParam != current) {
                    // The server's picture of where the client was differs from ours; ours is what the tree
                    // can remove it from.
                    VL_SERVER_INCONSISTENCY(
                        "visibility == RETAIN_VISIBILITY || old_cID == client->getClientChannelID()", id);
                }
                // From here on the tree's channel counts, not the server's. If "cfid" says 5 and
                // the tree has the client in 7, the checks, the recorded move and the event all
                // use 7.
                from = current;
            }
            releaseClientView(client);

            // Channel 0 is no channel and is not looked up: a client may come from outside our
            // view, and one that leaves may have no target.
            if (from != 0 && !tree->getChannel(from).resolves()) {
                logLine("Unknown \"from\"-channel in client move", logging::LogLevel_ERROR, id);
                result = ERROR_channel_invalid_id;
                break;
            }
            if (to != 0 && !tree->getChannel(to).resolves()) {
                logLine("Unknown \"to\"-channel in Client move", logging::LogLevel_ERROR, id);
                result = ERROR_channel_invalid_id;
                break;
            }

            if (visibility == ENTER_VISIBILITY) {
                // The properties are parsed completely before addClient runs, so a group that
                // cannot be parsed adds no client.
                Variables properties(clientPrototype());
                if (const int error = properties.setFromCommand(*group, kNotificationMask, toNameValuePair)) {
                    result = static_cast<uint32_t>(error);
                    break;
                }
                int error = 0;
                tree->addClient(clientID, to, properties, error);
                if (error != 0) {
                    logLine("Invalid Client entering: " + error_message_of_code(error), logging::LogLevel_ERROR, id);
                    result = static_cast<uint32_t>(error);
                    break;
                }
            } else if (visibility == RETAIN_VISIBILITY) {
                // There is no branch for leaving here: the client is deleted further down, after
                // its event.
                if (const uint32_t error = tree->moveClient(clientID, to)) {
                    logLine("Invalid Client moving: " + error_message_of_code(error), logging::LogLevel_ERROR, id);
                    result = error;
                    break;
                }
            }

            // Our own channel decides the codec we send with and whether voice there is encrypted. It is set
            // once the tree took the move, so a refused move leaves it as it was.
            if (to != 0 && own) {
                Channel_View channel = makeChannelView(tree->getChannel(to));
                VL_ASSERT(channel, model_detail::kLogChannel);
                int error = 0;
                // Later groups may move us again, and then the last accepted one decides. The
                // codec values are only kept here and reach the encoder after the loop.
                m_ownChannelID = to;
                ownCodec = channel->getVariableAsInt(CHANNEL_CODEC, &error);
                ownCodecQuality = channel->getVariableAsUInt(CHANNEL_CODEC_QUALITY, &error);
                m_ownChannelUnencrypted = channel->getVariableAsBool(CHANNEL_CODEC_IS_UNENCRYPTED);
                // Being in a channel counts as being subscribed to it, so the flag is set without
                // a separate subscription.
                channel->setVariableAsBool(CHANNEL_FLAG_ARE_SUBSCRIBED, true);
                ownChannelChanged = true;
                releaseChannelView(channel);
            }

            // Recorded once the tree accepted the change and before the reason is checked. A move
            // with an unknown reason is therefore still part of the batch, and its change to the
            // tree stays.
            m_host.recordClientMove(clientID, visibility, from, to);

            if (!reportClientMove(clientID, from, to, visibility, reasonID, invoker, message, banTime)) {
                logLine("Invalid client move", logging::LogLevel_ERROR, id);
                result = ERROR_parameter_invalid;
                break;
            }

            if (visibility == RETAIN_VISIBILITY) {
                // Another client's decoder starts afresh after a channel change, so its state from
                // the old channel is not carried over. Our own client is left out here.
                if (!own && m_host.hasDecodeManager()) m_host.resetClientDecoder(clientID, 0);
            } else if (visibility == LEAVE_VISIBILITY) {
                if (m_host.hasDecodeManager()) m_host.resetClientDecoder(clientID, 0);
                if (m_host.hasPlayback()) m_host.removePlaybackClient(clientID);
                // Deleted only after the event and the audio teardown, which still refer to this
                // client. A failure is logged but does not change result.
                if (const uint32_t error = tree->delClient(clientID)) {
                    logLine("Invalid Client leaving: " + error_message_of_code(error), logging::LogLevel_ERROR, id);
                }
                if (own) {
                    // We left the server: the connection ends, and with it the tree the later groups would need.
                    m_host.stopPacketHandler();
                    // This destroys the tree while both mutexes are held, so neither tree nor a
                    // Client or Channel pointer taken from it may be used afterwards. The break
                    // below guarantees that.
                    disconnectCleanup(leaveError(reasonID));
                    // A leave that named a target channel may have set this to true above;
                    // cleared, it keeps setEncoder from running for a connection that has ended.
                    ownChannelChanged = false;
                    break;
                }
            } else {
                Client* entered = tree->find_client(clientID).get();
                VL_ASSERT(entered != nullptr, model_detail::kLogChannel);
                bool talking = false;
                // Our own talking state comes from our own variables and counts only with an
                // encoder; that of others comes from the decode manager. Without these the flag is
                // false. The talk power is copied from our own set into the tree here, the
                // opposite direction to handleClientUpdated.
                if (own) {
                    talking = m_host.hasEncoder() && m_host.clientSelfVariables().getVariableAsBool(CLIENT_FLAG_TALKING);
                    copyProperty(m_host.clientSelfVariables(), *entered, CLIENT_TALK_POWER);
                } else if (m_host.hasDecodeManager()) {
                    talking = m_host.isClientTalking(clientID);
                }
                entered->setVariableAsBool(CLIENT_FLAG_TALKING, talking);
            }
        }
    }
    // Runs with both locks of this method released, and also after a group failed, for the moves
    // recorded before it.
    m_host.processClientMoveBatch();
    if (ownChannelChanged && m_host.hasEncoder()) m_host.setEncoder(ownCodec, ownCodecQuality);
    return result;
}

// Ends the connection's state: property sets, status, playback, tree, own channel and muted
// clients. It may run with both mutexes already held, as from processClientMoves, or with neither.
// A thread holding only the handler mutex must not call it, as that would turn the lock order
// around.
void Server_Model_Handlers::disconnectCleanup(uint32_t error) {
    m_host.resetPropertySets();
    std::lock_guard<std::recursive_mutex> audio(m_host.audioMutex());
    int32_t oldStatus = STATUS_DISCONNECTED;
    {
        std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());
        // The exchange returns the previous status in the same step. A second cleanup gets
        // STATUS_DISCONNECTED back, so the disconnect event below goes out once per connection.
        oldStatus = m_host.exchangeConnectStatus(STATUS_DISCONNECTED);
        if (m_host.hasDecodeManager()) m_host.dropConnectionPlayback();
        m_pChanClients.reset();
        m_ownChannelID = 0;
        m_ownChannelUnencrypted = false;
        m_mutedClients.clear();
        m_host.resetConnectionState();
    }
    if (oldStatus != STATUS_DISCONNECTED) m_events.onConnectStatusChangeEvent(m_host.handlerID(), STATUS_DISCONNECTED, error);
}

// Applies the first group of the command to one client and reports it. Parameters and invoker are
// read before editClient, so a malformed command leaves the tree unchanged, and an error return
// sends no event.
uint32_t Server_Model_Handlers::handleClientUpdated(ParameterParser& command) {
    const uint64_t id = m_host.handlerID();
    std::lock_guard<std::recursive_mutex> audio(m_host.audioMutex());
    uint16_t clientID = 0;
    Invoker invoker;
    // Empty means the update did not mention the flag, which differs from an update that sets it
    // to false: only the latter must reach the host.
    std::optional<bool> prioritySpeaker;
    {
        std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());
        ChanClients* tree = establishedTree();
        if (tree == nullptr) return ERROR_not_connected;

        CommandRecordList groups(command);
        ParameterParser* group = groups.next();
        if (group == nullptr) return ERROR_parameter_not_found;
        uint64_t hint = 0;
        clientID = group->getUInt16("clid", hint);
        if (group->lastError() != 0) return group->lastError();
        Variables changes(clientPrototype());
        if (const int error = changes.setFromCommand(*group, kNotificationMask, toNameValuePair)) {
            logLine("Error during processClientUpdate", logging::LogLevel_ERROR, id);
            return static_cast<uint32_t>(error);
        }
        uint64_t invokerHint = 0;
        // The invoker is optional. Without "invokerid" the event below carries the Invoker as it
        // was constructed.
        if (group->hasParam("invokerid", invokerHint)) {
            if (const uint32_t error = readInvoker(*group, invoker)) return error;
        }
        if (const uint32_t error = tree->editClient(clientID, changes)) {
            logLine("Error during processClientUpdate", logging::LogLevel_ERROR, id);
            return error;
        }

        const bool own = clientID == m_host.clientID();
        // This looks at the changes, not at the stored client, so an update that leaves the id out
        // or sends it empty does not start the check.
        if (own && changes.isVariableSet(CLIENT_MYVELMORA_ID) &&
            !changes.getVariableAsString(CLIENT_MYVELMORA_ID).empty()) {
            m_host.checkIntegrationStatus();
        }

        // Read after editClient, so the checks below see the new values together with those this
        // update did not touch.
        Client* client = tree->find_client(clientID).get();
        VL_ASSERT(client != nullptr, model_detail::kLogChannel);
        if (m_host.hasDecodeManager()) {
            int error = 0;
            int32_t neededPower = 0;
            // If the channel cannot be found, the needed power stays 0.
            if (Channel* channel = tree->getChannel(client->getClientChannelID()).get()) {
                neededPower = channel->getVariableAsInt(CHANNEL_NEEDED_TALK_POWER, &error);
            }
            // The talker flag overrides the power. With a needed power of 50, a client with 30 may
            // not talk unless CLIENT_IS_TALKER is set; one with 50 may.
            const bool mayTalk = client->getVariableAsBool(CLIENT_IS_TALKER) ||
                                 client->getVariableAsInt(CLIENT_TALK_POWER, &error) >= neededPower;
            const bool audible = !client->getVariableAsBool(CLIENT_INPUT_MUTED) &&
                                 !client->getVariableAsBool(CLIENT_AWAY) &&
                                 client->getVariableAsBool(CLIENT_INPUT_HARDWARE) &&
                                 !client->getVariableAsBool(CLIENT_OUTPUT_MUTED) && mayTalk;
            // One failed condition is enough, for example being away, and the decoder is reset. An
            // audible client needs no action here.
            if (!audible) m_host.resetClientDecoder(clientID, 0);
        }

        if (own) {
            // The talk power goes only into our current variables, unlike the properties below,
            // which go into all three sets.
            copyProperty(*client, m_host.clientSelfVariables(), CLIENT_TALK_POWER);
            // What the server set for us is no change of ours: all three own sets agree, so the next clientupdate
            // does not send it back.
            for (size_t index : {CLIENT_IS_TALKER, CLIENT_IS_CHANNEL_COMMANDER, CLIENT_TALK_REQUEST,
                                 CLIENT_TALK_REQUEST_MSG, CLIENT_FLAG_AVATAR, CLIENT_MYVELMORA_ID}) {
                copyProperty(*client, m_host.clientSelfVariables(), index);
                copyProperty(*client, m_host.clientSelfSentVariables(), index);
                copyProperty(*client, m_host.clientSelfConfirmedVariables(), index);
            }
        }
        if (m_host.hasPlayback() && changes.isVariableSet(CLIENT_IS_PRIORITY_SPEAKER)) {
            prioritySpeaker = changes.getVariableAsBool(CLIENT_IS_PRIORITY_SPEAKER);
        }
    }
    // Called after the handler mutex is released but with the audio mutex still held; the same
    // goes for the event below.
    if (prioritySpeaker) m_host.setPrioritySpeaker(clientID, *prioritySpeaker);
    m_events.onUpdateClientEvent(id, clientID, invoker.id, invoker.name.c_str(), invoker.uniqueID.c_str());
    return 0;
}

// Passes on the clients that belong to one unique id, one event per group. The "cluid" is read
// from the first group only and used for the rest.
uint32_t Server_Model_Handlers::handleClientIDs(ParameterParser& command) {
    const uint64_t id = m_host.handlerID();
    std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());
    CommandRecordList groups(command);
    ParameterParser* group = groups.next();
    if (group == nullptr) return ERROR_parameter_not_found;
    uint64_t hint = 0;
    const std::string uniqueID = group->getString("cluid", hint);
    if (group->lastError() != 0) return group->lastError();
    for (; group != nullptr; group = groups.next()) {
        uint64_t groupHint = 0;
        const uint16_t clientID = group->getUInt16("clid", groupHint);
        // Events go out while parsing. If the third group is broken, the first two clients have
        // been reported and the finished event does not follow, so a listener must not rely on it
        // after an error.
        if (group->lastError() != 0) return group->lastError();
        const std::string name = group->getString("name", groupHint);
        if (group->lastError() != 0) return group->lastError();
        m_events.onClientIDsEvent(id, uniqueID.c_str(), clientID, name.c_str());
    }
    m_events.onClientIDsFinishedEvent(id);
    return 0;
}

// Takes the client named in the first group out of m_mutedClients. No event is sent and the tree
// is not touched; disconnectCleanup empties the same set when the connection ends.
uint32_t Server_Model_Handlers::handleMutedClientDisconnected(ParameterParser& command) {
    std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());
    CommandRecordList groups(command);
    ParameterParser* group = groups.next();
    if (group == nullptr) return ERROR_parameter_not_found;
    uint64_t hint = 0;
    const uint16_t clientID = group->getUInt16("clid", hint);
    if (group->lastError() != 0) return group->lastError();
    m_mutedClients.erase(clientID);
    return 0;
}

}  // namespace com::velmora
