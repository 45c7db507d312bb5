// Server and channel group lists, group memberships and the permission hints of clients and channels. Only
// the channel group change and the hints write into the channel and client tree; the rest is relayed.
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_model_handlers.h"
#include "velmora_client_lib/src/servercon_relay_handlers.h"
#include "velmora_client_lib/src/servercon_relay_internal.h"
#include "velmora_common_lib/src/chanclients/chanclients.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora {

using namespace relay_detail;

namespace {

// One row of a server or channel group list.
struct Group_Row {
    // The zero defaults matter for the two optional blocks: a row sent without sortid or n_modifyp
    // reports 0 for the fields of that block.
    uint64_t id = 0;
    std::string name;
    int32_t type = 0;
    int32_t iconId = 0;
    int32_t saveDb = 0;
    int32_t sortId = 0;
    int32_t nameMode = 0;
    int32_t neededModifyPower = 0;
    int32_t neededMemberAddPower = 0;
    int32_t neededMemberRemovePower = 0;
};

// Fills one row for both list kinds. Only the id key differs, sgid for server groups and cgid for
// channel groups, so the caller passes it in. The result is the reader's error, and the row may be
// used only when that is zero.
uint32_t readGroupRow(ParameterParser& group, const char* idKey, Group_Row& row)
{
    Row_Reader read(group);
    row.id = read.u64(idKey);
    row.name = read.text("name");
    row.type = read.i32("type");
    row.iconId = read.i32("iconid");
    row.saveDb = read.i32("savedb");
    // The sort block counts only when it starts with sortid; the power block only when it starts with n_modifyp.
    if (read.has("sortid")) {
        row.sortId = read.i32("sortid");
        row.nameMode = read.i32("namemode");
    }
    if (read.has("n_modifyp")) {
        row.neededModifyPower = read.i32("n_modifyp");
        row.neededMemberAddPower = read.i32("n_member_addp");
        row.neededMemberRemovePower = read.i32("n_member_removep");
    }
    // The error is asked for once, after the last read, so a problem in either optional block
    // refuses the row too.
    return read.error();
}

}  // namespace

// Serves both list commands, with serverGroups choosing the id key, the row event and the
// finishing event. Rows are reported as they are read, so a bad third row returns its error after
// two rows have already gone out, and the finishing event is then not called.
uint32_t Server_Relay_Handlers::groupList(ParameterParser& command, bool serverGroups)
{
    const uint64_t id = m_host.handlerID();
    Command_Groups groups(command);
    // An empty command means different things for the two kinds: for server groups it is an error,
    // for channel groups it is a valid list of no rows that still gets its finishing call.
    if (groups.empty()) {
        if (serverGroups) return ERROR_parameter_not_found;
        if (m_rare && m_rare->onChannelGroupListFinishedEvent) m_rare->onChannelGroupListFinishedEvent(id);
        return ERROR_ok;
    }
    while (ParameterParser* group = groups.next()) {
        Group_Row r;
        if (const uint32_t error = readGroupRow(*group, serverGroups ? "sgid" : "cgid", r)) return error;
        // Both row events go into the same variable and are called with the same arguments, so
        // their signatures have to stay identical. A missing m_rare or an unset event gives a null
        // pointer and the row is parsed but not reported.
        const auto row = serverGroups ? (m_rare ? m_rare->onServerGroupListEvent : nullptr)
                                      : (m_rare ? m_rare->onChannelGroupListEvent : nullptr);
        if (row) {
            row(id, r.id, r.name.c_str(), r.type, r.iconId, r.saveDb, r.sortId, r.nameMode, r.neededModifyPower,
                r.neededMemberAddPower, r.neededMemberRemovePower);
        }
    }
    // Reached only when each row was read without error, which makes the finishing event the sign
    // of a complete list.
    const auto finished = serverGroups ? (m_rare ? m_rare->onServerGroupListFinishedEvent : nullptr)
                                       : (m_rare ? m_rare->onChannelGroupListFinishedEvent : nullptr);
    if (finished) finished(id);
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleServerGroupList(ParameterParser& command) { return groupList(command, true); }

uint32_t Server_Relay_Handlers::handleChannelGroupList(ParameterParser& command)
{
    return groupList(command, false);
}

uint32_t Server_Relay_Handlers::handleServerGroupsByClientId(ParameterParser& command)
{
    // The lambda handles a single row. Each row carries its own sgid and cldbid, so nothing is
    // kept between rows, and this handler makes no finishing call.
    return forEachRow(command, [&](Row_Reader& read, ParameterParser&) -> uint32_t {
        const Row_Text name = read.text("name");
        const uint64_t sgid = read.u64("sgid");
        const uint64_t cldbid = read.u64("cldbid");
        if (read.error()) return read.error();
        if (m_rare && m_rare->onServerGroupByClientIDEvent) {
            m_rare->onServerGroupByClientIDEvent(m_host.handlerID(), name.c_str(), sgid, cldbid);
        }
        return ERROR_ok;
    });
}

// The group id is read from the first group only and then passed with each permission. The
// finishing event carries it as well, so a receiver can tell which group's list ended, even when
// no permission was reported.
uint32_t Server_Relay_Handlers::handleServerGroupPermList(ParameterParser& command)
{
    const uint64_t id = m_host.handlerID();
    Command_Groups groups(command);
    if (groups.empty()) return ERROR_parameter_not_found;
    ParameterParser* group = groups.next();
    // A separate reader takes the sgid, because the same first group may also hold the first
    // permission and is read again as a row below.
    Row_Reader header(*group);
    const uint64_t sgid = header.u64("sgid");
    if (header.error()) return header.error();
    // A first group that ends with sgid: the list is empty.
    if (!header.atEnd()) {
        Row_Reader read;
        // The loop begins with the group already fetched for the header. Calling next() first
        // would lose the first permission.
        for (; group != nullptr; group = groups.next()) {
            read.start(*group);
            const uint32_t permission = read.u32("permid");
            const int32_t value = read.i32("permvalue");
            const bool negated = read.flag("permnegated");
            const bool skip = read.flag("permskip");
            // Checked before the event, so a row with a bad value is never reported. The return
            // also skips the finishing event.
            if (read.error()) return read.error();
            if (m_rare && m_rare->onServerGroupPermListEvent) {
                m_rare->onServerGroupPermListEvent(id, sgid, permission, value, negated, skip);
            }
        }
    }
    if (m_rare && m_rare->onServerGroupPermListFinishedEvent) m_rare->onServerGroupPermListFinishedEvent(id, sgid);
    return ERROR_ok;
}

// Unlike the two handlers that read an sgid header, each row here is complete in itself with
// channel, client and group id, so no header is needed.
uint32_t Server_Relay_Handlers::handleChannelGroupClientList(ParameterParser& command)
{
    const uint64_t id = m_host.handlerID();
    Command_Groups groups(command);
    // An empty command is a valid answer here: it reports no rows and goes straight to the
    // finishing event.
    if (!groups.empty()) {
        Row_Reader read;
        while (ParameterParser* group = groups.next()) {
            read.start(*group);
            const uint64_t channelId = read.u64("cid");
            const uint64_t cldbid = read.u64("cldbid");
            const uint64_t cgid = read.u64("cgid");
            if (read.error()) return read.error();
            if (m_rare && m_rare->onChannelGroupClientListEvent) {
                m_rare->onChannelGroupClientListEvent(id, channelId, cldbid, cgid);
            }
        }
    }
    if (m_rare && m_rare->onChannelGroupClientListFinishedEvent) m_rare->onChannelGroupClientListFinishedEvent(id);
    return ERROR_ok;
}

// ---- Group membership ------------------------------------------------------------------------------------------

uint32_t Server_Relay_Handlers::handleServerGroupClientList(ParameterParser& command)
{
    Command_Groups groups(command);
    if (groups.empty()) return ERROR_parameter_not_found;
    ParameterParser* group = groups.next();
    // As in the permission list, the first group holds the sgid and possibly the first member, so
    // it is read once as header and once as row.
    Row_Reader header(*group);
    const uint64_t sgid = header.u64("sgid");
    if (header.error()) return header.error();
    // A first group that ends with sgid: an empty list, which has no finishing call.
    if (header.atEnd()) return ERROR_ok;
    Row_Reader read;
    for (; group != nullptr; group = groups.next()) {
        read.start(*group);
        const uint64_t cldbid = read.u64("cldbid");
        // Both strings are created anew for each row, so a row without names reports empty strings
        // and not those of the member before it.
        std::string nickname;
        std::string uniqueId;
        // The nickname decides for both: the unique identifier is read only when client_nickname
        // is present.
        if (read.has("client_nickname")) {
            nickname = read.text("client_nickname");
            uniqueId = read.text("client_unique_identifier");
        }
        if (read.error()) return read.error();
        if (m_rare && m_rare->onServerGroupClientListEvent) {
            m_rare->onServerGroupClientListEvent(m_host.handlerID(), sgid, cldbid, nickname.c_str(), uniqueId.c_str());
        }
    }
    return ERROR_ok;
}

// Applies each row to the client tree first and reports it afterwards, so a callback that looks up
// the client finds the new group. Rows are handled one by one: an error in a later row leaves the
// earlier ones changed and reported.
uint32_t Server_Relay_Handlers::handleClientChannelGroupChanged(ParameterParser& command)
{
    // Taken before the tree is fetched and held to the end, callbacks included, so the tree is
    // looked up, changed and reported under one lock.
    std::lock_guard lock(m_host.handlerMutex());
    ChanClients* tree = m_host.chanClients();
    if (!connectedForTree() || tree == nullptr) return ERROR_not_connected;
    Invoker invoker;
    // The invoker is read once from the whole command and applies to all rows.
    if (const uint32_t error = Server_Model_Handlers::readInvoker(command, invoker)) return error;
    Command_Groups groups(command);
    Row_Reader read;
    while (ParameterParser* group = groups.next()) {
        read.start(*group);
        const uint64_t cgid = read.u64("cgid");
        const uint64_t channelId = read.u64("cid");
        const uint16_t clientId = read.u16("clid");
        // Without cgi the inherited channel becomes 0, which is then written to the client and
        // replaces a value left from an earlier change.
        const uint64_t inheritedChannel = read.has("cgi") ? read.u64("cgi") : 0;
        if (read.error()) return read.error();
        // The strong pointer keeps the client alive through both writes and the callback.
        const Client_Ptr_Strong client = tree->find_client(clientId).lock();
        if (!client) return ERROR_client_invalid_id;
        // The group belongs to a client in a given channel. If the tree has the client in channel
        // 7 and the row says 5, nothing is written for this row and the command ends with an
        // error.
        if (client->getClientChannelID() != channelId) return ERROR_channel_invalid_id;
        client->setVariableAsUInt64(CLIENT_CHANNEL_GROUP_ID, cgid);
        client->setVariableAsUInt64(CLIENT_CHANNEL_GROUP_INHERITED_CHANNEL_ID, inheritedChannel);
        if (m_rare && m_rare->onClientChannelGroupChangedEvent) {
            m_rare->onClientChannelGroupChangedEvent(m_host.handlerID(), cgid, channelId, clientId, invoker.id,
                                                     invoker.name.c_str(), invoker.uniqueID.c_str());
        }
    }
    return ERROR_ok;
}

// Shared by the added and deleted commands, which differ only in the event called. The tree is
// neither read nor written, so the handler mutex is not taken here, and a client unknown to the
// tree is still reported.
uint32_t Server_Relay_Handlers::serverGroupClientChange(ParameterParser& command, bool added)
{
    Invoker invoker;
    if (const uint32_t error = Server_Model_Handlers::readInvoker(command, invoker)) return error;
    Command_Groups groups(command);
    Row_Reader read;
    while (ParameterParser* group = groups.next()) {
        read.start(*group);
        const uint64_t sgid = read.u64("sgid");
        const uint16_t clientId = read.u16("clid");
        const Row_Text name = read.text("name");
        const Row_Text uniqueId = read.text("cluid");
        // A bad row stops the command, but the rows before it have already been reported.
        if (read.error()) return read.error();
        const auto report = added ? (m_rare ? m_rare->onServerGroupClientAddedEvent : nullptr)
                                  : (m_rare ? m_rare->onServerGroupClientDeletedEvent : nullptr);
        if (report) {
            report(m_host.handlerID(), clientId, name.c_str(), uniqueId.c_str(), sgid, invoker.id,
                   invoker.name.c_str(), invoker.uniqueID.c_str());
        }
    }
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleServerGroupClientAdded(ParameterParser& command)
{
    return serverGroupClientChange(command, true);
}

uint32_t Server_Relay_Handlers::handleServerGroupClientDeleted(ParameterParser& command)
{
    return serverGroupClientChange(command, false);
}

// ---- Permission hints ------------------------------------------------------------------------------------------

uint32_t Server_Relay_Handlers::permHints(ParameterParser& command, bool channels)
{
    const uint64_t id = m_host.handlerID();
    // Covers the tree lookup, the write and the event of each row, since forEachRow runs the
    // lambda before this function returns.
    std::lock_guard lock(m_host.handlerMutex());
    ChanClients* tree = m_host.chanClients();
    if (!connectedForTree() || tree == nullptr) return ERROR_not_connected;
    return forEachRow(command, [&](Row_Reader& read, ParameterParser&) -> uint32_t {
        // A client id is read as 16 bits and only widened to share one variable with channel ids,
        // so the casts back to uint16_t further down lose nothing.
        const uint64_t target = channels ? read.u64("cid") : read.u16("clid");
        const int32_t flags = read.i32("flags");
        if (read.error()) return read.error();

        // The record stays held while its hints are written and reported.
        Channel_Ptr_Strong channel;
        // Only one of the two pointers is filled. Both are declared outside the branches because
        // record is a plain pointer into whichever object they hold.
        Client_Ptr_Strong client;
        Variables* record = nullptr;
        if (channels) {
            channel = tree->getChannel(target).lock();
            record = channel.get();
        } else {
            client = tree->find_client(static_cast<uint16_t>(target)).lock();
            record = client.get();
        }
        if (record == nullptr) {
            logging::logMessage(std::string("permission hints for a ") + (channels ? "channel" : "client") +
                                    " not in view: " + std::to_string(target) + ", skipped",
                                logging::LogLevel_WARNING, kLogChannel, id);
            // A target that is not in the tree does not fail the row, in contrast to the channel
            // group change, which returns an error for an unknown client.
            return ERROR_ok;
        }
        const size_t property = channels ? static_cast<size_t>(CHANNEL_PERMISSION_HINTS)
                                          : static_cast<size_t>(CLIENT_PERMISSION_HINTS);
        int readError = 0;
        const int32_t stored = record->getVariableAsInt(property, &readError);
        // A stored value of zero or below counts as no hints, so the first hints a record receives
        // show all their set bits as changed.
        const uint32_t old = stored > 0 ? static_cast<uint32_t>(stored) : 0u;
        // The old value has to be read before this write, or the difference reported below would
        // always be zero.
        record->setVariableAsInt(property, flags);
        const uint32_t now = static_cast<uint32_t>(flags);
        if (channels) {
            // The last argument marks the changed bits. With old hints 5 (binary 101) and new
            // hints 6 (110), the event gets 6 and 3 (011): the lowest bit was cleared and the
            // second one set.
            if (m_rare && m_rare->onChannelPermissionHintsEvent) m_rare->onChannelPermissionHintsEvent(id, target, now, now ^ old);
        } else if (m_rare && m_rare->onClientPermissionHintsEvent) {
            m_rare->onClientPermissionHintsEvent(id, static_cast<uint16_t>(target), now, now ^ old);
        }
        return ERROR_ok;
    });
}

uint32_t Server_Relay_Handlers::handleClientPermHints(ParameterParser& command) { return permHints(command, false); }

uint32_t Server_Relay_Handlers::handleChannelPermHints(ParameterParser& command) { return permHints(command, true); }

}  // namespace com::velmora
