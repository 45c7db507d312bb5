// VP9 frames written bit by bit for the decoder bound's tests: an uncompressed header that declares a picture
// (a key, intra-only or inter frame of any profile, depth and sampling) and ends in a compressed-header size of
// 0, so libvpx sizes itself for the picture before it finds the frame wrong; or, for a frame that decodes, a
// flat one: segment 0 skips every block (an inter frame takes the last picture unchanged, an intra one is grey)
// and the compressed header and the tile are zero bytes, which the bool decoder reads as no update, whole
// 64x64 blocks and the first intra mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc::test {

// Bits written most significant first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    size_t bits = 0;
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i, ++bits) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
        }
    }
};

struct Vp9Declaration {
    enum Kind { kKey, kIntraOnly, kInter };
    Kind kind = kKey;
    int profile = 0;
    int bit_depth = 8;       // profiles 2 and 3: 10 or 12
    bool subsampled = true;  // profiles 1 and 3: false for 4:4:4
    int width = 0, height = 0;
    int from_reference = -1;  // an inter frame: the slot whose picture size it takes
    uint8_t refresh = 0xff;   // the slots an intra-only or inter frame refreshes
    bool flat = false;        // a frame that decodes: every block skipped (see above)
};

inline std::vector<uint8_t> HeaderOnlyVp9Frame(const Vp9Declaration& d, size_t padded_to = 79) {
    constexpr uint32_t kSync = 0x498342;
    BitWriter w;
    auto colour = [&] {
        if (d.profile >= 2) w.Put(d.bit_depth == 12, 1);
        w.Put(1, 3);  // colour space BT.601
        w.Put(0, 1);  // studio range
        if (d.profile == 1 || d.profile == 3) {
            w.Put(d.subsampled, 1), w.Put(d.subsampled, 1);  // subsampling_x, subsampling_y
            w.Put(0, 1);                                        // reserved_zero
        }
    };
    auto size = [&] {
        w.Put(static_cast<uint32_t>(d.width - 1), 16);
        w.Put(static_cast<uint32_t>(d.height - 1), 16);
    };
    w.Put(2, 2);                             // frame_marker
    w.Put(d.profile & 1, 1), w.Put(d.profile >> 1, 1);
    if (d.profile == 3) w.Put(0, 1);         // reserved_zero
    w.Put(0, 1);                             // show_existing_frame
    w.Put(d.kind != Vp9Declaration::kKey, 1);
    w.Put(d.kind != Vp9Declaration::kIntraOnly, 1);  // show_frame (an intra-only frame is never shown)
    w.Put(0, 1);                             // error_resilient_mode
    if (d.kind == Vp9Declaration::kKey) {
        w.Put(kSync, 24);
        colour();
        size();
    } else {
        if (d.kind == Vp9Declaration::kIntraOnly) w.Put(1, 1);  // intra_only
        w.Put(0, 2);                                            // reset_frame_context
        if (d.kind == Vp9Declaration::kIntraOnly) {
            w.Put(kSync, 24);
            if (d.profile > 0) colour();
            w.Put(d.refresh, 8);
            size();
        } else {
            w.Put(d.refresh, 8);
            for (int i = 0; i < 3; ++i) w.Put(i == 0 && d.from_reference >= 0 ? d.from_reference : i, 3), w.Put(0, 1);
            w.Put(d.from_reference >= 0, 1);  // found_ref of the first reference
            if (d.from_reference < 0) w.Put(0, 2), size();
        }
    }
    w.Put(0, 1);   // no render size
    if (d.kind == Vp9Declaration::kInter) w.Put(0, 1), w.Put(1, 1);  // allow_high_precision_mv, switchable filter
    w.Put(1, 2);   // refresh_frame_context, frame_parallel_decoding_mode
    w.Put(0, 2);   // frame_context_idx
    w.Put(10, 6);  // loop filter level
    w.Put(0, 3);   // sharpness
    w.Put(0, 1);   // no loop filter deltas
    w.Put(60, 8);  // base_q_idx
    w.Put(0, 3);   // no delta quantisers
    w.Put(d.flat, 1);  // segmentation
    if (d.flat) {
        w.Put(0, 1);  // the map is not updated: every block is in segment 0
        w.Put(1, 1), w.Put(0, 1);  // the features are updated, as deltas
        for (int segment = 0; segment < 8; ++segment) {
            w.Put(0, 1), w.Put(0, 1);  // no quantiser or loop filter of its own
            w.Put(segment == 0, 1);    // segment 0 takes a reference frame: the last one
            if (segment == 0) w.Put(1, 2);
            w.Put(segment == 0, 1);  // and skips every block
        }
    }
    w.Put(0, 1);   // tile columns: the least (one, or as many as a wide picture needs)
    w.Put(0, 1);   // one tile row
    constexpr size_t kCompressedHeader = 64;
    w.Put(d.flat ? kCompressedHeader : 0, 16);  // header_size_in_bytes
    if (d.flat) {
        w.bytes.resize(w.bytes.size() + kCompressedHeader, 0);
        // A tile is at most 64 blocks of 64 wide; each but the last starts with its size. Each symbol the zero
        // bytes decode to costs about a bit: a byte for each block is plenty.
        const size_t columns = static_cast<size_t>((d.width + 63) / 64), rows = static_cast<size_t>((d.height + 63) / 64);
        size_t tiles = 1;
        while (64 * tiles < columns) tiles *= 2;
        const size_t tile_bytes = columns / tiles * rows + rows;
        for (size_t t = 0; t < tiles; ++t) {
            if (t + 1 < tiles)
                for (int b = 3; b >= 0; --b) w.bytes.push_back(static_cast<uint8_t>(tile_bytes >> (8 * b)));
            w.bytes.resize(w.bytes.size() + tile_bytes, 0);
        }
    }
    if (w.bytes.size() < padded_to) w.bytes.resize(padded_to, 0x5a);
    return w.bytes;
}

}  // namespace webrtc::test
