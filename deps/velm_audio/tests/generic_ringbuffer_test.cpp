#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "velm_audio/velm_audio/private/generic_ringbuffer.h"
#include "velmlog/src/lib/logconsole.h"

using com::velmora::audio::GenericRingBuffer;

namespace {

// Copies a region pair out, as a consumer does.
std::vector<uint8_t> bytes_of(const GenericRingBuffer::Regions& r)
{
    std::vector<uint8_t> out(r.first, r.first + r.first_size);
    out.insert(out.end(), r.second, r.second + r.second_size);
    return out;
}

std::vector<uint8_t> counting(int from, int n)
{
    std::vector<uint8_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), static_cast<uint8_t>(from));
    return v;
}

TEST(GenericRingBufferTest, WritesWrapAroundTheEndAndComeBackInOrder)
{
    GenericRingBuffer ring(8);
    uint8_t* const base = ring.getWriteRegions().first;
    ring.write(counting(0, 5).data(), 5);
    EXPECT_EQ(bytes_of(ring.consume(3)), counting(0, 3));

    const auto free = ring.getWriteRegions();
    EXPECT_EQ(free.first - base, 5);
    EXPECT_EQ(free.first_size, 3);
    EXPECT_EQ(free.second - base, 0);
    EXPECT_EQ(free.second_size, 3);

    ring.write(counting(5, 6).data(), 6);
    EXPECT_EQ(ring.dataSize(), 8);
    EXPECT_EQ(bytes_of(ring.consume(8)), counting(3, 8));
    EXPECT_EQ(ring.dataSize(), 0);
    EXPECT_EQ(ring.readPos(), 3);  // 11 bytes consumed in all, modulo 8
}

TEST(GenericRingBufferTest, WriteOfExactlyTheFreeSpaceUsesTheSecondRegionOnlyWhenItWraps)
{
    struct Case {
        int consumed_before;  // after writing 4 bytes
        int second_size;
    };
    for (const Case c : {Case{0, 0}, Case{2, 2}, Case{4, 4}}) {
        SCOPED_TRACE(c.consumed_before);
        GenericRingBuffer ring(8);
        ring.write(counting(0, 4).data(), 4);
        ring.consume(c.consumed_before);
        const auto free = ring.getWriteRegions();
        EXPECT_EQ(free.first_size + free.second_size, 8 - ring.dataSize());
        EXPECT_EQ(free.second_size, c.second_size);
        const int n = 8 - ring.dataSize();
        ring.write(counting(4, n).data(), n);
        EXPECT_EQ(ring.dataSize(), 8);
        EXPECT_EQ(bytes_of(ring.consume(8)), counting(c.consumed_before, 8));
    }
}

TEST(GenericRingBufferTest, CommittedRegionsHoldWhatTheProducerWroteInPlace)
{
    GenericRingBuffer ring(6);
    ring.write("abcd", 4);
    ring.consume(3);
    auto free = ring.getWriteRegions();  // 2 at the end, 3 at the start
    ASSERT_EQ(free.first_size, 2);
    std::memcpy(free.first, "ef", 2);
    std::memcpy(free.second, "g", 1);
    ring.commitWrite(3);
    const auto held = bytes_of(ring.consume(4));
    EXPECT_EQ(std::string(held.begin(), held.end()), "defg");
}

TEST(GenericRingBufferTest, FrozenContentLoopsForever)
{
    GenericRingBuffer ring(16);
    ring.write(counting(0, 5).data(), 5);
    ring.freeze();
    EXPECT_FALSE(ring.writable());
    EXPECT_EQ(bytes_of(ring.consume(3)), counting(0, 3));
    EXPECT_EQ(bytes_of(ring.consume(3)), (std::vector<uint8_t>{3, 4, 0}));
    EXPECT_EQ(ring.readPos(), 1);
    EXPECT_EQ(ring.dataSize(), 5);
    // A whole turn of the loop comes back to the same place.
    EXPECT_EQ(bytes_of(ring.consume(5)), (std::vector<uint8_t>{1, 2, 3, 4, 0}));
    EXPECT_EQ(ring.readPos(), 1);
}

TEST(GenericRingBufferDeathTest, BrokenLimitsEndTheProcess)
{
    struct Case {
        const char* name;
        void (*misuse)(GenericRingBuffer&);
        const char* assertion;
    };
    const Case cases[] = {
        {"write after freeze", [](GenericRingBuffer& r) { r.freeze(); r.write("x", 1); }, "m_Writable"},
        {"commit above the free space", [](GenericRingBuffer& r) { r.write("abc", 3); r.commitWrite(6); },
         "m_DataSize <= m_BufferSize"},
        {"consume more than held", [](GenericRingBuffer& r) { r.write("abc", 3); r.consume(4); },
         "readSize <= m_DataSize"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                com::velmora::logging::LogConsole console;
                GenericRingBuffer ring(8);
                c.misuse(ring);
            },
            ::testing::ExitedWithCode(1), std::string("Assertion \"") + c.assertion + "\" failed");
    }
}

}  // namespace
