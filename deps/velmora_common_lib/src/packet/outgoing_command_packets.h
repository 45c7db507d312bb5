// The client's resending datagrams: COMMAND and COMMAND_LOW packets that carry command text, are kept until
// acknowledged and may be compressed and split.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora_common_lib/src/packet/outgoingpacket.h"

namespace com::velmora {

class CommandBuilder;

// An encrypted packet of payloadLength + 13 bytes with flag 0x20 set and flag 0x10 clear; the type is the
// subclass's.
class OutgoingResendingPacket : public OutgoingPacket {
public:
    explicit OutgoingResendingPacket(uint32_t payloadLength);

protected:
    OutgoingResendingPacket(const OutgoingResendingPacket& other) = default;
};

class OutgoingCommandPacket : public OutgoingResendingPacket {
public:
    // `text` (at least 2 bytes, without a terminator) as payload of a COMMAND for `clientId`.
    OutgoingCommandPacket(const std::string& text, uint16_t clientId);
    // The text of `command` (as toString() gives it) followed by `suffix` (return codes, say) as payload of a
    // COMMAND for `clientId`, copied from the builder into the packet directly.
    OutgoingCommandPacket(const CommandBuilder& command, std::string_view suffix, uint16_t clientId);
    // The same with client id 0, sent to `destination`.
    OutgoingCommandPacket(const std::string& text, const VL_Endpoint_Both& destination);
    // The kept copy for resends: bytes, size, socket id, destination, state and local address; flags false.
    OutgoingCommandPacket(const OutgoingCommandPacket& original);

    // The command belongs to the handshake.
    bool isHandshakeCommand() const { return m_HandshakeCommand; }
    void setHandshakeCommand() { m_HandshakeCommand = true; }
    // The command is the disconnect command.
    bool isDisconnectCommand() const { return m_DisconnectCommand; }
    void setDisconnectCommand() { m_DisconnectCommand = true; }

private:
    bool m_HandshakeCommand = false;
    bool m_DisconnectCommand = false;
};

class OutgoingCommandLowPacket : public OutgoingResendingPacket {
public:
    OutgoingCommandLowPacket(const std::string& text, uint16_t clientId);
    // As OutgoingCommandPacket's: the builder's text and `suffix`, copied into the packet directly.
    OutgoingCommandLowPacket(const CommandBuilder& command, std::string_view suffix, uint16_t clientId);
    OutgoingCommandLowPacket(const OutgoingCommandLowPacket& original);
};

}  // namespace com::velmora
