// Per-thread Yarrow generators: seeding, output, state export and the per-thread holder.
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/p256_key.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <latch>
#include <thread>

#include "velmlog/src/lib/logconsole.h"
#include "velmora_common_lib/src/crypto_registry.h"

using namespace com::velmora;

namespace {

class RandomNumberTest : public ::testing::Test {
protected:
    void SetUp() override { register_crypto_descriptors(); }
};

std::array<uint8_t, 32> draw(RandomNumber& generator) {
    std::array<uint8_t, 32> out{};
    generator.get_bytes(out.data(), out.size());
    return out;
}

}  // namespace

// Only a seed of exactly 64 bytes is imported; every generator is stirred with fresh system entropy, so even
// two generators from the same seed differ.
TEST_F(RandomNumberTest, SeedsOfEveryShapeGiveFreshOutput) {
    uint8_t seed[65];
    std::memset(seed, 0x5a, sizeof seed);
    RandomNumber none;
    RandomNumber short_seed(seed, 63);
    RandomNumber long_seed(seed, 65);
    RandomNumber exact1(seed, 64);
    RandomNumber exact2(seed, 64);
    const std::array<uint8_t, 32> zero{};
    std::vector<std::array<uint8_t, 32>> outputs;
    for (RandomNumber* g : {&none, &short_seed, &long_seed, &exact1, &exact2}) {
        outputs.push_back(draw(*g));
        EXPECT_NE(outputs.back(), zero);
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            EXPECT_NE(outputs[i], outputs[j]) << i << " " << j;
        }
    }
    EXPECT_NE(draw(none), outputs[0]);
}

TEST_F(RandomNumberTest, ZeroLengthReadAndStateExport) {
    RandomNumber generator;
    uint8_t untouched = 0xab;
    generator.get_bytes(&untouched, 0);
    EXPECT_EQ(untouched, 0xab);

    size_t length = 0;
    auto state = generator.export_state(length);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(length, RandomNumber::state_size);
    RandomNumber restored(state.get(), length);
    EXPECT_NE(draw(restored), (std::array<uint8_t, 32>{}));
}

TEST_F(RandomNumberTest, MakesP256Keys) {
    RandomNumber generator;
    P256_Key key;
    ASSERT_TRUE(generator.make_ecc_key(key));
    EXPECT_TRUE(key.is_private());
    // The private record: flag bit 1, then key size 32 (the size that names P-256).
    const std::vector<uint8_t> record = key.record(true);
    ASSERT_GT(record.size(), 9u);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 2, record.begin() + 9),
              (std::vector<uint8_t>{0x03, 0x02, 0x07, 0x80, 0x02, 0x01, 0x20}));
}

TEST_F(RandomNumberTest, WrapperGivesEachThreadItsOwnAndFreesItAtThreadEnd) {
    RandomNumberVLPWrapper wrapper;
    RandomNumber* mine = &wrapper.get();
    EXPECT_EQ(&wrapper.get(), mine);

    const size_t before = RandomNumber::live_count();
    RandomNumber* theirs[2] = {};
    std::latch both_hold_one(2);   // keeps both alive at once, so their addresses cannot be reused
    std::thread a([&] {
        theirs[0] = &wrapper.get();
        both_hold_one.arrive_and_wait();
        EXPECT_EQ(&wrapper.get(), theirs[0]);
        draw(*theirs[0]);
    });
    std::thread b([&] {
        theirs[1] = &wrapper.get();
        both_hold_one.arrive_and_wait();
        draw(*theirs[1]);
    });
    a.join();
    b.join();
    EXPECT_NE(theirs[0], mine);
    EXPECT_NE(theirs[1], mine);
    EXPECT_NE(theirs[0], theirs[1]);
    EXPECT_EQ(RandomNumber::live_count(), before);   // both thread generators were destroyed at thread exit
}

TEST_F(RandomNumberTest, MissingBufferIsABrokenInvariant) {
    RandomNumber generator;
    EXPECT_EXIT(
        {
            logging::LogConsole console;
            generator.get_bytes(nullptr, 4);
        },
        ::testing::ExitedWithCode(1), "PktReader.*Assertion \"buffer != nullptr\" failed at .*randomnumber");
}
