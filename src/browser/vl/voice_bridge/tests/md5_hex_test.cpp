// MD5 names: RFC 1321's test suite, and md5sum on bytes of several sizes.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "test_tools.h"
#include "voice_bridge/md5_hex.h"

namespace com::velmora::client::ui::clientlib {
namespace {

// Runs Md5Hex on fixed texts with published digests, then on generated bytes whose digest the
// md5sum program supplies. Zero length yields an empty string instead of a digest, with a null
// pointer as well as a valid one.
TEST(Md5_Hex_Test, RfcSuiteAndEmptyInput) {
  // RFC 1321, appendix A.5; its first entry (the empty text) is the one place the name differs: no digest.
  const std::pair<std::string, std::string> suite[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : suite) EXPECT_EQ(Md5Hex(text.data(), text.size()), digest) << text;
  EXPECT_EQ(Md5Hex(nullptr, 0), "");
  EXPECT_EQ(Md5Hex(std::string_view("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("x", 0), "");
}

TEST(Md5_Hex_Test, AgreesWithMd5sum) {
  velmora_test::Temp_Dir dir;
  std::mt19937 random(45);
  // The sizes sit around MD5's 64-byte blocks: 55 bytes plus the 0x80 byte and the 8-byte length
  // fill one block exactly, 56 spill into a second, 64 leave the padding a block of its own, and
  // 1000003 is 15625 blocks plus 3 bytes.
  for (const size_t size : {size_t{1}, size_t{55}, size_t{56}, size_t{64}, size_t{1000003}}) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    const auto path = dir.path() / "bytes";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before md5sum reads it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto sum = velmora_test::run_process({"md5sum", path.string()});
    ASSERT_EQ(sum.exit_code, 0) << sum.err;
    EXPECT_EQ(Md5Hex(bytes.data(), bytes.size()), sum.out.substr(0, 32)) << size;
  }
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
