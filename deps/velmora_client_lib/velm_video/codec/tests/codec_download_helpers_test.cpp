#include "velmora_client_lib/velm_video/codec/codec_download_helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "test_tools.h"

namespace com::velmora::video::codec {
namespace {

std::string pseudo_random_bytes(size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    // Half repeating text, half noise: bzip2 has something to compress and something it cannot.
    for (size_t i = 0; i < size; ++i) bytes[i] = i % 2 ? static_cast<char>(gen()) : "velmora"[i % 7];
    return bytes;
}

void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first field of a digest program's output line.
std::string digest_by(const char* program, const std::filesystem::path& file)
{
    auto result = velmora_test::run_process({program, file.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out.substr(0, result.out.find(' '));
}

TEST(CodecDigests, Md5OfTheRfc1321Suite)
{
    const std::pair<std::string, std::string> suite[] = {
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {std::string("1234567890").append("1234567890").append("1234567890").append("1234567890")
             .append("1234567890").append("1234567890").append("1234567890").append("1234567890"),
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, digest] : suite) EXPECT_EQ(md5_hex(input), digest) << input;
    EXPECT_EQ(md5_hex(""), "");  // no bytes: no digest, not the digest of nothing
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "");
}

TEST(CodecDigests, FileDigestsAgreeWithMd5sumAndSha256sum)
{
    velmora_test::Temp_Dir dir;
    const auto file = dir.path() / "library.bin";
    write_file(file, pseudo_random_bytes(300000, 7));
    EXPECT_EQ(file_md5_hex(file.string()), digest_by("md5sum", file));
    EXPECT_EQ(file_sha256_hex(file.string()), digest_by("sha256sum", file));
    EXPECT_EQ(file_md5_hex((dir.path() / "missing").string()), "");
    EXPECT_EQ(file_sha256_hex((dir.path() / "missing").string()), "");
}

TEST(CodecBzip2, DecompressesWhatTheBzip2ProgramMade)
{
    velmora_test::Temp_Dir dir;
    const auto file = dir.path() / "library.so";
    const std::string original = pseudo_random_bytes(200000, 3);
    write_file(file, original);
    ASSERT_EQ(velmora_test::run_process({"bzip2", "-k", file.string()}).exit_code, 0);
    EXPECT_EQ(bzip2_decompress(read_file(file.string() + ".bz2")), original);
}

TEST(CodecBzip2, DamagedOrShortInputIsADecompressionError)
{
    velmora_test::Temp_Dir dir;
    const auto file = dir.path() / "library.so";
    write_file(file, pseudo_random_bytes(100000, 5));
    ASSERT_EQ(velmora_test::run_process({"bzip2", "-k", file.string()}).exit_code, 0);
    const std::string compressed = read_file(file.string() + ".bz2");
    std::string flipped = compressed;
    flipped[compressed.size() / 2] ^= 0x55;
    for (const std::string& bad : {std::string("<html>404</html>"), compressed.substr(0, compressed.size() / 2),
                                   compressed.substr(0, 4), std::string(), flipped}) {
        try {
            bzip2_decompress(bad);
            ADD_FAILURE() << "accepted " << bad.size() << " bytes";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Decompression error");
        }
    }
}

// A few kilobytes of bzip2 can stand for gigabytes: past the bound the decompression stops with an error
// instead of holding it all.
TEST(CodecBzip2, AStreamThatDecompressesPastTheBoundIsADecompressionError)
{
    velmora_test::Temp_Dir dir;
    const struct {
        const char* name;
        size_t bytes;
        bool taken;
    } rows[] = {
        {"exactly the bound", kMaxDecompressedBytes, true},
        {"a byte past it", kMaxDecompressedBytes + 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto file = dir.path() / "zeros";
        {
            std::ofstream out(file, std::ios::binary);
            const std::string block(1 << 20, '\0');
            for (size_t left = row.bytes; left > 0; left -= std::min(left, block.size()))
                out.write(block.data(), static_cast<std::streamsize>(std::min(left, block.size())));
        }
        ASSERT_EQ(velmora_test::run_process({"bzip2", "-f", file.string()}).exit_code, 0);
        const std::string compressed = read_file(file.string() + ".bz2");
        try {
            const std::string out = bzip2_decompress(compressed);
            EXPECT_TRUE(row.taken) << "accepted " << out.size() << " bytes";
            EXPECT_EQ(out.size(), row.bytes);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(row.taken);
            EXPECT_STREQ(e.what(), "Decompression error");
        }
    }
}

}  // namespace
}  // namespace com::velmora::video::codec
