#include "webrtc/engine/av1_rtp.h"

#include "webrtc/codecs/av1_leb128.h"

namespace webrtc::av1 {

namespace {

constexpr int kObuTemporalDelimiter = 2;
constexpr int kObuTileList = 8;
constexpr int kObuPadding = 15;

void WriteLeb128(std::vector<uint8_t>& out, uint64_t value) {
    do {
        uint8_t b = value & 0x7f;
        value >>= 7;
        if (value) b |= 0x80;
        out.push_back(b);
    } while (value);
}

size_t Leb128Size(uint64_t value) {
    size_t n = 1;
    while (value >>= 7) ++n;
    return n;
}

// One OBU as an RTP element: its header (without the size field flag) and payload.
struct Obu {
    std::vector<uint8_t> element;
};

// Splits a temporal unit into elements; false when malformed.
bool SplitObus(const uint8_t* data, size_t size, std::vector<Obu>& out) {
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    while (p < end) {
        const uint8_t header = *p++;
        if (header & 0x80) return false;  // forbidden bit
        const int type = (header >> 3) & 0x0f;
        const bool ext = header & 0x04;
        const bool has_size = header & 0x02;
        uint8_t ext_byte = 0;
        if (ext) {
            if (p >= end) return false;
            ext_byte = *p++;
        }
        if (!has_size) return false;
        uint64_t len;
        if (!ReadLeb128(p, end, len) || len > static_cast<uint64_t>(end - p)) return false;
        if (type != kObuTemporalDelimiter && type != kObuTileList && type != kObuPadding) {
            Obu o;
            o.element.push_back(static_cast<uint8_t>(header & ~0x02));
            if (ext) o.element.push_back(ext_byte);
            o.element.insert(o.element.end(), p, p + len);
            out.push_back(std::move(o));
        }
        p += len;
    }
    return true;
}

// Appends one element (an OBU without size field) to a unit, giving it back its size field.
bool AppendElement(std::vector<uint8_t>& unit, const uint8_t* e, size_t n) {
    if (n == 0) return false;
    const uint8_t header = e[0];
    if (header & 0x80) return false;
    const bool ext = header & 0x04;
    const size_t head = ext ? 2 : 1;
    if (n < head) return false;
    const int type = (header >> 3) & 0x0f;
    if (type == kObuTemporalDelimiter || type == kObuTileList) return true;  // not forwarded
    unit.push_back(static_cast<uint8_t>(header | 0x02));
    if (ext) unit.push_back(e[1]);
    WriteLeb128(unit, n - head);
    unit.insert(unit.end(), e + head, e + n);
    return true;
}

}  // namespace

std::vector<std::vector<uint8_t>> Packetize(const uint8_t* data, size_t size, size_t max_payload, bool key) {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<Obu> obus;
    if (max_payload < 3 || !SplitObus(data, size, obus) || obus.empty()) return packets;
    // Every element is written with its length (W = 0): simple and always valid.
    std::vector<uint8_t> cur{0};
    bool first_packet = true;
    auto flush = [&](bool y) {
        uint8_t agg = cur[0];
        if (y) agg |= 0x40;
        if (first_packet && key) agg |= 0x08;
        cur[0] = agg;
        packets.push_back(std::move(cur));
        cur.assign(1, 0);
        first_packet = false;
    };
    for (const auto& o : obus) {
        size_t offset = 0;
        const size_t n = o.element.size();
        while (offset < n) {
            const size_t room = max_payload - cur.size();
            size_t take = n - offset;
            while (take > 0 && Leb128Size(take) + take > room) --take;
            if (take == 0) {
                // No room left for this element: it starts whole in the next packet.
                flush(false);
                continue;
            }
            WriteLeb128(cur, take);
            cur.insert(cur.end(), o.element.begin() + static_cast<ptrdiff_t>(offset),
                       o.element.begin() + static_cast<ptrdiff_t>(offset + take));
            offset += take;
            if (offset < n) {
                flush(true);
                cur[0] |= 0x80;  // Z: the next packet's first element continues this one
            }
        }
    }
    if (cur.size() > 1) flush(false);
    return packets;
}

void Depacketizer::Reset() {
    unit_.clear();
    fragment_.clear();
    in_fragment_ = false;
    broken_ = false;
    key_ = false;
    started_ = false;
}

std::optional<std::vector<uint8_t>> Depacketizer::Add(const uint8_t* payload, size_t size, bool marker, std::string* error,
                                                      std::optional<uint32_t> timestamp) {
    auto refuse = [&](const char* why) -> std::optional<std::vector<uint8_t>> {
        if (error) *error = why;
        Reset();
        broken_ = true;
        return std::nullopt;
    };
    const char* dropped = nullptr;
    if (timestamp && timestamp_ && *timestamp != *timestamp_) {
        // A new unit began: the one in progress never got its marker.
        if (started_) dropped = "AV1 unit ended without its marker bit";
        Reset();
        broken_ = false;
    }
    if (timestamp) timestamp_ = timestamp;
    if (dropped && error) *error = dropped;
    if (size < 1) return refuse("empty AV1 payload");
    if (unit_.size() + fragment_.size() + size > kMaxUnitBytes) return refuse("AV1 unit larger than 8 MiB");
    const uint8_t agg = payload[0];
    const bool z = agg & 0x80, y = agg & 0x40, n = agg & 0x08;
    const int w = (agg >> 4) & 0x03;
    if (broken_) {
        // After a loss or a bad packet, wait for a packet that starts with a whole element.
        if (z) {
            if (marker) broken_ = false;
            if (error) *error = "AV1 fragment without its start";
            return std::nullopt;
        }
        broken_ = false;
    }
    if (z != in_fragment_) return refuse(z ? "AV1 fragment continues nothing" : "AV1 fragment not continued");
    if (!started_) {
        key_ = n;
        started_ = true;
    }
    const uint8_t* p = payload + 1;
    const uint8_t* end = payload + size;
    int index = 0;
    while (p < end) {
        ++index;
        uint64_t len;
        if (w != 0 && index == w) {
            len = static_cast<uint64_t>(end - p);  // the last element of a counted packet has no length
        } else if (!ReadLeb128(p, end, len) || len > static_cast<uint64_t>(end - p)) {
            return refuse("AV1 element length past the packet");
        }
        const uint8_t* element = p;
        p += len;
        // The first element of a Z packet continues the fragment; any other starts a new one (the fragment
        // is empty then).
        fragment_.insert(fragment_.end(), element, element + len);
        if (!(p == end && y)) {
            if (!AppendElement(unit_, fragment_.data(), fragment_.size())) return refuse("malformed AV1 OBU element");
            fragment_.clear();
        }
    }
    in_fragment_ = y;
    if (!marker) return std::nullopt;
    if (in_fragment_) return refuse("AV1 unit ends inside a fragment");
    std::vector<uint8_t> out;
    out.swap(unit_);
    last_key_ = key_;
    Reset();
    if (out.empty()) return refuse("AV1 unit holds no OBU");
    return out;
}

}  // namespace webrtc::av1
