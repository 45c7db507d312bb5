// What a decoded picture costs in memory: its format (sample depth, chroma subsampling) and the bytes one picture
// of a size takes in it. The decoders' bound on a peer's frames is counted in these bytes, since a decoder sizes
// its buffers (and keeps up to eight reference pictures) in the format the stream declares.
#pragma once

#include <cstdint>

namespace webrtc::codecs {

struct PictureFormat {
    int bit_depth = 8;          // samples deeper than 8 bits take two bytes each
    bool subsampling_x = true;  // chroma at half the width
    bool subsampling_y = true;  // chroma at half the height

    friend constexpr bool operator==(const PictureFormat&, const PictureFormat&) = default;
};

constexpr PictureFormat k8Bit420{};

// The bytes of one picture of `width` x `height` in `format`: the luma plane and both chroma planes.
constexpr int64_t PictureBytes(int64_t width, int64_t height, const PictureFormat& format) {
    const int64_t sample = format.bit_depth > 8 ? 2 : 1;
    const int64_t chroma_w = format.subsampling_x ? (width + 1) / 2 : width;
    const int64_t chroma_h = format.subsampling_y ? (height + 1) / 2 : height;
    return sample * (width * height + 2 * chroma_w * chroma_h);
}

// A format at least as costly as both `a` and `b`, for a decoder whose state may be either.
constexpr PictureFormat CostlierOf(const PictureFormat& a, const PictureFormat& b) {
    return {a.bit_depth > b.bit_depth ? a.bit_depth : b.bit_depth, a.subsampling_x && b.subsampling_x,
            a.subsampling_y && b.subsampling_y};
}

// The largest picture the decoders take from a peer: 8192 x 8192 in 8-bit 4:2:0. A stream of a deeper or less
// subsampled format gets the same bytes, so fewer pixels; one that declares more is refused before the decoder
// sizes its buffers for it.
constexpr int64_t kMaxPictureSide = 8192;
constexpr int64_t kMaxDecodedBytes = PictureBytes(kMaxPictureSide, kMaxPictureSide, k8Bit420);

// What one stream may make a decoder hold in pictures at once. A decoder keeps a picture for each of its
// reference slots that names a picture of its own (eight in VP9 and AV1), and one more for the frame it decodes;
// a realtime stream uses few of them (its key frame, a golden and the last picture, and the one being decoded),
// so four pictures of the bound let such a stream through at the bound's size. A stream that fills more slots
// with large pictures has the frames refused that would take the decoder past this, until a key frame frees the
// slots. A sixteenth more for the borders and alignment the decoders add to each picture.
constexpr int kMaxHeldPictures = 4;
constexpr int64_t kMaxHeldBytes = kMaxHeldPictures * kMaxDecodedBytes / 16 * 17;

// What libvpx keeps per stream beside its pictures (mode info, segment and loop-filter maps, entropy contexts),
// in percent of the bytes of the largest picture of the stream: 91 MiB beside the 96 MiB picture at the bound (VP9).
constexpr int64_t kLibvpxStatePerPictureBytePercent = 95;

// The budget of one viewer, all the streams it watches together: one stream at the bound's size, its pictures and
// its decoder's state. More streams share it (sixteen 1080p streams fit).
constexpr int64_t kViewerBudgetBytes = kMaxHeldBytes + kMaxDecodedBytes * kLibvpxStatePerPictureBytePercent / 100;

}  // namespace webrtc::codecs
