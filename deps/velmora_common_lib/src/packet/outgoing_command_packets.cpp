#include "velmora_common_lib/src/packet/outgoing_command_packets.h"

#include <cstring>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/commandbuilder.h"

namespace com::velmora {

namespace {

// Senders never build a command of fewer than two characters; one would be a broken invariant.
uint32_t commandPayloadLength(uint64_t length) {
    if (length < 2) logging::logMessage("Command packet too short", logging::LogLevel_CRITICAL, "OutPacket", 0);
    return static_cast<uint32_t>(length);
}

uint32_t commandPayloadLength(const std::string& text) { return commandPayloadLength(text.size()); }

// The builder's text, then the suffix, into a payload of their joint length.
void writeCommandPayload(uint8_t* payload, const CommandBuilder& command, uint64_t textSize, std::string_view suffix) {
    command.copyText(reinterpret_cast<char*>(payload));
    if (!suffix.empty()) std::memcpy(payload + textSize, suffix.data(), suffix.size());
}

}  // namespace

OutgoingResendingPacket::OutgoingResendingPacket(uint32_t payloadLength) : OutgoingPacket(payloadLength, false) {
    setFlag(PACKET_FLAG_FRAGMENTED, false);
    setFlag(PACKET_FLAG_NEWPROTOCOL, true);
}

OutgoingCommandPacket::OutgoingCommandPacket(const std::string& text, uint16_t clientId)
    : OutgoingResendingPacket(commandPayloadLength(text)) {
    setType(COMMAND);
    setClientId(clientId);
    std::memcpy(payload(), text.data(), text.size());
}

OutgoingCommandPacket::OutgoingCommandPacket(const CommandBuilder& command, std::string_view suffix, uint16_t clientId)
    : OutgoingResendingPacket(commandPayloadLength(command.textSize() + suffix.size())) {
    setType(COMMAND);
    setClientId(clientId);
    writeCommandPayload(payload(), command, getPacketSize() - getHeaderSize() - suffix.size(), suffix);
}

OutgoingCommandPacket::OutgoingCommandPacket(const std::string& text, const VL_Endpoint_Both& destination)
    : OutgoingCommandPacket(text, 0) {
    setDestination(destination);
}

OutgoingCommandPacket::OutgoingCommandPacket(const OutgoingCommandPacket& original)
    : OutgoingResendingPacket(original) {
    VL_ASSERT(original.getPacketSize() == getPacketSize(), "OutPacket");
}

OutgoingCommandLowPacket::OutgoingCommandLowPacket(const std::string& text, uint16_t clientId)
    : OutgoingResendingPacket(commandPayloadLength(text)) {
    setType(COMMAND_LOW);
    setClientId(clientId);
    std::memcpy(payload(), text.data(), text.size());
}

OutgoingCommandLowPacket::OutgoingCommandLowPacket(const CommandBuilder& command, std::string_view suffix,
                                                   uint16_t clientId)
    : OutgoingResendingPacket(commandPayloadLength(command.textSize() + suffix.size())) {
    setType(COMMAND_LOW);
    setClientId(clientId);
    writeCommandPayload(payload(), command, getPacketSize() - getHeaderSize() - suffix.size(), suffix);
}

OutgoingCommandLowPacket::OutgoingCommandLowPacket(const OutgoingCommandLowPacket& original)
    : OutgoingResendingPacket(original) {
    VL_ASSERT(original.getPacketSize() == getPacketSize(), "OutPacket");
}

}  // namespace com::velmora
