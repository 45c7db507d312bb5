// The pieces of a voice loop the end-to-end audio tests share: a connection that lets its own voice out and
// turns every encoded frame into the datagram a server would relay, the parse of such a datagram as received,
// and the measure of a sweep that went round the loop.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "audio_fixtures.h"
#include "quiet_connection_audio.h"
#include "velmora_common_lib/src/net/vl_endpoint_both.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/outgoing_voice_packets.h"
#include "velmora_common_lib/src/packet/packet_types.h"

namespace velmora_test::voice_loop {

using Samples = velmora_test::audio::Samples;
using Datagrams = std::vector<std::vector<uint8_t>>;

constexpr uint64_t kConnection = 1;

// The server's relay of a client's voice datagram: the sender's 13-byte header loses its client id, and the
// talking client's id follows the voice packet id.
inline std::vector<uint8_t> relay(const com::velmora::OutgoingPacket& sent, uint16_t talker)
{
    const uint8_t* p = sent.data();
    std::vector<uint8_t> out(p, p + 10);
    out.push_back(p[12]);
    out.insert(out.end(), p + 13, p + 15);
    out.push_back(static_cast<uint8_t>(talker >> 8));
    out.push_back(static_cast<uint8_t>(talker));
    out.insert(out.end(), p + 15, p + sent.getPacketSize());
    return out;
}

// The connection both ends of the loop talk to: it lets its own voice out and records every encoded frame as
// the datagram a server would relay.
class Loop_Connection final : public Quiet_Connection_Audio {
public:
    Loop_Connection() : Quiet_Connection_Audio(kConnection) {}
    com::velmora::audio::Transmit_State getTransmitState(bool) override
    {
        ++questions;
        com::velmora::audio::Transmit_State state;
        state.mayTransmit = true;
        return state;
    }
    uint32_t sendVoice(uint32_t length, const uint8_t* data, int32_t codec) override
    {
        if (length == 0) return 0;
        com::velmora::OutgoingVoicePacket packet(data, length, 1, m_voice_id++, static_cast<uint8_t>(codec), 0, 1,
                                                 false, com::velmora::VOICE_TRAILER_ABSENT);
        std::vector<uint8_t> bytes = relay(packet, talker);
        std::lock_guard lock(m_mutex);
        datagrams.push_back(std::move(bytes));
        return 0;
    }

    Datagrams take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(datagrams, {});
    }

    // Capture chunks seen so far (one question per 10 ms chunk).
    std::atomic<size_t> questions{0};
    uint16_t talker = 5;

private:
    std::mutex m_mutex;
    Datagrams datagrams;
    uint16_t m_voice_id = 0;
};

// A relayed datagram as the transport hands it on.
inline std::unique_ptr<com::velmora::IncomingPacket> parse(const std::vector<uint8_t>& bytes)
{
    auto packet = std::make_unique<com::velmora::IncomingPacket>(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                                 0, com::velmora::VL_Endpoint_Both());
    packet->setState(com::velmora::PacketState::READABLE);
    return packet;
}

inline Samples channel(const Samples& interleaved, size_t channels, size_t which)
{
    Samples out;
    for (size_t i = which; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
    return out;
}

// A 200 Hz - 4 kHz sweep of three seconds at a quarter of full scale, between half a second of silence on each
// side, `rate` mono samples cut to whole 10 ms blocks.
inline Samples make_sweep(const std::filesystem::path& dir, int32_t rate)
{
    const auto wav = dir / "sweep.wav";
    velmora_test::audio::run_checked({"sox", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", wav.string(),
                                      "synth", "3", "sine", "200-4000", "vol", "0.25", "pad", "0.5", "0.5"});
    Samples input = velmora_test::audio::read_wave(wav).samples;
    input.resize(input.size() / static_cast<size_t>(rate / 100) * static_cast<size_t>(rate / 100));
    return input;
}

// The sweep of make_sweep came back in `output` (same rate): in 100 ms windows every 200 ms across it, away
// from its ends, the frequency within 2 % and the level within 2 dB of the input's.
inline void expect_sweep_kept(const Samples& input, const Samples& output, int32_t rate)
{
    const int64_t lag = velmora_test::audio::delay(input, output, rate);
    ASSERT_GE(lag, 0);
    const size_t pad = static_cast<size_t>(rate) / 2, step = static_cast<size_t>(rate) / 5;
    const size_t window = static_cast<size_t>(rate) / 10, sweep = 3 * static_cast<size_t>(rate);
    size_t compared = 0;
    for (size_t start = pad + step; start + window + step <= pad + sweep; start += step) {
        ASSERT_LE(start + window + static_cast<size_t>(lag), output.size());
        const Samples in(input.begin() + static_cast<std::ptrdiff_t>(start),
                         input.begin() + static_cast<std::ptrdiff_t>(start + window));
        const Samples out(output.begin() + static_cast<std::ptrdiff_t>(start + lag),
                          output.begin() + static_cast<std::ptrdiff_t>(start + window + lag));
        const auto a = velmora_test::audio::analyse_tone(in, rate);
        const auto b = velmora_test::audio::analyse_tone(out, rate);
        EXPECT_NEAR(b.frequency / a.frequency, 1.0, 0.02) << "at " << start * 1000 / rate << " ms, " << a.frequency << " Hz";
        EXPECT_NEAR(b.level_db, a.level_db, 2.0) << "at " << start * 1000 / rate << " ms, " << a.frequency << " Hz";
        ++compared;
    }
    EXPECT_GE(compared, 13u);
}

}  // namespace velmora_test::voice_loop
