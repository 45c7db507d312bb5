// Messages to the peers of a video session: over a voice server as a stream command with a return code, or
// through the host's chat layer as a peer call message whose outcome the host reports back by request id.
#include <nlohmann/json.hpp>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/clientlib_messages.h"
#include "velmora_client_lib/src/clientlib_private.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"

namespace com::velmora::clientlib {

using nlohmann::json;

namespace {

// {"payload": ..., "type": kind}, compact; the JSON library's error 316 for a text that is not UTF-8.
std::string peer_call_text(const char* kind, json payload)
{
    return reply_text(json{{"payload", std::move(payload)}, {"type", kind}});
}

}  // namespace

template <class Payload>
void ClientLibPrivate::send_message_to_identifier(const Payload& payload, Peer_Result result)
{
    const auto identifier = payload_identifier(payload);  // routed on a copy
    switch (identifier.index()) {
    case 2:
        send_to_chat(std::get<2>(identifier).chatId, peer_call_text(peer_kind(payload), payload_json(payload)),
                     std::move(result));
        return;
    case 1: {
        std::optional<CommandBuilder> command;
        if (m_neighbours.streamCommands) command = m_neighbours.streamCommands->build(payload);
        send_to_server(std::get<1>(identifier).scHandlerId, std::move(command), std::move(result));
        return;
    }
    default:
        if (result) result(ERROR_stream_session_not_found, json());
    }
}

template void ClientLibPrivate::send_message_to_identifier(const Publish_Session&, Peer_Result);
template void ClientLibPrivate::send_message_to_identifier(const Stop_Stream&, Peer_Result);
template void ClientLibPrivate::send_message_to_identifier(const video::Update_Session_Command&, Peer_Result);
template void ClientLibPrivate::send_message_to_identifier(const Stream_Client_Leave&, Peer_Result);
template void ClientLibPrivate::send_message_to_identifier(const Stream_Client_Kick&, Peer_Result);
template void ClientLibPrivate::send_message_to_identifier(const Stream_Join_Request&, Peer_Result);
template void ClientLibPrivate::send_message_to_identifier(const Join_Stream_Response&, Peer_Result);

video::Signalling_Sender ClientLibPrivate::create_screenshare_interface()
{
    return [this](const PeerIdentifier& identifier, const std::string& text) {
        send_signalling_command(identifier, text);
    };
}

void ClientLibPrivate::send_signalling_command(const PeerIdentifier& identifier, const std::string& text)
{
    // The text holds ICE credentials: only the route and its size reach the log.
    static constexpr const char* kRoutes[] = {"none", "server", "chat"};
    logging::logMessage(std::string("sendSignalingCommand: ") + kRoutes[identifier.index()] + ", " +
                            std::to_string(text.size()) + " bytes",
                        logging::LogLevel_INFO, "", 0);
    if (const auto* server = std::get_if<video::PeerIdentifierServer>(&identifier)) {
        uint32_t error = ERROR_ok;
        const auto connection = get_server_connection_handler(server->scHandlerId, error);
        if (!connection || !m_neighbours.streamCommands) return;
        const auto command = m_neighbours.streamCommands->stream_signalling(identifier, text);
        if (command) connection->sendCommand(*command, nullptr, nullptr, false, false);
        return;
    }
    if (const auto* chat = std::get_if<video::PeerIdentifierMatrix>(&identifier)) {
        const auto sender = m_functions.onSendCallToMatrix;
        if (sender == nullptr) return;
        const std::string message = peer_call_text(peer_kind(Stream_Signalling{}),
                                                   payload_json(Stream_Signalling{identifier, text}));
        const std::string requestId = video::make_random_string(5);
        // Nothing waits for the outcome; the entry only lets the host's report find and remove it.
        m_peerMessages.add([](unsigned int, const std::string&) {}, requestId);
        sender(chat->chatId, message.c_str(), requestId.c_str());
    }
}

void ClientLibPrivate::send_to_chat(uint32_t chatId, const std::string& text, Peer_Result result)
{
    const auto sender = m_functions.onSendCallToMatrix;
    if (sender == nullptr || text.empty()) {
        if (result) result(ERROR_undefined, json());
        return;
    }
    const std::string requestId = video::make_random_string(5);
    m_peerMessages.add(
        [result = std::move(result)](unsigned int error, const std::string& answer) {
            if (!result) return;
            if (error != ERROR_ok) {
                result(error, json::object());
                return;
            }
            json value = json::parse(answer, nullptr, false, false);
            // An answer that is not JSON is the host's fault, not a success with nothing in it.
            if (value.is_discarded()) {
                result(ERROR_parameter_convert, json::object());
                return;
            }
            result(ERROR_ok, value);
        },
        requestId);
    sender(chatId, text.c_str(), requestId.c_str());  // registered first: a host that reports at once is served
}

void ClientLibPrivate::send_to_server(uint64_t connectionId, std::optional<CommandBuilder> command,
                                      Peer_Result result)
{
    uint32_t error = ERROR_ok;
    const auto connection = get_server_connection_handler(connectionId, error);
    if (!connection) {
        if (result) result(ERROR_invalid_server_connection_handler_id, json());
        return;
    }
    if (!command) {
        if (result) result(ERROR_undefined, json());
        return;
    }
    const std::string code = video::make_random_string(5);
    Json_Return_Code_Manager& pending = connection->getReturnCodeManager();
    // A refusal is logged with the server's own words: the page shows only the library's text of the code.
    const std::string text = command->toString();
    pending.add(
        [result = std::move(result), word = text.substr(0, text.find(' ')), connectionId](
            unsigned int answerError, std::string message, json value) {
            if (answerError != ERROR_ok) {
                logging::logMessage("Stream command " + word + " on connection " + std::to_string(connectionId) +
                                        " failed: error " + std::to_string(answerError) + " (" +
                                        error_message_of_code(answerError) + "), the server said \"" +
                                        message + "\"",
                                    logging::LogLevel_WARNING, "", connectionId);
            }
            if (result) result(answerError, value);
        },
        code);
    error = connection->sendCommand(*command, code.c_str(), nullptr, false, false);
    if (error != ERROR_ok) pending.complete(code, error, std::string(), json());
}

void ClientLibPrivate::complete_peer_message(uint32_t error, const std::string& resultText,
                                             const std::string& requestId)
{
    m_peerMessages.complete(requestId, error, resultText);
}

}  // namespace com::velmora::clientlib
