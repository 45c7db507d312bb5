// Drives the decode manager with arbitrary voice traffic: packets of any codec id (0-7), any frame count
// (0-255, with or without the frame-count byte), any data size (0-600), plain or whispered, from a few
// senders whose voice packet ids jump about; between them the playback pulls frames in mono or stereo,
// senders are stopped and removed and the clock moves on (stale decoders). Nothing may crash or leak, and
// every pulled block must have the size the decoder reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "velm_audio/velm_audio_common/decode_manager.h"
#include "velmora_common_lib/src/net/vl_endpoint_both.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/packet_types.h"

using namespace com::velmora;
using namespace com::velmora::audio;

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

class Fuzz_Clock final : public I_Audio_Clock {
public:
    int64_t now_ms() const override { return now; }
    int64_t now = 1'000'000;
};

// Accepts every sender (but refuses volumes above 30 dB like the real playback) and keeps its decoder.
class Keeping_Playback final : public Playback_Base {
public:
    bool add_sender(uint64_t connection_id, int32_t key, bool, const std::shared_ptr<DecodeBase>& decoder,
                    float volume_db, int32_t prebuffer_ms) override
    {
        check(prebuffer_ms >= 0 && prebuffer_ms <= 250);
        if (volume_db > 30.0f) return false;
        senders[{connection_id, key}] = decoder;
        return true;
    }
    std::map<std::pair<uint64_t, int32_t>, std::shared_ptr<DecodeBase>> senders;
};

std::unique_ptr<IncomingPacket> make_packet(Input& in, uint16_t& id)
{
    const uint8_t flags = in.byte();
    const uint16_t client = static_cast<uint16_t>(1 + (flags & 0x03));
    const bool whisper = flags & 0x04;
    const bool has_frame_count = flags & 0x08;
    const bool trailer = flags & 0x10;
    const uint8_t codec = in.byte() & 0x07;
    const uint8_t frame_count = in.byte();
    id = static_cast<uint16_t>(id + static_cast<int16_t>(in.word()) / ((flags & 0x20) ? 1 : 256));
    const size_t size = in.word() % 601;

    std::vector<uint8_t> bytes(11, 0);
    uint8_t type = whisper ? VOICE_WHISPER : VOICE;
    if (has_frame_count) type |= PACKET_FLAG_FRAGMENTED;
    if (trailer) type |= PACKET_FLAG_VOICE_TRAILER;
    bytes[10] = type;
    bytes.insert(bytes.end(), {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id),
                               static_cast<uint8_t>(client >> 8), static_cast<uint8_t>(client), codec});
    if (has_frame_count) bytes.push_back(frame_count);
    for (size_t i = 0; i < size; ++i) bytes.push_back(in.byte());
    if (trailer) bytes.push_back(in.byte());
    auto packet = std::make_unique<IncomingPacket>(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, VL_Endpoint_Both());
    packet->setState(PacketState::READABLE);
    return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    auto clock = std::make_shared<Fuzz_Clock>();
    Keeping_Playback playback;
    Decode_Options options;
    options.clock = clock;
    {
        DecodeManager manager(&playback, (size & 1) != 0, true, options);
        uint16_t id = 0;
        VoicePlaybackParams params;
        for (int steps = 0; steps < 400 && !in.empty(); ++steps) {
            const uint8_t op = in.byte();
            const uint64_t connection = 1 + (op >> 7);
            switch (op & 0x07) {
            case 0:
            case 1:
            case 2: {
                params.accept = 1;
                params.volumeModifier = static_cast<int8_t>(in.byte());
                params.connectionDelay = in.byte();
                params.senderDelay = in.byte();
                // A started sender had its volume limited before it was registered.
                if (manager.process_incoming_voice(connection, make_packet(in, id), params))
                    check(params.volumeModifier >= -30.0 && params.volumeModifier <= 30.0);
                break;
            }
            case 3:
            case 4: {
                // Pull every sender once, as a device's mix would.
                const int32_t wanted = 1 + (in.byte() & 1);
                for (auto& [key, decoder] : playback.senders) {
                    Decode_Status status;
                    int32_t frames = 0, channels = wanted;
                    Decoded_Block block = decoder->decode(status, frames, channels);
                    check(block != nullptr && frames == 1 && channels >= 1 && channels <= wanted);
                    const auto& d = static_cast<Decode&>(*decoder);
                    volatile int64_t sum = 0;
                    for (int32_t i = 0; i < d.period_samples() * channels; ++i) sum = sum + block[i];
                    decoder->setRemainingSpan(in.byte() % 61);
                    check(decoder->getBufferedSpan() >= 0);
                    check(d.queued_packets() <= Decode::kJitterCapacity);
                }
                break;
            }
            case 5: {
                const uint8_t which = in.byte();
                const uint16_t client = static_cast<uint16_t>(1 + (which & 0x03));
                if (which & 0x10) manager.stop_connection_playback(connection);
                else manager.set_connection_playback_entry(connection, client, which & 0x20);
                (void)manager.has_sender_decoder(connection, client);
                break;
            }
            case 6: {
                const uint8_t which = in.byte();
                const int32_t key = (which & 0x04 ? -1 : 1) * (1 + (which & 0x03));
                if (manager.has_connection(connection)) {
                    if (manager.remove_sender(connection, key, which & 0x08)) playback.senders.erase({connection, key});
                }
                int32_t value = 0;
                (void)manager.get_requested_drops(connection, key, value);
                break;
            }
            default:
                clock->now += in.byte() * 40;
                break;
            }
        }
    }
    // The manager is gone; the playback's references free the decoders and every packet they hold.
    return 0;
}
