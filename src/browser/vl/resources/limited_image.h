// Image bytes checked against a byte limit and a pixel limit (avatars: downloaded, uploaded, set on a
// server), with the shrinking of a still image that is too large, stored again as PNG.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace com::velmora::client::ui {

// PNG (with image data), JPEG or GIF by signature.
bool IsSupportedImage(std::string_view bytes);
// An animated PNG ("acTL" before the first "IDAT") or any GIF.
bool IsAnimatedImage(std::string_view bytes);

class LimitedImage {
 public:
  // The longest side accepted from an image header before anything is decoded.
  static constexpr int kMaxSide = 32767;
  // How much larger than the box, in each direction, a still picture may be and still be decoded to be scaled
  // into it: room for an ordinary camera photo, while what a decode costs stays bounded by the box.
  static constexpr int64_t kScaleDownMargin = 16;

  // The pixels a picture may have to be decoded at all, for a box of that size: the box grown by the margin
  // in each direction.
  static int64_t PixelCapFor(int32_t max_width, int32_t max_height);

  // `max_pixels` 0: PixelCapFor the box. A caller that never scales (a picture that must already fit) gives
  // the box's own area, so nothing larger is decoded.
  LimitedImage(uint64_t max_bytes, int32_t max_width, int32_t max_height, int64_t max_pixels = 0)
      : max_bytes_(max_bytes),
        max_height_(max_height),
        max_width_(max_width),
        max_pixels_(max_pixels > 0 ? max_pixels : PixelCapFor(max_width, max_height)) {}

  // Reads the whole file and checks it as SetData does; an unreadable file is empty bytes, hence false.
  bool LoadFile(const std::string& path);
  // Keeps a copy and checks it: true when it is a supported image within both limits, usable unchanged. An
  // over-long image is never decoded, nor one whose header announces more than kMaxSide or the pixel cap.
  bool SetData(std::string_view bytes);
  // Shrinks a supported still image that is too large; true when the result is usable.
  bool FitToLimits();
  // The shrinking step itself: scales to fit (keeping the aspect ratio) and stores the result as PNG.
  bool ResizeToLimits();

  bool IsValid() const { return format_ok_ && size_ok_ && data_.size() <= max_bytes_; }
  // The bytes when valid, else empty.
  std::string GetValidData() const { return IsValid() ? data_ : std::string(); }
  bool IsDecodable() const { return decodable_; }
  bool IsDecodedWithinLimits() const { return size_ok_ && decodable_; }
  bool WasResized() const { return resized_; }
  bool IsAnimated() const { return animated_; }
  const std::string& data() const { return data_; }

  // Decoded pixels, released with the decoder's own free.
  struct PixelsFree {
    void operator()(unsigned char* pixels) const;
  };
  using Pixels = std::unique_ptr<unsigned char, PixelsFree>;

 private:
  std::string data_;
  // The pixels SetData decoded, kept for the shrinking step so the picture is decoded once.
  Pixels pixels_;
  int pixels_width_ = 0;
  int pixels_height_ = 0;
  int pixels_channels_ = 0;
  bool format_ok_ = false;
  bool size_ok_ = false;
  bool animated_ = false;
  uint64_t max_bytes_;
  int32_t max_height_;
  int32_t max_width_;
  int64_t max_pixels_;
  bool resized_ = false;
  bool decodable_ = false;
};

}  // namespace com::velmora::client::ui
