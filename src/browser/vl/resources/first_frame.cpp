/*
 * Decodes the opening picture of PNG, GIF or WebP data into RGBA pixels and has libwebp encode
 * them losslessly. PNG goes through stb_image and WebP through libwebp's demuxer and incremental
 * decoder, while GIF is parsed and LZW-decoded here by GifReader. The three Extract methods carry
 * no parsing state from one call to the next; what the object keeps is the encoded frame, which
 * Encode replaces and the destructor frees. Header dimensions are held against the canvas limits
 * before pixels are decoded, so an oversized picture costs no pixel memory.
 */
#include "resources/first_frame.h"

#include <stb_image.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux_types.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace com::velmora::client::ui {
namespace {

using clientlib::ImageKind;

// The casts come before the shifts: a byte of 0x80 or more, shifted left by 24 as a signed int,
// would overflow.
uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint16_t LittleEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The side checks run first and short-circuit, so the product is formed only for sides up to 32767
// and cannot overflow, even for PNG's 32-bit dimensions. 8192 x 8192 is exactly 67108864 pixels
// and passes; 8193 x 8192 does not.
bool CanvasTooLarge(int64_t width, int64_t height) {
  return width > kMaxFrameSide || height > kMaxFrameSide || width * height > kMaxFramePixels;
}

struct StbFree {
  void operator()(unsigned char* p) const { stbi_image_free(p); }
};

// The GIF's first image: the parts of the data it needs, and the steps that may run out of bytes. Every
// failure of structure reads as "more data needed": the download's end then ends the answer.
class GifReader {
 public:
  // Borrows the bytes of `body`, which must outlive the reader.
  explicit GifReader(std::string_view body)
      : data_(reinterpret_cast<const uint8_t*>(body.data())), size_(body.size()) {}

  // NeedMoreData, Unusable, or FrameReady with the canvas in `rgba`.
  ExtractionMode Read(std::vector<uint8_t>& rgba, int& width, int& height);

 private:
  // `rgb` points into the GIF data itself, three bytes per entry; null with 0 entries stands for
  // an absent table.
  struct ColorTable {
    const uint8_t* rgb = nullptr;
    size_t entries = 0;
  };
  // Testing pos_ against size_ first keeps the unsigned subtraction from wrapping. Code that reads
  // at pos_ or moves it past data calls this beforehand.
  bool Has(size_t n) const { return pos_ <= size_ && size_ - pos_ >= n; }
  // Decodes the LZW image data into the index plane; false when the data ends or breaks first.
  bool DecodeImage(std::vector<uint8_t>& plane, int screen_width, int left, int top, int image_width,
                   int image_height, bool interlaced);

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The row of the image that the n-th decoded row belongs to, in the four interlace passes.
int InterlacedRow(int decoded, int height) {
  // With height 10 the passes hold 2, 1, 2 and 5 rows: 0 and 8, then 4, then 2 and 6, then the odd
  // ones. Decoded row 3 therefore skips the first two passes and lands on row 2.
  static const int kStart[4] = {0, 4, 2, 1};
  static const int kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    // Rounds up, so a last step that is only partly inside the image still counts as a row; a pass
    // that starts below a short image has none.
    int rows = height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
    if (decoded < rows) return kStart[pass] + decoded * kStep[pass];
    decoded -= rows;
  }
  return height;  // past the image
}

bool GifReader::DecodeImage(std::vector<uint8_t>& plane, int screen_width, int left, int top, int image_width,
                            int image_height, bool interlaced) {
  if (!Has(1)) return false;
  const int min_size = data_[pos_++];
  if (min_size < 1 || min_size > 11) return false;
  // The two control codes sit right above the literal indexes. With min_size 8, clear is 256, end
  // is 257, the first free entry is 258 and codes start 9 bits wide.
  const int clear = 1 << min_size;
  const int end = clear + 1;

  // An entry is the string of its prefix code plus one suffix byte, and `first` keeps the string's
  // opening index so that it need not be walked for. 0xFFFF ends a chain; codes have at most 12
  // bits, so none equals it.
  std::vector<uint16_t> prefix(4096);
  std::vector<uint8_t> suffix(4096), first(4096);
  for (int i = 0; i < clear; ++i) {
    suffix[i] = static_cast<uint8_t>(i);
    first[i] = static_cast<uint8_t>(i);
    prefix[i] = 0xFFFF;
  }
  int table_size = end + 1;
  int code_size = min_size + 1;
  int previous = -1;
  uint64_t written = 0;
  const uint64_t pixels = static_cast<uint64_t>(image_width) * image_height;
  std::vector<uint8_t> string(4097);

  auto put = [&](uint8_t index) {
    if (written >= pixels) return true;  // indexes past the image's rectangle are dropped
    int decoded_row = static_cast<int>(written / image_width);
    int column = static_cast<int>(written % image_width);
    int row = interlaced ? InterlacedRow(decoded_row, image_height) : decoded_row;
    // A column beyond the screen's width would spill into the next row here. Read refuses an image
    // that reaches outside the screen, so such a plane is not used.
    uint64_t place = (static_cast<uint64_t>(top) + row) * screen_width + left + column;
    if (place >= plane.size()) return false;
    plane[place] = index;
    ++written;
    return true;
  };
  // Following the prefixes yields the string from its last index to its first, so it is collected
  // in `string` and then written out backwards.
  auto emit = [&](int code) {
    int length = 0;
    for (int c = code; c != 0xFFFF; c = prefix[c]) {
      if (length >= 4096) return false;  // a cycle: no valid table has one
      string[length++] = suffix[c];
    }
    while (length > 0) {
      if (!put(string[--length])) return false;
    }
    return true;
  };

  uint32_t bits = 0;
  int bit_count = 0;
  for (;;) {
    // One sub-block at a time: a length byte and that many bytes; 0 ends the image data.
    if (!Has(1)) return false;
    size_t block = data_[pos_++];
    if (block == 0) return true;  // the image data ended without an end code: take what came
    if (!Has(block)) return false;
    const uint8_t* bytes = data_ + pos_;
    pos_ += block;
    for (size_t i = 0; i < block; ++i) {
      // Codes are packed from the lowest bit up, and leftover bits carry over to the next byte and
      // sub-block. At most 11 bits are left when a byte is added, so the 32-bit buffer suffices.
      bits |= uint32_t(bytes[i]) << bit_count;
      bit_count += 8;
      while (bit_count >= code_size) {
        int code = static_cast<int>(bits & ((1u << code_size) - 1));
        bits >>= code_size;
        bit_count -= code_size;
        if (code == clear) {
          // The old entries stay in the vectors, but lowering table_size puts them out of reach
          // until they are overwritten.
          table_size = end + 1;
          code_size = min_size + 1;
          previous = -1;
          continue;
        }
        if (code == end) return true;
        // The first code after a clear must be a literal. It adds no entry, because there is no
        // previous string to extend.
        if (previous < 0) {
          if (code >= clear) return false;
          if (!emit(code)) return false;
          previous = code;
          continue;
        }
        // The new entry is the previous string plus the first index of the current one. A code
        // equal to table_size names the very entry about to be made, whose string starts like the
        // previous one. With min_size 2, code 1 followed by code 6 makes entry 6 from 1 and 1, and
        // emits 1, 1.
        uint8_t head;
        if (code < table_size) {
          head = first[code];
        } else if (code == table_size) {
          head = first[previous];
        } else {
          return false;  // refers past the end of the table
        }
        // A full table stays as it is until the next clear code. The width grows as soon as the
        // next free entry needs another bit: when table_size reaches 512, codes go from 9 to 10
        // bits, and 12 is the limit.
        if (table_size < 4096) {
          prefix[table_size] = static_cast<uint16_t>(previous);
          suffix[table_size] = head;
          first[table_size] = first[previous];
          ++table_size;
          if (table_size == (1 << code_size) && code_size < 12) ++code_size;
        }
        // Must follow the insertion, since `code` may be the entry just added.
        if (!emit(code)) return false;
        previous = code;
      }
    }
  }
}

ExtractionMode GifReader::Read(std::vector<uint8_t>& rgba, int& width, int& height) {
  if (size_ < 14) return ExtractionMode::NeedMoreData;
  const int screen_width = LittleEndian16(data_ + 6);
  const int screen_height = LittleEndian16(data_ + 8);
  const uint8_t flags = data_[10];
  if (CanvasTooLarge(screen_width, screen_height)) return ExtractionMode::Unusable;
  pos_ = 13;
  ColorTable global;
  if (flags & 0x80) {
    // The low three bits give the size as a power of two: 7 means 256 entries, or 768 bytes.
    global.entries = size_t(1) << ((flags & 7) + 1);
    if (13 + 3 * global.entries >= size_) return ExtractionMode::NeedMoreData;
    global.rgb = data_ + 13;
    pos_ += 3 * global.entries;
  }
  bool transparent = false;
  uint8_t transparent_index = 0;
  for (;;) {
    if (!Has(1)) return ExtractionMode::NeedMoreData;
    uint8_t introducer = data_[pos_++];
    if (introducer == 0x2C) break;
    // Only extensions may come before the image. Another byte here, the file's trailer included,
    // ends the attempt.
    if (introducer != 0x21 || !Has(1)) return ExtractionMode::NeedMoreData;
    uint8_t label = data_[pos_++];
    // The control block is only peeked at: pos_ stays on its size byte, so the loop below steps
    // over it like other sub-blocks. If several precede the image, the last one counts.
    if (label == 0xF9) {
      if (!Has(6)) return ExtractionMode::NeedMoreData;
      // block size, packed, delay (2), transparent index, terminator
      transparent = (data_[pos_ + 1] & 1) != 0;
      transparent_index = data_[pos_ + 4];
    }
    for (;;) {  // every extension, the graphic control one included, ends with a zero-length sub-block
      if (!Has(1)) return ExtractionMode::NeedMoreData;
      size_t block = data_[pos_++];
      if (block == 0) break;
      if (!Has(block)) return ExtractionMode::NeedMoreData;
      pos_ += block;
    }
  }
  if (!Has(9)) return ExtractionMode::NeedMoreData;
  const int left = LittleEndian16(data_ + pos_);
  const int top = LittleEndian16(data_ + pos_ + 2);
  const int image_width = LittleEndian16(data_ + pos_ + 4);
  const int image_height = LittleEndian16(data_ + pos_ + 6);
  const uint8_t packed = data_[pos_ + 8];
  pos_ += 9;
  if (image_width == 0 || image_height == 0 || screen_width == 0 || screen_height == 0) {
    return ExtractionMode::NeedMoreData;
  }
  ColorTable local;
  if (packed & 0x80) {
    local.entries = size_t(1) << ((packed & 7) + 1);
    if (!Has(3 * local.entries)) return ExtractionMode::NeedMoreData;
    local.rgb = data_ + pos_;
    pos_ += 3 * local.entries;
  }
  // The image's own table replaces the global one entirely; the two are not merged.
  const ColorTable& table = local.rgb ? local : global;

  // Zero-filled, so pixels of the image that the data ended before reaching count as index 0.
  std::vector<uint8_t> plane(static_cast<size_t>(screen_width) * screen_height, 0);
  if (!DecodeImage(plane, screen_width, left, top, image_width, image_height, (packed & 0x40) != 0)) {
    return ExtractionMode::NeedMoreData;
  }

  rgba.assign(plane.size() * 4, 0);
  for (int y = top; y < top + image_height; ++y) {
    for (int x = left; x < left + image_width; ++x) {
      if (x >= screen_width || y >= screen_height) return ExtractionMode::NeedMoreData;
      size_t place = static_cast<size_t>(y) * screen_width + x;
      uint8_t index = plane[place];
      uint8_t* out = &rgba[place * 4];
      if (transparent && index == transparent_index) continue;  // stays 0, 0, 0, 0
      // With no table at all, entries is 0 and the null `rgb` is not touched; opaque pixels then
      // come out white.
      if (index < table.entries) {
        std::memcpy(out, table.rgb + 3 * index, 3);
      } else {
        out[0] = out[1] = out[2] = 255;
      }
      out[3] = 255;
    }
  }
  width = screen_width;
  height = screen_height;
  return ExtractionMode::FrameReady;
}

struct DemuxerDelete {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

}  // namespace

FirstFrameExtractor::FirstFrameExtractor() = default;

FirstFrameExtractor::~FirstFrameExtractor() { WebPFree(frame_bytes_); }

// Takes RGBA rows `stride` bytes apart and replaces the kept frame, so pointers from an earlier
// frame_bytes() become invalid. The answer is FrameReady even if the encoder fails; frame_bytes()
// is then null, and the final mode stops further attempts.
ExtractionMode FirstFrameExtractor::Encode(const uint8_t* rgba, int width, int height, int stride) {
  WebPFree(frame_bytes_);
  frame_bytes_ = nullptr;
  frame_size_ = WebPEncodeLosslessRGBA(rgba, width, height, stride, &frame_bytes_);
  if (frame_size_ == 0) {
    WebPFree(frame_bytes_);
    frame_bytes_ = nullptr;
  }
  return ExtractionMode::FrameReady;
}

ExtractionMode FirstFrameExtractor::ExtractPngFrame(std::string_view body, ImageKind& kind,
                                                    const std::function<void()>& release_headers) {
  if (body.size() <= 36) return ExtractionMode::NeedMoreData;
  const auto* data = reinterpret_cast<const uint8_t*>(body.data());
  const uint64_t size = body.size();
  // Above kMaxFrameSide on purpose of the check below: if no IHDR was read before the image data,
  // the picture is refused as too large.
  uint64_t width = 65535, height = 65535;
  bool animated = false, image_begun = false;
  uint64_t cut = 0;  // where the default image ends; 0 while it has not ended
  for (uint64_t pos = 8; pos + 8 <= size;) {
    const uint32_t length = BigEndian32(data + pos);
    const std::string_view type(body.data() + pos + 4, 4);
    // Text and time chunks may follow the image data without ending it. Another type does, and its
    // 8-byte chunk header is enough to fix the cut; the chunk itself need not have arrived.
    if (image_begun && type != "IDAT" && type != "tIME" && type != "tEXt" && type != "iTXt" && type != "zTXt") {
      cut = pos;
      break;
    }
    if (type == "IHDR" && pos + 16 <= size) {
      width = BigEndian32(data + pos + 8);
      height = BigEndian32(data + pos + 12);
    } else if (type == "acTL") {
      animated = true;
    } else if (type == "IDAT") {
      // The animation control chunk has to precede the image data, so reaching IDAT without it
      // settles that the picture is still.
      if (!animated) {
        release_headers();
        return ExtractionMode::NotAnimated;
      }
      image_begun = true;
    }
    // A chunk is length, type, data and checksum, so 12 bytes more than its data. An IHDR at 8
    // with length 13 puts the next chunk at 33. An incomplete chunk stops the walk, yet an IDAT
    // already seen still settles the type.
    const uint64_t next = pos + 12 + uint64_t(length);
    if (next <= pos || next > size) break;
    pos = next;
  }
  if (!image_begun) return ExtractionMode::NeedMoreData;
  if (CanvasTooLarge(static_cast<int64_t>(width), static_cast<int64_t>(height))) {
    release_headers();
    return ExtractionMode::Unusable;
  }
  // Later attempts arrive with AnimatedPng and skip this, so the headers are released once on this
  // path.
  if (kind == ImageKind::Png) {
    kind = ImageKind::AnimatedPng;
    release_headers();
  }
  if (cut == 0) return ExtractionMode::NeedMoreData;

  // The default image is made a complete PNG by copying the data up to the cut and closing it with
  // an empty IEND chunk. The explicit 12 is needed because the literal starts with zero bytes.
  std::string png(body.substr(0, cut));
  png.append("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  const auto* bytes = reinterpret_cast<const stbi_uc*>(png.data());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes, static_cast<int>(png.size()), &w, &h, &channels) || CanvasTooLarge(w, h)) {
    return ExtractionMode::Unusable;
  }
  // The final 4 forces four channels whatever the file holds, which is why the stride below is w *
  // 4.
  std::unique_ptr<unsigned char, StbFree> pixels(
      stbi_load_from_memory(bytes, static_cast<int>(png.size()), &w, &h, &channels, 4));
  if (!pixels) return ExtractionMode::Unusable;
  return Encode(pixels.get(), w, h, w * 4);
}

ExtractionMode FirstFrameExtractor::ExtractGifFrame(std::string_view body) {
  try {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    ExtractionMode mode = GifReader(body).Read(rgba, width, height);
    if (mode != ExtractionMode::FrameReady) return mode;
    return Encode(rgba.data(), width, height, width * 4);
  } catch (const std::bad_alloc&) {
    // The planes are sized from the GIF's header, so allocation can fail. It is answered as
    // NeedMoreData, and the exception does not reach the download callback.
    return ExtractionMode::NeedMoreData;
  }
}

ExtractionMode FirstFrameExtractor::ExtractWebpFrame(std::string_view body) {
  WebPData data{reinterpret_cast<const uint8_t*>(body.data()), body.size()};
  WebPDemuxState state = WEBP_DEMUX_PARSING_HEADER;
  std::unique_ptr<WebPDemuxer, DemuxerDelete> demuxer(WebPDemuxPartial(&data, &state));
  if (state == WEBP_DEMUX_PARSE_ERROR) return ExtractionMode::Unusable;
  // Whether it is animated is known once the header chunk is in; until then, more data.
  if (!demuxer || state == WEBP_DEMUX_PARSING_HEADER) return ExtractionMode::NeedMoreData;
  if (!(WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG)) return ExtractionMode::NotAnimated;
  if (CanvasTooLarge(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH),
                     WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT))) {
    return ExtractionMode::Unusable;
  }
  WebPIterator frame;
  if (!WebPDemuxGetFrame(demuxer.get(), 1, &frame)) return ExtractionMode::NeedMoreData;
  // A partly received frame is already listed by the demuxer, so its completeness is checked
  // separately. The fragment points into `body` and stays valid after the iterator is released.
  const bool complete = frame.complete != 0 && frame.fragment.size > 0;
  const WebPData fragment = frame.fragment;
  WebPDemuxReleaseIterator(&frame);
  if (!complete) return ExtractionMode::NeedMoreData;

  // A fresh incremental decoder per attempt, fed the frame's whole data once.
  WebPDecBuffer output;
  WebPInitDecBuffer(&output);
  output.colorspace = MODE_RGBA;
  WebPIDecoder* decoder = WebPINewDecoder(&output);
  if (!decoder) return ExtractionMode::NeedMoreData;
  VP8StatusCode status = WebPIAppend(decoder, fragment.bytes, fragment.size);
  ExtractionMode mode = ExtractionMode::NeedMoreData;
  int width = 0, height = 0, stride = 0;
  if (status == VP8_STATUS_OK) {
    const uint8_t* rgba = WebPIDecGetRGB(decoder, nullptr, &width, &height, &stride);
    // Encoding comes before the cleanup because `rgba` points to memory that the decoder and its
    // output buffer hold. The stride is the decoder's own and is passed on as given.
    if (rgba) mode = Encode(rgba, width, height, stride);
  }
  WebPIDelete(decoder);
  WebPFreeDecBuffer(&output);
  return mode;
}

}  // namespace com::velmora::client::ui
