// Requests of the plain interface that become one command each: connection and client requests, text and
// chat requests, channel requests and subscriptions. Texts are escaped, numbers decimal, each list element a
// parameter group of its own.
#include <cstring>

#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_common_lib/src/commandbuilder.h"

using namespace com::velmora;
using namespace com::velmora::clientlib;

namespace {

// The normal command stream, which refuses caller return codes that begin with "__".
uint32_t send(uint64_t connectionId, const CommandBuilder& command, const char* returnCode)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        return handler.sendCommand(command, returnCode, nullptr, false, false);
    });
}

// The low-priority stream.
uint32_t sendLow(uint64_t connectionId, const CommandBuilder& command, const char* returnCode)
{
    return with_connection(connectionId,
                           [&](ServerConnectionHandler& handler) { return handler.sendCommandLow(command, returnCode); });
}

// One group per id of a 0-terminated list (null: none); the first shares the group of what was written before.
template <class Id>
void addIdGroups(CommandBuilder& command, const char* key, const Id* ids)
{
    for (const Id* id = ids; id != nullptr && *id != 0; ++id) {
        command.addParam(key, *id);
        command.nextGroup();
    }
}

void addText(CommandBuilder& command, const char* key, const char* value)
{
    command.addParam(key, value ? std::string_view(value) : std::string_view(), true);
}

bool isEmpty(const char* text) { return text == nullptr || *text == '\0'; }

uint32_t sendTextMessage(uint64_t connectionId, uint16_t targetMode, const char* message,
                         const uint16_t* targetClientId, const char* returnCode)
{
    if (isEmpty(message)) return ERROR_parameter_invalid_size;
    CommandBuilder command("sendtextmessage");
    command.addParam("targetmode", targetMode);
    addText(command, "msg", message);
    if (targetClientId) command.addParam("target", *targetClientId);
    return send(connectionId, command, returnCode);
}

// A (un)subscription of a 0-terminated channel list; a null list is refused before anything else.
uint32_t sendChannelList(uint64_t connectionId, const char* word, const uint64_t* channelIds,
                         const char* returnCode)
{
    if (channelIds == nullptr) return ERROR_parameter_invalid;
    CommandBuilder command(word);
    addIdGroups(command, "cid", channelIds);
    return send(connectionId, command, returnCode);
}

// The number of ids of a 0-terminated list (null: none).
template <class Id>
size_t countIds(const Id* ids)
{
    size_t count = 0;
    while (ids != nullptr && ids[count] != 0) ++count;
    return count;
}

uint32_t kick(uint64_t connectionId, const uint16_t* clientIds, const char* reason, uint16_t reasonId,
              const char* returnCode)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        return handler.sendClientKick(clientIds, text_or_empty(reason), reasonId, returnCode);
    });
}

// Mute and unmute change the muted set before they send: a reserved return code is refused before that.
uint32_t mute(uint64_t connectionId, bool muting, const uint16_t* clientIds, const char* returnCode)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        if (const uint32_t refused = handler.checkCallerReturnCode(returnCode)) return refused;
        return handler.sendClientMute(muting, countIds(clientIds), clientIds, returnCode);
    });
}

}  // namespace

extern "C" {

// ---- Connection and client requests ----------------------------------------------------------------------

uint32_t vl3client_stopConnection(uint64_t connectionId, const char* quitMessage)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        return handler.stopConnection(text_or_empty(quitMessage));
    });
}

uint32_t vl3client_clientMove(uint64_t connectionId, const uint16_t* clientIds, uint64_t channelId,
                              const char* channelPassword, const char* returnCode)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        CommandBuilder command("clientmove");
        command.addParam("cid", channelId);
        command.addParam("cpw", handler.encodePassword(text_or_empty(channelPassword)), true);
        for (const uint16_t* id = clientIds; id != nullptr && *id != 0; ++id) {
            // The server knows the own client as 0 here.
            command.addParam("clid", static_cast<uint16_t>(*id == handler.getClientID() ? 0 : *id));
            command.nextGroup();
        }
        return handler.sendCommand(command, returnCode, nullptr, false, false);
    });
}

uint32_t vl3client_clientGetVariables(uint64_t connectionId, uint16_t clientId, const char* returnCode)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        // The request's second is recorded before the send: a reserved return code is refused before that.
        if (const uint32_t refused = handler.checkCallerReturnCode(returnCode)) return refused;
        if (const uint32_t error = handler.checkClientVariablesRequest(clientId)) return error;
        CommandBuilder command("clientgetvariables");
        command.addParam("clid", clientId);
        return handler.sendCommand(command, returnCode, nullptr, false, false);
    });
}

uint32_t vl3client_requestConnectionInfo(uint64_t connectionId, uint16_t clientId, const char* returnCode)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        return handler.requestConnectionInfo(clientId, returnCode);
    });
}

uint32_t vl3client_clientKickFromChannel(uint64_t connectionId, const uint16_t* clientIds, const char* reason,
                                         const char* returnCode)
{
    return kick(connectionId, clientIds, reason, 4, returnCode);
}

uint32_t vl3client_clientKickFromServer(uint64_t connectionId, const uint16_t* clientIds, const char* reason,
                                        const char* returnCode)
{
    return kick(connectionId, clientIds, reason, 5, returnCode);
}

uint32_t vl3client_clientPoke(uint64_t connectionId, uint16_t clientId, const char* message, const char* returnCode)
{
    CommandBuilder command("clientpoke");
    command.addParam("clid", clientId);
    addText(command, "msg", message);
    return sendLow(connectionId, command, returnCode);
}

uint32_t vl3client_clientEditDescription(uint64_t connectionId, uint16_t clientId, const char* description,
                                         const char* returnCode)
{
    CommandBuilder command("clientedit");
    command.addParam("clid", clientId);
    addText(command, "client_description", description);
    return send(connectionId, command, returnCode);
}

uint32_t vl3client_clientEditIsTalker(uint64_t connectionId, uint16_t clientId, int32_t isTalker,
                                      const char* returnCode)
{
    CommandBuilder command("clientedit");
    command.addParam("clid", clientId);
    command.addParam("client_is_talker", static_cast<uint16_t>(isTalker));
    return send(connectionId, command, returnCode);
}

uint32_t vl3client_clientUpdateTalkRequest(uint64_t connectionId, int32_t request, const char* message,
                                           const char* returnCode)
{
    CommandBuilder command("clientupdate");
    command.addParam("client_talk_request", static_cast<uint16_t>(request));
    addText(command, "client_talk_request_msg", message);
    return send(connectionId, command, returnCode);
}

uint32_t vl3client_clientMute(uint64_t connectionId, const uint16_t* clientIds, const char* returnCode)
{
    return mute(connectionId, true, clientIds, returnCode);
}

uint32_t vl3client_clientUnmute(uint64_t connectionId, const uint16_t* clientIds, const char* returnCode)
{
    return mute(connectionId, false, clientIds, returnCode);
}

uint32_t vl3client_setWhisperList(uint64_t connectionId, uint16_t targetClientId, const uint64_t* channelIds,
                                  const uint16_t* clientIds, const char* returnCode)
{
    return vl3client_setWhisperListCounted(connectionId, targetClientId, channelIds,
                                           static_cast<int32_t>(countIds(channelIds)), clientIds,
                                           static_cast<int32_t>(countIds(clientIds)), returnCode);
}

uint32_t vl3client_setWhisperListCounted(uint64_t connectionId, uint16_t targetClientId, const uint64_t* channelIds,
                                         int32_t channelCount, const uint16_t* clientIds, int32_t clientCount,
                                         const char* returnCode)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        if (channelCount < 0 || clientCount < 0) return ERROR_parameter_invalid_size;
        return handler.setWhisperList(targetClientId, channelIds ? static_cast<size_t>(channelCount) : 0, channelIds,
                                      clientIds ? static_cast<size_t>(clientCount) : 0, clientIds, returnCode);
    });
}

// ---- Text and chat requests ------------------------------------------------------------------------------

uint32_t vl3client_sendTextMessageToClient(uint64_t connectionId, const char* message, uint16_t clientId,
                                           const char* returnCode)
{
    return sendTextMessage(connectionId, 1, message, &clientId, returnCode);
}

uint32_t vl3client_sendTextMessageToChannel(uint64_t connectionId, const char* message, uint64_t /*channelId*/,
                                            const char* returnCode)
{
    return sendTextMessage(connectionId, 2, message, nullptr, returnCode);
}

uint32_t vl3client_sendTextMessageToServer(uint64_t connectionId, const char* message, const char* returnCode)
{
    return sendTextMessage(connectionId, 3, message, nullptr, returnCode);
}

uint32_t vl3client_deleteTextMessage(uint64_t connectionId, const char* room, const char** messages, uint64_t count,
                                     const char* returnCode)
{
    if (room == nullptr || messages == nullptr) return ERROR_parameter_invalid;
    if (*room == '\0') return ERROR_parameter_invalid_size;
    CommandBuilder command("deletetextmessage");
    addText(command, "room", room);
    for (uint64_t i = 0; i < count; ++i) {
        addText(command, "msg", messages[i]);
        command.nextGroup();
    }
    return send(connectionId, command, returnCode);
}

uint32_t vl3client_requestChat(uint64_t connectionId, const char* chatType, uint16_t clientId,
                               const char* returnCode)
{
    if (chatType == nullptr || std::strcmp(chatType, "private") != 0) return ERROR_parameter_invalid;
    CommandBuilder command("requestchat");
    addText(command, "type", chatType);
    command.addParam("clid", clientId);
    return send(connectionId, command, returnCode);
}

uint32_t vl3client_clientChatClosed(uint64_t connectionId, const char* clientUniqueIdentifier, uint16_t clientId,
                                    const char* returnCode)
{
    CommandBuilder command("clientchatclosed");
    command.addParam("clid", clientId);
    addText(command, "cluid", clientUniqueIdentifier);
    return sendLow(connectionId, command, returnCode);
}

uint32_t vl3client_clientChatComposing(uint64_t connectionId, uint16_t clientId, const char* returnCode)
{
    CommandBuilder command("clientchatcomposing");
    command.addParam("clid", clientId);
    return sendLow(connectionId, command, returnCode);
}

uint32_t vl3client_pluginCmd(uint64_t connectionId, const char* pluginName, const char* pluginData,
                             const uint16_t* targetClientIds, int32_t targetMode, const char* returnCode)
{
    CommandBuilder command("plugincmd");
    addText(command, "name", pluginName);
    addText(command, "data", pluginData);
    command.addParam("targetmode", static_cast<uint16_t>(targetMode));
    addIdGroups(command, "target", targetClientIds);
    return send(connectionId, command, returnCode);
}

// ---- Channel requests and subscriptions ------------------------------------------------------------------

uint32_t vl3client_channelDelete(uint64_t connectionId, uint64_t channelId, int32_t force, const char* returnCode)
{
    CommandBuilder command("channeldelete");
    command.addParam("cid", channelId);
    if (force != 0) command.addParam("force", uint16_t{1});
    return send(connectionId, command, returnCode);
}

uint32_t vl3client_channelMove(uint64_t connectionId, uint64_t channelId, uint64_t newParentChannelId,
                               uint64_t order, const char* returnCode)
{
    CommandBuilder command("channelmove");
    command.addParam("cid", channelId);
    command.addParam("cpid", newParentChannelId);
    command.addParam("order", order);
    return send(connectionId, command, returnCode);
}

uint32_t vl3client_channelGetDescription(uint64_t connectionId, uint64_t channelId, const char* returnCode)
{
    CommandBuilder command("channelgetdescription");
    command.addParam("cid", channelId);
    return send(connectionId, command, returnCode);
}

uint32_t vl3client_channelSubscribe(uint64_t connectionId, const uint64_t* channelIds, const char* returnCode)
{
    return sendChannelList(connectionId, "channelsubscribe", channelIds, returnCode);
}

uint32_t vl3client_channelSubscribeAll(uint64_t connectionId, const char* returnCode)
{
    return send(connectionId, CommandBuilder("channelsubscribeall"), returnCode);
}

uint32_t vl3client_channelUnsubscribe(uint64_t connectionId, const uint64_t* channelIds, const char* returnCode)
{
    return sendChannelList(connectionId, "channelunsubscribe", channelIds, returnCode);
}

uint32_t vl3client_channelUnsubscribeAll(uint64_t connectionId, const char* returnCode)
{
    return send(connectionId, CommandBuilder("channelunsubscribeall"), returnCode);
}

}  // extern "C"
