/*
 * Checks the process-wide log from both ends: tests send entries through logMessage and compare
 * what the attached sinks receive, down to the exact bytes of the line. A sink takes part from its
 * construction until its destruction, so the scopes inside a test decide which entries it sees.
 * The settings are shared by the whole process, and the fixture puts them back after each test.
 * Paths that end the process run in a child, whose exit code and standard error the parent
 * matches.
 */
#include "velmlog/src/lib/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "recording_log_sink.h"
#include "test_tools.h"
#include "velmlog/src/lib/logconsole.h"
#include "velmlog/src/lib/logfile.h"
#include "velmlog/src/lib/loguser.h"
#include "scoped_environment.h"

namespace lg = com::velmora::logging;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using velmora_test::Recording_Sink;

namespace {

// Restores the process-wide settings every test may change.
class LogTest : public ::testing::Test {
protected:
    // Runs before each test, so the "fast" style that one test picks does not carry over. In the
    // "threadsafe" style the child starts the test binary afresh instead of going on from a bare
    // fork, which matters once a test has started threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override {
        lg::setLogLevel(lg::LogLevel_DEVEL);
        lg::setLogUseLocalTime(false);
        lg::setLogTimestampFormat(0);
        lg::setCriticalLogCallback(nullptr);
    }
};

// 2024-01-31 12:34:56 UTC plus `micros`.
std::chrono::system_clock::time_point at(long micros) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1706704496)) +
           std::chrono::microseconds(micros);
}

// ---- the line ----

TEST_F(LogTest, HeaderFieldsArePaddedButNeverCut) {
    // Widths are minimums: level 8, channel 14, id 3. "ClientLib" gets five blanks, while a
    // 20-character channel or the id 12345 widens its column and shifts the rest. Id 0 counts as
    // no id and shows as three blanks.
    struct Case {
        int32_t level;
        std::string channel;
        uint64_t id;
        std::string expected_after_timestamp;
    };
    const Case cases[] = {
        {4, "ClientLib", 1, "|INFO    |ClientLib     |1  |connected"},
        {3, "", 0, "|DEBUG   |              |   |connected"},
        {1, "Connection", 12345, "|ERROR   |Connection    |12345|connected"},
        {2, "UDPSockets", 999, "|WARNING |UDPSockets    |999|connected"},
        {5, "ChannelOfTwentyChars", 42, "|DEVELOP |ChannelOfTwentyChars|42 |connected"},
        {4, "FourteenChars!", 0, "|INFO    |FourteenChars!|   |connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        Recording_Sink sink;
        lg::logMessage("connected", c.level, c.channel, c.id);
        ASSERT_EQ(sink.entries.size(), 1u);
        const auto& e = sink.entries[0];
        EXPECT_THAT(e.timestamp, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}"));
        EXPECT_EQ(e.fullLine, e.timestamp + c.expected_after_timestamp);
        EXPECT_EQ(e.message, "connected");
        EXPECT_EQ(e.level, c.level);
        EXPECT_EQ(e.channel, c.channel);
        EXPECT_EQ(e.logId, c.id);
    }
}

TEST_F(LogTest, MultiLineMessagesLineUpUnderTheFirstLine) {
    Recording_Sink sink;
    lg::logMessage("first\nsecond\r\nthird", 4, "ClientLib", 1);
    ASSERT_EQ(sink.entries.size(), 1u);
    const auto& e = sink.entries[0];
    const std::string header = e.timestamp + "|INFO    |ClientLib     |1  |";
    const std::string pad(header.size(), ' ');
    EXPECT_EQ(e.fullLine, header + "first\n" + pad + "second\r\n" + pad + "third");
    EXPECT_EQ(e.message, "first\nsecond\r\nthird");  // sinks still get the raw message
    // A trailing LF gives a last line of blanks only.
    lg::logMessage("end\n", 4, "ClientLib", 1);
    // The first entry's header length fits here too, because the default time stamp has a fixed
    // width and level, channel and id are the same.
    EXPECT_EQ(sink.entries[1].fullLine.substr(header.size()), "end\n" + pad);
}

// An entry passes when its level is at most the maximum: with 3, levels 1 to 3 pass and INFO (4)
// is dropped. The loop starts at 1 because a level 0 entry ends the process, whatever the limit.
TEST_F(LogTest, LevelFilterKeepsLevelsUpToTheMaximum) {
    struct Case {
        int32_t max;
        std::vector<int32_t> written;
    };
    const Case cases[] = {
        {2, {1, 2}},
        {3, {1, 2, 3}},  // DEBUG ranks above INFO
        {4, {1, 2, 3, 4}},
        {5, {1, 2, 3, 4, 5}},
        {0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max);
        Recording_Sink sink;
        lg::setLogLevel(c.max);
        for (int32_t level = 1; level <= 5; ++level) lg::logMessage("x", level, "Filter", 0);
        std::vector<int32_t> got;
        for (const auto& e : sink.entries) got.push_back(e.level);
        EXPECT_EQ(got, c.written);
    }
}

// b and c leave the log when the inner block ends, so "two" reaches a alone and the shared list
// reads a, b, c, a.
TEST_F(LogTest, SinksGetEntriesInRegistrationOrderUntilDestroyed) {
    std::vector<std::string> order;
    struct Named : Recording_Sink {
        Named(std::vector<std::string>& o, std::string n) : order(o), name(std::move(n)) {}
        void writeLine(const std::string& m, int32_t l, const std::string& c, uint64_t i, const std::string& t,
                       const std::string& f) override {
            order.push_back(name);
            Recording_Sink::writeLine(m, l, c, i, t, f);
        }
        std::vector<std::string>& order;
        std::string name;
    };
    Named a(order, "a");
    {
        Named b(order, "b");
        Named c(order, "c");
        lg::logMessage("one", 4, "", 0);
        lg::flushLogSinks();
        int token = 0;
        lg::notifyLogSinks(&token);
        lg::setLogSinksFileName("renamed.log");
        EXPECT_EQ(b.flushes, 1);
        EXPECT_EQ(c.notified, std::vector<void*>{&token});
        EXPECT_EQ(c.fileNames, std::vector<std::string>{"renamed.log"});
    }
    lg::logMessage("two", 4, "", 0);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "a"}));
    EXPECT_EQ(a.flushes, 1);
}

// ---- time stamps ----

TEST_F(LogTest, TimestampFormats) {
    // Format 0 prints six digits of microseconds even when they are zero; 1 and 2 leave the
    // fraction out at zero. Micros of 7 must come out as .000007, not .7, and the formats 7 and -1
    // fall back to the form of 1.
    struct Case {
        int32_t format;
        long micros;
        const char* expected;
    };
    const Case cases[] = {
        {0, 123456, "2024-01-31 12:34:56.123456"}, {0, 0, "2024-01-31 12:34:56.000000"},
        {0, 7, "2024-01-31 12:34:56.000007"},      {2, 123456, "20240131T123456.123456"},
        {2, 0, "20240131T123456"},                 {1, 123456, "2024-01-31T12:34:56.123456"},
        {1, 0, "2024-01-31T12:34:56"},             {7, 0, "2024-01-31T12:34:56"},
        {-1, 5, "2024-01-31T12:34:56.000005"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lg::logTimestampAt(c.format, at(c.micros)), c.expected) << c.format << " " << c.micros;
    }
}

TEST_F(LogTest, TimestampInLocalTimeWhenAsked) {
    const char* old = std::getenv("TZ");
    // A copy is needed, since changing the variable may invalidate the text getenv returned.
    // Afterwards `old` only tells a set variable from an unset one.
    const std::string saved = old != nullptr ? old : "";
    // POSIX counts zone offsets westwards, so -2 means UTC+2 and 12:34:56 reads as 14:34:56 there.
    velmora_test::set_environment_variable("TZ", "ABC-2");  // two hours east of UTC
    tzset();
    lg::setLogUseLocalTime(true);
    EXPECT_EQ(lg::logTimestampAt(0, at(1)), "2024-01-31 14:34:56.000001");
    lg::setLogUseLocalTime(false);
    EXPECT_EQ(lg::logTimestampAt(0, at(1)), "2024-01-31 12:34:56.000001");
    if (old != nullptr) {
        velmora_test::set_environment_variable("TZ", saved);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(LogTest, TheLineUsesTheChosenTimestampFormat) {
    Recording_Sink sink;
    lg::setLogTimestampFormat(2);
    lg::logMessage("x", 4, "", 0);
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_THAT(sink.entries[0].timestamp, MatchesRegex("[0-9]{8}T[0-9]{6}(\\.[0-9]{6})?"));
    EXPECT_EQ(sink.entries[0].fullLine.rfind(sink.entries[0].timestamp + "|INFO", 0), 0u);
}

// ---- level names and assertions ----

TEST_F(LogTest, LevelNames) {
    const char* names[] = {"CRITICAL", "ERROR", "WARNING", "DEBUG", "INFO", "DEVELOP"};
    for (int32_t level = 0; level <= 5; ++level) EXPECT_STREQ(lg::logLevelName(level), names[level]);
}

// The console is attached inside the child, so the assertion's critical entry goes to standard
// error, the stream a death test matches. The blank channel and id fields show that this assertion
// names neither.
TEST_F(LogTest, LevelOutsideTheTableIsABrokenInvariant) {
    EXPECT_EXIT(
        {
            lg::LogConsole console;
            lg::logLevelName(6);
        },
        ExitedWithCode(1),
        "\\|CRITICAL\\|              \\|   \\|Assertion \"lvl >= 0 && lvl <= LogLevel_DEVEL\" failed at "
        "deps/velmlog/src/lib/log:[0-9]+; ");
}

// Three things are trimmed: the source root, leading "./" or "../" steps, and the extension. Only
// a dot in the last path part starts an extension, so "/elsewhere/v1.2/file" stays whole.
TEST_F(LogTest, AssertionSourcePathIsRelativeWithoutExtension) {
    const std::string root = VELMORA_SOURCE_ROOT;
    EXPECT_EQ(lg::assertionSourcePath((root + "deps/velmora_common_lib/src/connection.cpp").c_str()),
              "deps/velmora_common_lib/src/connection");
    EXPECT_EQ(lg::assertionSourcePath("deps/velmlog/src/lib/loguser.cpp"), "deps/velmlog/src/lib/loguser");
    EXPECT_EQ(lg::assertionSourcePath("../../deps/velmlog/src/lib/loguser.cpp"), "deps/velmlog/src/lib/loguser");
    EXPECT_EQ(lg::assertionSourcePath("./deps/velmlog/src/lib/loguser.cpp"), "deps/velmlog/src/lib/loguser");
    EXPECT_EQ(lg::assertionSourcePath("/elsewhere/v1.2/file"), "/elsewhere/v1.2/file");
    EXPECT_EQ(lg::assertionSourcePath("plain"), "plain");
    EXPECT_EQ(lg::assertionSourcePath(__FILE__), "deps/velmlog/tests/log_test");
}

TEST_F(LogTest, FailedAssertionIsLoggedOnItsChannelAndEndsTheProcess) {
    EXPECT_EXIT(
        {
            lg::LogConsole console;
            VL_ASSERT(1 + 1 == 3, "Connection");
        },
        ExitedWithCode(1),
        "\\|CRITICAL\\|Connection    \\|   \\|Assertion \"1 \\+ 1 == 3\" failed at deps/velmlog/tests/log_test:"
        "[0-9]+; \n");
    EXPECT_EXIT(
        {
            lg::LogConsole console;
            lg::assertionFailed("x", "deps/a/b.cpp", 9, "why", "Chan", 5);
        },
        ExitedWithCode(1), "\\|Chan          \\|5  \\|Assertion \"x\" failed at deps/a/b:9; why\n");
}

// ---- critical entries ----

// Reports on standard error what it is given, so the parent can see the order of writes and flushes.
class Stderr_Sink : public lg::LogBase {
public:
    // Attaching comes last, once m_name is built, because another thread may log to the sink from
    // that moment on. The destructor detaches first for the same reason, while m_name still
    // exists.
    explicit Stderr_Sink(std::string name) : m_name(std::move(name)) { attach(); }
    ~Stderr_Sink() override { detach(); }
    void flush() override { std::fprintf(stderr, "[%s flushed]\n", m_name.c_str()); }
    void notify(void*) override {}
    void writeLine(const std::string&, int32_t, const std::string&, uint64_t, const std::string&,
                   const std::string& fullLine) override {
        std::fprintf(stderr, "[%s wrote %s]\n", m_name.c_str(), fullLine.c_str());
    }

private:
    std::string m_name;
};

void critical_callback(const char* message, const char* channel, uint64_t logId, const char*, const char* line) {
    std::fprintf(stderr, "[callback %s %s %llu %s]\n", message, channel, static_cast<unsigned long long>(logId),
                 line);
}

// Each sink is written and flushed before the next one gets the entry, and the callback runs after
// the last sink. MatchesRegex has to match the whole output, so a "[returned]" printed after the
// callback's line would fail the test. The part [^]]* can't run past a closing bracket, which
// keeps each match inside one report.
TEST_F(LogTest, CriticalEntryIsWrittenAndFlushedByEverySinkThenExitsWithOne) {
    // A forked child shares the parent's temporary directory, where it leaves the log file to read.
    GTEST_FLAG_SET(death_test_style, "fast");
    velmora_test::Temp_Dir dir;
    const std::string path = (dir.path() / "critical.log").string();
    EXPECT_EXIT(
        {
            Stderr_Sink a("A");
            lg::LogFile file;
            file.configure({path, false});
            Stderr_Sink b("B");
            lg::setCriticalLogCallback(critical_callback);
            lg::logMessage("invariant broken", 0, "Core", 3);
            std::fprintf(stderr, "[returned]\n");
        },
        ExitedWithCode(1),
        MatchesRegex(".*\\[A wrote [^]]*\\|CRITICAL\\|Core          \\|3  \\|invariant broken\\]\n"
                     "\\[A flushed\\]\n"
                     "\\[B wrote [^]]*invariant broken\\]\n"
                     "\\[B flushed\\]\n"
                     "\\[callback invariant broken Core 3 [^]]*\\|invariant broken\\]\n"));
    // The file sink wrote the line before the process ended.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_THAT(content.str(), HasSubstr("|CRITICAL|Core          |3  |invariant broken\n"));
}

// A maximum of -1 is below level 0 too, so no sink is written to. Output without a single "["
// rules out a write, a flush and a return from logMessage, since each of them would print one.
TEST_F(LogTest, CriticalEntryEndsTheProcessEvenWhenFiltered) {
    EXPECT_EXIT(
        {
            Stderr_Sink a("A");
            lg::setLogLevel(-1);
            lg::logMessage("dropped", 0, "Core", 0);
            std::fprintf(stderr, "[returned]\n");
        },
        ExitedWithCode(1), Not(HasSubstr("[")));
}

// ---- console and host sinks ----

TEST_F(LogTest, ConsoleWritesCriticalToStderrOthersToStdout) {
    // Direct writeLine calls skip the header and the filter, so the streams hold just the last
    // argument and a newline. Level 0 goes to standard error, but ERROR (1) goes to standard
    // output. The byte 0xFF can't occur in UTF-8, and the text holding it is replaced as a whole
    // by a fixed line.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        lg::LogConsole console;
        console.writeLine("m", 1, "c", 0, "ts", "error line");
        console.writeLine("m", 5, "c", 0, "ts", "develop line");
        console.writeLine("m", 0, "c", 0, "ts", "critical line");
        console.writeLine("m", 4, "c", 0, "ts", "bad \xFF byte");
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "error line\ndevelop line\ninvalid utf8 string send to logging\n");
    EXPECT_EQ(err, "critical line\n");
}

TEST_F(LogTest, ConsoleShowsFullLinesThroughLogMessage) {
    testing::internal::CaptureStdout();
    {
        lg::LogConsole console;
        lg::logMessage("two\nlines", 4, "ClientLib", 1);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // The indent of 55 is the header's width: 26 for the time stamp, 1 + 8 + 1 + 14 for level and
    // channel, 1 + 3 + 1 for the id.
    EXPECT_THAT(out, MatchesRegex("[-0-9]{10} [:0-9]{8}\\.[0-9]{6}\\|INFO    \\|ClientLib     \\|1  \\|two\n"
                                  " {55}lines\n"));
}

// What the host callback was handed, in the recording sink's entry form.
std::vector<velmora_test::Recorded_Entry> g_user_calls;

// The callback type is a bare function pointer with no room for a context argument, so the calls
// are collected in a global that the test clears first.
void user_callback(const char* message, int32_t level, const char* channel, uint64_t logId, const char* timestamp,
                   const char* fullLine) {
    g_user_calls.push_back({message, level, channel, logId, timestamp, fullLine});
}

TEST_F(LogTest, UserSinkHandsEveryPartToTheHostCallback) {
    g_user_calls.clear();
    {
        lg::LogUser user(user_callback);
        lg::logMessage("hello", 2, "SCHandler", 77);
    }
    lg::logMessage("after", 2, "SCHandler", 77);
    ASSERT_EQ(g_user_calls.size(), 1u);
    const auto& c = g_user_calls[0];
    EXPECT_EQ(c.message, "hello");
    EXPECT_EQ(c.level, 2);
    EXPECT_EQ(c.channel, "SCHandler");
    EXPECT_EQ(c.logId, 77u);
    EXPECT_EQ(c.fullLine, c.timestamp + "|WARNING |SCHandler     |77 |hello");
}

// The constructor asserts before it attaches, so the sink with its null callback never receives
// the entry; the console prints it.
TEST_F(LogTest, UserSinkWithoutCallbackIsABrokenInvariant) {
    EXPECT_EXIT(
        {
            lg::LogConsole console;
            lg::LogUser user(nullptr);
        },
        ExitedWithCode(1),
        "\\|CRITICAL\\|LogUser       \\|   \\|Assertion \"m_loggingCallback != nullptr\" failed at "
        "deps/velmlog/src/lib/loguser:[0-9]+; ");
}

// ---- sinks made and destroyed while others log ----

// Other threads (a sound backend's retry thread, say) go on logging while a test's or the program's sink is made
// and destroyed: a sink must never be reached before its own parts are built or after they are gone.
TEST_F(LogTest, ASinkMadeAndDestroyedWhileAnotherThreadLogsIsNeverReachedHalfBuilt) {
    std::atomic<bool> stop{false};
    std::thread logger([&] {
        while (!stop) lg::logMessage("tick", lg::LogLevel_INFO, "Race", 0);
    });
    // Each pass makes and destroys a sink while entries keep coming. No expectation follows: a
    // failure would show as a crash or as a sanitizer report.
    for (int i = 0; i < 20000; ++i) Recording_Sink sink;
    stop = true;
    // The thread reads `stop` by reference, so it must have ended before the test returns;
    // destroying a std::thread that is still joinable would also end the process.
    logger.join();
}

// ---- stack trace ----

TEST_F(LogTest, TraceFrameTexts) {
    // The full input form is "module(symbol+offset) [address]". The frame number is right-aligned
    // with its # to four characters and the address follows with no space, so frame 3 at 0x7f00
    // starts "  #30x7f00". A mangled name is demangled with its parameters; a plain or empty one
    // gets "(...)". Without a "+" no symbol is split off, and the text before the address counts
    // as the module.
    struct Case {
        int frame;
        const char* symbol;
        const char* expected;
    };
    const Case cases[] = {
        {0, "./prog(main+0x1d) [0xabc]", "  #00xabc in main(...) from ./prog"},
        {3, "/usr/lib/libx.so(_ZN3foo3barEv+0x10) [0x7f00]", "  #30x7f00 in foo::bar() from /usr/lib/libx.so"},
        {12, "./prog(+0x1d) [0xabc]", " #120xabc in (...) from ./prog"},
        {1, "./prog [0xabc]", "  #10xabc in <unknown> from ./prog "},
        {2, "./prog(main) [0xabc]", "  #20xabc in <unknown> from ./prog(main) "},
        {4, "garbage", "  #4<unknown> in <unknown> from <unknown>"},
        {5, "./prog(main+0x1d)", "  #5<unknown> in main(...) from ./prog"},
    };
    for (const auto& c : cases) EXPECT_EQ(lg::logTraceFrameText(c.frame, c.symbol), c.expected) << c.symbol;
}

TEST_F(LogTest, TraceFramesBypassTheFilterAndCarryNoHeader) {
    Recording_Sink sink;
    lg::setLogLevel(lg::LogLevel_WARNING);
    lg::printLogTrace();
    ASSERT_GE(sink.entries.size(), 2u);  // the "Printing Trace:" line itself is filtered out
    // With the heading filtered out, entry i is frame i, so the loop index gives the expected
    // number: "#7" is padded to "  #7".
    for (size_t i = 0; i < sink.entries.size(); ++i) {
        const auto& e = sink.entries[i];
        EXPECT_EQ(e.level, 5);
        EXPECT_EQ(e.timestamp, "");
        EXPECT_EQ(e.channel, "");
        EXPECT_EQ(e.message, e.fullLine);
        const std::string number = "#" + std::to_string(i);
        EXPECT_EQ(e.fullLine.substr(0, 4), std::string(4 - number.size(), ' ') + number);
        EXPECT_THAT(e.fullLine, HasSubstr(" in "));
    }
    lg::setLogLevel(lg::LogLevel_DEVEL);
    Recording_Sink all;
    lg::printLogTrace();
    ASSERT_FALSE(all.entries.empty());
    EXPECT_THAT(all.entries[0].fullLine, HasSubstr("|DEVELOP |              |   |Printing Trace:"));
}

}  // namespace
