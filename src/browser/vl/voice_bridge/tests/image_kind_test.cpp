// Image kinds from leading bytes: the signature table on crafted headers, and real files written by Pillow and
// ImageMagick, on whose type file(1) agrees.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_tools.h"
#include "voice_bridge/image_kind.h"

namespace com::velmora::client::ui::clientlib {
namespace {

ImageKind kindOf(const std::string& bytes) { return DetectImageKind(bytes); }

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, which reads as Unrecognised, so a missing image shows up as a wrong kind in the loop
// that compares them.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Image_Kind_Test, SignaturesDecideAndNearMissesAreUnrecognised) {
  // Headers with zero or high bytes carry an explicit length, since a plain literal would end at
  // its first zero: "MM\x00\x2A" would shrink to "MM". Most near misses differ from a real
  // signature in one deciding place, such as GIF88a beside GIF87a and GIF89a, or the TIFF mark 2A
  // 00 behind MM instead of II.
  const struct {
    std::string bytes;
    ImageKind kind;
  } cases[] = {
      {std::string(16, '\0'), ImageKind::Unrecognised},
      {std::string("\xFF\xD8\xFF\xE0", 4), ImageKind::Jpeg},
      {std::string("\xFF\xD9", 2), ImageKind::Unrecognised},
      {std::string("\x89PNG\r\n\x1A\n", 8), ImageKind::Png},
      {std::string("\x89PNG\r\n\x1A\x0B", 8), ImageKind::Unrecognised},
      {"GIF87a", ImageKind::Gif},
      {"GIF89a", ImageKind::Gif},
      {"GIF88a", ImageKind::Unrecognised},
      {std::string("II\x2A\x00", 4), ImageKind::Tiff},
      {std::string("MM\x00\x2A", 4), ImageKind::Tiff},
      {std::string("MM\x2A\x00", 4), ImageKind::Unrecognised},
      {"BM", ImageKind::Bmp},
      {"BA", ImageKind::Unrecognised},
      {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), ImageKind::Webp},
      {std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16), ImageKind::Unrecognised},
      {std::string("\x00\x00\x01\x00", 4), ImageKind::Ico},
      {std::string("\x00\x00\x02\x00", 4), ImageKind::Ico},
      {std::string("\x00\x00\x03\x00", 4), ImageKind::Unrecognised},
      {"<svg xmlns=", ImageKind::Unrecognised},
      // Shorter data reads as if padded with zero bytes.
      {"", ImageKind::Unrecognised},
      {std::string("\x00\x00\x01", 3), ImageKind::Ico},
      {std::string("\xFF\xD8", 2), ImageKind::Jpeg},
  };
  for (const auto& c : cases) {
    // The failure message shows the header as hex because many of these bytes cannot be printed.
    EXPECT_EQ(kindOf(c.bytes), c.kind) << velmora_test::to_hex(c.bytes);
  }
}

TEST(Image_Kind_Test, RealImagesAreRecognisedAsFileSeesThem) {
  // Pillow and ImageMagick are optional on the machine: without either the test is skipped, not
  // failed.
  if (!velmora_test::python_has_modules({"PIL"})) GTEST_SKIP() << "python3-pil is missing";
  if (velmora_test::run_process({"convert", "-version"}).exit_code != 0) GTEST_SKIP() << "imagemagick is missing";
  velmora_test::Temp_Dir dir;
  const auto pillow = velmora_test::run_python(
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.new('RGB', (7, 5), (200, 30, 90))\n"
      "for name, fmt in [('a.jpg','JPEG'),('a.png','PNG'),('a.gif','GIF'),('a.tif','TIFF'),('a.bmp','BMP'),\n"
      "                  ('a.webp','WEBP')]:\n"
      "    im.save(sys.argv[1] + '/' + name, fmt)\n",
      {dir.path().string()});
  ASSERT_EQ(pillow.exit_code, 0) << pillow.err;
  // ImageMagick writes the other TIFF byte order and an icon whose bitmap entry file(1) reads (Pillow's icons
  // hold PNG entries it does not describe).
  const auto png = (dir.path() / "a.png").string();
  // Both commands read a.png, so the Pillow step has to come first. Pillow's a.tif is expected to
  // be little-endian, so msb.tif is what brings the MM signature to a real file.
  for (const auto& argv : {std::vector<std::string>{"convert", png, "-define", "tiff:endian=msb",
                                                    (dir.path() / "msb.tif").string()},
                           std::vector<std::string>{"convert", png, (dir.path() / "a.ico").string()}}) {
    const auto made = velmora_test::run_process(argv);
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  // A cursor is an icon file of resource type 2 (its hot spot where the icon keeps planes and depth).
  std::string cursor = readFile(dir.path() / "a.ico");
  // Offset 2 is the low byte of the little-endian type field: 00 00 01 00 becomes 00 00 02 00, and
  // the remaining bytes stay those of the icon.
  cursor[2] = 2;
  // The temporary stream closes at the end of this statement, so the whole cursor is on disk
  // before the loop below and file(1) read it.
  std::ofstream(dir.path() / "a.cur", std::ios::binary) << cursor;

  // file(1)'s word for each kind.
  const struct {
    const char* name;
    ImageKind kind;
    // Matched as a part of the output, because file(1) adds details such as dimensions. The two
    // TIFF texts name the byte order, which also proves that both orders were really written.
    const char* fileSays;
  } images[] = {
      {"a.jpg", ImageKind::Jpeg, "JPEG image"},       {"a.png", ImageKind::Png, "PNG image"},
      {"a.gif", ImageKind::Gif, "GIF image"},         {"a.tif", ImageKind::Tiff, "TIFF image data, little-endian"},
      {"msb.tif", ImageKind::Tiff, "TIFF image data, big-endian"},
      {"a.bmp", ImageKind::Bmp, "PC bitmap"},         {"a.webp", ImageKind::Webp, "Web/P image"},
      {"a.ico", ImageKind::Ico, "MS Windows icon"},   {"a.cur", ImageKind::Ico, "MS Windows cursor"},
  };
  for (const auto& image : images) {
    const auto path = dir.path() / image.name;
    EXPECT_EQ(kindOf(readFile(path)), image.kind) << image.name;
    const auto described = velmora_test::run_process({"file", "-b", path.string()});
    ASSERT_EQ(described.exit_code, 0) << described.err;
    EXPECT_NE(described.out.find(image.fileSays), std::string::npos) << image.name << ": " << described.out;
  }
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
