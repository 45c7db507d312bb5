// QuickLZ 1.5 block codec at compression level 1 without streaming buffer: a compressor whose blocks are
// byte-identical to the reference's 64-bit build, and a memory-safe decompressor that never trusts a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace com::velmora::quicklz {

// Flag-byte bits of a block header.
inline constexpr uint8_t FLAG_COMPRESSED = 0x01;  // body is compressed data (clear: the input, stored)
inline constexpr uint8_t FLAG_LONG_HEADER = 0x02;  // 9-byte header (clear: 3-byte header)
inline constexpr uint8_t FLAG_LEVEL_1 = 0x04;
inline constexpr uint8_t FLAG_MARKER = 0x40;

inline constexpr size_t SHORT_HEADER_SIZE = 3;
inline constexpr size_t LONG_HEADER_SIZE = 9;
// Inputs of this many bytes or more get the long header.
inline constexpr size_t LONG_HEADER_THRESHOLD = 216;
// The compressor's output never exceeds the input size plus this much.
inline constexpr size_t COMPRESS_OVERHEAD = 400;
// Largest input the compressor accepts.
inline constexpr size_t MAX_INPUT_SIZE = 0xFFFFFFFFu - COMPRESS_OVERHEAD;

// The output buffer size that compress() requires for an input of `size` bytes.
constexpr size_t compressBound(size_t size) { return size + COMPRESS_OVERHEAD; }

// The two numbers and the form of a block header.
struct Block_Header {
    size_t headerSize = 0;    // 3 or 9
    size_t blockSize = 0;     // total block length, header included, as the header states it
    size_t originalSize = 0;  // uncompressed length, as the header states it
    bool compressed = false;  // flag bit 0
};

// Reads the header at the start of `available` bytes. Empty when fewer bytes than the header form needs are
// there. Only bits 0 and 1 of the flag byte are looked at; the numbers are returned as stated, unchecked.
std::optional<Block_Header> readHeader(const uint8_t* block, size_t available);

// The most bytes a block with this header can decode to: its body length for a stored block, 85 times it for a
// compressed one (a 3-byte match token yields at most 255 bytes). A header that states more is lying, and a
// receiver can refuse it before taking memory for the stated size. 0 when the stated block length is shorter
// than the header.
size_t maxDecompressedSize(const Block_Header& header);

// Compresses `size` bytes of `source` into one block at `destination` and returns the block's length.
// Returns 0 and writes nothing when `size` is 0 or above MAX_INPUT_SIZE, or when `capacity` is below
// compressBound(size). Uses the calling thread's scratch state, so it needs no lock.
size_t compress(const uint8_t* source, size_t size, uint8_t* destination, size_t capacity);

// Decompresses the block at the start of `available` bytes into `destination` and returns the number of
// bytes produced, which is the header's uncompressed length. Returns 0 when the block is refused: the header
// is cut short, states a block longer than `available` or an uncompressed length above `capacity`, or the
// body is damaged (every read and write stays inside the block and inside `destination[0, capacity)`). On
// refusal `destination` may be partly written. Bytes after the block are ignored. Uses the calling thread's
// scratch state.
size_t decompress(const uint8_t* block, size_t available, uint8_t* destination, size_t capacity);

}  // namespace com::velmora::quicklz
