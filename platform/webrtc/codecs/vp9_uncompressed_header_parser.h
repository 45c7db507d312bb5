// Reads the uncompressed header of a VP9 frame (the bit-exact part in front of the compressed header): profile,
// frame type and visibility, colour configuration, frame and render size, reference refreshes, loop filter,
// quantiser, segmentation and tile layout, and the sizes of both headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "webrtc/codecs/picture_bytes.h"

namespace webrtc {

struct Vp9UncompressedHeader {
    int profile = 0;
    // The frame only shows an earlier one (the index of its buffer); nothing else below is read then.
    std::optional<int> show_existing_frame;
    bool is_keyframe = false;
    bool show_frame = false;
    bool error_resilient = false;
    bool intra_only = false;
    int bit_depth = 8;
    int color_space = 0;  // 0 unknown .. 7 RGB
    bool color_range_full = false;
    bool subsampling_x = true;
    bool subsampling_y = true;
    // 0 when the size is taken from a reference frame (an inter frame's "found_ref"), which this stateless
    // reader does not know; `size_from_reference` names that reference slot then.
    int frame_width = 0;
    int frame_height = 0;
    std::optional<int> size_from_reference;
    int render_width = 0;
    int render_height = 0;
    uint8_t refresh_frame_flags = 0;
    int base_qp = 0;  // base_q_idx, 0..255
    bool lossless = false;
    int tile_cols_log2 = 0;
    int tile_rows_log2 = 0;
    // Size in bytes of the compressed header that follows (header_size_in_bytes).
    size_t compressed_header_size = 0;
    // Size in bytes of this header, trailing bits included. 0 when the tile layout could not be read (the
    // frame size came from a reference).
    size_t uncompressed_header_size = 0;
};

// The header of the frame at the start of `data`; nothing when it is not a VP9 frame header or is cut short.
std::optional<Vp9UncompressedHeader> ParseUncompressedVp9Header(const uint8_t* data, size_t size);

namespace vp9 {
// What a frame tells the decoder to size its buffers by, read no further than its size.
struct DeclaredFrame {
    int profile = 0;
    bool key = false;
    bool intra_only = false;
    // The picture format a key or intra-only frame sets (an intra-only frame of profile 0 is 8-bit 4:2:0);
    // none for an inter frame, which keeps the format the last of those set.
    std::optional<codecs::PictureFormat> format;
    // 0 when the frame takes the size of the reference picture in slot `size_from_reference`.
    int width = 0;
    int height = 0;
    std::optional<int> size_from_reference;
    uint8_t refresh_frame_flags = 0;  // the reference slots the frame's picture goes into
};

// The declaration of the frame at the start of `data` (a key frame, an intra-only frame, an inter frame with a
// size of its own or a reference's): the decoder sizes its buffers from it before it reads what follows.
// Nothing for a frame that shows an earlier one, for data that is no VP9 frame, and for a frame cut short
// within those fields.
std::optional<DeclaredFrame> DeclaredFrameSize(const uint8_t* data, size_t size);

// The frame's base_q_idx in `qp`; false (and `qp` untouched) when the header does not parse or the frame only
// shows an earlier one.
bool GetQp(const uint8_t* data, size_t size, int* qp);
}  // namespace vp9

}  // namespace webrtc
