// Image checks and shrinking on pictures made by PIL: supported and animated kinds by their bytes, the byte
// and pixel limits, sizes and channel counts after a resize, and headers that announce a huge canvas.
#include <stb_image.h>

#include "resource_test_support.h"
#include "resources/limited_image.h"

namespace {

using namespace velmora_resources_test;
using ui::LimitedImage;

// Makes the pictures with PIL into `dir`, one file per line of `pictures`: "<name> <format> <mode> <w> <h>".
void MakeImages(const fs::path& dir, const std::string& pictures) {
  // The script reads the folder from argv[1] and the picture list from argv[2]. Every picture is
  // one flat colour, so any pixel can stand for the whole; for mode P the colour is a palette
  // index.
  auto run = velmora_test::run_python(R"(
import sys
from PIL import Image
for line in sys.argv[2].strip().splitlines():
    name, fmt, mode, w, h = line.split()
    colours = {"L": 90, "LA": (90, 200), "RGB": (10, 120, 230), "RGBA": (10, 120, 230, 128), "P": 3}
    Image.new(mode, (int(w), int(h)), colours[mode]).save(sys.argv[1] + "/" + name, fmt)
)",
                                      {dir.string(), pictures});
  // A fatal assertion leaves just this helper. In SetUp the failure also keeps the test body from
  // running, but a test that calls MakeImages itself goes on to its next line.
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

// Starts at zero so that bytes stb_image cannot read compare as 0 x 0 instead of as indeterminate
// values.
struct Decoded {
  int width = 0, height = 0, channels = 0;
};
Decoded Info(const std::string& bytes) {
  Decoded d;
  // Reads the size and the channel count stored in the picture without decoding its pixels.
  stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &d.width,
                        &d.height, &d.channels);
  return d;
}

// googletest builds a new fixture for each test, so each one gets its own folder and fresh
// pictures.
class Limited_Image : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeImages(dir.path(), R"(
wide.png PNG RGB 640 480
tall.png PNG RGBA 480 640
small.png PNG RGB 300 200
grey.png PNG L 500 400
grey_alpha.png PNG LA 400 500
line.jpg JPEG RGB 1000 10
big.gif GIF P 400 300
small.gif GIF P 100 100
pic.bmp BMP RGB 10 10
pic.webp WEBP RGB 10 10
)");
  }
  // A name that was never made gives an empty string, not an error, because read_file does not
  // report a failed open.
  std::string file(const std::string& name) { return read_file(dir.path() / name); }
  velmora_test::Temp_Dir dir;
};

TEST_F(Limited_Image, ShrinksStillImagesToFitKeepingTheirChannels) {
  struct Case {
    const char* name;
    int width, height, channels;
    bool resized;
  };
  // The larger overshoot sets one scale for both sides: 500 x 400 is scaled by 320/500 = 0.64 to
  // 320 x 256, and 1000 x 10 by 0.32 to 320 x 3, the 3.2 rows becoming 3.
  for (const Case& c : {Case{"wide.png", 320, 240, 3, true}, Case{"tall.png", 240, 320, 4, true},
                        Case{"small.png", 300, 200, 3, false}, Case{"grey.png", 320, 256, 1, true},
                        Case{"grey_alpha.png", 256, 320, 2, true}, Case{"line.jpg", 320, 3, 3, true}}) {
    SCOPED_TRACE(c.name);
    LimitedImage image(2000000, 320, 320);
    // SetData answers whether the picture fits as it comes, so false here still leaves FitToLimits
    // able to succeed.
    EXPECT_EQ(image.SetData(file(c.name)), !c.resized);
    EXPECT_TRUE(image.FitToLimits());
    EXPECT_EQ(image.WasResized(), c.resized);
    EXPECT_TRUE(image.IsValid());
    EXPECT_TRUE(image.IsDecodedWithinLimits());
    const std::string data = image.GetValidData();
    Decoded d = Info(data);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    if (c.resized) {
      EXPECT_EQ(d.channels, c.channels);
      // A PNG signature has these letters after its first byte. The JPEG case is held to it too: a
      // resized picture comes out as PNG whatever it was before.
      EXPECT_EQ(data.substr(1, 3), "PNG");
    } else {
      EXPECT_EQ(data, file(c.name));
    }
  }
}

TEST_F(Limited_Image, ResizedPixelsKeepTheirColour) {
  LimitedImage image(2000000, 320, 320);
  image.SetData(file("wide.png"));
  ASSERT_TRUE(image.FitToLimits());
  int w, h, n;
  const std::string data = image.GetValidData();
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()),
                                                static_cast<int>(data.size()), &w, &h, &n, 3);
  ASSERT_TRUE(pixels);
  // For 320 x 240 the pixel index is 38400, the first pixel of row 120. The load asked for 3
  // channels, hence the factor 3 for the byte offset.
  EXPECT_EQ(pixels[3 * (w * h / 2)], 10);
  EXPECT_EQ(pixels[3 * (w * h / 2) + 1], 120);
  EXPECT_EQ(pixels[3 * (w * h / 2) + 2], 230);
  stbi_image_free(pixels);
}

TEST_F(Limited_Image, AnimatedImagesAreNeverResized) {
  LimitedImage big(2000000, 320, 320);
  // The file holds a single frame, yet as a GIF it counts as animated; at 400 x 300 it is too wide
  // for the box and may not be scaled into it.
  EXPECT_FALSE(big.SetData(file("big.gif")));
  EXPECT_TRUE(big.IsAnimated());
  EXPECT_TRUE(big.IsDecodable());
  EXPECT_FALSE(big.FitToLimits());
  EXPECT_FALSE(big.WasResized());
  LimitedImage small(2000000, 320, 320);
  EXPECT_TRUE(small.SetData(file("small.gif")));
  EXPECT_TRUE(small.FitToLimits());
}

TEST_F(Limited_Image, AnOverLongImageIsNeverDecoded) {
  // A 300 x 200 PNG grown past 2,500,000 bytes by a text chunk before its image data.
  const std::string png = file("small.png");
  // The limit given below is 2,000,000 bytes, so this chunk alone exceeds it.
  const std::string text(2500000, 't');
  std::string chunk = std::string("\0\0\0\0", 4) + "tEXt" + text + std::string("\0\0\0\0", 4);
  // PNG stores a chunk's length big-endian: 2,500,000 is written as 00 26 25 A0.
  for (int i = 0; i < 4; ++i) chunk[i] = static_cast<char>((text.size() >> (24 - 8 * i)) & 0xFF);
  // Offset 33 is the end of the header chunk: 8 signature bytes, then 4 length, 4 type, 13 data
  // and 4 checksum bytes.
  const std::string big = png.substr(0, 33) + chunk + png.substr(33);
  LimitedImage image(2000000, 320, 320);
  EXPECT_FALSE(image.SetData(big));
  EXPECT_FALSE(image.IsDecodable());
  EXPECT_FALSE(image.FitToLimits());   // its pixels fit; its length does not
  EXPECT_TRUE(image.IsDecodedWithinLimits());   // so the caller reports the length, not the decoding
  EXPECT_EQ(image.GetValidData(), "");
}

TEST_F(Limited_Image, KindsByTheirBytes) {
  const std::string png = file("small.png");
  // Steps back over the 4 length bytes that precede the type, so that the cut falls between two
  // chunks.
  const size_t idat = png.find("IDAT") - 4;
  // A chunk of 8 data bytes, followed by 4 for the checksum. It marks an animation when it stands
  // before the image data, not when it is appended after the end.
  const std::string actl = std::string("\0\0\0\x08", 4) + "acTL" + std::string(12, '\0');
  EXPECT_TRUE(ui::IsAnimatedImage(png.substr(0, idat) + actl + png.substr(idat)));
  EXPECT_FALSE(ui::IsAnimatedImage(png + actl));
  EXPECT_FALSE(ui::IsAnimatedImage(png));
  EXPECT_TRUE(ui::IsAnimatedImage(file("small.gif")));
  EXPECT_TRUE(ui::IsSupportedImage(png));
  EXPECT_TRUE(ui::IsSupportedImage(file("line.jpg")));
  EXPECT_TRUE(ui::IsSupportedImage(file("small.gif")));
  EXPECT_FALSE(ui::IsSupportedImage(png.substr(0, idat)));   // no image data
  EXPECT_FALSE(ui::IsSupportedImage(file("pic.bmp")));
  EXPECT_FALSE(ui::IsSupportedImage(file("pic.webp")));
  // The first byte of a JPEG signature with nothing after it: a prefix this short must not pass as
  // a picture.
  EXPECT_FALSE(ui::IsSupportedImage("\xFF"));
  LimitedImage bmp(2000000, 320, 320);
  EXPECT_FALSE(bmp.SetData(file("pic.bmp")));
  EXPECT_FALSE(bmp.FitToLimits());
}

TEST_F(Limited_Image, AHugeCanvasInAShortHeaderIsRefusedBeforeDecoding) {
  const std::string png = file("small.png");
  // The first size has few pixels but a side one past 32767; the second keeps both sides below
  // that and fails by its 400,000,000 pixels; the third exceeds both limits.
  for (auto [w, h] : {std::pair{32768u, 10u}, std::pair{20000u, 20000u}, std::pair{65535u, 65535u}}) {
    std::string header = png;
    for (int i = 0; i < 4; ++i) {
      // Width is at bytes 16 to 19 and height at 20 to 23 of a PNG, both big-endian. The image
      // data stays that of the 300 x 200 picture.
      header[16 + i] = static_cast<char>((w >> (24 - 8 * i)) & 0xFF);
      header[20 + i] = static_cast<char>((h >> (24 - 8 * i)) & 0xFF);
    }
    LimitedImage image(2000000, 320, 320);
    EXPECT_FALSE(image.SetData(header)) << w << "x" << h;
    EXPECT_FALSE(image.IsDecodable());
    EXPECT_FALSE(image.FitToLimits());
  }
}

// What a decode may cost follows the box: a camera photo still shrinks into an avatar, a canvas far larger
// than the box (small as a file) is refused before a pixel is decoded, and a check that never scales decodes
// nothing larger than its box.
TEST_F(Limited_Image, ThePixelCapFollowsTheBox) {
  MakeImages(dir.path(), R"(
photo.jpg JPEG RGB 4000 3000
canvas.png PNG L 6000 6000
)");
  // 5120 is 16 times the box side, which gives 26,214,400 pixels.
  EXPECT_EQ(LimitedImage::PixelCapFor(320, 320), 5120 * 5120);
  EXPECT_EQ(LimitedImage::PixelCapFor(4000, 4000), int64_t{32767} * 32767);   // never past the side cap
  // The 20,000,000 byte limit keeps the file's length out of the question. Its 12,000,000 pixels
  // are below the cap, and the scale of 0.08 gives 320 x 240.
  LimitedImage photo(20000000, 320, 320);
  EXPECT_FALSE(photo.SetData(file("photo.jpg")));
  ASSERT_TRUE(photo.FitToLimits());
  EXPECT_EQ(Info(photo.GetValidData()).width, 320);
  EXPECT_EQ(Info(photo.GetValidData()).height, 240);

  const std::string canvas = file("canvas.png");
  // Makes sure the refusal below comes from the 36,000,000 pixels and not from the byte limit.
  ASSERT_LT(canvas.size(), 2000000u);
  LimitedImage huge(2000000, 320, 320);
  EXPECT_FALSE(huge.SetData(canvas));
  EXPECT_FALSE(huge.IsDecodable());
  EXPECT_FALSE(huge.FitToLimits());
  EXPECT_FALSE(huge.IsDecodable());

  // The fourth argument replaces the cap derived from the box: 102,400 pixels refuse 640 x 480
  // (307,200) and admit 300 x 200 (60,000).
  LimitedImage as_it_comes(2000000, 320, 320, 320 * 320);
  EXPECT_FALSE(as_it_comes.SetData(file("wide.png")));
  EXPECT_FALSE(as_it_comes.IsDecodable());
  // The same object takes a second picture: the earlier refusal must not carry over.
  EXPECT_TRUE(as_it_comes.SetData(file("small.png")));
}

TEST_F(Limited_Image, LoadFileReadsTheWholeFile) {
  LimitedImage image(2000000, 320, 320);
  // True also means that the picture fits the limits, as with SetData.
  EXPECT_TRUE(image.LoadFile((dir.path() / "small.png").string()));
  LimitedImage missing(2000000, 320, 320);
  EXPECT_FALSE(missing.LoadFile((dir.path() / "absent.png").string()));
}

}  // namespace
