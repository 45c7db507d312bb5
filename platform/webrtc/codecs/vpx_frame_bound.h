// The bytes a peer's VP8 or VP9 frame makes libvpx size its buffers for, read from the frame's headers before
// libvpx sees it: libvpx allocates the picture (and its reference pictures) first and finds anything wrong with
// the frame after, so a frame that declares too much must be refused before it is decoded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "webrtc/codecs/picture_bytes.h"

namespace webrtc::vp8 {
// The bytes of the picture a VP8 key frame declares (always 8-bit 4:2:0); 0 for any other data.
int64_t KeyFramePictureBytes(const uint8_t* data, size_t size);
}  // namespace webrtc::vp8

namespace webrtc::vp9 {

// A VP9 superframe ends in an index: a marker byte, the frames' sizes, the marker again. The index's size in
// bytes, 0 when `data` has none.
size_t SuperframeIndexSize(const uint8_t* data, size_t size);

// What the decoder keeps between frames that decides what a later frame costs: the picture format of the last
// key or intra-only frame (an inter frame is decoded in it) and the size of the picture in each reference slot
// (an inter frame may take one of those sizes). Before any key frame the format is unknown.
struct References {
    std::optional<codecs::PictureFormat> format;
    std::array<std::pair<int, int>, 8> sizes{};
};

// The bytes of the largest picture the frames in `data` make the decoder allocate: each frame of a superframe
// in turn, or the frame at the start of `data` when it has no index; 0 when no frame declares a picture. `refs`
// becomes what the frames leave behind once decoded. Nothing for a superframe whose frame sizes do not add up
// to the data before its index: libvpx decodes the frames before a wrong size, and the last one to the end of
// the data, index included.
std::optional<int64_t> LargestPictureBytes(const uint8_t* data, size_t size, References& refs);

// What the decoder may keep after frames that failed somewhere within: it may have taken their format and
// sizes or not, so each is the costlier of `before` and `after`.
References EitherOf(const References& before, const References& after);

}  // namespace webrtc::vp9
