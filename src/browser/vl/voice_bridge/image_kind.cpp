/*
 * Tells an image format from its signature: the leading bytes go into a fixed, zeroed buffer, so
 * the checks can read any position whatever the input's length.
 */
#include "voice_bridge/image_kind.h"

#include <cstring>

namespace com::velmora::client::ui::clientlib {

ImageKind DetectImageKind(std::string_view data) {
  unsigned char b[12] = {};
  std::memcpy(b, data.data(), data.size() < sizeof(b) ? data.size() : sizeof(b));
  // strlen stops at a zero byte, so signatures containing one are compared byte by byte instead.
  // The furthest use, four characters at 8, ends exactly at the buffer's end.
  auto is = [&](size_t at, const char* text) { return std::memcmp(b + at, text, std::strlen(text)) == 0; };
  // The first byte selects the one test that is made.
  switch (b[0]) {
    // Empty data lands here too, and b[2] being 0 makes it Unrecognised.
    case 0x00:
      return (b[1] == 0 && (b[2] == 1 || b[2] == 2) && b[3] == 0) ? ImageKind::Ico : ImageKind::Unrecognised;
    case 'B':
      return b[1] == 'M' ? ImageKind::Bmp : ImageKind::Unrecognised;
    case 'G':
      return (is(0, "GIF8") && (is(4, "7a") || is(4, "9a"))) ? ImageKind::Gif : ImageKind::Unrecognised;
    case 'I':
      return (b[1] == 'I' && b[2] == 0x2A && b[3] == 0) ? ImageKind::Tiff : ImageKind::Unrecognised;
    case 'M':
      return (b[1] == 'M' && b[2] == 0 && b[3] == 0x2A) ? ImageKind::Tiff : ImageKind::Unrecognised;
    case 'R':
      return (is(0, "RIFF") && is(8, "WEBP")) ? ImageKind::Webp : ImageKind::Unrecognised;
    case 0x89:
      return is(1, "PNG\r\n\x1a\n") ? ImageKind::Png : ImageKind::Unrecognised;
    case 0xFF:
      return b[1] == 0xD8 ? ImageKind::Jpeg : ImageKind::Unrecognised;
    default:
      return ImageKind::Unrecognised;
  }
}

}  // namespace com::velmora::client::ui::clientlib
