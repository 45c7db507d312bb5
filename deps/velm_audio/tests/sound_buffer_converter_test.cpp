/*
 * Checks the converter between sample formats and channel counts byte for byte, along with the
 * combinations that its factory refuses. Inputs and expected outputs are raw byte vectors, built
 * by small helpers from 16-bit or float values, and one shared function creates a converter, runs
 * it and returns the output. That function fills the output with a marker beforehand, so bytes the
 * converter did not write stay visible. Refused combinations end the process, so they are checked
 * in death tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "velm_audio/velm_audio/private/sound_buffer_converter.h"
#include "velmlog/src/lib/logconsole.h"

using namespace com::velmora::audio;

namespace {

// Copies the values in the machine's own byte order. The tables that spell out 16-bit and 24-bit
// samples as bytes put the low byte first, so they expect a little-endian machine.
std::vector<uint8_t> bytes16(std::initializer_list<int16_t> values)
{
    std::vector<uint8_t> out(values.size() * 2);
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

std::vector<uint8_t> bytes32(std::initializer_list<float> values)
{
    std::vector<uint8_t> out(values.size() * 4);
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

// Besides converting, it checks that the converter reports the four format values it was created
// with. The caller passes the exact output size in bytes, and the converter gets no size to check
// against, only the frame count.
std::vector<uint8_t> convert(int32_t in_bits, int32_t in_ch, int32_t out_bits, int32_t out_ch,
                             const std::vector<uint8_t>& in, int32_t frames, size_t out_bytes, uint8_t fill = 0xAB)
{
    auto converter = createSoundBufferConverter(in_bits, in_ch, out_bits, out_ch);
    EXPECT_EQ(converter->in_bit_depth, in_bits);
    EXPECT_EQ(converter->in_channels, in_ch);
    EXPECT_EQ(converter->out_bit_depth, out_bits);
    EXPECT_EQ(converter->out_channels, out_ch);
    std::vector<uint8_t> out(out_bytes, fill);
    converter->convert(in.data(), out.data(), frames);
    return out;
}

struct Case {
    const char* name;
    int32_t in_bits, in_ch, out_bits, out_ch;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
};

TEST(SoundBufferConverterTest, SampleFormatsAndChannelRules)
{
    // Worked values: 16 to 8 bits divides by 256 toward zero and adds 128, so -1 gives 128 and
    // -256 gives 127. 24 to 16 drops the low byte, so FF FF 80 becomes 0x80FF = -32513. Float
    // scaling uses 32767, so 0.5 gives 16383.5, cut to 16383, and -32768 lands slightly below -1.
    // Mixing to mono averages as integers first: 1 and 2 give 1, and five channels adding up to
    // 1501 give 300.
    const Case cases[] = {
        {"16 to 8", 16, 1, 8, 1, bytes16({-1, -256, 255, -32768, 32767}), {128, 127, 128, 0, 255}},
        {"8 to 16", 8, 1, 16, 1, {0, 128, 255}, bytes16({-32768, 0, 32512})},
        {"16 to 24", 16, 1, 24, 1, bytes16({0x1234, -1}), {0x00, 0x34, 0x12, 0x00, 0xFF, 0xFF}},
        {"24 to 16", 24, 1, 16, 1, {0x56, 0x34, 0x12, 0xFF, 0xFF, 0x80}, bytes16({0x1234, -32513})},
        {"16 to 32", 16, 1, 32, 1, bytes16({32767, -32768}), bytes32({1.0f, -32768.0f / 32767.0f})},
        // Floats saturate at +-32767, NaN is silence.
        {"32 to 16", 32, 1, 16, 1,
         bytes32({1.0f, -1.0f, 0.5f, 1.5f, -1.5f, std::numeric_limits<float>::quiet_NaN(), 1e30f}),
         bytes16({32767, -32767, 16383, 32767, -32767, 0, 32767})},
        {"2 to 1 truncates toward zero", 16, 2, 16, 1, bytes16({1, 0, -1, 0, -3, 0, 32767, 32767}),
         bytes16({0, 0, -1, 32767})},
        {"4 to 1", 16, 4, 16, 1, bytes16({1, 1, 1, 0}), bytes16({0})},
        {"1 to 2", 16, 1, 16, 2, bytes16({5, -6}), bytes16({5, 5, -6, -6})},
        {"1 to 6 in 8 bits", 16, 1, 8, 6, bytes16({0}), {128, 128, 128, 128, 128, 128}},
        {"1 to 3 silence above stereo", 16, 1, 16, 3, bytes16({9}), bytes16({9, 9, 0})},
        {"2 to 4", 16, 2, 24, 4, bytes16({0x0102, 0x0304}), {0, 2, 1, 0, 4, 3, 0, 0, 0, 0, 0, 0}},
        {"6 to 2 drops the rest", 16, 6, 16, 2, bytes16({1, 2, 3, 4, 5, 6}), bytes16({1, 2})},
        {"stereo to mono float averages first", 16, 2, 32, 1, bytes16({1, 2}), bytes32({1.0f / 32767.0f})},
        {"5 to 1 in 24 bits", 16, 5, 24, 1, bytes16({100, 200, 300, 400, 501}), {0, 44, 1}},  // 300 = 0x012C
        {"3 to 3 float to 16", 32, 3, 16, 3, bytes32({0.5f, -0.5f, 0.0f}), bytes16({16383, -16383, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes divided by bytes per frame. Eight 16-bit values in stereo are 16 bytes, at 4 bytes
        // per frame, so 4 frames.
        const auto frames = static_cast<int32_t>(c.in.size() / static_cast<size_t>(c.in_ch * c.in_bits / 8));
        EXPECT_EQ(convert(c.in_bits, c.in_ch, c.out_bits, c.out_ch, c.in, frames, c.out.size()), c.out);
    }
}

TEST(SoundBufferConverterTest, WideLayoutsConvertEveryChannel)
{
    // Twelve channels, 24 to 16 bits: each output sample from its own input sample.
    std::vector<uint8_t> in;
    std::vector<int16_t> expected;
    for (int f = 0; f < 3; ++f)
        for (int c = 0; c < 12; ++c) {
            // Gives 36 different values from -40 to 2037, so a swapped channel or frame shows up,
            // and negative samples are covered as well.
            const auto v = static_cast<int16_t>(f * 1000 + c * 7 - 40);
            // The lowest byte, 0x99, must vanish in 16 bits; the other two hold the expected
            // sample, low byte first.
            in.insert(in.end(), {0x99, static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)});
            expected.push_back(v);
        }
    std::vector<uint8_t> want(expected.size() * 2);
    std::memcpy(want.data(), expected.data(), want.size());
    EXPECT_EQ(convert(24, 12, 16, 12, in, 3, want.size()), want);

    // Nine channels to mono and to stereo, and mono to ten.
    EXPECT_EQ(convert(16, 9, 16, 1, bytes16({9, 9, 9, 9, 9, 9, 9, 9, 9}), 1, 2), bytes16({9}));
    // Stereo output takes the first two channels and ignores the other seven; unlike the mono
    // case, nothing is averaged.
    EXPECT_EQ(convert(16, 9, 16, 2, bytes16({1, 2, 3, 4, 5, 6, 7, 8, 9}), 1, 4), bytes16({1, 2}));
    // Mono is copied to the first two channels and the remaining eight are silent.
    EXPECT_EQ(convert(16, 1, 16, 10, bytes16({4}), 1, 20), bytes16({4, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SoundBufferConverterTest, NoFramesWriteNothing)
{
    // Equals the marker that convert fills in by default, so any written byte breaks the
    // comparison. A negative frame count must behave like zero.
    const std::vector<uint8_t> untouched(8, 0xAB);
    EXPECT_EQ(convert(16, 2, 32, 2, bytes16({1, 2}), 0, 8), untouched);
    EXPECT_EQ(convert(16, 2, 32, 2, bytes16({1, 2}), -3, 8), untouched);
}

TEST(SoundBufferConverterTest, TwentyFourBitOutputWritesOnlyItsBytes)
{
    // One mono frame takes 3 bytes and the buffer holds 5. The last two must keep the marker,
    // which would catch a converter that stores a 24-bit sample as a 4-byte word.
    const auto out = convert(16, 1, 24, 1, bytes16({0x1234}), 1, 5, 0xEE);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x00, 0x34, 0x12, 0xEE, 0xEE}));
}

TEST(SoundBufferConverterDeathTest, FactoryRefusesUnsupportedPairsInOrder)
{
    // The order of the checks matters where a case could break several rules. Equal channel counts
    // are refused only when the bit depths are equal too, so 12 to 16 bits in stereo gets past
    // that rule and fails on the input depth. Zero channels on both sides satisfies the earlier
    // rules and is caught by the last one. The messages are regular expressions, hence the escaped
    // bars.
    const struct {
        int32_t in_bits, in_ch, out_bits, out_ch;
        const char* message;
    } cases[] = {
        {16, 2, 16, 2, "Assertion \"in_channels != out_channels\" failed"},
        {16, 4, 16, 6, "Assertion \"in_channels == 1 \\|\\| out_channels == 1 \\|\\| in_channels == 2 \\|\\| "
                       "out_channels == 2 \\|\\| in_channels == out_channels\" failed"},
        {12, 2, 16, 2, "Assertion \"in_bit_depth == 8 \\|\\| in_bit_depth == 16 \\|\\| in_bit_depth == 24 \\|\\| "
                       "in_bit_depth == 32\" failed"},
        {16, 2, 12, 2, "Assertion \"out_bit_depth == 8 \\|\\| out_bit_depth == 16"},
        {8, 1, 24, 1, "Assertion \"in_bit_depth == 16 \\|\\| out_bit_depth == 16\" failed"},
        {16, 0, 32, 0, "Assertion \"in_channels > 0 && out_channels > 0\" failed at "
                       ".*deps/velm_audio/velm_audio/private/sound_buffer_converter:"},
    };
    for (const auto& c : cases) {
        // The statement runs in a child process, which has to exit with code 1 and print the
        // message to its standard error. The console logger is created inside the statement, so it
        // exists only in that child.
        EXPECT_EXIT(
            {
                com::velmora::logging::LogConsole console;
                createSoundBufferConverter(c.in_bits, c.in_ch, c.out_bits, c.out_ch);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

}  // namespace
