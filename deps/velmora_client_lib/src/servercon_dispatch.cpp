// Command receipt, the command table and command sending of the server connection handler.
#include <string_view>
#include <typeinfo>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/outgoing_command_packets.h"
#include "velmora_common_lib/src/parameterparser.h"

namespace com::velmora {

namespace {
constexpr const char* kChannel = "SCHandler";

bool isHandshakeAnswer(const std::string& word)
{
    return word == "initivexpand" || word == "initivexpand2" || word == "initivxalpha";
}

// The object-store commands carry the channel id in 16 bits: a larger one would name another channel.
bool fitsObjectStoreChannel(uint64_t channelId)
{
    return channelId <= 0xFFFF;
}
}  // namespace

void ServerConnectionHandler::buildCommandTable()
{
    using Own_Handler = uint32_t (ServerConnectionHandler::*)(ParameterParser& command);
    const std::pair<const char*, Own_Handler> own[] = {
        {"initivexpand", &ServerConnectionHandler::onInitivexpand},
        {"initivexpand2", &ServerConnectionHandler::onInitivexpand2},
        {"initivxalpha", &ServerConnectionHandler::onInitivxalpha},
        {"initserver", &ServerConnectionHandler::onInitserver},
        {"notifyserveredited", &ServerConnectionHandler::onNotifyServerEdited},
        {"notifyserverupdated", &ServerConnectionHandler::onNotifyServerUpdated},
        {"notifytextmessage", &ServerConnectionHandler::onNotifyTextMessage},
        {"notifyconnectioninfo", &ServerConnectionHandler::onNotifyConnectionInfo},
        {"notifyconnectioninforequest", &ServerConnectionHandler::onNotifyConnectionInfoRequest},
        {"notifyclientpoke", &ServerConnectionHandler::onNotifyClientPoke},
        {"notifyserverconnectioninfo", &ServerConnectionHandler::onNotifyServerConnectionInfo},
        {"notifychatlogintoken", &ServerConnectionHandler::onNotifyChatLoginToken},
        {"notifyauthenticationtoken", &ServerConnectionHandler::onNotifyAuthenticationToken},
        {"error", &ServerConnectionHandler::onError},
        {"setwhisperlist", &ServerConnectionHandler::onSetWhisperList},
        {"dummy_connectionlost", &ServerConnectionHandler::onConnectionLost},
        {"dummy_connectfailed", &ServerConnectionHandler::onConnectFailed},
        {"dummy_disconnected", &ServerConnectionHandler::onDisconnected},
        {"dummy_newip", &ServerConnectionHandler::onNewIp},
        {"dummy_timerevent", &ServerConnectionHandler::onTimerEvent},
    };
    m_commandHandlers.clear();
    for (const auto& entry : own) {
        const Own_Handler method = entry.second;
        m_commandHandlers.emplace(entry.first, [this, method](ParameterParser& command) { return (this->*method)(command); });
    }
    for (const auto& entry : Server_Model_Handlers::commandTable()) {
        const Server_Model_Handlers::Handler method = entry.second;
        m_commandHandlers.emplace(entry.first,
                                  [this, method](ParameterParser& command) { return (m_model.*method)(command); });
    }
    for (const auto& entry : Server_Relay_Handlers::commandTable()) {
        const Server_Relay_Handlers::Handler method = entry.second;
        m_commandHandlers.emplace(entry.first,
                                  [this, method](ParameterParser& command) { return (m_relay.*method)(command); });
    }
}

bool ServerConnectionHandler::isExpectedSender(const VL_Endpoint_Both& sender, bool pseudoCommand)
{
    // Pseudo-commands are made by our own transport (it never delivers "dummy_" words from the network) and
    // carry the connection's current peer address.
    if (pseudoCommand) return true;
    // Once the handshake's keys are installed, a command the transport could open is sealed with them (the
    // handshake's own commands before the switch point were delivered already): its MAC proves the sender,
    // wherever it came from. The transport has acknowledged it, so dropping it here would lose it for good,
    // for instance the commands still on their way from a server's old address after it moved.
    const std::shared_ptr<Connection> connection = serverConnection();
    if (connection && connection->isCryptoInitComplete()) return true;
    // Before that anyone can seal a packet with the public pre-handshake key: only the dialled server counts.
    return sender == m_serverAddress;
}

void ServerConnectionHandler::receiveCommand(std::unique_ptr<IncomingPacket> packet, PacketHandler_Base*,
                                             uint64_t, int32_t)
{
    if (!packet) return;
    // Read in place: the parser keeps a copy of its own, and a long list is worth no second one.
    const std::string_view text(reinterpret_cast<const char*>(packet->getPayload()), packet->getPayloadSize());
    const bool pseudoCommand = packet->isDummyCommand();
    {
        std::lock_guard lock(m_mutex);
        if (m_connectStatus.load() <= STATUS_DISCONNECTED) {
            // The server's own farewell ended the connection before the transport's grace period did.
            if (pseudoCommand && text == "dummy_disconnected") return;
            logWarning("Got command data while disconnected, dropping");
            return;
        }
        if (packet->getSender().m_type != VL_Endpoint_Both::Val_Type::VT_UDP && !pseudoCommand) {
            logWarning("Got command data from a sender without an address, dropping");
            return;
        }
        if (!isExpectedSender(packet->getSender(), pseudoCommand)) {
            // Before the keys are agreed anyone can seal a packet with the public pre-handshake key: a command
            // from elsewhere than the dialled server must not steer the connection.
            logWarning("Got command data from unexpected IP/Port, dropping");
            logging::logMessage("Expected answer from: " + m_serverAddress.getAddressString() + " " +
                                    std::to_string(m_serverAddress.getPort()) +
                                    ", but received answer from: " + packet->getSender().toString(),
                                logging::LogLevel_INFO, kChannel, m_serverConnectionHandlerID);
            return;
        }
    }

    ParameterParser command;
    // An empty text is no command (and a length of 0 would have the parser look for a terminating NUL).
    const bool parsed = !text.empty() && command.parse(text.data(), text.size());
    if (!parsed || command.paramCount() == 0) {
        logging::logMessage("Invalid command packet structure", logging::LogLevel_ERROR, kChannel,
                            m_serverConnectionHandlerID);
        failConnection(ERROR_parameter_invalid);
        return;
    }
    const std::string word(command.keyAt(0));

    if (m_uiRare && m_uiRare->onRawCommandEvent && m_forwardedCommands.count(word) != 0) {
        m_uiRare->onRawCommandEvent(m_serverConnectionHandlerID, std::string(text).c_str());
    }

    if (isHandshakeAnswer(word)) {
        const std::shared_ptr<Connection> connection = serverConnection();
        m_currentReply = connection ? reply_position(*packet, *connection)
                                    : Reply_Position{packet->getPacketId(),
                                                     static_cast<uint64_t>(std::max<int64_t>(0, packet->getGeneration()))};
    }

    const auto handler = m_commandHandlers.find(word);
    if (handler != m_commandHandlers.end()) {
        const uint32_t error = handler->second(command);
        if (error != ERROR_ok) {
            logWarning("Error while parsing packet: " + error_message_of_code(error));
            failConnection(error);
        }
        return;
    }

    const auto parser = m_commandParsers.find(word);
    if (parser == m_commandParsers.end()) {
        logWarning("Received unknown packet");
        return;
    }
    video::Command_Parse_Result outcome = parser->second(command, m_serverConnectionHandlerID);
    if (const auto* error = std::get_if<std::error_code>(&outcome)) {
        logWarning("Error while parsing packet: " + error->message());
        failConnection(static_cast<uint32_t>(error->value()));
        return;
    }
    auto& success = std::get<video::Any_Successful_Parse_Result>(outcome);
    const std::type_index type(success.payload.has_value() ? success.payload.type() : typeid(void));
    const auto payloadHandler = m_payloadHandlers.find(type);
    if (payloadHandler == m_payloadHandlers.end()) return;
    const std::error_code error = payloadHandler->second(success.payload, success.returnCode);
    if (error) {
        logWarning("Error while handling packet: " + error.message());
        failConnection(static_cast<uint32_t>(error.value()));
    }
}

bool ServerConnectionHandler::registerCommandParser(const std::string& word, video::Command_Parser parser)
{
    return m_commandParsers.emplace(word, std::move(parser)).second;
}

bool ServerConnectionHandler::registerPayloadHandler(std::type_index type, video::Payload_Handler handler)
{
    return m_payloadHandlers.emplace(type, std::move(handler)).second;
}

uint32_t ServerConnectionHandler::sendCommand(const CommandBuilder& command, const char* returnCode,
                                              const char* internalCode, bool handshake, bool disconnect)
{
    // The return codes depend on the arguments alone: written before the lock, so that the lock covers only
    // the state checks, the packet (which takes the command text from the builder, no string in between) and
    // the hand-over to the transport.
    std::string returnCodes;
    std::string internalPart;
    if (internalCode) internalPart = "__" + escapeCommandValue(std::string(internalCode)) + "_";
    if (returnCode) {
        const std::string code = escapeCommandValue(std::string(returnCode));
        if (!internalPart.empty()) internalPart += code;
        returnCodes += " return_code=" + code;
    }
    if (internalCode) returnCodes += " return_code=" + internalPart;

    std::lock_guard lock(m_mutex);
    const int32_t needed = handshake ? STATUS_CONNECTING : STATUS_CONNECTED;
    if (m_connectStatus.load() < needed || !m_transport || m_disconnectSent) return ERROR_not_connected;
    if (const uint32_t refused = checkCallerReturnCode(returnCode)) return refused;
    auto packet = std::make_unique<OutgoingCommandPacket>(command, returnCodes, m_clientID);
    if (handshake) packet->setHandshakeCommand();
    if (disconnect) packet->setDisconnectCommand();
    m_transport->sendPacket(std::move(packet));
    // The goodbye is the last word: what the connection would still say (devices closing in the grace
    // period, the host's late requests) is not sent.
    if (disconnect) m_disconnectSent = true;
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::checkCallerReturnCode(const char* returnCode) const
{
    if (returnCode == nullptr || returnCode[0] != '_' || returnCode[1] != '_') return ERROR_ok;
    logging::logMessage("Invalid return code \"" + std::string(returnCode) +
                            "\", return codes may not begin with the sequence \"__\"",
                        logging::LogLevel_ERROR, kChannel, m_serverConnectionHandlerID);
    return ERROR_parameter_invalid;
}

uint32_t ServerConnectionHandler::sendCommandLow(const CommandBuilder& command, const char* returnCode)
{
    std::string returnCodes;
    if (returnCode) returnCodes = " return_code=" + escapeCommandValue(std::string(returnCode));
    std::lock_guard lock(m_mutex);
    if (m_connectStatus.load() < STATUS_CONNECTED || !m_transport || m_disconnectSent) return ERROR_not_connected;
    // The "__" form belongs to the handler's own requests; a caller's code in that form would be taken for
    // one of them when the answer arrives.
    if (const uint32_t refused = checkCallerReturnCode(returnCode)) return refused;
    m_transport->sendPacket(std::make_unique<OutgoingCommandLowPacket>(command, returnCodes, m_clientID));
    return ERROR_ok;
}

uint32_t ServerConnectionHandler::requestConnectionInfo(uint16_t clientId, const char* returnCode)
{
    CommandBuilder builder("getconnectioninfo");
    builder.addParam("clid", clientId);
    return sendCommand(builder, returnCode, nullptr, false, false);
}

uint32_t ServerConnectionHandler::sendS3ftGetPresignedUrl(uint64_t channelId, const std::string& channelPassword,
                                                          const std::vector<S3ft_Object>& objects,
                                                          const char* returnCode)
{
    if (!fitsObjectStoreChannel(channelId)) return ERROR_channel_invalid_id;
    CommandBuilder builder("s3ft_getpresignedurl");
    builder.addParam("chid", static_cast<uint16_t>(channelId));
    builder.addParam("chpw", encodePassword(channelPassword), true);
    for (const S3ft_Object& object : objects) {
        builder.nextGroup();
        builder.addParam("key", object.key, true);
        builder.addParam("verb", object.verb, true);
        builder.addParam("length", object.length);
    }
    return sendCommand(builder, returnCode, nullptr, false, false);
}

uint32_t ServerConnectionHandler::sendS3ftDeleteFile(uint64_t channelId, const std::string& channelPassword,
                                                     const std::string& key, const char* returnCode)
{
    if (!fitsObjectStoreChannel(channelId)) return ERROR_channel_invalid_id;
    CommandBuilder builder("s3ft_deletefile");
    builder.addParam("chid", static_cast<uint16_t>(channelId));
    builder.addParam("chpw", channelPassword, true);
    builder.addParam("key", key, true);
    return sendCommand(builder, returnCode, nullptr, false, false);
}

uint32_t ServerConnectionHandler::sendS3ftRenameFile(uint64_t channelId, const std::string& channelPassword,
                                                     const std::string& oldKey, const std::string& newKey,
                                                     const char* returnCode)
{
    if (!fitsObjectStoreChannel(channelId)) return ERROR_channel_invalid_id;
    CommandBuilder builder("s3ft_renamefile");
    builder.addParam("chid", static_cast<uint16_t>(channelId));
    builder.addParam("chpw", channelPassword, true);
    builder.addParam("key_old", oldKey, true);
    builder.addParam("key_new", newKey, true);
    return sendCommand(builder, returnCode, nullptr, false, false);
}

uint32_t ServerConnectionHandler::sendS3ftListFiles(uint64_t channelId, const std::string& channelPassword,
                                                    const char* returnCode)
{
    if (!fitsObjectStoreChannel(channelId)) return ERROR_channel_invalid_id;
    CommandBuilder builder("s3ft_list_files");
    builder.addParam("chid", static_cast<uint16_t>(channelId));
    builder.addParam("chpw", channelPassword, true);
    return sendCommand(builder, returnCode, nullptr, false, false);
}

uint32_t ServerConnectionHandler::sendS3ftUploadDoneNotification(uint64_t channelId, const char* returnCode)
{
    if (!fitsObjectStoreChannel(channelId)) return ERROR_channel_invalid_id;
    CommandBuilder builder("s3ft_upload_done_notification");
    builder.addParam("chid", static_cast<uint16_t>(channelId));
    return sendCommand(builder, returnCode, nullptr, false, false);
}

// ---- Handshake answers: the handshake component checks them and agrees the keys ------------------------------

uint32_t ServerConnectionHandler::onInitivexpand(ParameterParser& command)
{
    return m_handshake->onInitivexpand(command);
}

uint32_t ServerConnectionHandler::onInitivexpand2(ParameterParser& command)
{
    return m_handshake->onInitivexpand2(command, m_currentReply);
}

uint32_t ServerConnectionHandler::onInitivxalpha(ParameterParser& command)
{
    return m_handshake->onInitivxalpha(command, m_currentReply);
}

}  // namespace com::velmora
