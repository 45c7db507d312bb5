// The level-1 block codec against blocks a reference compressor produced, and the decompressor's refusals.
#include "velmora_common_lib/src/packet/quicklz.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "test_tools.h"

namespace qlz = com::velmora::quicklz;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes hexBytes(const std::string& hex) { return bytesOf(velmora_test::from_hex(hex)); }

struct Vector {
    std::string name;
    Bytes input;
    Bytes block;
};

const std::vector<Vector>& vectors() {
    static const std::vector<Vector> all = [] {
        std::ifstream in(std::string(VELMORA_TEST_DIR) + "/packet/fixtures/quicklz-vectors.json");
        const nlohmann::json doc = nlohmann::json::parse(in);
        std::vector<Vector> out;
        for (const auto& v : doc) {
            out.push_back({v.at("name").get<std::string>(), hexBytes(v.at("input_hex").get<std::string>()),
                           hexBytes(v.at("compressed_hex").get<std::string>())});
        }
        return out;
    }();
    return all;
}

const Vector& vectorNamed(const std::string& name) {
    for (const auto& v : vectors()) {
        if (v.name == name) return v;
    }
    throw std::runtime_error("no vector " + name);
}

Bytes compress(const Bytes& input) {
    Bytes out(qlz::compressBound(input.size()), 0);
    out.resize(qlz::compress(input.data(), input.size(), out.data(), out.size()));
    return out;
}

// Decompresses into a buffer of exactly `capacity` bytes; empty on refusal.
Bytes decompress(const Bytes& block, size_t capacity) {
    Bytes out(capacity);
    const size_t n = qlz::decompress(block.data(), block.size(), out.data(), out.size());
    out.resize(n);
    return out;
}

}  // namespace

TEST(QuickLz, ReferenceVectorsCompressToTheSameBytesAndDecompressBack) {
    ASSERT_EQ(vectors().size(), 31u);
    for (const auto& v : vectors()) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(velmora_test::to_hex(compress(v.input).data(), compress(v.input).size()),
                  velmora_test::to_hex(v.block.data(), v.block.size()));
        // Exactly the stated size is enough room.
        EXPECT_EQ(decompress(v.block, v.input.size()), v.input);
        const auto header = qlz::readHeader(v.block.data(), v.block.size());
        ASSERT_TRUE(header);
        EXPECT_EQ(header->blockSize, v.block.size());
        EXPECT_EQ(header->originalSize, v.input.size());
        EXPECT_GE(qlz::maxDecompressedSize(*header), v.input.size());
    }
}

TEST(QuickLz, BlocksOfOtherValidCompressorsDecode) {
    // The same 30 bytes as a compressor that may match against position 0 writes them.
    const Bytes block = hexBytes("45111e0800008061626370451763616263");
    EXPECT_EQ(decompress(block, 30), vectorNamed("abc_repeated_30").input);

    // Padding after a tiny body may hold anything; bytes after the block are ignored.
    Bytes padded = vectorNamed("one_byte").block;
    std::fill(padded.end() - 4, padded.end(), 0xEE);
    padded.push_back(0x99);
    EXPECT_EQ(decompress(padded, 1), bytesOf("a"));
}

TEST(QuickLz, RoundTripsInputsOfEveryShape) {
    std::mt19937 rng(7);
    const std::string words[] = {"channellist ", "cid=", "pid=0 ", "channel_name=Lobby\\s", "|", "client_nickname="};
    for (size_t size : {1u, 2u, 5u, 10u, 11u, 12u, 17u, 31u, 32u, 100u, 215u, 216u, 217u, 487u, 1000u, 4099u,
                        65536u, 300000u}) {
        for (int shape = 0; shape < 4; ++shape) {
            Bytes input(size);
            for (size_t i = 0; i < size; ++i) {
                switch (shape) {
                    case 0: input[i] = static_cast<uint8_t>(rng()); break;                    // noise
                    case 1: input[i] = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 'x'); break;  // runs
                    case 2: input[i] = static_cast<uint8_t>(i < size / 2 ? rng() : 0); break;  // noise, zeros
                    default: break;
                }
            }
            if (shape == 3) {  // command-like text
                std::string text;
                while (text.size() < size) text += words[rng() % 6] + std::to_string(rng() % 1000);
                std::copy(text.begin(), text.begin() + size, input.begin());
            }
            SCOPED_TRACE(std::to_string(size) + " bytes, shape " + std::to_string(shape));
            const Bytes block = compress(input);
            ASSERT_FALSE(block.empty());
            EXPECT_LE(block.size(), qlz::compressBound(size));
            EXPECT_EQ(decompress(block, size), input);
        }
    }
}

TEST(QuickLz, CompressorRefusesEmptyInputAndShortOutputBuffers) {
    uint8_t out[512] = {};
    const uint8_t in[100] = {};
    EXPECT_EQ(qlz::compress(in, 0, out, sizeof(out)), 0u);
    EXPECT_EQ(qlz::compress(in, sizeof(in), out, qlz::compressBound(sizeof(in)) - 1), 0u);
    EXPECT_EQ(out[0], 0u);
    EXPECT_GT(qlz::compress(in, sizeof(in), out, qlz::compressBound(sizeof(in))), 0u);
}

TEST(QuickLz, DecompressorRefusesDamagedOrLyingBlocks) {
    const Bytes abc = vectorNamed("abc_repeated_30").block;  // 45 12 1e | 10000080 | 61626361 | 405716 | 63616263
    auto with = [](Bytes b, size_t at, uint8_t value) {
        b[at] = value;
        return b;
    };
    struct Case {
        const char* what;
        Bytes block;
        size_t capacity;
    };
    const Case cases[] = {
        {"empty", {}, 64},
        {"long header cut short", hexBytes("47210000"), 64},
        {"states more bytes than arrived", with(abc, 1, 0x13), 64},
        {"states fewer bytes than its tail needs", with(abc, 1, 0x11), 64},
        {"states less than its own header", with(abc, 1, 0x02), 64},
        {"output larger than the room given", abc, 29},
        {"match reaches into the last 4 bytes", with(abc, 13, 0x17), 64},
        // Would decode to the right 30 bytes if a 2-byte long-form match were taken as given.
        {"long-form length below 3", hexBytes("45261e1000008061626361405702616263616263616263616263616263616263616263616263"), 64},
        {"match from a slot not set in this block", hexBytes("451514010000807145616263616263616263616263"), 64},
        // Slot 0x745 holds position 2, which the decoder may not use before position 5.
        {"match from a slot of a position not yet entered", with(with(abc, 11, 0x50), 12, 0x74), 64},
        {"no room for a control word", hexBytes("4505020000"), 64},
        {"no 4 bytes after the control word", hexBytes("450902000000806162"), 64},
        {"stored block shorter than its length", hexBytes("44050361626364"), 64},
        {"long stored block cut short", with(vectorNamed("random_216").block, 5, 0xd9), 1024},
        {"zero original length", hexBytes("440300"), 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(c.capacity, 0);
        EXPECT_EQ(qlz::decompress(c.block.data(), c.block.size(), out.data(), out.size()), 0u);
    }
}

TEST(QuickLz, ABlockNeverMatchesFromWhatAnEarlierBlockEntered) {
    // The decoder's slot table outlives each block; what one block entered must read as empty in the next.
    const Vector& abc = vectorNamed("abc_repeated_30");
    // "xyz", then a 3-byte match from the slot of "abc" (0x457), which only the block before entered.
    const Bytes stale = hexBytes("451a1408000080" "78797a" "7145" "6162636465666768696a6b6c6d6e");
    const Bytes inBlock = hexBytes("451a1408000080" "616263" "7145" "6162636465666768696a6b6c6d6e");
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(decompress(abc.block, 64), abc.input);
        EXPECT_TRUE(decompress(stale, 64).empty());
        EXPECT_EQ(decompress(inBlock, 64), bytesOf("abcabcabcdefghijklmn"));  // entered in its own block: taken
        ASSERT_EQ(compress(abc.input), abc.block);  // the compressor's table starts each block empty too
    }
}

TEST(QuickLz, EveryCutOrShortenedBlockIsRefused) {
    for (const auto& v : vectors()) {
        if (v.input.size() <= 4) continue;  // padded bodies: the padding is not needed
        SCOPED_TRACE(v.name);
        for (size_t cut = 0; cut < v.block.size(); cut += 1 + cut / 16) {
            EXPECT_TRUE(decompress(Bytes(v.block.begin(), v.block.begin() + cut), v.input.size()).empty());
        }
        // The same bytes, but the header claims one byte less.
        Bytes lying = v.block;
        if (lying[0] & qlz::FLAG_LONG_HEADER) {
            lying[1] = static_cast<uint8_t>(lying[1] - 1);  // no block here is a multiple of 256 long
        } else {
            --lying[1];
        }
        EXPECT_TRUE(decompress(lying, v.input.size()).empty());
    }
}

TEST(QuickLz, DamagedBlocksNeverOverrunAndDecodeToTheStatedSizeOrNothing) {
    // Runs under the address sanitizer: any read or write outside the two buffers fails the test program.
    std::mt19937 rng(11);
    for (const auto& v : vectors()) {
        if (v.block.size() > 5000) continue;
        for (int round = 0; round < 200; ++round) {
            Bytes damaged = v.block;
            const int flips = 1 + static_cast<int>(rng() % 3);
            for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
            const auto header = qlz::readHeader(damaged.data(), damaged.size());
            const size_t capacity = v.input.size() + 64;
            auto out = std::make_unique<uint8_t[]>(capacity);
            const size_t n = qlz::decompress(damaged.data(), damaged.size(), out.get(), capacity);
            if (n != 0) {
                ASSERT_TRUE(header);
                EXPECT_EQ(n, header->originalSize);
            }
        }
    }
}
