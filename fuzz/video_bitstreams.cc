// Video bitstreams from a peer: the H.264, VP8 and VP9 header readers the coders report quantisers with, the
// bound the VP8 and VP9 decoders put on a frame's picture before libvpx sees it (the VP9 frame declaration, the
// superframe index, the bytes followed across frames), the AV1 decoder's sequence header check, and the AV1
// depacketizer on packets cut from the input. No reader goes past its buffer, the quantisers they report lie in
// their codec's range, the declared sizes agree with the full VP9 header reader's, and a temporal unit the
// packetizer splits comes back whole from the depacketizer (less the OBUs it does not carry), each OBU with its
// size field.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "velmora_client_lib/velm_video/codec/av1_reader.h"
#include "webrtc/codecs/av1_leb128.h"
#include "webrtc/codecs/av1_sequence_check.h"
#include "webrtc/codecs/h264_bitstream_parser.h"
#include "webrtc/codecs/vp8_header_parser.h"
#include "webrtc/codecs/vp9_uncompressed_header_parser.h"
#include "webrtc/codecs/vpx_frame_bound.h"
#include "webrtc/engine/av1_rtp.h"

namespace {

void check(bool condition)
{
    if (!condition) __builtin_trap();
}

// What the depacketizer gives back of a temporal unit the packetizer took: every OBU but temporal delimiters,
// tile lists and padding, each with its size field in its shortest form.
std::vector<uint8_t> carried(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    while (p < end) {
        const uint8_t header = *p++;
        const bool ext = header & 0x04;
        uint8_t ext_byte = 0;
        if (ext) ext_byte = *p++;
        uint64_t len = 0;
        webrtc::av1::ReadLeb128(p, end, len);
        const int type = (header >> 3) & 0x0f;
        if (type != 2 && type != 8 && type != 15) {
            out.push_back(header | 0x02);
            if (ext) out.push_back(ext_byte);
            uint64_t v = len;
            do {
                uint8_t b = v & 0x7f;
                v >>= 7;
                out.push_back(v ? b | 0x80 : b);
            } while (v);
            out.insert(out.end(), p, p + len);
        }
        p += len;
    }
    return out;
}

void read_obus(const std::vector<uint8_t>& unit)
{
    using namespace com::velmora::video::codec;
    char text[128];
    Av1Error error{text, sizeof text};
    const uint8_t* at = unit.data();
    size_t left = unit.size();
    while (left > 0) {
        int type = 0, temporal = 0, spatial = 0;
        size_t offset = 0, payload = 0;
        if (av1_get_next_obu(at, left, &type, &offset, &payload, &temporal, &spatial, &error) != 0) return;
        check(offset + payload <= left);
        at += offset + payload;
        left -= offset + payload;
    }
}

// What the decoder may keep after a frame that failed within, `before` it or `after` it: at least as costly as
// each in every part, the format (no fewer bits per sample, no more subsampling, known once either is) and both
// sides of every slot's picture.
void check_either_of(const webrtc::vp9::References& before, const webrtc::vp9::References& after)
{
    using webrtc::codecs::PictureFormat;
    const auto either = webrtc::vp9::EitherOf(before, after);
    auto costs_at_least = [&](const std::optional<PictureFormat>& one) {
        if (!one) return true;
        return either.format && either.format->bit_depth >= one->bit_depth && (one->subsampling_x || !either.format->subsampling_x) &&
               (one->subsampling_y || !either.format->subsampling_y);
    };
    check(costs_at_least(before.format) && costs_at_least(after.format));
    for (size_t slot = 0; slot < either.sizes.size(); ++slot) {
        const auto& [w, h] = either.sizes[slot];
        for (const auto* one : {&before, &after}) check(w >= one->sizes[slot].first && h >= one->sizes[slot].second);
    }
}

// The decoders' picture bound: what a VP9 frame declares agrees with the full header reader where both read
// it, every count stays within what its fields can say, and the bytes followed across the input cut into
// frames (a byte of length before each) never exceed the costliest picture a frame can declare.
void check_picture_bounds(const uint8_t* data, size_t size)
{
    using webrtc::codecs::PictureBytes;
    constexpr int64_t kCostliest = PictureBytes(65536, 65536, {12, false, false});
    check(webrtc::vp8::KeyFramePictureBytes(data, size) <= PictureBytes(16383, 16383, webrtc::codecs::k8Bit420));
    const auto declared = webrtc::vp9::DeclaredFrameSize(data, size);
    if (declared) {
        check(declared->width >= 0 && declared->width <= 65536 && declared->height >= 0 && declared->height <= 65536);
        check(declared->size_from_reference ? declared->width == 0 && *declared->size_from_reference < 8 : declared->width > 0);
        if (declared->format) check(declared->format->bit_depth == 8 || declared->format->bit_depth == 10 || declared->format->bit_depth == 12);
    }
    const auto full = webrtc::ParseUncompressedVp9Header(data, size);
    if (full && !full->show_existing_frame && full->frame_width) {
        check(declared && declared->width == full->frame_width && declared->height == full->frame_height);
        check(declared->profile == full->profile && declared->refresh_frame_flags == full->refresh_frame_flags);
        if (declared->format) check(declared->format->bit_depth == full->bit_depth && declared->format->subsampling_x == full->subsampling_x);
    }
    const size_t index = webrtc::vp9::SuperframeIndexSize(data, size);
    check(index <= size && (index == 0 || index >= 3));
    webrtc::vp9::References refs;
    for (size_t at = 0; at < size;) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        const auto before = refs;
        const auto bytes = webrtc::vp9::LargestPictureBytes(data + at + 1, length, refs);
        if (bytes) check(*bytes >= 0 && *bytes <= kCostliest);
        check_either_of(before, refs);
        at += 1 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    webrtc::H264BitstreamParser h264;
    h264.ParseBitstream(data, size);
    if (const auto qp = h264.GetLastSliceQp()) check(*qp >= 0 && *qp <= 51);
    for (const auto& nalu : webrtc::H264::FindNaluIndices(data, size))
        check(nalu.payload_start_offset >= nalu.start_offset && nalu.payload_start_offset + nalu.payload_size <= size);

    int qp = -1;
    if (webrtc::vp8::GetQp(data, size, &qp)) check(qp >= 0 && qp <= 127);
    if (const auto header = webrtc::ParseUncompressedVp9Header(data, size)) {
        check(header->profile >= 0 && header->profile <= 3);
        check(header->uncompressed_header_size <= size);
        check(header->base_qp >= 0 && header->base_qp <= 255);
    }
    qp = -1;
    if (webrtc::vp9::GetQp(data, size, &qp)) check(qp >= 0 && qp <= 255);
    check_picture_bounds(data, size);
    webrtc::av1::CheckSequenceHeaders(data, size);

    // Packets cut from the input: a byte of flags (bit 0 the marker, bit 1 a loss before the packet) and a
    // byte of length, then the payload.
    webrtc::av1::Depacketizer depacketizer;
    std::string error;
    for (size_t at = 0; at + 2 <= size;) {
        const uint8_t flags = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        if (flags & 0x02) depacketizer.Reset();
        if (auto unit = depacketizer.Add(data + at + 2, length, flags & 0x01, &error)) read_obus(*unit);
        at += 2 + length;
    }

    // The whole input as a temporal unit, split into packets of a size its first byte picks.
    if (size > 1) {
        const size_t max_payload = 3 + data[0] % 64;
        const bool key = data[0] & 0x80;
        const auto packets = webrtc::av1::Packetize(data + 1, size - 1, max_payload, key);
        if (!packets.empty()) {
            webrtc::av1::Depacketizer whole;
            std::optional<std::vector<uint8_t>> unit;
            for (size_t i = 0; i < packets.size(); ++i) {
                check(packets[i].size() <= max_payload);
                unit = whole.Add(packets[i].data(), packets[i].size(), i + 1 == packets.size(), &error);
                check(unit.has_value() == (i + 1 == packets.size()));
            }
            check(*unit == carried(data + 1, size - 1));
            check(whole.last_was_key() == key);
            read_obus(*unit);
        }
    }
    return 0;
}
