// The first frame of an animated picture (animated PNG, GIF, animated WebP) from the bytes received so far,
// decoded to 8-bit RGBA and encoded as a lossless WebP image. Each attempt starts again from the first byte;
// the caller repeats it on new data while the answer is NeedMoreData.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "voice_bridge/image_kind.h"

namespace com::velmora::client::ui {

enum class ExtractionMode : int32_t {
  Undecided = 0,     // nothing tried yet
  Unusable = 1,      // no frame can be made (too large, or the data does not decode or parse)
  FrameReady = 2,    // the first frame has been encoded
  NotAnimated = 3,   // a still image, or a kind that is passed through
  NeedMoreData = 4,  // not enough bytes yet
};

// Canvases above these are refused from their header, before anything is allocated or decoded.
constexpr int kMaxFrameSide = 32767;
constexpr int64_t kMaxFramePixels = 64LL * 1024 * 1024;

class FirstFrameExtractor {
 public:
  FirstFrameExtractor();
  ~FirstFrameExtractor();
  FirstFrameExtractor(const FirstFrameExtractor&) = delete;
  FirstFrameExtractor& operator=(const FirstFrameExtractor&) = delete;

  // The default image of an animated PNG. `kind` is Png until the first sign of animation turns it into
  // AnimatedPng; `release_headers` is called when the answer's type becomes known (animated, still or
  // unusable). NotAnimated for a PNG whose image data comes before any animation control.
  ExtractionMode ExtractPngFrame(std::string_view body, clientlib::ImageKind& kind,
                                 const std::function<void()>& release_headers);
  // The first image of a GIF drawn on its logical screen (transparent black outside it).
  ExtractionMode ExtractGifFrame(std::string_view body);
  // Frame 1 of an animated WebP at its own size; NotAnimated for a still one.
  ExtractionMode ExtractWebpFrame(std::string_view body);

  // The encoded frame after FrameReady; null and 0 when the encoder produced nothing.
  const uint8_t* frame_bytes() const { return frame_bytes_; }
  size_t frame_size() const { return frame_size_; }

 private:
  ExtractionMode Encode(const uint8_t* rgba, int width, int height, int stride);

  uint8_t* frame_bytes_ = nullptr;  // freed with libwebp's free function
  size_t frame_size_ = 0;
};

}  // namespace com::velmora::client::ui
