// Server_Model_Handlers: the channel list, the channel notifications and the channel subscriptions.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_model_handlers.h"
#include "velmora_client_lib/src/servercon_model_internal.h"
#include "velmora_client_lib/src/servercon_relay_internal.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/commandrecordlist.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/variables.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

namespace com::velmora {

using model_detail::logLine;
using relay_detail::Command_Groups;
using relay_detail::Row_Reader;
using relay_detail::forEachRow;
using relay_detail::readFirstRow;
namespace field = relay_detail::field;

namespace {

// Mask of every property flag: notifications may carry any property of their group.
constexpr uint32_t kNotificationMask = 0xffff;

// The empty-since time of a channel the server reports as empty for `seconds`. A time before the start of the
// steady clock is kept at its first millisecond (0 would mean "occupied").
uint64_t emptySinceFrom(uint64_t nowMs, int32_t seconds) {
    const int64_t stamp = static_cast<int64_t>(nowMs) - static_cast<int64_t>(seconds) * 1000;
    return stamp > 0 ? static_cast<uint64_t>(stamp) : 1;
}

// Runs `each` (group, cid, channel) on every channel the command names by "cid" in order; the first nonzero
// answer ends the walk. A channel the server never listed is its fault: nothing to mark, nothing to report.
template <typename Each>
uint32_t eachListedChannel(ParameterParser& command, ChanClients& tree, uint64_t handlerID, Each&& each) {
    return relay_detail::readRows(
        command,
        [&](ParameterParser& group, ChannelID cid) -> uint32_t {
            Channel* channel = tree.getChannel(cid).get();
            if (channel == nullptr) {
                VL_SERVER_INCONSISTENCY("channel", handlerID);
                return 0;
            }
            return each(group, cid, *channel);
        },
        field::U64{"cid"});
}

}  // namespace

Server_Model_Handlers::Server_Model_Handlers(I_Model_Host& host, I_Model_Events& events, const Model_Clock& clock)
    : m_host(host), m_events(events), m_clock(clock) {}

Server_Model_Handlers::~Server_Model_Handlers() = default;

const std::vector<std::pair<const char*, Server_Model_Handlers::Handler>>& Server_Model_Handlers::commandTable() {
    static const std::vector<std::pair<const char*, Handler>> table = {
        {"channellist", &Server_Model_Handlers::handleChannelList},
        {"channellistfinished", &Server_Model_Handlers::handleChannelListFinished},
        {"notifychannelcreated", &Server_Model_Handlers::handleChannelCreated},
        {"notifychanneledited", &Server_Model_Handlers::handleChannelEdited},
        {"notifychanneldeleted", &Server_Model_Handlers::handleChannelDeleted},
        {"notifychannelmoved", &Server_Model_Handlers::handleChannelMoved},
        {"notifychanneldescriptionchanged", &Server_Model_Handlers::handleChannelDescriptionChanged},
        {"notifychannelpasswordchanged", &Server_Model_Handlers::handleChannelPasswordChanged},
        {"notifychannelprivatecreated", &Server_Model_Handlers::handleChannelPrivateCreated},
        {"notifycliententerview", &Server_Model_Handlers::handleClientEnterView},
        {"notifyclientmoved", &Server_Model_Handlers::handleClientMoved},
        {"notifyclientleftview", &Server_Model_Handlers::handleClientLeftView},
        {"notifyclientupdated", &Server_Model_Handlers::handleClientUpdated},
        {"notifyclientids", &Server_Model_Handlers::handleClientIDs},
        {"notifymutedclientdisconnected", &Server_Model_Handlers::handleMutedClientDisconnected},
        {"notifychannelsubscribed", &Server_Model_Handlers::handleChannelSubscribed},
        {"notifychannelunsubscribed", &Server_Model_Handlers::handleChannelUnsubscribed},
    };
    return table;
}

ChanClients* Server_Model_Handlers::establishedTree() const {
    if (m_host.connectStatus() < STATUS_CONNECTION_ESTABLISHING) return nullptr;
    // The channel list creates the tree before any later notification can pass the status check; a missing tree
    // here means the list never arrived, and the notification is refused like one before it.
    return m_pChanClients.get();
}

// ---- Channel list ----

uint32_t Server_Model_Handlers::handleChannelList(ParameterParser& command) {
    const uint64_t nowMs = m_clock.nowMs();
    const uint64_t id = m_host.handlerID();
    std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());

    const int32_t status = m_host.connectStatus();
    if (status != STATUS_CONNECTED && status != STATUS_CONNECTION_ESTABLISHING) {
        // Before the server accepted us there is no connection to build a tree for, and after the list was
        // finished a second list would set the status back: the command is left alone.
        VL_SERVER_INCONSISTENCY(
            "m_connectStatus == STATUS_CONNECTED || m_connectStatus == ConnectStatus::STATUS_CONNECTION_ESTABLISHING",
            id);
        return 0;
    }
    const int32_t previous = m_host.exchangeConnectStatus(STATUS_CONNECTION_ESTABLISHING);

    Command_Groups groups(command);
    Row_Reader read;
    while (ParameterParser* group = groups.next()) {
        // A list without channels holds at most the command word.
        if (groups.ownParameters(*group) == 0) continue;
        read.start(*group);
        const ChannelID cid = read.u64("cid");
        const ChannelID cpid = read.u64("cpid");
        if (read.error()) return read.error();

        Variables properties(channelPrototype());
        if (const int error = properties.setFromCommand(*group, kNotificationMask, toNameValuePair)) {
            logLine("Error parsing parameter when processing channel list: " + error_message_of_code(error),
                    logging::LogLevel_ERROR, id);
            return static_cast<uint32_t>(error);
        }
        uint64_t emptySince = 0;
        const std::optional<int32_t> es = group->getOptionalInt32("es");
        if (group->lastError() != 0) return group->lastError();
        if (es) emptySince = emptySinceFrom(nowMs, *es);

        if (!m_pChanClients) m_pChanClients = std::make_unique<ChanClients>(id, m_clock);
        // The first list places every channel at the front of its siblings; a later list keeps the server's order.
        if (previous == STATUS_CONNECTED) properties.setVariableAsUInt64(CHANNEL_ORDER, 0);

        const Channel_Operation_Result added = m_pChanClients->addChannel(cid, cpid, properties, emptySince);
        if (added.error != 0) {
            logLine("Error from ChanClients: " + error_message_of_code(added.error), logging::LogLevel_ERROR, id);
            return added.error;
        }
        VL_ASSERT(m_pChanClients->getChannel(cid).resolves(), model_detail::kLogChannel);
        m_events.onChannelListEntryEvent(id, cid, cpid);
    }

    if (!m_pChanClients) {
        logLine("We got no valid tree structure from the server", logging::LogLevel_ERROR, id);
        return ERROR_parameter_invalid;
    }
    if (previous == STATUS_CONNECTED) m_events.onConnectStatusChangeEvent(id, STATUS_CONNECTION_ESTABLISHING, 0);
    return 0;
}

uint32_t Server_Model_Handlers::handleChannelListFinished(ParameterParser&) {
    const uint64_t id = m_host.handlerID();
    {
        std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());
        if (!m_pChanClients) {
            // Without a channel list the connection would count as established with no tree to keep.
            logLine("We got no valid tree structure from the server", logging::LogLevel_ERROR, id);
            return ERROR_parameter_invalid;
        }
        if (Client* own = m_pChanClients->find_client(m_host.clientID()).get()) {
            const std::string myID = m_host.clientSelfVariables().getVariableAsString(CLIENT_MYVELMORA_ID);
            own->setVariableAsString(CLIENT_MYVELMORA_ID, StringRef(myID.data(), myID.size()));
        } else {
            VL_SERVER_INCONSISTENCY("client", id);
        }
        m_host.exchangeConnectStatus(STATUS_CONNECTION_ESTABLISHED);
    }
    m_events.onConnectStatusChangeEvent(id, STATUS_CONNECTION_ESTABLISHED, 0);
    m_host.sendCommand(CommandBuilder("servergetvariables"));
    return 0;
}

// ---- Channel notifications ----

uint32_t Server_Model_Handlers::handleChannelCreated(ParameterParser& command) {
    const uint64_t id = m_host.handlerID();
    std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());
    ChanClients* tree = establishedTree();
    if (tree == nullptr) return ERROR_not_connected;

    return readFirstRow(
        command,
        [&](ParameterParser& group, ChannelID cid, ChannelID cpid) -> uint32_t {
            Variables properties(channelPrototype());
            if (const int error = properties.setFromCommand(group, kNotificationMask, toNameValuePair)) return error;
            Invoker invoker;
            if (const uint32_t error = readInvoker(group, invoker)) return error;
            const Channel_Operation_Result added = tree->addChannel(cid, cpid, properties, 0);
            if (added.error != 0) return added.error;
            m_events.onChannelCreatedEvent(id, cid, cpid, invoker.id, invoker.name.c_str(), invoker.uniqueID.c_str());
            return 0;
        },
        field::U64{"cid"}, field::U64{"cpid"});
}

uint32_t Server_Model_Handlers::handleChannelEdited(ParameterParser& command) {
    const uint64_t id = m_host.handlerID();
    ChannelID cid = 0;
    ChannelID ownChannelBefore = 0;
    std::vector<uint16_t> silenced;
    int32_t codec = 0;
    uint32_t codecQuality = 0;
    bool unencrypted = false;
    uint32_t result = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());
        ChanClients* tree = establishedTree();
        if (tree == nullptr) return ERROR_not_connected;

        CommandFirstGroup first(command);
        ParameterParser* group = &*first;
        Row_Reader read(*group);
        cid = read.u64("cid");
        if (read.error()) return read.error();
        ownChannelBefore = m_ownChannelID;
        Variables changes(channelPrototype());
        if (const int error = changes.setFromCommand(*group, kNotificationMask, toNameValuePair)) return error;

        Channel* channel = tree->getChannel(cid).get();
        if (channel == nullptr) return 0;
        int error = 0;
        const int32_t oldNeededPower = channel->getVariableAsInt(CHANNEL_NEEDED_TALK_POWER, &error);
        const Channel_Operation_Result edited = tree->editChannel(cid, changes);
        if (edited.error != 0) {
            logLine("Error from ChanClients: " + error_message_of_code(edited.error), logging::LogLevel_WARNING, id);
            return 0;
        }
        codec = channel->getVariableAsInt(CHANNEL_CODEC, &error);
        codecQuality = channel->getVariableAsUInt(CHANNEL_CODEC_QUALITY, &error);
        unencrypted = channel->getVariableAsBool(CHANNEL_CODEC_IS_UNENCRYPTED);
        const int32_t neededPower = channel->getVariableAsInt(CHANNEL_NEEDED_TALK_POWER, &error);
        if (neededPower > oldNeededPower && m_host.hasDecodeManager()) {
            for (uint16_t clientID : channel->getChannelClientIDs()) {
                Client* client = tree->find_client(clientID).get();
                if (client != nullptr && client->getVariableAsInt(CLIENT_TALK_POWER, &error) < neededPower) {
                    silenced.push_back(clientID);
                }
            }
        }
        result = onChannelEdited(cid, *group);
        if (cid == ownChannelBefore) m_ownChannelUnencrypted = unencrypted;
    }
    if (!silenced.empty()) {
        std::lock_guard<std::recursive_mutex> audio(m_host.audioMutex());
        for (uint16_t clientID : silenced) m_host.resetClientDecoder(clientID, 0);
    }
    if (cid == ownChannelBefore) m_host.setEncoder(codec, codecQuality);
    return result;
}

uint32_t Server_Model_Handlers::handleChannelDeleted(ParameterParser& command) {
    const uint64_t id = m_host.handlerID();
    std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());
    ChanClients* tree = establishedTree();
    if (tree == nullptr) return ERROR_not_connected;

    Invoker invoker;
    {
        CommandFirstGroup first(command);
        if (const uint32_t error = readInvoker(*first, invoker)) return error;
    }
    return relay_detail::readRows(
        command,
        [&](ParameterParser&, ChannelID cid) -> uint32_t {
            m_events.onChannelDeletedEvent(id, cid, invoker.id, invoker.name.c_str(), invoker.uniqueID.c_str());
            return tree->delChannel(cid).error;
        },
        field::U64{"cid"});
}

uint32_t Server_Model_Handlers::handleChannelMoved(ParameterParser& command) {
    const uint64_t id = m_host.handlerID();
    std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());
    ChanClients* tree = establishedTree();
    if (tree == nullptr) return ERROR_not_connected;

    return readFirstRow(
        command,
        [&](ParameterParser& group, ChannelID cid, ChannelID cpid, ChannelID order) -> uint32_t {
            Invoker invoker;
            if (const uint32_t error = readInvoker(group, invoker)) return error;
            const Channel_Operation_Result moved = tree->moveChannel(cid, cpid, order);
            if (moved.error != 0) {
                logLine("Error moving channel: " + error_message_of_code(moved.error), logging::LogLevel_ERROR, id);
                return moved.error;
            }
            m_events.onChannelMoveEvent(id, cid, cpid, invoker.id, invoker.name.c_str(), invoker.uniqueID.c_str());
            return 0;
        },
        field::U64{"cid"}, field::U64{"cpid"}, field::U64{"order"});
}

uint32_t Server_Model_Handlers::handleChannelDescriptionChanged(ParameterParser& command) {
    std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());
    return readFirstRow(
        command, [&](ParameterParser&, ChannelID cid) { m_events.onChannelDescriptionUpdateEvent(m_host.handlerID(), cid); },
        field::U64{"cid"});
}

uint32_t Server_Model_Handlers::handleChannelPasswordChanged(ParameterParser& command) {
    std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());
    return readFirstRow(
        command, [&](ParameterParser&, ChannelID cid) { m_events.onChannelPasswordChangedEvent(m_host.handlerID(), cid); },
        field::U64{"cid"});
}

uint32_t Server_Model_Handlers::handleChannelPrivateCreated(ParameterParser& command) {
    std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());
    if (m_host.connectStatus() < STATUS_CONNECTION_ESTABLISHING) return ERROR_not_connected;
    return readFirstRow(
        command,
        [&](ParameterParser& group, ChannelID cid, const relay_detail::Row_Text& password) -> uint32_t {
            Invoker invoker;
            if (const uint32_t error = readInvoker(group, invoker)) return error;
            m_events.onChannelPrivateCreatedEvent(m_host.handlerID(), cid, password.c_str(), invoker.id,
                                                  invoker.name.c_str(), invoker.uniqueID.c_str());
            return 0;
        },
        field::U64{"cid"}, field::Text{"spw"});
}

uint32_t Server_Model_Handlers::onChannelEdited(ChannelID channelID, ParameterParser& record) {
    const uint64_t id = m_host.handlerID();
    uint64_t hint = 0;
    const uint16_t reasonID = record.getUInt16("reasonid", hint);  // absent or malformed reads as 0
    if (reasonID == 10) {
        Invoker invoker;
        if (const uint32_t error = readInvoker(record, invoker)) return error;
        m_events.onUpdateChannelEditedEvent(id, channelID, invoker.id, invoker.name.c_str(), invoker.uniqueID.c_str());
        return 0;
    }
    // Any reason but 9 is a server fault; the host still learns that the channel changed.
    if (reasonID != 9) VL_SERVER_INCONSISTENCY("reasonID == REASON_CHANNELUPDATE", id);
    m_events.onUpdateChannelEvent(id, channelID);
    return 0;
}

// ---- Subscriptions ----

uint32_t Server_Model_Handlers::handleChannelSubscribed(ParameterParser& command) {
    const uint64_t nowMs = m_clock.nowMs();
    const uint64_t id = m_host.handlerID();
    {
        std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());
        ChanClients* tree = establishedTree();
        if (tree == nullptr) return ERROR_not_connected;

        const uint32_t error = eachListedChannel(command, *tree, id, [&](ParameterParser& group, ChannelID cid,
                                                                     Channel& channel) -> uint32_t {
            channel.setVariableAsBool(CHANNEL_FLAG_ARE_SUBSCRIBED, true);
            const std::optional<int32_t> es = group.getOptionalInt32("es");
            if (group.lastError() != 0) return group.lastError();
            channel.markEmpty(es ? emptySinceFrom(nowMs, *es) : 0, true);
            m_events.onChannelSubscribeEvent(id, cid);
            return 0;
        });
        if (error) return error;
    }
    m_events.onChannelSubscribeFinishedEvent(id);
    return 0;
}

uint32_t Server_Model_Handlers::handleChannelUnsubscribed(ParameterParser& command) {
    const uint64_t id = m_host.handlerID();
    std::lock_guard<std::recursive_mutex> lock(m_host.handlerMutex());
    ChanClients* tree = establishedTree();
    if (tree == nullptr) return ERROR_not_connected;

    const uint32_t error = eachListedChannel(command, *tree, id, [&](ParameterParser&, ChannelID cid,
                                                                 Channel& channel) -> uint32_t {
        channel.setVariableAsBool(CHANNEL_FLAG_ARE_SUBSCRIBED, false);
        std::vector<uint16_t> clientIDs = channel.getChannelClientIDs();
        // We always see our own channel. Dropping the own client would leave the connection without it, and
        // its later leave could no longer end the connection: it stays.
        const auto own = std::find(clientIDs.begin(), clientIDs.end(), m_host.clientID());
        if (own != clientIDs.end()) {
            VL_SERVER_INCONSISTENCY("clientID != m_clientID", id);
            clientIDs.erase(own);
        }

        // The clients leave our view with the subscription; hosts that follow the raw commands get the leave
        // as the server would have sent it.
        const bool forward = m_events.wantsForwardedCommands();
        CommandBuilder leftView("notifyclientleftview");
        leftView.addParam("cfid", static_cast<uint64_t>(cid));
        leftView.addParam("ctid", static_cast<uint64_t>(0));
        leftView.addParam("reasonid", static_cast<uint16_t>(2));
        for (uint16_t clientID : clientIDs) {
            if (forward) {
                leftView.addParam("clid", clientID);
                leftView.nextGroup();
            }
            tree->delClient(clientID);
        }
        if (forward && !clientIDs.empty()) {
            const std::string text = leftView.toString() + "|";
            m_events.onForwardedCommandEvent(id, text.c_str());
        }
        m_events.onChannelUnsubscribeEvent(id, cid);
        return 0;
    });
    if (error) return error;
    m_events.onChannelUnsubscribeFinishedEvent(id);
    return 0;
}

}  // namespace com::velmora
