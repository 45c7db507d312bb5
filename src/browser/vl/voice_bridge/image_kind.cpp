#include "voice_bridge/image_kind.h"

#include <cstring>

namespace com::velmora::client::ui::clientlib {
namespace {

bool startsWith(const uint8_t* data, const char* signature, size_t length) {
  return std::memcmp(data, signature, length) == 0;
}

ImageKind kindIf(bool matches, ImageKind kind) { return matches ? kind : ImageKind::Unrecognised; }

}  // namespace

ImageKind detectImageKind(const uint8_t* data) {
  switch (data[0]) {
    case 0x00:
      // An icon (type 1) or a cursor (type 2).
      return kindIf(data[1] == 0 && (data[2] == 1 || data[2] == 2) && data[3] == 0, ImageKind::Ico);
    case 'B':
      return kindIf(data[1] == 'M', ImageKind::Bmp);
    case 'G':
      return kindIf(startsWith(data, "GIF8", 4) && (startsWith(data + 4, "7a", 2) || startsWith(data + 4, "9a", 2)),
                    ImageKind::Gif);
    case 'I':
      return kindIf(startsWith(data, "II\x2A\x00", 4), ImageKind::Tiff);
    case 'M':
      return kindIf(startsWith(data, "MM\x00\x2A", 4), ImageKind::Tiff);
    case 'R':
      return kindIf(startsWith(data, "RIFF", 4) && startsWith(data + 8, "WEBP", 4), ImageKind::WebP);
    case 0x89:
      return kindIf(startsWith(data, "\x89PNG\r\n\x1A\n", 8), ImageKind::Png);
    case 0xFF:
      return kindIf(data[1] == 0xD8, ImageKind::Jpeg);
    default:
      return ImageKind::Unrecognised;
  }
}

}  // namespace com::velmora::client::ui::clientlib
