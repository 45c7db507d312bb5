// The server connection as the video and stream layer sees it: the operations of the connection that it calls
// back into. (The audio layer's view, I_Connection_Audio, is part of the audio seam in servercon_neighbours.h.)
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <typeindex>
#include <variant>
#include <vector>

#include "velmora_client_lib/src/return_code_manager.h"

namespace com::velmora {
class CommandBuilder;
class ParameterParser;
}  // namespace com::velmora

namespace com::velmora::video {

// What a dynamic command parser gives back on success: the parsed notification and the command's return code
// (empty when it had none).
struct Any_Successful_Parse_Result {
    std::any payload;
    std::string returnCode;
};
using Command_Parse_Result = std::variant<std::error_code, Any_Successful_Parse_Result>;
// Parses one command (all groups) for the connection with the given id.
using Command_Parser = std::function<Command_Parse_Result(ParameterParser& command, uint64_t connectionId)>;
// Handles one parsed payload with the return code text; a nonzero error ends the connection.
using Payload_Handler = std::function<std::error_code(const std::any& payload, const std::string& returnCode)>;

class I_Connection {
public:
    virtual ~I_Connection() = default;
    virtual uint64_t getServerConnectionHandlerID() const = 0;
};

class I_Connection_Video : public I_Connection {
public:
    // Registers a parser for a command word that the handler's own table does not know. False (the new
    // parser is dropped) when the word already has one.
    virtual bool registerCommandParser(const std::string& word, Command_Parser parser) = 0;
    // Registers the handler of one payload type. False when the type already has one.
    virtual bool registerPayloadHandler(std::type_index type, Payload_Handler handler) = 0;
    // The connection's return codes whose answers carry JSON.
    virtual clientlib::Json_Return_Code_Manager& getReturnCodeManager() = 0;
    // Sends a command as the handler's send operation does (see ServerConnectionHandler::sendCommand).
    virtual uint32_t sendCommand(const CommandBuilder& command, const char* returnCode, const char* internalCode,
                                 bool handshake, bool disconnect) = 0;
    // The own client id: under the handler's lock, or as it stands for a caller that holds the lock.
    virtual uint16_t getClientID() = 0;
    virtual uint16_t getClientIDUnlocked() = 0;
    // The id of the channel the own client is in (0 while it is in none): the same two ways.
    virtual uint64_t getOwnChannelID() = 0;
    virtual uint64_t getOwnChannelIDUnlocked() = 0;
    // The ids of the clients in one channel, ascending: 0, 1794 without a channel tree, 768 for a channel the
    // tree does not hold.
    virtual uint32_t getChannelClientList(uint64_t channelId, std::vector<uint16_t>& clientIds) = 0;
};

}  // namespace com::velmora::video
