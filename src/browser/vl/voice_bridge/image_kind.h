// The format of an image told from its first bytes, without decoding it: the image cache turns the answer into
// a MIME type, the frame extraction checks what it received.
#pragma once

#include <cstdint>

namespace com::velmora::client::ui::clientlib {

// Small fixed numbers; 3 is never produced by detectImageKind.
enum class ImageKind : int {
  Jpeg = 1,
  Png = 2,
  Reserved = 3,
  Gif = 4,
  Tiff = 5,
  Bmp = 6,
  WebP = 7,
  Ico = 8,
  Unrecognised = 9,
};

// The kind of the image whose data starts at `data`, which must have at least 12 readable bytes (callers pad a
// shorter image with zero bytes). The first byte selects the one signature that is tested.
ImageKind detectImageKind(const uint8_t* data);

}  // namespace com::velmora::client::ui::clientlib
