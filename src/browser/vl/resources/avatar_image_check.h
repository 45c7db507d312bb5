// The check of a picture the user chose as avatar: PNG, JPEG or GIF by its bytes, within a byte limit and a
// pixel box; a still picture larger than the box is scaled to fit and stored again as PNG. The decoding,
// scaling and encoding are LimitedImage's (a header announcing a huge canvas is refused undecoded); this class
// gives them the avatar upload's terms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "resources/limited_image.h"

namespace com::velmora::client::ui {

class AvatarImageCheck {
 public:
  AvatarImageCheck(uint64_t byteLimit, int32_t maxWidth, int32_t maxHeight)
      : m_image(byteLimit, maxWidth, maxHeight) {}

  // Reads the whole file (an unreadable one is no bytes) and checks it as accept does.
  bool loadFile(const std::string& path) { return m_image.LoadFile(path); }
  // Keeps the bytes and checks them: true when they are a known picture within both limits, usable as they are.
  // Bytes over the limit are not decoded.
  bool accept(std::string_view bytes) { return m_image.SetData(bytes); }
  // Scales a known still picture that is too large; true when the bytes now held are usable.
  bool prepare() { return m_image.FitToLimits(); }
  // Scales to fit the box keeping the aspect ratio (sides rounded, halves away from zero), encoded as PNG.
  bool scaleToFit() { return m_image.ResizeToLimits(); }

  bool isKnownFormat() const { return IsSupportedImage(m_image.data()); }
  bool isAnimated() const { return m_image.IsAnimated(); }
  // Decoded and within the pixel box.
  bool dimensionsAccepted() const { return m_image.IsDecodedWithinLimits(); }
  bool isDecoded() const { return m_image.IsDecodable(); }
  // The bytes to upload when they passed; otherwise empty.
  std::string acceptedData() const { return m_image.GetValidData(); }
  // Whether acceptedData is a new PNG rather than the bytes given.
  bool isReencoded() const { return m_image.WasResized(); }

 private:
  LimitedImage m_image;
};

}  // namespace com::velmora::client::ui
