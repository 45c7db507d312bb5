/*
 * Checks the host description, the build-time text and the stored version texts. The host line is
 * compared with what the uname program prints in a child process, and a stub query stands in for
 * the failing case. The version text is rebuilt from its stored pieces, so a change in how they
 * are joined shows up separately from a change in the pieces themselves, which have literal
 * expectations of their own.
 */
#include "velmora_common_lib/src/system_information.h"
#include "velmora_common_lib/src/version_store.h"

#include <gtest/gtest.h>

#include "test_tools.h"

#include <sys/utsname.h>

#include <chrono>
#include <string>

using namespace com::velmora;

namespace {

int failing_uname(struct utsname*)
{
    return -1;
}

}  // namespace

TEST(SystemInformation, NamesTheSystemLikeUname)
{
    auto r = velmora_test::run_process({"uname", "-s", "-r", "-v", "-m"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string expected = r.out;
    // The command ends its output with a newline, which SystemInformation() does not carry.
    while (!expected.empty() && expected.back() == '\n')
        expected.pop_back();
    EXPECT_EQ(SystemInformation(), "SystemInformation: " + expected + " Binary: 64bit");
}

TEST(SystemInformation, FailingQueryStillEndsWithWordSize)
{
    EXPECT_EQ(SystemInformation(&failing_uname), "SystemInformation: Error getting system information Binary: 64bit");
}

TEST(BuildTimeText, WritesUtcDateAndTime)
{
    struct Case {
        int64_t seconds;
        std::string expected;
    };
    // The rows cover the epoch, one second before it, a leap day in a century year, and both sides
    // of the kNoBuildTime sentinel, which alone gives empty text.
    const Case cases[] = {
        {0, "1970-01-01 00:00:00"},
        {1700000000, "2023-11-14 22:13:20"},
        {951782400, "2000-02-29 00:00:00"},
        {-1, "1969-12-31 23:59:59"},
        {kNoBuildTime, ""},
        {kNoBuildTime - 1, "2149-12-31 22:59:59"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_time_text(c.seconds), c.expected) << c.seconds;
}

TEST(VersionText, JoinsVersionPrefixBuildTimeAndSuffix)
{
    // Without a build time the prefix and suffix still appear, with nothing between them.
    EXPECT_EQ(version_text(kNoBuildTime), stored_version_string() + stored_version_prefix() + stored_version_suffix());
    EXPECT_EQ(version_text(0), stored_version_string() + stored_version_prefix() + "1970-01-01 00:00:00" +
                                   stored_version_suffix());
    EXPECT_EQ(version_text(), version_text(stored_build_time()));
}

TEST(VersionStore, StoredTextsTurnBackIntoPlainText)
{
    EXPECT_EQ(stored_version_string(), "0.1.0");
    EXPECT_EQ(stored_version_prefix(), " [Build: ");
    EXPECT_EQ(stored_version_suffix(), "]");
    // The build time is the compiler's clock: after this code was written and not in the future.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GT(stored_build_time(), 1704067200);  // 2024-01-01
    EXPECT_LE(stored_build_time(), now + 86400);
}

TEST(VersionStore, UnscrambleRefusesOddAndOverlongTexts)
{
    // Refusal is an empty result: 3 and 515 fail as odd lengths, 516 as too long.
    EXPECT_EQ(unscramble_text(""), "");
    EXPECT_EQ(unscramble_text("abc"), "");
    EXPECT_EQ(unscramble_text(std::string(515, 'a')), "");
    EXPECT_EQ(unscramble_text(std::string(516, 'a')), "");
    // 514 characters are accepted: pairs "aa" stand for byte 0, so the store's key table shows through.
    EXPECT_FALSE(unscramble_text(std::string(514, 'a')).empty());
}
