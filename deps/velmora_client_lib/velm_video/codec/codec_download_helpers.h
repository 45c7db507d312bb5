// Digests and decompression for the downloaded codec library: MD5 and SHA-256 as lower-case hex, of bytes or
// of a file, and a whole-stream bzip2 decompressor.
#pragma once

#include <cstddef>
#include <string>

namespace com::velmora::video::codec {

// The MD5 digest as 32 lower-case hex characters, high nibble first; empty input gives an empty string.
std::string md5_hex(const std::string& bytes);
// md5_hex of the whole file; a file that cannot be opened gives an empty string.
std::string file_md5_hex(const std::string& path);

// The SHA-256 digest as 64 lower-case hex characters; empty input gives an empty string.
std::string sha256_hex(const std::string& bytes);
// sha256_hex of the whole file; a file that cannot be opened gives an empty string.
std::string file_sha256_hex(const std::string& path);

// The most a downloaded library may decompress to: far above the codec library's few megabytes, far below
// what a few kilobytes of bzip2 can expand to.
constexpr size_t kMaxDecompressedBytes = 64 * 1024 * 1024;

// The decompressed content of one whole bzip2 stream. Throws std::runtime_error "Failed to initialize
// decompressor" when the decompressor cannot start, and "Decompression error" for data that is not bzip2,
// is damaged, ends before the stream does, or decompresses to more than `max_bytes`.
std::string bzip2_decompress(const std::string& compressed, size_t max_bytes = kMaxDecompressedBytes);

}  // namespace com::velmora::video::codec
