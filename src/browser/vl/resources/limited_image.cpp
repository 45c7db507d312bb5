/*
 * Recognises PNG, JPEG and GIF data by its marker bytes, decodes it with stb_image under byte,
 * side and pixel caps, and scales a still picture that is too large down to a PNG. SetData comes
 * first: it copies the bytes, records what it found and keeps the pixels of a picture whose sides
 * are over the limits. FitToLimits then works from those findings and reuses the kept pixels.
 */
#include "resources/limited_image.h"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace com::velmora::client::ui {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

bool IsPng(std::string_view bytes) { return bytes.size() >= 8 && bytes.substr(0, 8) == kPngSignature; }

using Pixels = LimitedImage::Pixels;

// The header's size, refused above the side and pixel caps, before any pixel memory is taken.
bool DecodableSize(std::string_view bytes, int64_t max_pixels, int& width, int& height, int& channels) {
  // The stb functions take the length as an int, so a larger size would not survive the casts
  // below.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return false;
  auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  if (!stbi_info_from_memory(data, static_cast<int>(bytes.size()), &width, &height, &channels)) return false;
  return width > 0 && height > 0 && width <= LimitedImage::kMaxSide && height <= LimitedImage::kMaxSide &&
         static_cast<int64_t>(width) * height <= max_pixels;
}

// Null means refused by the caps or not decodable. The final 0 asks stb_image for the file's own
// channel count, which the resize and the PNG writer must then be given.
Pixels Decode(std::string_view bytes, int64_t max_pixels, int& width, int& height, int& channels) {
  if (!DecodableSize(bytes, max_pixels, width, height, channels)) return nullptr;
  auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  return Pixels(stbi_load_from_memory(data, static_cast<int>(bytes.size()), &width, &height, &channels, 0));
}

int RoundHalfAway(double v) { return static_cast<int>(std::lround(v)); }

// Sink for the PNG writer: context is the std::string that collects the output, and appending
// keeps earlier pieces.
void AppendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

bool IsSupportedImage(std::string_view bytes) {
  if (bytes.size() < 2) return false;
  // A PNG signature is not enough; without image data the file is refused.
  if (IsPng(bytes)) return bytes.find("IDAT") != std::string_view::npos;
  if (static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8) return true;
  return bytes.size() >= 4 && bytes.substr(0, 4) == "GIF8";
}

bool IsAnimatedImage(std::string_view bytes) {
  if (bytes.size() < 8) return false;
  if (IsPng(bytes)) {
    // An animated PNG announces itself with acTL ahead of its image data. The search stops at the
    // first IDAT because compressed data after it could contain the same four letters by chance.
    size_t idat = bytes.find("IDAT");
    if (idat == std::string_view::npos) return false;
    return bytes.substr(0, idat).find("acTL") != std::string_view::npos;
  }
  // Every GIF counts as animated, even one with a single frame, so FitToLimits does not scale
  // GIFs.
  return bytes.substr(0, 4) == "GIF8";
}

int64_t LimitedImage::PixelCapFor(int32_t max_width, int32_t max_height) {
  // Limits below 1 count as 1, and the 64-bit type is set before multiplying so that the products
  // do not overflow an int.
  const int64_t width = std::max<int64_t>(max_width, 1) * kScaleDownMargin;
  const int64_t height = std::max<int64_t>(max_height, 1) * kScaleDownMargin;
  return std::min<int64_t>(width, kMaxSide) * std::min<int64_t>(height, kMaxSide);
}

bool LimitedImage::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  // A file that cannot be opened leaves bytes empty, which SetData refuses like any unknown
  // format.
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return SetData(bytes);
}

void LimitedImage::PixelsFree::operator()(unsigned char* pixels) const { stbi_image_free(pixels); }

bool LimitedImage::SetData(std::string_view bytes) {
  pixels_.reset();
  data_.assign(bytes);
  format_ok_ = IsSupportedImage(data_);
  if (!format_ok_) return false;
  animated_ = IsAnimatedImage(data_);
  // Too many bytes ends the work before decoding; decodable_ is then left for ResizeToLimits to
  // set.
  if (data_.size() > max_bytes_) return false;
  int width = 0, height = 0, channels = 0;
  Pixels pixels = Decode(data_, max_pixels_, width, height, channels);
  if (!pixels) return false;
  decodable_ = true;
  if (height > max_height_ || width > max_width_) {
    // Kept so that ResizeToLimits need not decode the same data again. The result is false
    // although the picture decoded, because it does not fit yet.
    pixels_ = std::move(pixels);
    pixels_width_ = width, pixels_height_ = height, pixels_channels_ = channels;
    return false;
  }
  size_ok_ = true;
  return true;
}

bool LimitedImage::FitToLimits() {
  // Animated pictures are left alone, since scaling would reduce them to one still frame. The byte
  // limit is tested last because a newly written PNG can exceed it as well.
  if (format_ok_ && !size_ok_ && !animated_) {
    if (!ResizeToLimits()) return false;
  }
  return format_ok_ && size_ok_ && data_.size() <= max_bytes_;
}

bool LimitedImage::ResizeToLimits() {
  int w = 0, h = 0, channels = 0;
  Pixels pixels;
  // The kept pixels are moved out and so serve one call; otherwise data_ is decoded afresh.
  if (pixels_) {
    pixels = std::move(pixels_);
    w = pixels_width_, h = pixels_height_, channels = pixels_channels_;
  } else {
    pixels = Decode(data_, max_pixels_, w, h, channels);
  }
  if (!pixels || channels < 1 || channels > 4) return false;
  decodable_ = true;  // it decoded here, whatever SetData refused it for
  const double r = static_cast<double>(w) / h;
  const int mw = max_width_, mh = max_height_;
  int tw = w, th = h;
  // Width to the limit, unless the height would then pass its limit; then height to its limit.
  auto width_first = [&] {
    int fit_h = RoundHalfAway(mw / r);
    if (fit_h <= mh) {
      tw = mw, th = fit_h;
    } else {
      tw = RoundHalfAway(r * mh), th = mh;
    }
  };
  // The tighter limit is tried first. With limits 100x200, a 400x300 picture becomes 100x75;
  // 300x900 would need a height of 300, so it takes height 200 and width 67.
  if (w > mw && mw <= mh) {
    width_first();
  } else if (h > mh) {
    // Height first: with limits 200x100, 300x150 becomes 200x100, while 900x150 would need width
    // 600 and becomes 200x33 instead.
    int fit_w = RoundHalfAway(mh * r);
    if (fit_w <= mw) {
      tw = fit_w, th = mh;
    } else {
      tw = mw, th = RoundHalfAway(mw / r);
    }
  } else if (w > mw) {
    width_first();
  } else {
    // Both sides already fit, so the bytes stay as they came and just their number decides.
    size_ok_ = true;
    return data_.size() <= max_bytes_;
  }
  // Extreme shapes can round to nothing: 5000x10 within 100x100 gives a height of 0.2, hence 0,
  // raised to 1.
  if (tw < 1) tw = 1;
  if (th < 1) th = 1;
  std::vector<unsigned char> scaled(static_cast<size_t>(tw) * th * channels);
  int alpha = channels == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE;  // only RGBA is weighted by its alpha
  if (!stbir_resize_uint8_generic(pixels.get(), w, h, 0, scaled.data(), tw, th, 0, channels, alpha, 0,
                                  STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr)) {
    return false;
  }
  std::string png;
  if (!stbi_write_png_to_func(AppendBytes, &png, tw, th, channels, scaled.data(), tw * channels) || png.empty()) {
    return false;
  }
  // Replaced only after scaling and encoding succeeded, so a failure above keeps the source bytes.
  // From here the data is a PNG, even if it came as a JPEG.
  data_ = std::move(png);
  resized_ = true;
  decodable_ = true;
  size_ok_ = true;
  return true;
}

}  // namespace com::velmora::client::ui
