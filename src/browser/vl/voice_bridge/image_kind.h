// The format of an image told from the first bytes of its data, without decoding it.
#pragma once

#include <cstdint>
#include <string_view>

namespace com::velmora::client::ui::clientlib {

enum class ImageKind : int32_t {
  None = 0,         // not produced here: callers' "not yet known"
  Jpeg = 1,         // FF D8
  Png = 2,          // 89 50 4E 47 0D 0A 1A 0A
  AnimatedPng = 3,  // not produced here: a PNG found to be animated
  Gif = 4,          // "GIF87a" or "GIF89a"
  Tiff = 5,         // 49 49 2A 00 or 4D 4D 00 2A
  Bmp = 6,          // "BM"
  Webp = 7,         // "RIFF" at 0 and "WEBP" at 8
  Ico = 8,          // 00 00 01 00 (icon) or 00 00 02 00 (cursor)
  Unrecognised = 9,
};

// The kind by signature. Only the first 12 bytes count; a shorter `data` reads as if padded with zero bytes.
ImageKind DetectImageKind(std::string_view data);

}  // namespace com::velmora::client::ui::clientlib
