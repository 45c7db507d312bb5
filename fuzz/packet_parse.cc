// Feeds arbitrary datagrams to the received-packet checks and readers: the general, voice, whisper and INIT1
// checks, every reader that a passing check allows, decryption under the pre-handshake pair (which must leave a
// refused packet unchanged) and the control-message parser of the local address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/init_packets.h"

using namespace com::velmora;

namespace {

// Aborts instead of using assert, so the checks also run in builds that define NDEBUG.
void check(bool condition) {
    if (!condition) std::abort();
}

// Runs on a packet as received and again on a decrypted copy, so the lengths it reads may come
// from still encrypted bytes.
void readVoice(IncomingPacket& packet) {
    if (!packet.isValidVoice()) return;
    (void)packet.getVoicePacketId();
    (void)packet.getVoiceClientId();
    (void)packet.getVoiceCodec();
    (void)packet.getVoiceCodecParameter();
    const uint32_t frames = packet.getVoiceFrameCount();
    const uint32_t size = packet.getVoiceDataSize();
    // The zero test comes first because a modulo by zero is undefined. With 3 frames, 120 bytes
    // pass and 121 abort.
    check(frames != 0 && size % frames == 0);
    // The volatile sink keeps the compiler from dropping the loop, so each voice byte is really
    // loaded and a sanitizer can see a read past the end.
    volatile uint8_t sink = 0;
    const uint8_t* data = packet.getVoiceData();
    for (uint32_t i = 0; i < size; ++i) sink = sink + data[i];
    const uint8_t trailer = packet.getVoiceTrailer();
    if (packet.isWhisperTargetSizeValid()) {
        if (packet.isChannelClientTarget()) {
            check(packet.getWhisperChannelList().size() == packet.getWhisperChannelCount());
            check(packet.getWhisperClientList().size() == packet.getWhisperClientCount());
        } else {
            (void)packet.getGroupWhisperType();
            (void)packet.getGroupWhisperTargetMode();
            (void)packet.getGroupWhisperTargetId();
        }
        check(packet.getWhisperVoiceDataOffset() + packet.getWhisperVoiceDataSize() <= packet.getPacketSize());
    }
    // Stripping works on a copy because the caller goes on to decrypt this packet and compares it
    // with the received bytes.
    IncomingPacket stripped(packet);
    stripped.stripVoiceData();
    check(stripped.getVoiceDataSize() == 0 && stripped.getVoiceTrailer() == trailer);
}

void readInit(const IncomingPacket& packet) {
    const IncomingINITPacket init(packet);
    (void)init.getStep();
    // The error form ends here, before any step field is read.
    if (init.isError()) {
        (void)init.getErrorCode();
        return;
    }
    switch (init.getStep()) {
    case 1: (void)init.getCipherSet(); break;
    case 3:
    case 5: (void)init.getPuzzleLevel(); break;
    case 7: check(init.getChallenge().size() <= init.getStepDataSize()); break;
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The cap also keeps the narrowing of size to 32 bits below lossless.
    if (size > 10000) return 0;
    (void)Local_Address::fromControl(data, size);

    IncomingPacket packet(data, static_cast<uint32_t>(size), 1, VL_Endpoint_Both());
    if (!packet.isValid()) return 0;
    (void)packet.getPacketId();
    (void)packet.isDummyCommand();
    (void)packet.getPayloadString();
    const uint8_t type = packet.getType();
    check(type <= INIT1);
    // INIT1 packets leave before the decryption loop, so neither cipher is tried on them.
    if (type == INIT1) {
        readInit(packet);
        return 0;
    }
    if (type == VOICE || type == VOICE_WHISPER) readVoice(packet);

    // A refused datagram stays byte for byte as received; an accepted one keeps its header.
    const std::vector<uint8_t> received(data, data + size);
    // Each cipher starts from a fresh copy, so the outcome of the first attempt cannot affect the
    // second.
    for (int32_t cipher : {AES_128, AES_256}) {
        IncomingPacket attempt(packet);
        if (attempt.decrypt(Key_Nonce(), cipher)) {
            check(attempt.getState() == PacketState::READABLE);
            // Only the header is compared, since decryption rewrites what follows it. This relies
            // on a valid packet having at least SERVER_HEADER_SIZE bytes.
            check(std::memcmp(attempt.data(), received.data(), SERVER_HEADER_SIZE) == 0);
            if (type == VOICE || type == VOICE_WHISPER) readVoice(attempt);
        } else {
            check(attempt.getState() == PacketState::ENCRYPTED);
            check(std::memcmp(attempt.data(), received.data(), size) == 0);
        }
    }
    return 0;
}
