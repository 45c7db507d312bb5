// Server_Relay_Handlers: the server connection's handlers of the lists and notices that are relayed to the
// host: group, permission, chat, message, log, lookup, ban, key, password, integration, home base and file
// lists, the transfer notices (handed to the file manager) and the object-store answers (which complete the
// requests waiting under their return code). Apart from the group membership and hint notices, which write
// into the channel and client tree, they keep no state.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velmora_client_lib/src/client_ui_functions.h"
#include "velmora_client_lib/src/return_code_manager.h"
#include "velmora_client_lib/src/servercon_neighbours.h"

namespace com::velmora {

class ChanClients;
class CommandBuilder;
class ParameterParser;

// What the relay handlers need from the server connection handler that owns them.
class I_Relay_Host {
public:
    virtual ~I_Relay_Host() = default;

    // The connection id that every report carries (and the log id).
    virtual uint64_t handlerID() const = 0;
    virtual int32_t connectStatus() const = 0;
    // The handler's recursive mutex.
    virtual std::recursive_mutex& handlerMutex() = 0;
    // The channel and client tree (null before the channel list and after the teardown); under the mutex.
    virtual ChanClients* chanClients() = 0;
    // The file transfer manager, or null when file transfers are absent.
    virtual clientlib::I_File_Manager* fileManager() = 0;
    // The voice server's IP address as text, without port; empty when the connection object is gone.
    virtual std::string serverAddressText() = 0;
    // Sends a command with an optional return code; 0 or the send's error.
    virtual uint32_t sendCommand(const CommandBuilder& command, const char* returnCode) = 0;
    // The requests waiting for JSON answers under their return codes.
    virtual clientlib::Json_Return_Code_Manager& returnCodeManager() = 0;
    // Hands request data to the account side; false when nothing there takes it.
    virtual bool requestUserSubscriptionInfo(const std::string& requestData) = 0;
};

class Server_Relay_Handlers {
public:
    // A handler takes the whole parsed command (all groups, the command word first) and answers 0 when the
    // command was handled or ignored; any other code ends the connection. Rows reported before a failure stay
    // reported; a list's finishing call comes only after a complete list.
    using Handler = uint32_t (Server_Relay_Handlers::*)(ParameterParser& command);
    // What readIntegrationAction reports for an action of kind 1: (connection id, integration id bytes and
    // length, response type, response value, server group id, action id).
    using Integration_Action_Report = std::function<void(uint64_t connectionId, const char* integrationId,
                                                         int32_t integrationIdLength, int32_t responseType,
                                                         const char* responseValue, uint64_t serverGroupId,
                                                         uint64_t actionId)>;

    // The tables (not owned, each may be null) and `host` must outlive this object.
    Server_Relay_Handlers(I_Relay_Host& host, const ClientUIFunctions* ui, const ClientUIFunctionsRare* rare);
    Server_Relay_Handlers(const Server_Relay_Handlers&) = delete;
    Server_Relay_Handlers& operator=(const Server_Relay_Handlers&) = delete;

    // The command words these handlers serve, with their handlers, for the connection's command table.
    static const std::vector<std::pair<const char*, Handler>>& commandTable();

    // Reads one integration action from `group` (`ownParameters`: its parameter count, the command word not
    // counted) into `action` and, for kind 1, reports it. 0 (also for a group of fewer than three parameters,
    // which carries only its kind), the parser's 1539/1540, or 1540 with an ERROR line when the server group id
    // in "actionparam" is not an unsigned 64-bit decimal after optional blanks.
    uint32_t readIntegrationAction(ParameterParser& group, uint32_t ownParameters,
                                   const Integration_Action_Report& report, int32_t& action);

    // ---- File transfer notices and file lists (the transfer notices answer 1 without a file manager) ----
    uint32_t handleStartUpload(ParameterParser& command);
    uint32_t handleStartDownload(ParameterParser& command);
    uint32_t handleStatusFileTransfer(ParameterParser& command);
    uint32_t handleFileList(ParameterParser& command);
    uint32_t handleFileListFinished(ParameterParser& command);
    uint32_t handleFileInfo(ParameterParser& command);

    // ---- Server and channel group lists ----
    uint32_t handleServerGroupList(ParameterParser& command);
    uint32_t handleChannelGroupList(ParameterParser& command);
    uint32_t handleServerGroupsByClientId(ParameterParser& command);
    uint32_t handleServerGroupPermList(ParameterParser& command);
    uint32_t handleChannelGroupClientList(ParameterParser& command);

    // ---- Permission lists ----
    uint32_t handleChannelGroupPermList(ParameterParser& command);
    uint32_t handleChannelPermList(ParameterParser& command);
    uint32_t handleClientPermList(ParameterParser& command);
    uint32_t handleChannelClientPermList(ParameterParser& command);
    // 1541 for a catalogue name shorter than 3 bytes (after its own row).
    uint32_t handlePermissionList(ParameterParser& command);
    uint32_t handleEffectivePermissions(ParameterParser& command);
    uint32_t handlePermOverview(ParameterParser& command);
    uint32_t handleClientNeededPermissions(ParameterParser& command);

    // ---- Group membership and permission hints (1794 below ESTABLISHING where the tree is written) ----
    uint32_t handleServerGroupClientList(ParameterParser& command);
    // 512 for a client the tree lacks, 768 when the client is not in the named channel.
    uint32_t handleClientChannelGroupChanged(ParameterParser& command);
    uint32_t handleServerGroupClientAdded(ParameterParser& command);
    uint32_t handleServerGroupClientDeleted(ParameterParser& command);
    // A row for a record the tree lacks is skipped with a WARNING.
    uint32_t handleClientPermHints(ParameterParser& command);
    uint32_t handleChannelPermHints(ParameterParser& command);

    // ---- Chats, offline messages, server log, lookups ----
    uint32_t handleClientChatClosed(ParameterParser& command);
    uint32_t handleClientChatComposing(ParameterParser& command);
    uint32_t handleServerLog(ParameterParser& command);
    uint32_t handleMessage(ParameterParser& command);
    uint32_t handleMessageList(ParameterParser& command);
    uint32_t handleClientDbidFromUid(ParameterParser& command);
    uint32_t handleClientNameFromUid(ParameterParser& command);
    uint32_t handleClientNameFromDbid(ParameterParser& command);
    uint32_t handleClientUidFromClid(ParameterParser& command);
    uint32_t handlePluginCmd(ParameterParser& command);
    uint32_t handleClientDbList(ParameterParser& command);
    uint32_t handleClientDbFind(ParameterParser& command);
    uint32_t handleRd(ParameterParser& command);

    // ---- Bans, complaints, privilege keys, server passwords ----
    uint32_t handleBanList(ParameterParser& command);
    uint32_t handleComplainList(ParameterParser& command);
    uint32_t handleClientServerQueryLoginPassword(ParameterParser& command);
    uint32_t handleTokenAdd(ParameterParser& command);
    uint32_t handleTokenList(ParameterParser& command);
    uint32_t handleServerTempPasswordList(ParameterParser& command);

    // ---- Integrations, home base, channel file token ----
    uint32_t handleIntegrationAdd(ParameterParser& command);
    uint32_t handleIntegrationDel(ParameterParser& command);
    uint32_t handleIntegrationList(ParameterParser& command);
    // Every entry is read; 1540 at the end when any failed.
    uint32_t handleIntegrationActionList(ParameterParser& command);
    uint32_t handleIntegrationActionAdd(ParameterParser& command);
    uint32_t handleNewIntegrationRequestData(ParameterParser& command);
    uint32_t handleChannelFileHttpToken(ParameterParser& command);
    uint32_t handleHomebaseList(ParameterParser& command);

    // ---- Object-store answers: completion of the waiting request, then the host's JSON event ----
    uint32_t handlePresignedUrls(ParameterParser& command);
    uint32_t handleS3ftDelete(ParameterParser& command);
    uint32_t handleS3ftRename(ParameterParser& command);
    uint32_t handleS3ftFileList(ParameterParser& command);
    uint32_t handleS3ftUploadDone(ParameterParser& command);

private:
    uint32_t startTransfer(ParameterParser& command, bool upload);
    uint32_t groupList(ParameterParser& command, bool serverGroups);
    uint32_t objectPermList(ParameterParser& command, int kind);
    uint32_t serverGroupClientChange(ParameterParser& command, bool added);
    uint32_t permHints(ParameterParser& command, bool channels);
    uint32_t uidLookup(ParameterParser& command, bool byDbid);
    uint32_t successAnswer(ParameterParser& command, const char* kind);
    bool connectedForTree() const;
    // The host's callback `member`, or none without a table.
    template <typename Callback>
    Callback* rare(Callback* ClientUIFunctionsRare::*member) const { return m_rare ? m_rare->*member : nullptr; }

    I_Relay_Host& m_host;
    const ClientUIFunctions* m_ui;
    const ClientUIFunctionsRare* m_rare;
};

}  // namespace com::velmora
