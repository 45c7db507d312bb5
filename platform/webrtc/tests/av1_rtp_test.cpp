// AV1 over RTP: temporal units survive packetization at any packet size; temporal delimiters are dropped;
// malformed aggregations (lengths past the packet, fragments out of order, broken OBUs) are refused with a
// reason and the depacketizer recovers at the next unit.
#include <gtest/gtest.h>

#include "webrtc/engine/av1_rtp.h"

namespace {

using webrtc::av1::Depacketizer;
using webrtc::av1::Packetize;

// An OBU with a size field: type, payload of n bytes (b, b+1, ...).
std::vector<uint8_t> Obu(int type, size_t n, uint8_t b) {
    std::vector<uint8_t> o{static_cast<uint8_t>((type << 3) | 0x02)};
    size_t v = n;
    do {
        uint8_t byte = v & 0x7f;
        v >>= 7;
        if (v) byte |= 0x80;
        o.push_back(byte);
    } while (v);
    for (size_t i = 0; i < n; ++i) o.push_back(static_cast<uint8_t>(b + i));
    return o;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Av1Rtp, UnitsSurvivePacketizationAtEveryPacketSize) {
    const auto unit = Cat({Obu(1, 12, 1), Obu(6, 3000, 7), Obu(6, 1, 9)});  // sequence header, two frames
    const auto with_delimiter = Cat({Obu(2, 0, 0), unit});
    for (size_t mtu : {3u, 4u, 5u, 17u, 128u, 129u, 1200u, 4000u}) {
        auto packets = Packetize(with_delimiter.data(), with_delimiter.size(), mtu, true);
        ASSERT_FALSE(packets.empty()) << mtu;
        Depacketizer d;
        std::optional<std::vector<uint8_t>> out;
        for (size_t i = 0; i < packets.size(); ++i) {
            ASSERT_LE(packets[i].size(), mtu);
            std::string why;
            out = d.Add(packets[i].data(), packets[i].size(), i + 1 == packets.size(), &why);
            ASSERT_TRUE(why.empty()) << why << " at packet " << i << " of mtu " << mtu;
        }
        ASSERT_TRUE(out) << mtu;
        EXPECT_EQ(*out, unit) << "mtu " << mtu;  // the temporal delimiter is gone, every size field is back
        EXPECT_TRUE(d.last_was_key());
    }
}

TEST(Av1Rtp, MalformedTemporalUnitsAreNotPacketized) {
    auto truncated = Obu(6, 10, 1);
    truncated.resize(8);
    const std::vector<uint8_t> no_size{6 << 3, 1, 2, 3};
    const std::vector<uint8_t> forbidden{0x80 | (6 << 3) | 2, 1, 0};
    for (const auto& bad : {truncated, no_size, forbidden, std::vector<uint8_t>{}})
        EXPECT_TRUE(Packetize(bad.data(), bad.size(), 1200, false).empty());
}

TEST(Av1Rtp, MalformedAggregationsAreRefusedAndTheNextUnitStillArrives) {
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"length past the packet", {0x00, 50, (6 << 3), 1, 2}},
        {"length field past the packet", {0x00, 0x80}},
        {"fragment continues nothing", {0x80, 3, (6 << 3), 1, 2}},
        {"empty element", {0x00, 0}},
        {"forbidden bit", {0x00, 2, 0x80 | (6 << 3), 1}},
        {"empty payload", {}},
    };
    const auto good_unit = Obu(6, 20, 3);
    const auto good = Packetize(good_unit.data(), good_unit.size(), 1200, false);
    ASSERT_EQ(good.size(), 1u);
    for (const auto& c : cases) {
        Depacketizer d;
        std::string why;
        EXPECT_FALSE(d.Add(c.payload.data(), c.payload.size(), true, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        auto out = d.Add(good[0].data(), good[0].size(), true, &why);
        ASSERT_TRUE(out) << c.what << ": " << why;
        EXPECT_EQ(*out, good_unit);
    }
}

TEST(Av1Rtp, FragmentsOutOfOrderOrCutShortAreRefused) {
    const auto unit = Obu(6, 100, 1);
    auto packets = Packetize(unit.data(), unit.size(), 40, false);
    ASSERT_GE(packets.size(), 3u);
    std::string why;
    // The middle packet first: it continues a fragment nobody started.
    Depacketizer d;
    EXPECT_FALSE(d.Add(packets[1].data(), packets[1].size(), false, &why));
    EXPECT_FALSE(why.empty());
    // A unit whose marker comes while a fragment is still open.
    Depacketizer e;
    why.clear();
    EXPECT_FALSE(e.Add(packets[0].data(), packets[0].size(), true, &why));
    EXPECT_FALSE(why.empty());
    // Whole again from its first packet.
    Depacketizer f;
    std::optional<std::vector<uint8_t>> out;
    for (size_t i = 0; i < packets.size(); ++i) out = f.Add(packets[i].data(), packets[i].size(), i + 1 == packets.size());
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, unit);
}

// A sender that never sets the marker bit: its packets of one timestamp make a unit only up to the bound, and a
// packet of a new timestamp starts a new unit without the old one's OBUs.
TEST(Av1Rtp, UnitsWhoseMarkerNeverComesAreBounded) {
    const auto element = Obu(6, 1100, 1);
    const auto packet = Packetize(element.data(), element.size(), 1200, false);
    ASSERT_EQ(packet.size(), 1u);
    const auto good_unit = Obu(6, 20, 3);
    const auto good = Packetize(good_unit.data(), good_unit.size(), 1200, false);

    Depacketizer d;
    std::string why;
    size_t added = 0;
    while (why.empty() && added < 2 * webrtc::av1::kMaxUnitBytes) {
        EXPECT_FALSE(d.Add(packet[0].data(), packet[0].size(), false, &why, 1000));
        added += packet[0].size();
    }
    EXPECT_NE(why.find("larger"), std::string::npos) << why;
    EXPECT_LT(added, webrtc::av1::kMaxUnitBytes * 11 / 10);
    auto out = d.Add(good[0].data(), good[0].size(), true, &why, 1000);
    ASSERT_TRUE(out) << why;
    EXPECT_EQ(*out, good_unit);

    Depacketizer e;
    why.clear();
    EXPECT_FALSE(e.Add(packet[0].data(), packet[0].size(), false, &why, 1000));
    EXPECT_TRUE(why.empty()) << why;
    out = e.Add(good[0].data(), good[0].size(), true, &why, 4000);
    ASSERT_TRUE(out) << why;
    EXPECT_EQ(*out, good_unit) << "the unit of the earlier timestamp was kept";
    EXPECT_NE(why.find("marker"), std::string::npos) << why;
}

// A sender that never sets the marker bit has each of its units refused as a new one begins: its refusals are
// counted, and each reason is noted once, not once a frame.
TEST(Av1Rtp, ASenderThatNeverSetsTheMarkerIsNotedOncePerReason) {
    const auto unit = Obu(6, 3000, 1);
    const auto packets = Packetize(unit.data(), unit.size(), 1200, false);
    ASSERT_GT(packets.size(), 1u);
    Depacketizer d;
    webrtc::av1::Refusals refusals;
    int lines = 0;
    constexpr int kFrames = 100;
    for (int frame = 0; frame < kFrames; ++frame)
        for (const auto& packet : packets) {
            std::string why;
            EXPECT_FALSE(d.Add(packet.data(), packet.size(), false, &why, 3000u * static_cast<uint32_t>(frame)));
            if (!why.empty() && refusals.Note(why)) ++lines;
        }
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(refusals.count(), static_cast<uint64_t>(kFrames - 1));
    // Another reason gets its own line.
    EXPECT_TRUE(refusals.Note("AV1 element length past the packet"));
    EXPECT_FALSE(refusals.Note("AV1 element length past the packet"));
}

}  // namespace
