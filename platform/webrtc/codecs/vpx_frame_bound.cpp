/*
 * Works out from VP8 and VP9 headers how large a picture a frame asks for, without decoding it. A
 * VP8 key frame is priced from its own bytes alone. A VP9 frame is priced against `References`,
 * which carries the format and slot sizes from one frame to the next, so frames must be passed in
 * decode order.
 */
#include "webrtc/codecs/vpx_frame_bound.h"

#include <algorithm>

#include "webrtc/codecs/vp9_uncompressed_header_parser.h"

namespace webrtc {

namespace vp8 {
int64_t KeyFramePictureBytes(const uint8_t* data, size_t size) {
    // A key frame: the frame tag (its lowest bit clear), the start code, then 14-bit width and height.
    if (size < 10 || (data[0] & 1) != 0 || data[3] != 0x9d || data[4] != 0x01 || data[5] != 0x2a) return 0;
    // The size fields are little-endian and their top two bits are not part of the size: bytes
    // 0x80 0x42 read as 0x4280, masked to 0x0280, a width of 640.
    const int width = (data[6] | data[7] << 8) & 0x3fff, height = (data[8] | data[9] << 8) & 0x3fff;
    return codecs::PictureBytes(width, height, codecs::k8Bit420);
}
}  // namespace vp8

namespace vp9 {

namespace {

// The costliest format a frame of `profile` can be decoded in, for an inter frame before any key frame.
codecs::PictureFormat CostliestOfProfile(int profile) {
    // Profile 1 gives 8 bits without chroma subsampling, profile 2 gives 12 bits with it both
    // ways.
    return {profile >= 2 ? 12 : 8, profile % 2 == 0, profile % 2 == 0};
}

// The bytes of the picture the frame in `data` declares, with `refs` following it.
int64_t PictureBytesOf(const uint8_t* data, size_t size, References& refs) {
    const auto frame = DeclaredFrameSize(data, size);
    if (!frame) return 0;
    if (frame->format) refs.format = frame->format;
    std::pair<int, int> picture{frame->width, frame->height};
    // Taken before the loop below writes the slots, since a frame may refresh the very slot it
    // takes its size from.
    if (frame->size_from_reference) picture = refs.sizes[static_cast<size_t>(*frame->size_from_reference)];
    // Bit n stands for slot n: flags of 0x05 put the picture in slots 0 and 2.
    for (size_t slot = 0; slot < refs.sizes.size(); ++slot)
        if (frame->refresh_frame_flags & (1u << slot)) refs.sizes[slot] = picture;
    return codecs::PictureBytes(picture.first, picture.second, refs.format.value_or(CostliestOfProfile(frame->profile)));
}

}  // namespace

size_t SuperframeIndexSize(const uint8_t* data, size_t size) {
    const uint8_t marker = size ? data[size - 1] : 0;
    if ((marker & 0xe0) != 0xc0) return 0;
    // Marker 0xc9 means two frames with two-byte sizes, so the index takes 2 + 2 * 2 = 6 bytes.
    const size_t frames = (marker & 7) + 1, bytes = ((marker >> 3) & 3) + 1, index = 2 + bytes * frames;
    // The length test must come first, or `size - index` would wrap around.
    return size >= index && data[size - index] == marker ? index : 0;
}

std::optional<int64_t> LargestPictureBytes(const uint8_t* data, size_t size, References& refs) {
    const size_t index = SuperframeIndexSize(data, size);
    if (!index) return PictureBytesOf(data, size, refs);
    const uint8_t marker = data[size - 1];
    const size_t frames = (marker & 7) + 1, bytes = ((marker >> 3) & 3) + 1;
    // The frames update a copy, so `refs` stays as it was when the index turns out wrong.
    References next = refs;
    int64_t largest = 0;
    const uint8_t* p = data + size - index + 1;
    size_t offset = 0;
    for (size_t i = 0; i < frames; ++i) {
        size_t frame_size = 0;
        // Sizes are little-endian: 0x34 0x12 is 0x1234.
        for (size_t b = 0; b < bytes; ++b) frame_size |= static_cast<size_t>(*p++) << (8 * b);
        // `offset` never passes `size - index`, so this subtraction cannot wrap.
        if (frame_size > size - index - offset) return std::nullopt;
        largest = std::max(largest, PictureBytesOf(data + offset, frame_size, next));
        offset += frame_size;
    }
    if (offset != size - index) return std::nullopt;
    refs = next;
    return largest;
}

References EitherOf(const References& before, const References& after) {
    References either = after;
    if (before.format) either.format = after.format ? codecs::CostlierOf(*before.format, *after.format) : before.format;
    for (size_t slot = 0; slot < either.sizes.size(); ++slot) {
        const auto& [w0, h0] = before.sizes[slot];
        const auto& [w1, h1] = after.sizes[slot];
        // Each side is maximised separately: 1920x1080 and 1080x1920 give 1920x1920, which covers
        // both.
        either.sizes[slot] = {std::max(w0, w1), std::max(h0, h1)};
    }
    return either;
}

}  // namespace vp9

}  // namespace webrtc
