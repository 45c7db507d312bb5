// Answers and notices relayed to the host as they come: private chat notices, the server log, offline messages,
// the lookups between unique ids, database ids, client ids and names, the client database list and search,
// plug-in commands, "rd", and the administration lists (bans, complaints, privilege keys, temporary server
// passwords). Secrets among them (passwords, keys) go to the host only, never into the log.
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_model_handlers.h"
#include "velmora_client_lib/src/servercon_relay_handlers.h"
#include "velmora_client_lib/src/servercon_relay_internal.h"
#include "velmora_client_lib/src/servercon_utilities.h"

namespace com::velmora {

using namespace relay_detail;

namespace {

// An optional text for the host: null when it is absent, else the (possibly empty) value.
const char* orNull(const std::optional<Row_Text>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

// ---- Chats ------------------------------------------------------------------------------------------------------

uint32_t Server_Relay_Handlers::handleClientChatClosed(ParameterParser& command)
{
    // Each group of the command is one closed chat and raises its own event. The client id is
    // required, while the unique id may be missing.
    return forEachRow(command, [&](Row_Reader& read, ParameterParser& group) -> uint32_t {
        const uint16_t clientId = read.u16("clid");
        if (read.error()) return read.error();
        const std::string uniqueId = optionalText(group, "cluid");
        if (m_rare && m_rare->onClientChatClosedEvent) {
            // An empty unique id is handed over as null, so the host must be ready for a null
            // pointer here.
            m_rare->onClientChatClosedEvent(m_host.handlerID(), clientId, nullWhenEmpty(uniqueId));
        }
        return ERROR_ok;
    });
}

uint32_t Server_Relay_Handlers::handleClientChatComposing(ParameterParser& whole)
{
    // A one-shot notice: its values are those of the first group.
    CommandFirstGroup first(whole);
    ParameterParser& command = *first;
    Row_Reader read(command);
    const uint16_t clientId = read.u16("clid");
    if (read.error()) return read.error();
    const std::string uniqueId = optionalText(command, "cluid");
    // The event table and the single callback are both optional. A host that registered neither
    // still gets ERROR_ok, because the command itself was read correctly.
    if (m_rare && m_rare->onClientChatComposingEvent) {
        m_rare->onClientChatComposingEvent(m_host.handlerID(), clientId, nullWhenEmpty(uniqueId));
    }
    return ERROR_ok;
}

// ---- Server log and offline messages ------------------------------------------------------------------------------

uint32_t Server_Relay_Handlers::handleServerLog(ParameterParser& command)
{
    // The first group does double duty: it carries the position and file size for the whole answer
    // and also the first log line. A command with three groups gives three line events and then
    // one finished event.
    const uint64_t id = m_host.handlerID();
    Command_Groups groups(command);
    if (groups.empty()) return ERROR_parameter_not_found;
    ParameterParser* group = groups.next();
    Row_Reader header(*group);
    const uint64_t lastPosition = header.u64("last_pos");
    const uint64_t fileSize = header.u64("file_size");
    // A bad header ends the handler before any line has been relayed.
    if (header.error()) return header.error();
    Row_Reader read;
    // The loop starts with the group the header was read from; calling next() before it would lose
    // the first line.
    for (; group != nullptr; group = groups.next()) {
        read.start(*group);
        const Row_Text line = read.text("l");
        // Lines are relayed as they are read. If the second group lacks its line, the host has
        // already received the first one and gets no finished event.
        if (read.error()) return read.error();
        if (m_rare && m_rare->onServerLogEvent) m_rare->onServerLogEvent(id, line.c_str());
    }
    if (m_rare && m_rare->onServerLogFinishedEvent) m_rare->onServerLogFinishedEvent(id, lastPosition, fileSize);
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleMessage(ParameterParser& whole)
{
    // The fields are listed in the order of the event's arguments after the handler id, so they
    // must follow the callback's signature and not the order of keys in the command.
    return relayFirstRow(whole, m_host.handlerID(), rare(&ClientUIFunctionsRare::onMessageGetEvent),
                         field::U64{"msgid"}, field::Text{"cluid"}, field::Text{"subject"}, field::Text{"message"},
                         field::U64{"timestamp"});
}

uint32_t Server_Relay_Handlers::handleMessageList(ParameterParser& command)
{
    // One event is raised per message. The rows hold no message body; that comes through
    // handleMessage.
    return relayRows(command, m_host.handlerID(), rare(&ClientUIFunctionsRare::onMessageListEvent),
                     field::U64{"msgid"}, field::Text{"cluid"}, field::Text{"subject"}, field::U64{"timestamp"},
                     field::I32{"flag_read"});
}

// ---- Lookups ------------------------------------------------------------------------------------------------------

uint32_t Server_Relay_Handlers::handleClientDbidFromUid(ParameterParser& whole)
{
    // The lock is held until the relay returns, which includes the host's callback. Other threads
    // that need handlerMutex wait that long, here and in the other handlers that take it.
    std::lock_guard lock(m_host.handlerMutex());
    return relayFirstRow(whole, m_host.handlerID(), rare(&ClientUIFunctionsRare::onClientDBIDfromUIDEvent),
                         field::Text{"cluid"}, field::U64{"cldbid"});
}

// Both name lookups are answered with the same three fields, so they share this body and differ
// only in the event that is raised.
uint32_t Server_Relay_Handlers::uidLookup(ParameterParser& whole, bool byDbid)
{
    std::lock_guard lock(m_host.handlerMutex());
    // The choice is between two member pointers, which compiles only while both events have the
    // same signature.
    return relayFirstRow(whole, m_host.handlerID(),
                         rare(byDbid ? &ClientUIFunctionsRare::onClientNamefromDBIDEvent
                                     : &ClientUIFunctionsRare::onClientNamefromUIDEvent),
                         field::Text{"cluid"}, field::U64{"cldbid"}, field::Text{"name"});
}

uint32_t Server_Relay_Handlers::handleClientNameFromUid(ParameterParser& command) { return uidLookup(command, false); }

uint32_t Server_Relay_Handlers::handleClientNameFromDbid(ParameterParser& command) { return uidLookup(command, true); }

uint32_t Server_Relay_Handlers::handleClientUidFromClid(ParameterParser& whole)
{
    // A one-shot notice: its values are those of the first group.
    CommandFirstGroup first(whole);
    ParameterParser& command = *first;
    std::lock_guard lock(m_host.handlerMutex());
    Row_Reader read(command);
    const uint16_t clientId = read.u16("clid");
    // The unique id is required here, unlike in the chat notices: an answer without it is an error
    // and raises no event.
    const Row_Text uniqueId = read.text("cluid");
    if (read.error()) return read.error();
    const std::string nickname = optionalText(command, "nickname");
    if (m_rare && m_rare->onClientUidFromClientIdEvent) {
        // A missing nickname reaches the host as an empty string, not as null.
        m_rare->onClientUidFromClientIdEvent(m_host.handlerID(), clientId, uniqueId.c_str(), nickname.c_str());
    }
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handlePluginCmd(ParameterParser& whole)
{
    // A one-shot notice: its values are those of the first group.
    CommandFirstGroup first(whole);
    ParameterParser& command = *first;
    Row_Reader read(command);
    const Row_Text name = read.text("name");
    const Row_Text data = read.text("data");
    if (read.error()) return read.error();
    Invoker invoker;
    uint64_t invokerHint = 0;
    // The sender is optional. Without invokerid the default-constructed Invoker is passed on; with
    // it the sender must be readable, or the whole notice is refused. invokerHint serves only this
    // call, and its value is not used afterwards.
    if (command.hasParam("invokerid", invokerHint)) {
        if (const uint32_t error = Server_Model_Handlers::readInvoker(command, invoker)) return error;
    }
    if (m_rare && m_rare->onPluginCommandEvent) {
        m_rare->onPluginCommandEvent(m_host.handlerID(), name.c_str(), data.c_str(), invoker.id, invoker.name.c_str(),
                                     invoker.uniqueID.c_str());
    }
    return ERROR_ok;
}

// Relays one part of the client database, a row per group, and closes with the count the server
// gave in the first group. That count is not the number of rows seen here: two groups with a count
// of 250 give two row events and then a finished event with 250.
uint32_t Server_Relay_Handlers::handleClientDbList(ParameterParser& command)
{
    const uint64_t id = m_host.handlerID();
    std::lock_guard lock(m_host.handlerMutex());
    Command_Groups groups(command);
    if (groups.empty()) return ERROR_parameter_not_found;
    ParameterParser* group = groups.next();
    const uint64_t count = lenientUInt64(*group, "count");
    Row_Reader read;
    for (; group != nullptr; group = groups.next()) {
        read.start(*group);
        const uint64_t cldbid = read.u64("cldbid");
        const Row_Text uniqueId = read.text("client_unique_identifier");
        const Row_Text nickname = read.text("client_nickname");
        const uint64_t lastConnected = read.u64("client_lastconnected");
        const uint64_t totalConnections = read.u64("client_totalconnections");
        const Row_Text description = read.text("client_description");
        // One check covers the required fields above, before any of them reaches the host. Rows
        // relayed earlier are not taken back, but the finished event is then left out.
        if (read.error()) return read.error();
        // Read after the check on purpose of order: a row without a creation time or last address
        // is still relayed.
        const uint64_t created = read.lenientU64("client_created");
        const std::string lastIp = optionalText(*group, "client_lastip");
        if (m_rare && m_rare->onClientDatabaseListEvent) {
            m_rare->onClientDatabaseListEvent(id, cldbid, uniqueId.c_str(), nickname.c_str(), lastConnected,
                                              totalConnections, created, description.c_str(), lastIp.c_str());
        }
    }
    if (m_rare && m_rare->onClientDatabaseListFinishedEvent) m_rare->onClientDatabaseListFinishedEvent(id, count);
    return ERROR_ok;
}

// Works like the database list, but the server's total is not read, so the finished event carries
// only the handler id.
uint32_t Server_Relay_Handlers::handleClientDbFind(ParameterParser& command)
{
    const uint64_t id = m_host.handlerID();
    std::lock_guard lock(m_host.handlerMutex());
    const uint32_t error = forEachRow(command, [&](Row_Reader& read, ParameterParser& group) -> uint32_t {
        const uint64_t cldbid = read.u64("cldbid");
        const Row_Text uniqueId = read.text("client_unique_identifier");
        const Row_Text nickname = read.text("client_nickname");
        const uint64_t lastConnected = read.u64("client_lastconnected");
        const uint64_t totalConnections = read.u64("client_totalconnections");
        if (read.error()) return read.error();
        const std::string lastIp = optionalText(group, "client_lastip");
        if (m_rare && m_rare->onClientFindDBEvent) {
            m_rare->onClientFindDBEvent(id, cldbid, uniqueId.c_str(), nickname.c_str(), lastConnected, totalConnections,
                                        lastIp.c_str());
        }
        return ERROR_ok;
    });
    // The finished event stands for a completely read answer; after an error the caller gets the
    // code instead.
    if (error) return error;
    if (m_rare && m_rare->onClientFindDBFinishedEvent) m_rare->onClientFindDBFinishedEvent(id);
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleRd(ParameterParser& whole)
{
    std::lock_guard lock(m_host.handlerMutex());
    // The 2 is a constant argument of the event and is not read from the command, which supplies
    // only the text.
    return relayFirstRow(whole, m_host.handlerID(), rare(&ClientUIFunctionsRare::onRdMessageEvent),
                         field::Fixed<uint32_t>{2}, field::Text{"msg"});
}

// ---- Bans, complaints, privilege keys, temporary passwords -----------------------------------------------------

uint32_t Server_Relay_Handlers::handleBanList(ParameterParser& command)
{
    // The return code and the count belong to the whole list and are taken from the first group,
    // which is also the first ban. The loop therefore begins with that same group.
    const uint64_t id = m_host.handlerID();
    std::lock_guard lock(m_host.handlerMutex());
    Command_Groups groups(command);
    if (groups.empty()) return ERROR_parameter_not_found;
    ParameterParser* group = groups.next();
    // Spelled so by the server; a snake-case return_code is not this list's.
    const std::string returnCode = optionalText(*group, "returnCode");
    const uint64_t count = lenientUInt64(*group, "count");
    Row_Reader read;
    for (; group != nullptr; group = groups.next()) {
        read.start(*group);
        const uint64_t banId = read.u64("banid");
        // Fresh for every row: a key absent here never shows an earlier row's value.
        const std::optional<Row_Text> ip = read.optionalText("ip");
        const std::optional<Row_Text> name = read.optionalText("name");
        const std::optional<Row_Text> uniqueId = read.optionalText("uid");
        const std::optional<Row_Text> accountId = read.optionalText("myvlid");
        const std::optional<Row_Text> lastNickname = read.optionalText("lastnickname");
        const uint64_t created = read.u64("created");
        // A ban without a readable duration does not fail the row, whereas the creation time
        // before it is required.
        const uint64_t duration = read.lenientU64("duration");
        const Row_Text invokerName = read.text("invokername");
        const uint64_t invokerCldbid = read.u64("invokercldbid");
        const Row_Text invokerUniqueId = read.text("invokeruid");
        const Row_Text reason = read.text("reason");
        const int32_t enforcements = read.i32("enforcements");
        if (read.error()) return read.error();
        if (m_rare && m_rare->onBanListEvent) {
            // For address, name, unique id and account id the host can tell a missing key from an
            // empty value: no ip key gives null, an empty ip gives an empty string. The last
            // nickname makes no such difference and is never null. The texts belong to this pass
            // of the loop, so the host must copy what it wants to keep.
            m_rare->onBanListEvent(id, banId, orNull(ip), orNull(name), orNull(uniqueId), orNull(accountId), created,
                                   duration, invokerName.c_str(), invokerCldbid, invokerUniqueId.c_str(),
                                   reason.c_str(), enforcements, lastNickname ? lastNickname->c_str() : "");
        }
    }
    // Comes after all rows, so the host can treat it as the end of the list. A row that fails
    // returns earlier, and this event is then not raised.
    if (m_rare && m_rare->onBanListCountEvent) m_rare->onBanListCountEvent(id, count, nullWhenEmpty(returnCode));
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleComplainList(ParameterParser& command)
{
    // The lock is taken once for the whole list, so its rows are relayed without another holder of
    // handlerMutex coming in between.
    std::lock_guard lock(m_host.handlerMutex());
    return relayRows(command, m_host.handlerID(), rare(&ClientUIFunctionsRare::onComplainListEvent),
                     field::U64{"tcldbid"}, field::Text{"tname"}, field::U64{"fcldbid"}, field::Text{"fname"},
                     field::Text{"message"}, field::U64{"timestamp"});
}

uint32_t Server_Relay_Handlers::handleClientServerQueryLoginPassword(ParameterParser& whole)
{
    std::lock_guard lock(m_host.handlerMutex());
    // The password is named only as a field to relay, so this handler holds no copy of its own and
    // has nothing to log.
    return relayFirstRow(whole, m_host.handlerID(), rare(&ClientUIFunctionsRare::onClientServerQueryLoginPasswordEvent),
                         field::Text{"client_login_password"});
}

uint32_t Server_Relay_Handlers::handleTokenAdd(ParameterParser& whole)
{
    std::lock_guard lock(m_host.handlerMutex());
    // Only the new key is relayed. Its type and description are part of the rows of
    // handleTokenList.
    return relayFirstRow(whole, m_host.handlerID(), rare(&ClientUIFunctionsRare::onPrivilegeKeyAddedEvent),
                         field::Text{"token"});
}

// Raises one event per key and a finished event once every row was read without an error.
uint32_t Server_Relay_Handlers::handleTokenList(ParameterParser& command)
{
    const uint64_t id = m_host.handlerID();
    std::lock_guard lock(m_host.handlerMutex());
    const uint32_t error = forEachRow(command, [&](Row_Reader& read, ParameterParser&) -> uint32_t {
        const Row_Text token = read.text("token");
        const uint16_t type = read.u16("token_type");
        const uint64_t id1 = read.u64("token_id1");
        const uint64_t id2 = read.u64("token_id2");
        // Read as text so that an odd value does not fail the row; only a missing key does.
        const Row_Text createdText = read.text("token_created");
        const Row_Text description = read.text("token_description");
        if (read.error()) return read.error();
        // The creation time arrives as text; an empty or non-decimal text reads as 0.
        std::error_code parseError;
        // parseError is required by the call but not examined: a creation time of "abc" gives 0
        // and the key is still listed.
        const uint64_t created = textToU64(createdText.str(), parseError, 10);
        if (m_rare && m_rare->onPrivilegeKeyListEvent) {
            m_rare->onPrivilegeKeyListEvent(id, token.c_str(), type, id1, id2, created, description.c_str());
        }
        return ERROR_ok;
    });
    if (error) return error;
    if (m_rare && m_rare->onPrivilegeKeyListFinishedEvent) m_rare->onPrivilegeKeyListFinishedEvent(id);
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleServerTempPasswordList(ParameterParser& command)
{
    std::lock_guard lock(m_host.handlerMutex());
    // Each row is one temporary password with its period and target channel fields, in the event's
    // argument order. No separate event is raised for the end of the list.
    return relayRows(command, m_host.handlerID(), rare(&ClientUIFunctionsRare::onServerTemporaryPasswordListEvent),
                     field::Text{"nickname"}, field::Text{"uid"}, field::Text{"desc"}, field::Text{"pw_clear"},
                     field::U64{"start"}, field::U64{"end"}, field::U64{"tcid"}, field::Text{"tcpw"});
}

}  // namespace com::velmora
