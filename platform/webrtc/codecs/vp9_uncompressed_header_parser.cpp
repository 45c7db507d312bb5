/*
 * Reads the uncompressed header at the front of a VP9 frame bit by bit, in stream order, into one
 * header struct. ReadToFrameSize does the first part for both entry points: DeclaredFrameSize
 * stops there, while ParseUncompressedVp9Header goes on through the loop filter, quantiser,
 * segmentation and tiles. Fields of no interest still have to be read or skipped with their exact
 * width, because each later field is found only by the reader's position. Running out of data is
 * checked with ok() after a run of reads, so values count only once that check has passed.
 */
#include "webrtc/codecs/vp9_uncompressed_header_parser.h"

#include "webrtc/codecs/bit_reader.h"

namespace webrtc {

namespace {

using codecs::BitReader;

constexpr uint32_t kSyncCode = 0x498342;
constexpr int kColorSpaceRgb = 7;
// Tile widths are in superblocks of 64 pixels, so a tile column is 256 to 4096 pixels wide.
constexpr int kMinTileWidthB64 = 4;
constexpr int kMaxTileWidthB64 = 64;
constexpr int kMaxSegments = 8;
constexpr int kSegLvlMax = 4;
// Indexed by segment feature; the last one has no value, its enable flag says it all.
constexpr int kSegFeatureBits[kSegLvlMax] = {8, 6, 2, 0};
constexpr bool kSegFeatureSigned[kSegLvlMax] = {true, true, false, false};

// su(n): a magnitude of `bits` bits and its sign.
int ReadSigned(BitReader& br, int bits) {
    const int v = static_cast<int>(br.ReadBits(bits));
    return br.ReadFlag() ? -v : v;
}

// Depth is coded only from profile 2 up, and subsampling only in profiles 1 and 3; otherwise the
// fields keep what `h` held before. A false return can leave the rest of the configuration unread.
bool ReadColorConfig(BitReader& br, Vp9UncompressedHeader& h) {
    if (h.profile >= 2) h.bit_depth = br.ReadFlag() ? 12 : 10;
    h.color_space = static_cast<int>(br.ReadBits(3));
    if (h.color_space != kColorSpaceRgb) {
        h.color_range_full = br.ReadFlag();
        if (h.profile == 1 || h.profile == 3) {
            h.subsampling_x = br.ReadFlag();
            h.subsampling_y = br.ReadFlag();
            if (br.ReadFlag()) return false;  // reserved_zero
        }
    } else {
        h.color_range_full = true;
        if (h.profile != 1 && h.profile != 3) return false;  // RGB needs 4:4:4, which profiles 0 and 2 lack
        h.subsampling_x = h.subsampling_y = false;
        if (br.ReadFlag()) return false;
    }
    return true;
}

void ReadFrameSize(BitReader& br, Vp9UncompressedHeader& h) {
    // The stream holds the size less one: 1919 means 1920, and the range is 1 to 65536, never
    // zero.
    h.frame_width = static_cast<int>(br.ReadBits(16)) + 1;
    h.frame_height = static_cast<int>(br.ReadBits(16)) + 1;
}

// The header from its start to the frame size (none read when the frame takes a reference's), which is as far
// as the decoder reads before it sizes its buffers; of a frame that shows an earlier one, only that one's index.
// False for data that is no VP9 frame. `strict` also refuses a wrong reserved bit or colour configuration; without
// it they are read past: where they are wrong the decoder stops before the size, and where it reads on, the bits
// read here are the ones it reads.
bool ReadToFrameSize(BitReader& br, Vp9UncompressedHeader& h, bool strict) {
    if (br.ReadBits(2) != 2) return false;  // frame_marker
    h.profile = static_cast<int>(br.ReadBits(1));
    // The low bit comes first, so the bits 0, 1 give profile 2.
    h.profile |= static_cast<int>(br.ReadBits(1)) << 1;
    // The flag is read before `strict` is looked at, so both modes consume the same bits.
    if (h.profile == 3 && br.ReadFlag() && strict) return false;  // reserved_zero
    if (br.ReadFlag()) {
        h.show_existing_frame = static_cast<int>(br.ReadBits(3));
        return true;
    }
    h.is_keyframe = br.ReadBits(1) == 0;
    h.show_frame = br.ReadFlag();
    h.error_resilient = br.ReadFlag();
    if (h.is_keyframe) {
        // As above, the colour configuration is read in both modes and only its verdict depends on
        // `strict`.
        if (br.ReadBits(24) != kSyncCode || (!ReadColorConfig(br, h) && strict)) return false;
        // A key frame replaces all eight reference slots, and its header carries no mask to say
        // so.
        h.refresh_frame_flags = 0xff;
    } else {
        // The intra-only bit exists only in frames that are not shown.
        h.intra_only = h.show_frame ? false : br.ReadFlag();
        if (!h.error_resilient) br.Skip(2);  // reset_frame_context
        if (h.intra_only) {
            if (br.ReadBits(24) != kSyncCode) return false;
            // A profile 0 intra-only frame carries no colour configuration, so reading one here
            // would shift every later field.
            if (h.profile > 0 && !ReadColorConfig(br, h) && strict) return false;
            h.refresh_frame_flags = static_cast<uint8_t>(br.ReadBits(8));
        } else {
            h.refresh_frame_flags = static_cast<uint8_t>(br.ReadBits(8));
            int ref_idx[3];
            // All three reference indices precede the found_ref flags in the stream, so they are
            // kept until a flag picks one.
            for (int& r : ref_idx) {
                r = static_cast<int>(br.ReadBits(3));
                br.ReadFlag();  // ref_frame_sign_bias
            }
            // The first set flag ends the list: flags 0, 1 pick the second reference, and neither
            // a third flag nor an explicit size follows.
            for (int i = 0; i < 3 && !h.size_from_reference; ++i)
                if (br.ReadFlag()) h.size_from_reference = ref_idx[i];  // found_ref
        }
    }
    if (!h.size_from_reference) ReadFrameSize(br, h);
    return true;
}

void ReadRenderSize(BitReader& br, Vp9UncompressedHeader& h) {
    if (br.ReadFlag()) {
        h.render_width = static_cast<int>(br.ReadBits(16)) + 1;
        h.render_height = static_cast<int>(br.ReadBits(16)) + 1;
    } else {
        h.render_width = h.frame_width;
        h.render_height = h.frame_height;
    }
}

void ReadLoopFilter(BitReader& br) {
    br.Skip(6 + 3);  // loop_filter_level, loop_filter_sharpness
    // The update flag is present only when deltas are enabled, which the short circuit respects.
    if (br.ReadFlag() && br.ReadFlag()) {  // loop_filter_delta_enabled, loop_filter_delta_update
        for (int i = 0; i < 4; ++i)
            if (br.ReadFlag()) ReadSigned(br, 6);
        for (int i = 0; i < 2; ++i)
            if (br.ReadFlag()) ReadSigned(br, 6);
    }
}

int ReadDeltaQ(BitReader& br) { return br.ReadFlag() ? ReadSigned(br, 4) : 0; }

// Keeps nothing: its work is to leave the reader at the tile info, whose position depends on the
// flags met here.
void ReadSegmentation(BitReader& br) {
    if (!br.ReadFlag()) return;  // segmentation_enabled
    if (br.ReadFlag()) {         // segmentation_update_map
        for (int i = 0; i < 7; ++i)
            if (br.ReadFlag()) br.Skip(8);
        if (br.ReadFlag())  // segmentation_temporal_update
            for (int i = 0; i < 3; ++i)
                if (br.ReadFlag()) br.Skip(8);
    }
    if (br.ReadFlag()) {  // segmentation_update_data
        br.ReadFlag();    // segmentation_abs_or_delta_update
        for (int i = 0; i < kMaxSegments; ++i)
            for (int j = 0; j < kSegLvlMax; ++j)
                if (br.ReadFlag()) {
                    br.Skip(static_cast<size_t>(kSegFeatureBits[j]));
                    if (kSegFeatureSigned[j]) br.ReadFlag();
                }
    }
}

// The allowed range of column counts follows from the width and decides how many bits are read. At
// 1920 pixels there are 240 blocks of 8 and 30 superblocks; min_log2 is 0, and max_log2 stops at 3
// (30 >> 3 is 3, below 4) and steps back to 2, so one to four columns are possible.
void ReadTileInfo(BitReader& br, Vp9UncompressedHeader& h) {
    const int mi_cols = (h.frame_width + 7) >> 3;
    const int sb64_cols = (mi_cols + 7) >> 3;
    int min_log2 = 0;
    while ((kMaxTileWidthB64 << min_log2) < sb64_cols) ++min_log2;
    int max_log2 = 1;
    while ((sb64_cols >> max_log2) >= kMinTileWidthB64) ++max_log2;
    --max_log2;
    // Each 1 bit doubles the columns and a 0 ends the count, but at max_log2 no closing 0 is
    // coded.
    h.tile_cols_log2 = min_log2;
    while (h.tile_cols_log2 < max_log2 && br.ReadFlag()) ++h.tile_cols_log2;
    h.tile_rows_log2 = static_cast<int>(br.ReadBits(1));
    // The second bit follows only a first 1, giving 1, 2 or 4 tile rows.
    if (h.tile_rows_log2) h.tile_rows_log2 += static_cast<int>(br.ReadBits(1));
}

}  // namespace

std::optional<Vp9UncompressedHeader> ParseUncompressedVp9Header(const uint8_t* data, size_t size) {
    if (!data || size == 0) return std::nullopt;
    BitReader br(data, size);
    Vp9UncompressedHeader h;
    if (!ReadToFrameSize(br, h, true)) return std::nullopt;
    if (h.show_existing_frame) {
        if (!br.ok()) return std::nullopt;
        br.AlignToByte();
        h.uncompressed_header_size = br.position() / 8;
        return h;
    }
    ReadRenderSize(br, h);
    if (!h.is_keyframe && !h.intra_only) {
        br.ReadFlag();  // allow_high_precision_mv
        if (!br.ReadFlag()) br.Skip(2);  // is_filter_switchable, else raw_interpolation_filter
    }
    if (!h.error_resilient) br.Skip(2);  // refresh_frame_context, frame_parallel_decoding_mode
    br.Skip(2);                          // frame_context_idx
    ReadLoopFilter(br);
    h.base_qp = static_cast<int>(br.ReadBits(8));
    // Declarators in one declaration are evaluated left to right, so the three deltas are read in
    // stream order; as arguments of one call they would have no fixed order.
    const int dc_y = ReadDeltaQ(br), dc_uv = ReadDeltaQ(br), ac_uv = ReadDeltaQ(br);
    h.lossless = h.base_qp == 0 && dc_y == 0 && dc_uv == 0 && ac_uv == 0;
    ReadSegmentation(br);
    if (!br.ok()) return std::nullopt;
    // Such a result has its quantiser but no tile layout or header sizes filled in.
    if (h.size_from_reference) return h;  // the tile layout depends on the reference's width
    ReadTileInfo(br, h);
    h.compressed_header_size = br.ReadBits(16);
    br.AlignToByte();
    if (!br.ok() || h.compressed_header_size == 0) return std::nullopt;
    // After the alignment this is a whole number of bytes, and the compressed header starts at
    // that offset.
    h.uncompressed_header_size = br.position() / 8;
    return h;
}

namespace vp9 {
// Needs only the bits up to the size, so a frame cut off after them still gives an answer here,
// while the full parse returns nothing.
std::optional<DeclaredFrame> DeclaredFrameSize(const uint8_t* data, size_t size) {
    if (!data || size == 0) return std::nullopt;
    BitReader br(data, size);
    Vp9UncompressedHeader h;
    if (!ReadToFrameSize(br, h, false) || h.show_existing_frame || !br.ok()) return std::nullopt;
    DeclaredFrame d{.profile = h.profile, .key = h.is_keyframe, .intra_only = h.intra_only, .width = h.frame_width,
                    .height = h.frame_height, .size_from_reference = h.size_from_reference,
                    .refresh_frame_flags = h.refresh_frame_flags};
    // Other frames do not state a format; theirs has to come from the references they use.
    if (d.key || d.intra_only) d.format = codecs::PictureFormat{h.bit_depth, h.subsampling_x, h.subsampling_y};
    return d;
}

// Gives the frame-wide base index, before any segment's or plane's adjustment; `qp` is written
// only on success.
bool GetQp(const uint8_t* data, size_t size, int* qp) {
    const auto h = ParseUncompressedVp9Header(data, size);
    if (!h || h->show_existing_frame || !qp) return false;
    *qp = h->base_qp;
    return true;
}
}  // namespace vp9

}  // namespace webrtc
