// Test stand-ins around a packet handler: a clock the test sets (it never lets the timer thread tick, so
// tests call onTimer themselves), a receiver that records what is delivered, a sender that records what
// would go out, a log sink, and a builder of server datagrams.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "recording_log_sink.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/net/packethandler_base.h"
#include "velmora_common_lib/src/packet/packet_crypto.h"
#include "velmora_common_lib/src/packet/packet_types.h"

namespace com::velmora::transport_test {

// Monotonic ms and wall-clock seconds that stand still until set; as a timer clock it never grants a scan.
class Manual_Clock final : public I_Connection_Clock, public I_Timer_Clock {
public:
    explicit Manual_Clock(uint64_t ms = 1'000'000, int64_t seconds = 1'700'000'000) : m_ms(ms), m_seconds(seconds) {}
    uint64_t now_ms() override { return m_ms; }
    int64_t now_seconds() override { return m_seconds; }
    void pause_ms(int32_t, std::stop_token stop) override {
        std::mutex mutex;
        std::unique_lock lock(mutex);
        std::condition_variable_any never;
        never.wait(lock, stop, [] { return false; });
    }
    void set_ms(uint64_t ms) { m_ms = ms; }
    void advance_ms(uint64_t ms) { m_ms += ms; }
    void advance_seconds(int64_t s) { m_seconds += s; }

private:
    std::atomic<uint64_t> m_ms;
    std::atomic<int64_t> m_seconds;
};

// Everything the packet handler delivered, in order.
class Recording_SCBody : public SCBody {
public:
    struct Delivery {
        std::string entry;  // "command", "voice", "whisper"
        std::string text;   // the payload as text
        uint16_t packetId = 0;
        VL_Endpoint_Both sender;
        uint32_t capacity = 0;  // bytes of the buffer the packet came in
    };

    void receiveCommand(std::unique_ptr<IncomingPacket> packet, PacketHandler_Base*, uint64_t, int32_t) override {
        record("command", *packet);
    }
    void receiveVoice(std::unique_ptr<IncomingPacket> packet, PacketHandler_Base*, uint64_t, int32_t) override {
        record("voice", *packet);
    }
    void receiveWhisperVoice(std::unique_ptr<IncomingPacket> packet, PacketHandler_Base*, uint64_t, int32_t) override {
        record("whisper", *packet);
    }

    std::vector<Delivery> all() const {
        std::lock_guard lock(m_lock);
        return m_deliveries;
    }
    // The texts delivered to the command entry, pseudo-commands "dummy_timerevent" left out unless asked.
    std::vector<std::string> commands(bool withTimerEvents = false) const {
        std::lock_guard lock(m_lock);
        std::vector<std::string> texts;
        for (const auto& d : m_deliveries)
            if (d.entry == "command" && (withTimerEvents || d.text != "dummy_timerevent")) texts.push_back(d.text);
        return texts;
    }
    size_t count(const std::string& entry, const std::string& text) const {
        std::lock_guard lock(m_lock);
        size_t n = 0;
        for (const auto& d : m_deliveries) n += d.entry == entry && d.text == text;
        return n;
    }
    // Waits until `done` holds for the deliveries; false after `limit`.
    bool wait(const std::function<bool(const std::vector<Delivery>&)>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return done(m_deliveries); });
    }
    void clear() {
        std::lock_guard lock(m_lock);
        m_deliveries.clear();
    }
    // Called for each delivery after it was recorded (on the delivering thread).
    std::function<void(const Delivery&)> on_delivery;

private:
    void record(const char* entry, const IncomingPacket& packet) {
        Delivery d{entry, packet.getPayloadString(), packet.getPacketId(), packet.getSender(), packet.capacity()};
        {
            std::lock_guard lock(m_lock);
            m_deliveries.push_back(d);
        }
        m_changed.notify_all();
        if (on_delivery) on_delivery(d);
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Delivery> m_deliveries;
};

// Keeps every datagram the handler hands over, with the manual clock's time of the send.
class Recording_Sender : public I_UDP_Packet_Sender {
public:
    struct Sent {
        std::string bytes;
        uint8_t type = 0;
        uint16_t packetId = 0;
        uint64_t generation = 0;
        VL_Endpoint_Both destination;
        uint64_t at = 0;
        // The client id field (bytes 10-11) and the payload (from byte 13).
        uint16_t clientId() const { return readBE16(reinterpret_cast<const uint8_t*>(bytes.data()) + 10); }
        std::string payload() const { return bytes.substr(CLIENT_HEADER_SIZE); }
    };

    explicit Recording_Sender(std::shared_ptr<Manual_Clock> clock = nullptr) : m_clock(std::move(clock)) {}

    void sendPacketTo(std::unique_ptr<OutgoingPacket> packet, const std::shared_ptr<GenericSocketData>&,
                      const VL_Endpoint_Both& destination) override {
        Sent sent{std::string(reinterpret_cast<const char*>(packet->data()), packet->getPacketSize()),
                  packet->getType(), packet->getPacketId(), packet->getGeneration(), destination,
                  m_clock ? m_clock->now_ms() : 0};
        std::lock_guard lock(m_lock);
        m_sent.push_back(std::move(sent));
    }
    uint32_t get_packet_overhead() const override { return 28; }

    std::vector<Sent> sent(int type = -1) const {
        std::lock_guard lock(m_lock);
        std::vector<Sent> out;
        for (const auto& s : m_sent)
            if (type < 0 || s.type == type) out.push_back(s);
        return out;
    }
    void clear() {
        std::lock_guard lock(m_lock);
        m_sent.clear();
    }

private:
    std::shared_ptr<Manual_Clock> m_clock;
    mutable std::mutex m_lock;
    std::vector<Sent> m_sent;
};

// Keeps the log lines written while it lives; counts those of the packet handler's channel by prefix.
class Log_Capture : public velmora_test::Recording_Sink {
public:
    // How many lines of `channel` begin with `prefix`.
    size_t count(const std::string& prefix, const std::string& channel = "PktHandler") const {
        size_t n = 0;
        for (const auto& entry : snapshot()) n += entry.channel == channel && entry.message.rfind(prefix, 0) == 0;
        return n;
    }
};

// A datagram as the server sends it: MAC field, packet id, type byte with flags, payload. Sealed with
// `key` (an empty holder: the pre-handshake pair) unless `unencrypted`, which writes `mac` instead.
inline std::unique_ptr<IncomingPacket> serverDatagram(uint8_t type, uint16_t id, const std::string& payload,
                                                      const VL_Endpoint_Both& sender, uint8_t flags = 0,
                                                      const Key_Nonce& key = Key_Nonce(), int32_t cipher = AES_128,
                                                      bool unencrypted = false,
                                                      const std::array<uint8_t, 8>& mac = {}) {
    std::string bytes(SERVER_HEADER_SIZE, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    writeBE16(p + 8, id);
    p[10] = static_cast<uint8_t>(type | flags | (unencrypted ? PACKET_FLAG_UNENCRYPTED : 0));
    bytes += payload;
    p = reinterpret_cast<uint8_t*>(bytes.data());
    if (unencrypted)
        std::memcpy(p, mac.data(), mac.size());
    else
        eaxEncryptPacket(key, cipher, p + 8, 3, p + SERVER_HEADER_SIZE, bytes.size() - SERVER_HEADER_SIZE, p);
    return std::make_unique<IncomingPacket>(p, static_cast<uint32_t>(bytes.size()), 1, sender);
}

// A big-endian 16-bit value as a 2-byte text.
inline std::string be16(uint16_t value) {
    std::string text(2, '\0');
    writeBE16(reinterpret_cast<uint8_t*>(text.data()), value);
    return text;
}

}  // namespace com::velmora::transport_test
