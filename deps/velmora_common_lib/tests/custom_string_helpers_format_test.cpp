#include "velmora_common_lib/src/custom_string_helpers.h"

#include <gtest/gtest.h>

#include "test_tools.h"
#include "scoped_environment.h"

#include <bit>
#include <clocale>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <string>

using namespace com::velmora;

TEST(ByteSizeText, WritesBinaryAndDecimalUnits)
{
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        uint64_t bytes;
        bool binary;
        std::string expected;
    };
    const Case cases[] = {
        {0, true, "0 Bytes"},
        {1023, true, "1023 Bytes"},
        {1024, true, "1.00 KiB"},
        {1048576, true, "1024.00 KiB"},
        {1048577, true, "1.00 MiB"},
        {1572864, true, "1.50 MiB"},
        {1573887, true, "1.50 MiB"},
        {1099511627776ull, true, "1024.00 GiB"},
        {kMax, true, "16.00 EiB"},
        {0, false, "0"},
        {999, false, "999"},
        {1000, false, "1.00 k"},
        {1536, false, "1.54 k"},
        {1000000, false, "1000.00 k"},
        {1000001, false, "1.00 M"},
        {2500000000ull, false, "2.50 G"},
        {kMax, false, "18.45 E"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(byte_size_text(c.bytes, c.binary), c.expected) << c.bytes << (c.binary ? " binary" : " decimal");
}

TEST(PercentText, WritesTwoDecimals)
{
    struct Case {
        double fraction;
        std::string expected;
    };
    const Case cases[] = {{0.5, "50.00 %"}, {1, "100.00 %"}, {0.07, "7.00 %"}, {0, "0.00 %"}, {-0.125, "-12.50 %"}};
    for (const auto& c : cases)
        EXPECT_EQ(percent_text(c.fraction), c.expected);
}

// A host that switches to a user locale with a decimal comma must not change what is written.
TEST(PercentText, IgnoresTheProcessLocale)
{
    velmora_test::Temp_Dir dir;
    const std::string locale_dir = (dir.path() / "de_DE.UTF-8").string();
    auto built = velmora_test::run_process({"localedef", "-i", "de_DE", "-f", "UTF-8", locale_dir});
    if (built.exit_code != 0)
        GTEST_SKIP() << "cannot build a decimal-comma locale: " << built.err;
    velmora_test::set_environment_variable("LOCPATH", dir.path());
    const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    const std::string percent = percent_text(0.5);
    const std::string size = byte_size_text(1572864, true);
    const std::string decimal_point = std::localeconv()->decimal_point;
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    ASSERT_TRUE(switched);
    ASSERT_EQ(decimal_point, ",");  // the locale really writes a comma
    EXPECT_EQ(percent, "50.00 %");
    EXPECT_EQ(size, "1.50 MiB");
}

TEST(BinaryDigitsText, HasNoLeadingZeros)
{
    EXPECT_EQ(binary_digits_text(5), "101");
    EXPECT_EQ(binary_digits_text(1), "1");
    EXPECT_EQ(binary_digits_text(0), "");
    EXPECT_EQ(binary_digits_text(std::numeric_limits<uint64_t>::max()), std::string(64, '1'));
    EXPECT_EQ(binary_digits_text(0x8000000000000000ull), "1" + std::string(63, '0'));
}

TEST(HexBytesText, WritesPairsEachFollowedByABlank)
{
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00};
    EXPECT_EQ(hex_bytes_text(bytes, 2), "0a ff ");
    EXPECT_EQ(hex_bytes_text(bytes, 3), "0a ff 00 ");
    EXPECT_EQ(hex_bytes_text(bytes, 0), "");
    EXPECT_EQ(hex_bytes_text(bytes, -4), "");
}

TEST(Int16ValuesText, ReadsMachineOrderSignedValues)
{
    int16_t values[] = {-1, 1, -32768, 32767};
    EXPECT_EQ(int16_values_text(values, sizeof values), "-1 1 -32768 32767 ");
    EXPECT_EQ(int16_values_text(values, 0), "");
    if constexpr (std::endian::native == std::endian::little) {
        const unsigned char bytes[] = {0xFF, 0xFF, 0x01, 0x00};
        EXPECT_EQ(int16_values_text(bytes, 4), "-1 1 ");
    }
}

TEST(Int16ValuesTextDeathTest, OddByteCountIsACallerError)
{
    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_EXIT(int16_values_text(bytes, 3), testing::ExitedWithCode(1), "");
}
