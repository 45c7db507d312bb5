// One received datagram of the voice protocol (server-to-client layout, 11-byte header) with the checks that
// decide whether it is well formed, readers for its header and voice/whisper payloads, and its decryption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora_common_lib/src/net/vl_endpoint_both.h"
#include "velmora_common_lib/src/packet/local_address.h"
#include "velmora_common_lib/src/packet/packet_crypto.h"
#include "velmora_common_lib/src/packet/packet_types.h"

namespace com::velmora {

class GenericSocketData;

class IncomingPacket {
public:
    // Copies `size` received bytes; state ENCRYPTED, generation -1.
    IncomingPacket(const uint8_t* data, uint32_t size, int32_t socketId, const VL_Endpoint_Both& sender);
    // Takes over a receive buffer of `capacity` bytes; the size stays 0 until the receive sets it.
    IncomingPacket(std::unique_ptr<uint8_t[]> buffer, uint32_t capacity, int32_t socketId);
    // Copies bytes, sender, socket reference, socket id and generation; not the ancillary data.
    IncomingPacket(const IncomingPacket& other);
    IncomingPacket& operator=(const IncomingPacket&) = delete;
    // One command joined from a fragment run in packet-id order (the command joining defines it; a result of
    // size 0 is to be discarded).
    explicit IncomingPacket(const std::list<IncomingPacket*>& packetList);
    ~IncomingPacket();

    // A COMMAND record (packet id 0, type byte 2) carrying `text`, in the initial state; a pseudo-command made
    // locally that never passes decryption.
    static std::unique_ptr<IncomingPacket> makeLocalCommand(const std::string& text, int32_t socketId,
                                                            const VL_Endpoint_Both& sender);
    // A READABLE VOICE record of 16 + length bytes: voice packet id, sending client 0, codec byte, data.
    static std::unique_ptr<IncomingPacket> makeLocalVoice(const uint8_t* data, uint32_t length,
                                                          uint16_t voicePacketId, uint8_t codec);

    // --- Checks (change nothing) ---
    // The general check every datagram passes first: type, size limits by type and state, INIT1 rules.
    bool isValid() const;
    // The voice payload check for VOICE and VOICE_WHISPER after decryption; other types pass.
    bool isValidVoice() const;
    // The INIT1 datagram check (magic, step, size by step).
    bool isValidInit() const;
    // The receiver marks a packet that passed isValid and then, opened, isValidVoice, so that what it hands on
    // is not checked again; a new size or buffer takes the mark away.
    void markCheckedVoice() { m_CheckedVoice = true; }
    bool isCheckedVoice() const { return m_CheckedVoice; }

    // --- Header (read in place; call the checks first) ---
    uint16_t getPacketId() const { return readBE16(m_Data.get() + 8); }
    uint8_t getType() const { return m_Data[10] & PACKET_TYPE_MASK; }
    uint8_t getTypeByte() const { return m_Data[10]; }
    bool isUnencrypted() const { return (m_Data[10] & PACKET_FLAG_UNENCRYPTED) != 0; }
    bool hasFragmentFlag() const { return (m_Data[10] & PACKET_FLAG_FRAGMENTED) != 0; }
    bool isCompressed() const { return (m_Data[10] & PACKET_FLAG_COMPRESSED) != 0; }
    bool hasFlag(uint8_t flag) const { return (m_Data[10] & flag) != 0; }
    // The server's header has no client id: always 1.
    uint16_t getClientId() const { return 1; }
    static constexpr uint32_t getHeaderSize() { return SERVER_HEADER_SIZE; }
    uint32_t getPacketSize() const { return m_DataSize; }
    const uint8_t* getMac() const { return m_Data.get(); }

    const uint8_t* getPayload() const { return m_Data.get() + SERVER_HEADER_SIZE; }
    uint32_t getPayloadSize() const { return m_DataSize > SERVER_HEADER_SIZE ? m_DataSize - SERVER_HEADER_SIZE : 0; }
    std::string getPayloadString() const;
    // True when the payload has at least 6 bytes and begins with "dummy_" (reserved for pseudo-commands).
    bool isDummyCommand() const;

    // --- Voice payload (both VOICE and VOICE_WHISPER as the server sends them) ---
    uint16_t getVoicePacketId() const { return readBE16(m_Data.get() + 11); }
    uint16_t getVoiceClientId() const { return readBE16(m_Data.get() + 13); }
    uint8_t getVoiceCodec() const { return m_Data[15] & 0x07; }
    // 1 without flag 0x10; else byte 16 (its bits 0-2 for codec 3).
    uint32_t getVoiceFrameCount() const;
    // Bits 3-7 of byte 16 for codec 3 with flag 0x10, else 0.
    uint8_t getVoiceCodecParameter() const;
    // Size minus 16, minus 1 for each of flags 0x10 and 0x40; 0 when the packet is shorter than that.
    uint32_t getVoiceDataSize() const;
    const uint8_t* getVoiceData() const { return m_Data.get() + VOICE_HEADER_SIZE + frameByteSize(); }
    // The trailing byte with flag 0x40, else 255.
    uint8_t getVoiceTrailer() const;
    // Cuts the voice data off, keeping the voice header and the trailing byte.
    void stripVoiceData();

    // --- Whisper target block (the client's whisper layout, as made locally) ---
    bool isChannelClientTarget() const { return (m_Data[10] & PACKET_FLAG_NEWPROTOCOL) == 0; }
    // True when the target block (and the trailing byte) fits the packet; call before the readers below.
    bool isWhisperTargetSizeValid() const;
    uint8_t getWhisperChannelCount() const;
    uint8_t getWhisperClientCount() const;
    std::vector<uint64_t> getWhisperChannelList() const;
    std::vector<uint16_t> getWhisperClientList() const;
    uint8_t getGroupWhisperType() const;
    uint8_t getGroupWhisperTargetMode() const;
    uint64_t getGroupWhisperTargetId() const;
    // Offset and size of the voice data behind the target block.
    uint32_t getWhisperVoiceDataOffset() const;
    uint32_t getWhisperVoiceDataSize() const;

    // --- Encryption ---
    // Verifies and decrypts in place (AAD: bytes 8-10, tag: bytes 0-7). True: the state becomes READABLE.
    // False: state and every byte stay as received, so other parameters may be tried.
    bool decrypt(const Key_Nonce& keyNonce, int32_t cipher);

    PacketState getState() const { return m_State; }
    void setState(PacketState state) { m_State = state; }
    int64_t getGeneration() const { return m_Generation; }
    void setGeneration(int64_t generation) { m_Generation = generation; }
    // Set by the connection's cache of undecryptable packets, so a packet is never cached twice.
    bool isCached() const { return m_Cached; }
    void markCached() { m_Cached = true; }

    // --- Buffer, for the receive and for the command joining ---
    uint8_t* data() { return m_Data.get(); }
    const uint8_t* data() const { return m_Data.get(); }
    uint32_t capacity() const { return m_Capacity; }
    // The size must not exceed the capacity.
    void setDataSize(uint32_t size);
    // Replaces the buffer (capacity bytes, `size` of them in use).
    void replaceData(std::unique_ptr<uint8_t[]> buffer, uint32_t capacity, uint32_t size);
    // Moves the bytes into a buffer of their own size (at least the minimum every packet has), so that a
    // packet kept for later holds what it carries, not the receive buffer it arrived in.
    void shrinkToSize();

    const VL_Endpoint_Both& getSender() const { return m_Sender; }
    void setSender(const VL_Endpoint_Both& sender) { m_Sender = sender; }
    int32_t getSocketId() const { return m_SocketId; }
    const std::shared_ptr<GenericSocketData>& getSocketData() const { return m_SocketData; }
    void setSocketData(std::shared_ptr<GenericSocketData> socketData) { m_SocketData = std::move(socketData); }

    // The control-message buffer a receive fills with the datagram's local destination address.
    static constexpr size_t ANCILLARY_CAPACITY = 40;
    uint8_t* ancillaryBuffer() { return m_Ancillary; }
    void setAncillaryLength(size_t length);
    // The local address the datagram arrived on, when the ancillary block holds one.
    std::optional<Local_Address> getLocalAddress() const;

private:
    uint32_t frameByteSize() const { return (m_Data[10] & PACKET_FLAG_FRAGMENTED) ? 1 : 0; }
    uint32_t trailerSize() const { return (m_Data[10] & PACKET_FLAG_VOICE_TRAILER) ? 1 : 0; }
    uint32_t whisperTargetSize() const;

    PacketState m_State = PacketState::ENCRYPTED;
    std::unique_ptr<uint8_t[]> m_Data;
    uint32_t m_Capacity = 0;
    uint32_t m_DataSize = 0;
    VL_Endpoint_Both m_Sender;
    std::shared_ptr<GenericSocketData> m_SocketData;
    alignas(8) uint8_t m_Ancillary[ANCILLARY_CAPACITY] = {};
    size_t m_AncillaryLength = 0;
    int32_t m_SocketId = 0;
    int64_t m_Generation = -1;
    bool m_Cached = false;
    bool m_CheckedVoice = false;
};

}  // namespace com::velmora
