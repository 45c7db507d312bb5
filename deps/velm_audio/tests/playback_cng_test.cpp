// Comfort noise: the generator's exact output, when it fills a block, and its two settings.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "velm_audio/velm_audio/private/playback_cng.h"
#include "velmora_client_lib/src/client_error_codes.h"

using com::velmora::audio::playback::Cng;

namespace {

// Sets one option and checks the returned code, 0 unless the caller expects an error. The message
// names the option and value, since the failure is reported at this line and not at the caller's.
void set(Cng& cng, const std::string& name, const std::string& value, uint32_t expected = 0)
{
    EXPECT_EQ(cng.set_option(name.data(), name.size(), value.data(), value.size()), expected) << name << "=" << value;
}

TEST(ComfortNoise, FirstBlockOfTheFirstGeneratorIsTheKnownSequence)
{
    // A fixed seed makes the sequence repeatable; the expected values hold for this seed only.
    Cng cng(0x5EEED1F5u);
    const std::array<int16_t, 16> expected = {-2031, -3,    -6128, -6937, -1400, 1665, -583, -693,
                                              -166,  3062, -2651, 4102,  2032,  1242, 5230, 2696};
    EXPECT_EQ(cng.generate_pink_block(), expected);
    EXPECT_EQ(cng.inc(), 0x2CCu);
    EXPECT_EQ(cng.dec(), 0xECCu);
    EXPECT_EQ(cng.accumulator(), 0);
    EXPECT_EQ(cng.block_counter(), 1);
}

TEST(ComfortNoise, GeneratorsMadeInTurnStartOneApartAndSoundDifferent)
{
    Cng first, second;
    // Checks the difference and not the values themselves, so the test does not depend on how many
    // generators were made before it in the same process.
    EXPECT_EQ(second.shift_register() - first.shift_register(), 1u);
    EXPECT_NE(first.generate_pink_block(), second.generate_pink_block());
}

TEST(ComfortNoise, FillsOnlySilentBlocksWhileSwitchedOn)
{
    Cng cng;
    std::vector<int16_t> block(960, 0);
    uint32_t mask = 0;
    cng.process_device_block(block.size(), block.data(), 2, &mask);
    EXPECT_EQ(block, std::vector<int16_t>(960, 0));  // off
    EXPECT_EQ(mask, 0u);

    set(cng, "comfort_noise_enabled", "true");
    // One nonzero sample among 960 is enough to count as sound. The mask starts at 0x4, outside
    // the 0x3 of two channels, so a change to it would show.
    block[100] = 1;
    mask = 0x4;
    cng.process_device_block(block.size(), block.data(), 2, &mask);
    EXPECT_EQ(block[100], 1);  // sound: unchanged
    EXPECT_EQ(mask, 0x4u);

    block[100] = 0;
    mask = 0;
    // At -60 dB the gain is 0.001, so a generator value of -6937 becomes about -7 and one of -166
    // falls below 1. Many samples may thus be 0, and the count below asks only for more than 100.
    cng.process_device_block(block.size(), block.data(), 2, &mask);  // -60 dB
    EXPECT_EQ(mask, 0x3u);
    int nonzero = 0;
    for (int16_t s : block) {
        EXPECT_LT(std::abs(s), 28);
        nonzero += s != 0;
    }
    EXPECT_GT(nonzero, 100);

    mask = 0;
    // An empty block counts as silent: the mask is still set for both channels, and the null
    // pointer goes with a length of 0.
    cng.process_device_block(0, nullptr, 2, &mask);
    EXPECT_EQ(mask, 0x3u);
}

TEST(ComfortNoise, APartialGroupAdvancesTheGeneratorByAWholeBlock)
{
    Cng a(123), b(123);
    set(a, "comfort_noise_enabled", "1");
    set(a, "comfort_noise_volume_db", "0");
    // 20 samples are one group of 16 and 4 of the next. The remaining 12 are dropped, so both
    // generators must agree again on the third block. At 0 dB the gain is 1, which lets samples be
    // compared directly.
    std::vector<int16_t> block(20, 0);
    uint32_t mask = 0;
    a.process_device_block(block.size(), block.data(), 1, &mask);
    const auto first = b.generate_pink_block();
    const auto second = b.generate_pink_block();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], first[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(block[16 + i], second[i]);
    EXPECT_EQ(a.generate_pink_block(), b.generate_pink_block());
}

TEST(ComfortNoise, LoudNoiseSaturates)
{
    Cng cng(99);
    set(cng, "comfort_noise_enabled", "1");
    set(cng, "comfort_noise_volume_db", "30");
    // 30 dB is a gain of about 31.6, so generator values beyond roughly 1036 exceed the 16-bit
    // range. Hitting both limits exactly shows that they are clamped and do not wrap.
    std::vector<int16_t> block(4096, 0);
    uint32_t mask = 0;
    cng.process_device_block(block.size(), block.data(), 1, &mask);
    EXPECT_EQ(*std::max_element(block.begin(), block.end()), 32767);
    EXPECT_EQ(*std::min_element(block.begin(), block.end()), -32768);
}

TEST(ComfortNoise, Settings)
{
    struct Case {
        const char* name;
        const char* value;
        uint32_t code;
        bool enabled;
        float gain;
    };
    // The gain is 10^(dB/20), so -40 gives 0.01. "31" is accepted with code 0 but turns the gain
    // to 0, whereas "loud" returns an error and keeps the old gain. Unrecognised switch values
    // such as "TRUE" also return 0 and leave the noise off.
    const Case cases[] = {
        {"comfort_noise_enabled", "1", 0, true, 0.001f},
        {"comfort_noise_enabled", "true", 0, true, 0.001f},
        {"comfort_noise_enabled", "TRUE", 0, false, 0.001f},
        {"comfort_noise_enabled", "yes", 0, false, 0.001f},
        {"comfort_noise_enabled", "", 0, false, 0.001f},
        {"comfort_noise_volume_db", "-40", 0, false, 0.01f},
        {"comfort_noise_volume_db", "31", 0, false, 0.0f},
        {"comfort_noise_volume_db", "loud", com::velmora::ERROR_sound_internal_preprocessor, false, 0.001f},
        {"comfort_noise_volume", "1", com::velmora::ERROR_parameter_invalid, false, 0.001f},
    };
    for (const auto& c : cases) {
        // A fresh generator per case, so the setting a case does not touch shows its default: off,
        // or a gain of 0.001.
        Cng cng;
        set(cng, c.name, c.value, c.code);
        EXPECT_EQ(cng.enabled(), c.enabled) << c.name << "=" << c.value;
        EXPECT_NEAR(cng.gain(), c.gain, 1e-6) << c.name << "=" << c.value;
    }
}

}  // namespace
