// AV1 over RTP (the AV1 RTP payload format): a temporal unit is split into packets of at most a given size,
// each with the aggregation header (Z: first element continues a fragment, Y: last element continues in the
// next packet, W: element count when 1-3, N: first packet of a coded video sequence) and length-prefixed OBU
// elements; temporal delimiters and tile lists are dropped, OBU size fields are removed. The depacketizer
// puts the OBUs back together with size fields, bounding every length by its packet.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace webrtc::av1 {

// The payloads of the packets of one temporal unit (a run of low-overhead OBUs, each with a size field), each
// at most `max_payload` bytes (at least 3). Empty when the unit is malformed (an OBU without a size field or
// running past the end). `key` marks a unit that starts a coded video sequence.
std::vector<std::vector<uint8_t>> Packetize(const uint8_t* data, size_t size, size_t max_payload, bool key);

// The largest temporal unit the depacketizer puts together (a peer that never sets the marker bit would grow
// one without end).
constexpr size_t kMaxUnitBytes = size_t{8} << 20;

// Reassembles temporal units from the payloads of consecutive packets; the marker bit of the last packet of a
// unit ends it.
class Depacketizer {
public:
    // Takes one packet's payload. Returns the unit when `marker` ends it; nothing while more is expected or when
    // the packet was refused (then `error` says why, and the unit in progress is dropped until the next
    // packet that starts a new element). A packet of another RTP `timestamp` than the unit in progress starts
    // a new unit: the one in progress, whose marker never came, is dropped with an error. A unit that grows
    // past kMaxUnitBytes is refused.
    std::optional<std::vector<uint8_t>> Add(const uint8_t* payload, size_t size, bool marker, std::string* error = nullptr,
                                            std::optional<uint32_t> timestamp = std::nullopt);
    // Drops the unit in progress (a packet was lost); its timestamp is kept.
    void Reset();
    // True when the last unit given out started a coded video sequence (its first packet had N set).
    bool last_was_key() const { return last_key_; }

private:
    std::vector<uint8_t> unit_;      // complete OBUs so far, with size fields
    std::vector<uint8_t> fragment_;  // the OBU element being continued
    bool in_fragment_ = false;
    bool broken_ = false;
    bool key_ = false;
    bool last_key_ = false;
    bool started_ = false;
    std::optional<uint32_t> timestamp_;  // of the unit in progress
};

// The reasons a stream's packets were refused for: each is worth a line the first time, later ones are only
// counted, so that a sender that keeps breaking the format (one that never sets the marker bit refuses every
// unit, and every packet while it waits for a new one) does not write a line per frame into the log.
class Refusals {
public:
    // Counts a refusal for `why`; true when no refusal for it came before.
    bool Note(const std::string& why) {
        ++count_;
        return seen_.insert(why).second;
    }
    uint64_t count() const { return count_; }

private:
    std::set<std::string> seen_;  // the depacketizer's few fixed reasons
    uint64_t count_ = 0;
};

}  // namespace webrtc::av1
