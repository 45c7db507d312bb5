/*
 * Owns the bytes of one received or locally made packet and reads its header fields, voice data
 * and whisper targets straight from them. m_DataSize is the meaningful length, while the buffer
 * behind it may be larger. A received packet starts out encrypted and becomes READABLE through
 * decrypt(), after which the payload can be interpreted. The field readers trust the layout, so
 * the validity checks belong before them. The functions that replace the data or set its size also
 * clear m_CheckedVoice, since an earlier check no longer applies.
 */
#include "velmora_common_lib/src/packet/incomingpacket.h"

#include <algorithm>
#include <cstring>

#include "velmlog/src/lib/log.h"

namespace com::velmora {

namespace {

// Buffers hold at least a voice header and a group whisper target, so header readers never leave the buffer
// even for short datagrams (whose bytes past the end read as zero).
constexpr uint32_t kMinimumCapacity = 32;

// make_unique value-initialises the array, which is what makes the bytes past a short datagram
// read as zero.
std::unique_ptr<uint8_t[]> makeBuffer(uint32_t capacity) { return std::make_unique<uint8_t[]>(capacity); }

}  // namespace

IncomingPacket::IncomingPacket(const uint8_t* data, uint32_t size, int32_t socketId, const VL_Endpoint_Both& sender)
    : m_Data(makeBuffer(std::max(size, kMinimumCapacity))),
      m_Capacity(std::max(size, kMinimumCapacity)),
      m_DataSize(size),
      m_Sender(sender),
      m_SocketId(socketId) {
    // With size 0 the data pointer is not touched; the local factories below pass null.
    if (size != 0) std::memcpy(m_Data.get(), data, size);
}

// Takes over a buffer without counting any of its bytes as data. The size stays 0 until
// setDataSize() is called. A buffer below the minimum is replaced by a larger one with its
// contents kept.
IncomingPacket::IncomingPacket(std::unique_ptr<uint8_t[]> buffer, uint32_t capacity, int32_t socketId)
    : m_Data(std::move(buffer)), m_Capacity(capacity), m_DataSize(0), m_SocketId(socketId) {
    if (m_Capacity < kMinimumCapacity) {
        auto larger = makeBuffer(kMinimumCapacity);
        std::memcpy(larger.get(), m_Data.get(), m_Capacity);
        m_Data = std::move(larger);
        m_Capacity = kMinimumCapacity;
    }
}

// Allocates for the data rather than the source's capacity: 40 bytes held in a 1500-byte buffer
// give a 40-byte copy. The ancillary data and the m_CheckedVoice mark are not carried over.
IncomingPacket::IncomingPacket(const IncomingPacket& other)
    : m_State(other.m_State),
      m_Data(makeBuffer(std::max(other.m_DataSize, kMinimumCapacity))),
      m_Capacity(std::max(other.m_DataSize, kMinimumCapacity)),
      m_DataSize(other.m_DataSize),
      m_Sender(other.m_Sender),
      m_SocketData(other.m_SocketData),
      m_SocketId(other.m_SocketId),
      m_Generation(other.m_Generation) {
    if (m_DataSize != 0) std::memcpy(m_Data.get(), other.m_Data.get(), m_DataSize);
}

IncomingPacket::~IncomingPacket() = default;

std::unique_ptr<IncomingPacket> IncomingPacket::makeLocalCommand(const std::string& text, int32_t socketId,
                                                                 const VL_Endpoint_Both& sender) {
    const auto size = static_cast<uint32_t>(SERVER_HEADER_SIZE + text.size());
    const uint32_t capacity = std::max(size, kMinimumCapacity);
    // The text is copied over the buffer at once: only the header and the room after the text are cleared,
    // so that a long local command is not written twice.
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    std::memset(buffer.get(), 0, SERVER_HEADER_SIZE);
    buffer[10] = COMMAND;
    if (!text.empty()) std::memcpy(buffer.get() + SERVER_HEADER_SIZE, text.data(), text.size());
    // Restores the zero padding that makeBuffer() would have given. A 5-byte text makes size 16
    // and capacity 32, so the last 16 bytes are cleared here.
    std::memset(buffer.get() + size, 0, capacity - size);
    auto packet = std::make_unique<IncomingPacket>(nullptr, 0, socketId, sender);
    packet->replaceData(std::move(buffer), capacity, size);
    return packet;
}

std::unique_ptr<IncomingPacket> IncomingPacket::makeLocalVoice(const uint8_t* data, uint32_t length,
                                                               uint16_t voicePacketId, uint8_t codec) {
    const uint32_t size = VOICE_HEADER_SIZE + length;
    auto packet = std::make_unique<IncomingPacket>(nullptr, 0, 0, VL_Endpoint_Both());
    // The fresh buffer is zeroed, so header bytes not written below stay 0 and no packet flags are
    // set.
    packet->replaceData(makeBuffer(std::max(size, kMinimumCapacity)), std::max(size, kMinimumCapacity), size);
    uint8_t* p = packet->m_Data.get();
    p[10] = VOICE;
    writeBE16(p + 11, voicePacketId);
    p[15] = codec;
    if (length != 0) std::memcpy(p + VOICE_HEADER_SIZE, data, length);
    // There is nothing to decrypt in a local packet, and decrypt() asserts that it is not called
    // on one in this state.
    packet->m_State = PacketState::READABLE;
    return packet;
}

bool IncomingPacket::isValid() const {
    // The size comes first so that a datagram too short to hold a type byte is never read past its end.
    if (m_DataSize < SERVER_HEADER_SIZE) return false;
    const uint32_t type = getType();
    if (type > INIT1) return false;
    // READABLE packets are exempt because joining or decompressing can make a command much larger
    // than one datagram.
    if (m_State != PacketState::READABLE && m_DataSize > maxReceivedPacketSize(type)) return false;
    switch (type) {
    case VOICE:
    case VOICE_WHISPER: return m_DataSize >= VOICE_HEADER_SIZE;
    case COMMAND:
    case COMMAND_LOW:
        if (m_DataSize == SERVER_HEADER_SIZE) return false;
        // The compressed flag demands at least 9 bytes after the header, so a compressed command
        // has to be 20 bytes or longer.
        return !isCompressed() || m_DataSize >= SERVER_HEADER_SIZE + 9;
    // Together with the size check at the top, this allows pings of 11 to 13 bytes, whereas the
    // three types below must be exactly 13.
    case PING: return m_DataSize <= 13;
    case PONG:
    case ACK:
    case ACK_LOW: return m_DataSize == 13;
    case INIT1: return isValidInit();
    default: return false;
    }
}

// On voice packets the fragmented flag means that byte 16 describes the frames; without it there
// is one frame. For codec 3 the byte is shared: 0x1A gives a count of 2 from its low three bits,
// and getVoiceCodecParameter() reads 3 from the upper five.
uint32_t IncomingPacket::getVoiceFrameCount() const {
    if (!(m_Data[10] & PACKET_FLAG_FRAGMENTED)) return 1;
    const uint8_t byte = m_Data[16];
    return getVoiceCodec() == 3 ? (byte & 0x07) : byte;
}

uint8_t IncomingPacket::getVoiceCodecParameter() const {
    if (!(m_Data[10] & PACKET_FLAG_FRAGMENTED) || getVoiceCodec() != 3) return 0;
    return m_Data[16] >> 3;
}

bool IncomingPacket::isValidVoice() const {
    const uint32_t type = getType();
    if (type != VOICE && type != VOICE_WHISPER) return true;
    const uint32_t header = VOICE_HEADER_SIZE + frameByteSize() + trailerSize();
    // Must come before the subtraction below, which would otherwise wrap. The zero test on frames
    // likewise protects the modulo from dividing by zero.
    if (m_DataSize < header) return false;
    const uint32_t frames = getVoiceFrameCount();
    if (frames == 0) return false;
    const uint32_t dataSize = m_DataSize - header;
    const uint32_t codec = m_Data[15] & 0x07;
    // The codec is masked to 0 through 7 but the table has six entries, so 6 and 7 are turned away
    // before the lookup. As an example, 160 bytes in 80 frames pass for codec 0, while 81 frames
    // would not.
    if (dataSize % frames != 0 || codec > 5) return false;
    // Packets without voice data pass whatever their frame count, as long as it is not zero.
    if (dataSize == 0) return true;
    static const uint32_t maxFrames[6] = {80, 48, 43, 6, 6, 6};
    return frames <= maxFrames[codec];
}

std::string IncomingPacket::getPayloadString() const {
    return std::string(reinterpret_cast<const char*>(getPayload()), getPayloadSize());
}

bool IncomingPacket::isDummyCommand() const {
    return getPayloadSize() >= 6 && std::memcmp(getPayload(), "dummy_", 6) == 0;
}

uint32_t IncomingPacket::getVoiceDataSize() const {
    const uint32_t header = VOICE_HEADER_SIZE + frameByteSize() + trailerSize();
    // Returns 0 for a packet shorter than its own headers instead of letting the unsigned
    // subtraction wrap.
    return m_DataSize > header ? m_DataSize - header : 0;
}

uint8_t IncomingPacket::getVoiceTrailer() const {
    if (!(m_Data[10] & PACKET_FLAG_VOICE_TRAILER) || m_DataSize == 0) return VOICE_TRAILER_ABSENT;
    return m_Data[m_DataSize - 1];
}

void IncomingPacket::stripVoiceData() {
    const uint32_t header = VOICE_HEADER_SIZE + frameByteSize() + trailerSize();
    // Nothing to remove; this also keeps a short packet from being made longer by the assignment
    // below.
    if (m_DataSize <= header) return;
    // The trailing byte moves to the new end, so that it still reads back after the data is gone.
    if (trailerSize() != 0) m_Data[header - 1] = m_Data[m_DataSize - 1];
    m_DataSize = header;
    VL_ASSERT(getVoiceDataSize() == 0, "InPacket");
}

// The channel and client form has two count bytes, 8 bytes per channel and 2 per client: 2
// channels and 3 clients take 2 + 16 + 6 = 24. The group form is fixed at 10, made of type, mode
// and an 8-byte id.
uint32_t IncomingPacket::whisperTargetSize() const {
    const uint32_t at = VOICE_HEADER_SIZE + frameByteSize();
    if (!isChannelClientTarget()) return 10;
    return 2 + 8u * m_Data[at] + 2u * m_Data[at + 1];
}

bool IncomingPacket::isWhisperTargetSizeValid() const {
    const uint32_t at = VOICE_HEADER_SIZE + frameByteSize();
    // The two count bytes have to be inside the packet before they can be read.
    if (m_DataSize < at + 2 + trailerSize()) return false;
    // The counts come from the packet itself, so the list they announce is compared with the size
    // that really arrived.
    return m_DataSize >= at + whisperTargetSize() + trailerSize();
}

uint8_t IncomingPacket::getWhisperChannelCount() const {
    VL_ASSERT(isChannelClientTarget(), "InPacket");
    return m_Data[VOICE_HEADER_SIZE + frameByteSize()];
}

uint8_t IncomingPacket::getWhisperClientCount() const {
    VL_ASSERT(isChannelClientTarget(), "InPacket");
    return m_Data[VOICE_HEADER_SIZE + frameByteSize() + 1];
}

// Call only after isWhisperTargetSizeValid() has returned true: the count byte decides how far
// this reads, up to 255 ids or 2040 bytes.
std::vector<uint64_t> IncomingPacket::getWhisperChannelList() const {
    VL_ASSERT(isChannelClientTarget(), "InPacket");
    const uint8_t* p = m_Data.get() + VOICE_HEADER_SIZE + frameByteSize() + 2;
    std::vector<uint64_t> result(getWhisperChannelCount());
    for (auto& id : result) {
        id = readBE64(p);
        p += 8;
    }
    return result;
}

std::vector<uint16_t> IncomingPacket::getWhisperClientList() const {
    VL_ASSERT(isChannelClientTarget(), "InPacket");
    // The client ids follow the last channel id, so the channel count is needed to find them. The
    // same precondition holds as for the channel list.
    const uint8_t* p = m_Data.get() + VOICE_HEADER_SIZE + frameByteSize() + 2 + 8u * getWhisperChannelCount();
    std::vector<uint16_t> result(getWhisperClientCount());
    for (auto& id : result) {
        id = readBE16(p);
        p += 2;
    }
    return result;
}

uint8_t IncomingPacket::getGroupWhisperType() const {
    VL_ASSERT(!isChannelClientTarget(), "InPacket");
    return m_Data[VOICE_HEADER_SIZE + frameByteSize()];
}

uint8_t IncomingPacket::getGroupWhisperTargetMode() const {
    VL_ASSERT(!isChannelClientTarget(), "InPacket");
    return m_Data[VOICE_HEADER_SIZE + frameByteSize() + 1];
}

uint64_t IncomingPacket::getGroupWhisperTargetId() const {
    VL_ASSERT(!isChannelClientTarget(), "InPacket");
    // The id sits behind the type and mode bytes, in big-endian order.
    return readBE64(m_Data.get() + VOICE_HEADER_SIZE + frameByteSize() + 2);
}

uint32_t IncomingPacket::getWhisperVoiceDataOffset() const {
    return VOICE_HEADER_SIZE + frameByteSize() + whisperTargetSize();
}

uint32_t IncomingPacket::getWhisperVoiceDataSize() const {
    const uint32_t used = getWhisperVoiceDataOffset() + trailerSize();
    return m_DataSize > used ? m_DataSize - used : 0;
}

// The first MAC_SIZE bytes are the tag, the rest of the header is authenticated but not encrypted,
// and the body is decrypted in place. On failure the state stays ENCRYPTED and the contents must
// not be used.
bool IncomingPacket::decrypt(const Key_Nonce& keyNonce, int32_t cipher) {
    VL_ASSERT(m_State == PacketState::ENCRYPTED, "InPacket");
    if (m_DataSize < SERVER_HEADER_SIZE) return false;
    uint8_t* p = m_Data.get();
    if (!eaxDecryptPacket(keyNonce, cipher, p + MAC_SIZE, SERVER_HEADER_SIZE - MAC_SIZE, p + SERVER_HEADER_SIZE,
                          m_DataSize - SERVER_HEADER_SIZE, p)) {
        return false;
    }
    m_State = PacketState::READABLE;
    return true;
}

// Changes just the length; bytes are neither moved nor cleared, so growing it exposes whatever the
// buffer already holds.
void IncomingPacket::setDataSize(uint32_t size) {
    VL_ASSERT(size <= m_Capacity, "InPacket");
    m_DataSize = size;
    m_CheckedVoice = false;
}

// Gives back unused room: 40 bytes in a 1500-byte buffer move to one of 40. Pointers into the old
// buffer become invalid when this happens.
void IncomingPacket::shrinkToSize() {
    const uint32_t capacity = std::max(m_DataSize, kMinimumCapacity);
    if (m_Capacity <= capacity) return;
    auto smaller = makeBuffer(capacity);
    if (m_DataSize != 0) std::memcpy(smaller.get(), m_Data.get(), m_DataSize);
    m_Data = std::move(smaller);
    m_Capacity = capacity;
}

// Takes ownership of the buffer and frees the previous one, so anything still needed from the old
// data must be copied first. State, sender and socket are left alone. Small buffers are enlarged
// to keep the minimum capacity that the header readers rely on.
void IncomingPacket::replaceData(std::unique_ptr<uint8_t[]> buffer, uint32_t capacity, uint32_t size) {
    VL_ASSERT(size <= capacity, "InPacket");
    if (capacity < kMinimumCapacity) {
        auto larger = makeBuffer(kMinimumCapacity);
        if (capacity != 0) std::memcpy(larger.get(), buffer.get(), capacity);
        buffer = std::move(larger);
        capacity = kMinimumCapacity;
    }
    m_Data = std::move(buffer);
    m_Capacity = capacity;
    m_DataSize = size;
    m_CheckedVoice = false;
}

void IncomingPacket::setAncillaryLength(size_t length) {
    // The cut bounds the length that getLocalAddress() later hands to fromControl() together with
    // m_Ancillary.
    m_AncillaryLength = std::min(length, ANCILLARY_CAPACITY);
}

std::optional<Local_Address> IncomingPacket::getLocalAddress() const {
    return Local_Address::fromControl(m_Ancillary, m_AncillaryLength);
}

}  // namespace com::velmora
