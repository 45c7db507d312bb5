// A received fragment run (and an unsplit compressed command) built from arbitrary bytes: joining and
// decompressing must either give the command or a record to discard, never crash or overrun.
//
// Input: byte 0 bit 0 = the first packet is compressed, bits 1-3 = packet count - 1; then for every packet
// but the last a 2-byte big-endian payload length (cut to what is left and to 1097) and the payload; the
// last packet takes the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/packet/command_compression.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"

using namespace com::velmora;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::unique_ptr<IncomingPacket> commandPacket(uint8_t typeByte, const uint8_t* payload, size_t length) {
    std::vector<uint8_t> bytes(SERVER_HEADER_SIZE, 0);
    bytes[10] = typeByte;
    bytes.insert(bytes.end(), payload, payload + length);
    return std::make_unique<IncomingPacket>(bytes.data(), static_cast<uint32_t>(bytes.size()), 0,
                                            VL_Endpoint_Both());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        logging::setLogLevel(logging::LogLevel_CRITICAL);
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    const bool compressed = data[0] & 1;
    const size_t count = 1 + ((data[0] >> 1) & 7);
    size_t at = 1;

    std::vector<std::unique_ptr<IncomingPacket>> run;
    std::string plain;
    for (size_t i = 0; i < count; ++i) {
        size_t length = size - at;
        if (i + 1 < count) {
            if (size - at < 2) break;
            length = (size_t(data[at]) << 8) | data[at + 1];
            at += 2;
            if (length > size - at) length = size - at;
            if (length > 1097) length = 1097;
        }
        const bool marked = i == 0 || i + 1 == count;
        const uint8_t type = static_cast<uint8_t>(COMMAND | PACKET_FLAG_NEWPROTOCOL |
                                                  (marked ? PACKET_FLAG_FRAGMENTED : 0) |
                                                  (i == 0 && compressed ? PACKET_FLAG_COMPRESSED : 0));
        run.push_back(commandPacket(type, data + at, length));
        plain.append(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    if (run.empty()) return 0;

    std::list<IncomingPacket*> list;
    for (const auto& p : run) list.push_back(p.get());
    IncomingPacket joined(list);
    check(joined.getPacketSize() == 0 || joined.getPacketSize() >= SERVER_HEADER_SIZE);
    if (joined.getPacketSize() != 0) {
        check(joined.getState() == PacketState::READABLE);
        if (!compressed) check(joined.getPayloadString() == plain);
        if (compressed) check(joined.getPacketSize() <= SERVER_HEADER_SIZE + MAX_JOINED_COMMAND_SIZE);
    }

    // The first packet alone as an unsplit compressed command.
    if (compressed && run.front()->isValid()) {
        IncomingPacket& single = *run.front();
        decompressCommandPacket(single);
        check(single.getPacketSize() >= SERVER_HEADER_SIZE);
        check(single.getPacketSize() <= SERVER_HEADER_SIZE + MAX_UNSPLIT_COMMAND_SIZE);
    }
    return 0;
}
