// The server connection as the audio and video layers see it: the operations of the connection that those
// layers call back into.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <typeindex>
#include <variant>
#include <vector>

namespace com::velmora {
class CommandBuilder;
class ParameterParser;
namespace clientlib {
class Json_Return_Code_Manager;
}
}  // namespace com::velmora

namespace com::velmora::audio {

class I_Connection_Audio {
public:
    virtual ~I_Connection_Audio() = default;
    virtual uint64_t getServerConnectionHandlerID() const = 0;
    // Sets an integer own-client property (reported to the host when its text changed). Always 0.
    virtual uint32_t setClientSelfVariableAsInt(size_t property, int32_t value) = 0;
    // Sends the own client's changed properties in one "clientupdate"; `returnCode` may be null.
    virtual uint32_t flushClientSelfUpdates(const char* returnCode) = 0;
    // The connection status (0 disconnected .. 4 established), read without a lock.
    virtual int32_t getConnectStatus() const = 0;
};

}  // namespace com::velmora::audio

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
    virtual uint16_t getClientID() = 0;
    virtual uint16_t getClientIDUnlocked() = 0;
    // The ids of the clients in one channel, ascending: 0, 1794 without a channel tree, 768 for a channel the
    // tree does not hold.
    virtual uint32_t getChannelClientList(uint64_t channelId, std::vector<uint16_t>& clientIds) = 0;
};

}  // namespace com::velmora::video
