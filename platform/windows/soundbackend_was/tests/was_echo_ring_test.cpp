// The 40 ms echo reference ring.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "windows/soundbackend_was/common/was_echo_ring.h"

namespace com::velmora::audio::was {
namespace {

std::vector<uint8_t> counting(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(WasEchoRing, CapacityIsFourTenMillisecondBlocks)
{
    EXPECT_EQ(Echo_Reference_Ring::capacity_for(48000, 32, 2), 15360u);
    EXPECT_EQ(Echo_Reference_Ring::capacity_for(44100, 16, 1), 3528u);
    EXPECT_EQ(Echo_Reference_Ring::capacity_for(50, 8, 1), 0u);  // a block under one byte: no storage
    Echo_Reference_Ring none(0);
    const auto data = counting(8, 0);
    none.write(data.data(), data.size());
    std::vector<uint8_t> out;
    EXPECT_FALSE(none.take(out));
}

TEST(WasEchoRing, SnapshotsTakeEverythingUnreadInPlayingOrder)
{
    Echo_Reference_Ring ring(16);
    const auto a = counting(10, 0);
    ring.write(a.data(), a.size());
    std::vector<uint8_t> out;
    ASSERT_TRUE(ring.take(out));
    EXPECT_EQ(out, a);
    EXPECT_FALSE(ring.take(out));  // nothing played since: no snapshot
    const auto b = counting(10, 100);  // wraps at the end of the storage
    ring.write(b.data(), b.size());
    ASSERT_TRUE(ring.take(out));
    EXPECT_EQ(out, b);
}

TEST(WasEchoRing, OverflowKeepsTheNewestBytes)
{
    Echo_Reference_Ring ring(16);
    const auto a = counting(12, 0);
    const auto b = counting(12, 50);
    ring.write(a.data(), a.size());
    ring.write(b.data(), b.size());
    EXPECT_EQ(ring.fill(), 16u);
    std::vector<uint8_t> out;
    ASSERT_TRUE(ring.take(out));
    std::vector<uint8_t> expected(a.end() - 4, a.end());
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(out, expected);

    // One packet larger than the ring: exactly its last 16 bytes.
    const auto big = counting(40, 0);
    ring.write(big.data(), big.size());
    EXPECT_EQ(ring.fill(), 16u);
    ASSERT_TRUE(ring.take(out));
    EXPECT_EQ(out, std::vector<uint8_t>(big.end() - 16, big.end()));
}

}  // namespace
}  // namespace com::velmora::audio::was
