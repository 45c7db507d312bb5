// Quote escaping, quoting, padding, trimming by a set, duration texts (with the overflow warning) and the
// local-time stamp against date(1).
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "recording_log_sink.h"
#include "test_tools.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/strings/quoting.h"
#include "velmora_common_lib/src/strings/time_texts/time_texts.h"

using namespace com::velmora::strings;

TEST(StringsQuoting, EscapeQuoteAndPad)
{
    EXPECT_EQ(escape_single_quotes("it's"), "it''s");
    EXPECT_EQ(unescape_single_quotes("it''s"), "it's");
    // Quotes fold in pairs from the left: four quotes are two pairs and so give two quotes.
    EXPECT_EQ(unescape_single_quotes("''''"), "''");
    // An odd quote at the end has no partner and is kept as it is, so three quotes become one
    // folded pair plus one, again two.
    EXPECT_EQ(unescape_single_quotes("'''"), "''");
    EXPECT_EQ(unescape_single_quotes(escape_single_quotes("a'b''c'")), "a'b''c'");
    char buffer[16];
    const std::string_view plain = "no quotes";
    // With nothing to unescape, the result is a view of the input and not of the buffer, so it
    // stays valid only as long as the source text does.
    EXPECT_EQ(unescape_single_quotes_into(plain, buffer, sizeof buffer).data(), plain.data());  // nothing copied
    EXPECT_EQ(unescape_single_quotes_into("a''b", buffer, sizeof buffer), "a'b");
    // The result "a'b" takes three bytes, yet a buffer of three is refused. A size worked out from
    // the unescaped text alone is therefore not enough.
    EXPECT_THROW(unescape_single_quotes_into("a''b", buffer, 3), std::length_error);
    EXPECT_EQ(quote_single("x"), "'x'");
    EXPECT_EQ(quote_double("x"), "\"x\"");
    EXPECT_EQ(pad_left("7", '0', 2), "07");
    // The width is a minimum: longer text comes back whole and is never cut.
    EXPECT_EQ(pad_left("123", '0', 2), "123");
    EXPECT_EQ(pad_right("ab", '.', 4), "ab..");
    EXPECT_EQ(pad_right("abcd", '.', 2), "abcd");
}

TEST(StringsQuoting, TrimBySet)
{
    const std::string set = " \t\n";
    EXPECT_EQ(trim_both(" \ta b\n ", set), "a b");
    EXPECT_EQ(trim_left(" \ta b\n ", set), "a b\n ");
    EXPECT_EQ(trim_right(" \ta b\n ", set), " \ta b");
    EXPECT_EQ(trim_both("    ", set), "");
    EXPECT_EQ(trim_left("    ", set), "");
    // An empty set matches no byte, so nothing is trimmed.
    EXPECT_EQ(trim_left(" x ", ""), " x ");
    EXPECT_EQ(trim_view(" \ta b\n ", set), "a b");
    EXPECT_TRUE(trim_view("   ", set).empty());
}

TEST(StringsTimeTexts, DurationText)
{
    struct Case {
        uint64_t ms;
        bool show_ms;
        const char* text;
    };
    // A year counts as 365 days: 31'536'000'000 ms is exactly 365 * 86'400'000 and shows as "1a
    // 0d". Likewise 90'061'001 ms is one day, one hour, one minute, one second and 1 ms.
    const Case cases[] = {
        {0, false, "00:00:00"},
        {0, true, "00:00:00.000"},
        {90'061'001, true, "1d 01:01:01.001"},
        {31'536'000'000, false, "1a 0d 00:00:00"},
        {3'185'135'999'999, true, "100a 364d 23:59:59.999"},
        {59'999, true, "00:00:59.999"},
    };
    velmora_test::Recording_Sink sink;
    for (const auto& c : cases)
        EXPECT_EQ(duration_text(c.ms, c.show_ms), c.text) << c.ms;
    // Values in range must log nothing, so the single warning checked below can only come from the
    // overflowing call.
    EXPECT_TRUE(sink.snapshot().empty());
    // The limit is 101 years of 365 days, 3'185'136'000'000 ms. One millisecond less is the last
    // table row but one and still prints as 100a 364d.
    EXPECT_EQ(duration_text(3'185'136'000'000, true), "overflow");
    EXPECT_EQ(sink.messages(com::velmora::logging::LogLevel_WARNING, "StringHelp"),
              std::vector<std::string>{"Your system time seems to be unstable, please fix this"});
}

TEST(StringsTimeTexts, LocalTimeTextMatchesDate)
{
    // Taken right after a whole second passes on both sides, so that both read the same second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Our stamp is read first and the date process starts afterwards, so the second can turn
        // between the two readings. A mismatch is therefore retried and does not fail at once.
        const std::string ours = local_time_text();
        const auto date = velmora_test::run_process({"date", "+%F %T.%6N"});
        ASSERT_EQ(date.exit_code, 0);
        const std::string theirs = date.out.substr(0, date.out.find('\n'));
        // 26 characters are 10 for the date, a space, 8 for the time, a dot and 6 digits of
        // microseconds.
        ASSERT_EQ(ours.size(), 26u);
        ASSERT_EQ(theirs.size(), 26u);
        EXPECT_EQ(ours[4], '-');
        EXPECT_EQ(ours[10], ' ');
        EXPECT_EQ(ours[19], '.');
        // The first 19 characters end at the seconds. The microseconds are left out because the
        // two clocks are read at different moments.
        if (ours.substr(0, 19) == theirs.substr(0, 19))
            return;  // the same second, in the same local form
    }
    FAIL() << "local_time_text never agreed with date on the second";
}
