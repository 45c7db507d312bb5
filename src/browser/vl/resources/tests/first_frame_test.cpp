// First frames of animated pictures made by the usual tools, checked against PIL's reading of the same
// files: the GIF drawn on its screen (offset, transparency, an index past its table, interlacing), the
// default image of an animated PNG, frame 1 of an animated WebP at its own size; still pictures; canvases
// too large to decode; and the same answers when the bytes arrive in pieces.
#include <webp/decode.h>

#include "resource_test_support.h"
#include "resources/first_frame.h"

namespace {

using namespace velmora_resources_test;
using ui::ExtractionMode;
using ImageKind = ui::clientlib::ImageKind;

// Feeds fixture pictures to ui::FirstFrameExtractor and checks its answer and the WebP frame it
// makes. Extract() runs the extractor over growing prefixes of a file and copies the result into
// an Outcome. Exact pixels are then read through Decode(), while ExpectLikePil() writes the frame
// to a file and lets the Python script named here compare it with the source. Damaged or oversized
// input is made by patching bytes of good fixtures, so those tests depend on the byte layout of
// each format.
const std::string kFixtures = VELMORA_SOURCE_DIR "/src/browser/vl/resources/tests/image_fixtures.py";

struct Outcome {
  ExtractionMode mode = ExtractionMode::Undecided;
  std::string frame;
  // Starts as the requested kind. ExtractPngFrame gets it by reference and may change it to
  // AnimatedPng.
  ImageKind kind = ImageKind::None;
  // Counts the calls of the callback given to ExtractPngFrame; it stays 0 for GIF and WebP, which
  // take none.
  int header_releases = 0;
  size_t decided_at = 0;   // bytes received when the answer became final
};

// Feeds the bytes in pieces of `piece` (0: all at once) to the extractor of `kind`, as the download does,
// until an answer other than NeedMoreData.
Outcome Extract(ImageKind kind, const std::string& bytes, size_t piece = 0) {
  // One extractor serves the whole loop, and each call gets the bytes from the start of the file,
  // not just the new piece: with pieces of 7 it sees 7, 14, 21 and so on.
  ui::FirstFrameExtractor extractor;
  Outcome out;
  out.kind = kind;
  // With piece 0 all bytes are there at once, so the loop below runs a single time.
  size_t have = piece ? 0 : bytes.size();
  for (;;) {
    // The last piece may be shorter: 20 bytes in pieces of 7 give prefixes of 7, 14 and 20.
    if (piece) have = std::min(bytes.size(), have + piece);
    std::string_view body(bytes.data(), have);
    switch (kind) {
      case ImageKind::Gif: out.mode = extractor.ExtractGifFrame(body); break;
      case ImageKind::Webp: out.mode = extractor.ExtractWebpFrame(body); break;
      default: out.mode = extractor.ExtractPngFrame(body, out.kind, [&] { ++out.header_releases; }); break;
    }
    // The second condition ends the loop when the input runs out, so NeedMoreData can be the final
    // answer for a file that was cut.
    if (out.mode != ExtractionMode::NeedMoreData || have == bytes.size()) break;
  }
  out.decided_at = have;
  // The frame is copied because the extractor that hands out the pointer is destroyed on return.
  // For other answers the frame stays empty.
  if (out.mode == ExtractionMode::FrameReady && extractor.frame_bytes()) {
    out.frame.assign(reinterpret_cast<const char*>(extractor.frame_bytes()), extractor.frame_size());
  }
  return out;
}

struct Pixels {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // Four bytes a pixel, row by row: in a picture 20 wide, at(5, 5) starts at byte 4 * (5 * 20 + 5)
  // = 420. The point must lie inside the picture.
  const uint8_t* at(int x, int y) const { return &rgba[4 * (y * width + x)]; }
};
Pixels Decode(const std::string& webp) {
  Pixels p;
  uint8_t* data = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(webp.data()), webp.size(), &p.width, &p.height);
  // Data that WebP cannot decode gives a null pointer and leaves rgba empty, so tests first make
  // sure a frame was made.
  if (data) p.rgba.assign(data, data + 4 * p.width * p.height);
  WebPFree(data);
  return p;
}

class First_Frame : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so without fixtures no
  // test goes on to read missing files.
  void SetUp() override { ASSERT_FALSE(image_fixtures().empty()) << "the fixtures could not be made"; }
  static std::string fixture(const std::string& name) { return read_file(image_fixtures() / name); }
  static fs::path path(const std::string& name) { return image_fixtures() / name; }

  // The frame equals PIL's first frame of `source` in the rectangle (at fx, fy of the frame).
  static void ExpectLikePil(const std::string& frame, const std::string& source, int x, int y, int w, int h,
                            int fx = 0, int fy = 0) {
    // Counts up across all tests of the process, so that a comparison does not overwrite the
    // output of an earlier one.
    static int n = 0;
    const fs::path out = image_fixtures() / ("out" + std::to_string(n++) + ".webp");
    write_file(out, frame);
    // x and y are the corner in the source, fx and fy the corner in the frame. They differ when
    // the frame is smaller than the source's canvas.
    auto run = velmora_test::run_python_file(
        kFixtures, {"compare", out.string(), path(source).string(), std::to_string(x), std::to_string(y),
                    std::to_string(w), std::to_string(h), std::to_string(fx), std::to_string(fy)});
    EXPECT_EQ(run.out, "ok\n") << source << " " << run.err;
    // Equal pixels alone would not show how the frame was stored, so webpinfo is asked as well.
    auto info = velmora_test::run_process({"webpinfo", out.string()});
    EXPECT_NE(info.out.find("Format: Lossless"), std::string::npos) << info.out;
  }

};

TEST_F(First_Frame, GifImageDrawnAtItsPlaceOnTheScreen) {
  auto out = Extract(ImageKind::Gif, fixture("gif_offset.gif"));
  ASSERT_EQ(out.mode, ExtractionMode::FrameReady);
  Pixels p = Decode(out.frame);
  // The frame has the size of the screen, 20 x 20, not the 10 x 10 of the image placed on it.
  ASSERT_EQ(p.width, 20);
  ASSERT_EQ(p.height, 20);
  ExpectLikePil(out.frame, "gif_offset.gif", 5, 5, 10, 10, 5, 5);
  // The image covers 5 to 14 in both directions. (4, 10) lies just left of it and (15, 15) just
  // past its corner, so a shift by one pixel would show.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{4, 10}, std::pair{15, 15}, std::pair{19, 0}}) {
    EXPECT_EQ(std::vector<uint8_t>(p.at(x, y), p.at(x, y) + 4), (std::vector<uint8_t>{0, 0, 0, 0})) << x << "," << y;
  }
  EXPECT_EQ(std::vector<uint8_t>(p.at(5, 5), p.at(5, 5) + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST_F(First_Frame, GifTransparencyIndexTableAndInterlace) {
  auto transparent = Extract(ImageKind::Gif, fixture("gif_transparent.gif"));
  ASSERT_EQ(transparent.mode, ExtractionMode::FrameReady);
  ExpectLikePil(transparent.frame, "gif_transparent.gif", 0, 0, 8, 8);
  EXPECT_EQ(Decode(transparent.frame).at(3, 0)[3], 0);     // (3 + 0) % 4 == 3
  auto opaque = Extract(ImageKind::Gif, fixture("gif_opaque.gif"));
  ExpectLikePil(opaque.frame, "gif_opaque.gif", 0, 0, 8, 8);
  Pixels o = Decode(opaque.frame);
  // The pixel that is transparent in the other file: without transparency it must keep its own
  // colour and full alpha.
  EXPECT_EQ(std::vector<uint8_t>(o.at(3, 0), o.at(3, 0) + 4), (std::vector<uint8_t>{200, 200, 0, 255}));
  // Interlaced rows are stored out of order; for 10 rows the order is 0, 8, 4, 2, 6, 1, 3, 5, 7,
  // 9. Rows left in stored order would fail the comparison.
  auto interlaced = Extract(ImageKind::Gif, fixture("gif_interlaced.gif"));
  ASSERT_EQ(interlaced.mode, ExtractionMode::FrameReady);
  ExpectLikePil(interlaced.frame, "gif_interlaced.gif", 0, 0, 6, 10);

  auto past = Extract(ImageKind::Gif, fixture("gif_past_table.gif"));
  ASSERT_EQ(past.mode, ExtractionMode::FrameReady);
  Pixels p = Decode(past.frame);
  ASSERT_EQ(p.width, 4);
  // Four opaque pixels: black, red, white, white. Sixteen bytes at width 4 also fix the height at
  // 1. The index past the table still gives an opaque pixel and does not cost the frame.
  const std::vector<uint8_t> expected = {0, 0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(p.rgba, expected);
}

TEST_F(First_Frame, AnimatedPngGivesItsDefaultImage) {
  auto out = Extract(ImageKind::Png, fixture("apng.png"));
  ASSERT_EQ(out.mode, ExtractionMode::FrameReady);
  EXPECT_EQ(out.kind, ImageKind::AnimatedPng);
  EXPECT_EQ(out.header_releases, 1);
  ExpectLikePil(out.frame, "apng.png", 0, 0, 8, 8);
  auto big = Extract(ImageKind::Png, fixture("anim320.png"));
  ASSERT_EQ(big.mode, ExtractionMode::FrameReady);
  ExpectLikePil(big.frame, "anim320.png", 0, 0, 320, 320);
  // Animation control after the image data: a still picture.
  auto still = Extract(ImageKind::Png, fixture("apng_actl_after.png"));
  EXPECT_EQ(still.mode, ExtractionMode::NotAnimated);
  EXPECT_EQ(still.kind, ImageKind::Png);
  // The header is released for a still picture too, so the release does not depend on finding an
  // animation.
  EXPECT_EQ(still.header_releases, 1);
}

TEST_F(First_Frame, AnimatedWebpGivesFrameOneAtItsOwnSize) {
  auto offset = Extract(ImageKind::Webp, fixture("anim_offset.webp"));
  ASSERT_EQ(offset.mode, ExtractionMode::FrameReady);
  Pixels p = Decode(offset.frame);
  EXPECT_EQ(p.width, 8);
  EXPECT_EQ(p.height, 8);
  // The frame's pixel (0, 0) is compared with the canvas's (4, 6): unlike a GIF image, this frame
  // is not drawn on its canvas.
  ExpectLikePil(offset.frame, "anim_offset.webp", 4, 6, 8, 8);
  auto big = Extract(ImageKind::Webp, fixture("anim320.webp"));
  ASSERT_EQ(big.mode, ExtractionMode::FrameReady);
  ExpectLikePil(big.frame, "anim320.webp", 0, 0, 320, 320);
  EXPECT_EQ(Extract(ImageKind::Webp, fixture("still.webp")).mode, ExtractionMode::NotAnimated);
  auto gif = Extract(ImageKind::Gif, fixture("anim320.gif"));
  ASSERT_EQ(gif.mode, ExtractionMode::FrameReady);
  ExpectLikePil(gif.frame, "anim320.gif", 0, 0, 320, 320);
}

TEST_F(First_Frame, PiecesOfAnySizeGiveTheSameAnswer) {
  const std::pair<ImageKind, std::string> animated[] = {
      {ImageKind::Gif, "gif_offset.gif"},  {ImageKind::Gif, "gif_interlaced.gif"}, {ImageKind::Gif, "anim320.gif"},
      {ImageKind::Png, "apng.png"},        {ImageKind::Png, "anim320.png"},        {ImageKind::Webp, "anim_offset.webp"},
      {ImageKind::Webp, "anim320.webp"},
  };
  for (const auto& [kind, name] : animated) {
    const std::string bytes = fixture(name);
    const Outcome whole = Extract(kind, bytes);
    ASSERT_EQ(whole.mode, ExtractionMode::FrameReady) << name;
    // Pieces of 1 make every length a place where the data may stop, inside a chunk header or a
    // number; 4096 is larger than some fields but still splits big files.
    for (size_t piece : {1, 7, 4096}) {
      SCOPED_TRACE(name + " in pieces of " + std::to_string(piece));
      Outcome pieces = Extract(kind, bytes, piece);
      EXPECT_EQ(pieces.mode, ExtractionMode::FrameReady);
      EXPECT_EQ(pieces.frame, whole.frame);
      // The PNG call is repeated for each longer prefix, yet the callback must come once and not
      // again with later calls.
      EXPECT_EQ(pieces.header_releases, kind == ImageKind::Png ? 1 : 0);
    }
  }
  // An animated PNG cut inside its image data has no answer yet.
  const std::string apng = fixture("apng.png");
  // Four bytes of the name "IDAT" and six bytes of image data remain.
  EXPECT_EQ(Extract(ImageKind::Png, apng.substr(0, apng.find("IDAT") + 10)).mode, ExtractionMode::NeedMoreData);
  EXPECT_EQ(Extract(ImageKind::Gif, fixture("gif_offset.gif").substr(0, 30)).mode, ExtractionMode::NeedMoreData);
  EXPECT_EQ(Extract(ImageKind::Webp, fixture("anim_offset.webp").substr(0, 40)).mode, ExtractionMode::NeedMoreData);
}

// Writes a big-endian or little-endian number into bytes.
void Put(std::string& bytes, size_t at, uint32_t value, int size, bool big_endian) {
  for (int i = 0; i < size; ++i) {
    // Example: 40000 is 0x9C40, so it is written as 00 00 9C 40 in four big-endian bytes and as 40
    // 9C in two little-endian ones. The bytes are overwritten in place, so they must already exist
    // and the length stays the same.
    int shift = big_endian ? 8 * (size - 1 - i) : 8 * i;
    bytes[at + i] = static_cast<char>((value >> shift) & 0xFF);
  }
}

TEST_F(First_Frame, CanvasesTooLargeAreRefusedFromTheirHeader) {
  std::string apng = fixture("apng.png");
  // Offset 16 follows the 8-byte signature and the chunk's 4-byte length and 4-byte name; the
  // height comes next, at 20.
  Put(apng, 16, 40000, 4, true);   // IHDR width
  auto png = Extract(ImageKind::Png, apng);
  EXPECT_EQ(png.mode, ExtractionMode::Unusable);
  // A refusal still releases the header, once.
  EXPECT_EQ(png.header_releases, 1);
  EXPECT_EQ(png.kind, ImageKind::Png);   // served as it came, with its own type
  std::string square = fixture("apng.png");
  Put(square, 16, 9000, 4, true);
  Put(square, 20, 9000, 4, true);   // 81 million pixels
  EXPECT_EQ(Extract(ImageKind::Png, square).mode, ExtractionMode::Unusable);

  std::string gif = fixture("gif_offset.gif");
  Put(gif, 6, 40000, 2, false);     // screen width
  EXPECT_EQ(Extract(ImageKind::Gif, gif).mode, ExtractionMode::Unusable);
  // Replaces the width set just above. Both numbers fit the two-byte fields, and together they
  // make 400 million pixels.
  Put(gif, 6, 20000, 2, false);
  Put(gif, 8, 20000, 2, false);
  EXPECT_EQ(Extract(ImageKind::Gif, gif).mode, ExtractionMode::Unusable);

  std::string webp = fixture("anim_offset.webp");
  // Offset 24 is 12 bytes of RIFF header, 8 of chunk header and 4 of flags. As the field holds the
  // size less one, 16383 means 16384, and the canvas has about 268 million pixels.
  Put(webp, 24, 16383, 3, false);   // VP8X canvas width - 1
  Put(webp, 27, 16383, 3, false);   // canvas height - 1
  EXPECT_EQ(Extract(ImageKind::Webp, webp).mode, ExtractionMode::Unusable);
}

TEST_F(First_Frame, BrokenDataNeverGivesAFrame) {
  std::string gif = fixture("gif_transparent.gif");
  // Takes the first 0x2C byte as the start of the image, so no earlier byte of this fixture, such
  // as a colour in its table, may have that value.
  const size_t image = gif.find('\x2c');
  std::string bad_code = gif;
  bad_code[image + 11] = '\x01';   // minimum code size 1 reads the data with other codes
  auto out = Extract(ImageKind::Gif, bad_code);
  EXPECT_NE(out.mode, ExtractionMode::FrameReady);
  std::string garbage = gif.substr(0, image) + "\x7f garbage";
  // An unknown byte where a block should start is not refused; the extractor goes on asking for
  // data even though all of it is there.
  EXPECT_EQ(Extract(ImageKind::Gif, garbage).mode, ExtractionMode::NeedMoreData);
  EXPECT_EQ(Extract(ImageKind::Webp, "RIFF\x10\0\0\0WEBPJUNKjunkjunkjunk").mode, ExtractionMode::NeedMoreData);
  std::string not_webp = fixture("anim_offset.webp");
  // Offset 12 holds the name of the first chunk. The new name has the same length, so all other
  // bytes keep their place.
  not_webp.replace(12, 4, "XXXX");
  EXPECT_NE(Extract(ImageKind::Webp, not_webp).mode, ExtractionMode::FrameReady);
}

}  // namespace
