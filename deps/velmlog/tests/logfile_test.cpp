/*
 * Runs a real file sink on temporary files and compares their bytes, mostly by calling its
 * writeLine directly, so that no changing time stamp gets in. Files are often read while the sink
 * is still open, so each line has to reach the file as it is written. Where errors matter, a
 * recording sink beside it catches the LogFile warnings, and captured standard error holds the
 * printed messages.
 */
#include "velmlog/src/lib/logfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recording_log_sink.h"
#include "test_tools.h"
#include "velmlog/src/lib/log.h"

namespace lg = com::velmora::logging;
using ::testing::HasSubstr;
using velmora_test::Recording_Sink;
using velmora_test::Temp_Dir;

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    // The temporary stream is destroyed at the end of the statement, so the file is closed and
    // complete before a test goes on.
    std::ofstream(path, std::ios::binary) << content;
}

const std::string kSeparator = "\n\n" + std::string(130, '=') + "\n\n";

// The sink writes exactly the full lines it is given; a direct writeLine keeps the expected text exact.
void write(lg::LogFile& file, const std::string& line) { file.writeLine("m", 4, "c", 0, "t", line); }

std::vector<std::string> warnings(const Recording_Sink& sink) { return sink.messages(lg::LogLevel_WARNING, "LogFile"); }

TEST(LogFile, SeparatorBlockIs134Bytes) {
    EXPECT_EQ(lg::LogFile::separatorBlock(), kSeparator);
    EXPECT_EQ(kSeparator.size(), 134u);
}

TEST(LogFile, NewFileStartsWithTheSeparatorThenOneLinePerEntry) {
    Temp_Dir dir;
    const auto path = dir.path() / "client.log";
    lg::LogFile file;
    file.configure({path.string(), false});
    write(file, "first");
    write(file, "second\nwith a break");
    lg::logMessage("through the log", 4, "ClientLib", 1);
    const std::string content = read_file(path);
    // Only the start is compared exactly; the third line carries a time stamp that differs from
    // run to run.
    ASSERT_EQ(content.rfind(kSeparator + "first\nsecond\nwith a break\n", 0), 0u) << content;
    EXPECT_THAT(content, ::testing::EndsWith("|INFO    |ClientLib     |1  |through the log\n"));
}

// Both ways of opening write a separator: appending gives old text, separator, new line, while
// false drops the old text first.
TEST(LogFile, TruncatesOrAppendsAsConfigured) {
    Temp_Dir dir;
    const auto path = dir.path() / "client.log";
    write_file(path, "old session\n");
    {
        lg::LogFile file;
        file.configure({path.string(), true});
        write(file, "appended");
    }
    EXPECT_EQ(read_file(path), "old session\n" + kSeparator + "appended\n");
    {
        lg::LogFile file;
        file.configure({path.string(), false});
        write(file, "fresh");
    }
    EXPECT_EQ(read_file(path), kSeparator + "fresh\n");
}

TEST(LogFile, SetFileNameMovesToANewFileKeepingTheAppendFlag) {
    Temp_Dir dir;
    const auto first = dir.path() / "a.log";
    const auto second = dir.path() / "b.log";
    write_file(second, "kept\n");
    lg::LogFile file;  // never configured: the append flag starts set
    file.setFileName(first.string());
    write(file, "one");
    // The process-wide call reaches this sink as setFileName would. The append flag stays set
    // across the move, so "kept" survives and the separator follows it.
    lg::setLogSinksFileName(second.string());
    write(file, "two");
    EXPECT_EQ(read_file(first), kSeparator + "one\n");
    EXPECT_EQ(read_file(second), "kept\n" + kSeparator + "two\n");
}

// An empty name in configure quietly means no file, and lines written then are dropped.
// setFileName("") asks for a reopening, which does count as a failure: one message on standard
// error and one warning in the log.
TEST(LogFile, EmptyNameStaysClosedAndReportsOnlyWhenReopened) {
    Recording_Sink recorder;
    lg::LogFile file;
    testing::internal::CaptureStderr();
    file.configure({"", false});
    write(file, "nowhere");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(warnings(recorder).empty());

    testing::internal::CaptureStderr();
    file.setFileName("");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: openFile() filename not set\n");
    EXPECT_EQ(warnings(recorder),
              std::vector<std::string>{"Failed to open file for logging, file logging disabled"});
}

TEST(LogFile, OpenErrorsArePrintedAndLoggedAndTheSinkRecovers) {
    Temp_Dir dir;
    Recording_Sink recorder;
    lg::LogFile file;
    struct Case {
        std::string name;
        std::string printed;
    };
    const std::string missing = (dir.path() / "no such dir" / "client.log").string();
    const Case cases[] = {
        {missing, "ERROR: openFile( file:" + missing + ") failed\n"},
        {"bad\xFF" "name.log", "ERROR: openFile( file: nullptr) failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.entries.clear();
        testing::internal::CaptureStderr();
        file.configure({c.name, false});
        write(file, "lost");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
        // The failed open gives one warning; the lost line adds none.
        ASSERT_EQ(recorder.entries.size(), 1u);
        // The default time stamp is 26 characters long, so cutting 26 leaves the fixed part of the
        // line.
        EXPECT_EQ(recorder.entries[0].fullLine.substr(26),
                  "|WARNING |LogFile       |   |Failed to open file for logging, file logging disabled");
    }
    const auto good = dir.path() / "later.log";
    file.setFileName(good.string());
    write(file, "back");
    EXPECT_EQ(read_file(good), kSeparator + "back\n");
}

// Writes to /dev/full fail for lack of space, though opening it works. Five lines go in, yet only
// the first failure is reported: 5 lines and 1 warning make the 6 entries the recorder holds.
TEST(LogFile, FirstWriteErrorIsReportedOnceAndLoggingGoesOn) {
    std::error_code ec;
    if (!std::filesystem::exists("/dev/full", ec)) GTEST_SKIP() << "/dev/full is not available";
    Temp_Dir dir;
    Recording_Sink recorder;
    lg::LogFile file;
    testing::internal::CaptureStderr();
    file.configure({"/dev/full", false});
    for (int i = 0; i < 5; ++i) lg::logMessage("line " + std::to_string(i), 4, "ClientLib", 0);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "ERROR: writing to log file /dev/full failed; lines may be missing from it\n");
    EXPECT_EQ(warnings(recorder),
              std::vector<std::string>{"Failed to write to the log file, lines may be missing from it"});
    EXPECT_EQ(recorder.entries.size(), 6u);  // the warning and every line reached the other sinks

    // A reopened file reports its own first error again, and a good file gets its lines.
    const auto good = dir.path() / "good.log";
    file.setFileName(good.string());
    write(file, "written");
    EXPECT_EQ(read_file(good), kSeparator + "written\n");
}

TEST(LogFile, LinesFromManyThreadsStayWhole) {
    Temp_Dir dir;
    const auto path = dir.path() / "threads.log";
    lg::LogFile file;
    file.configure({path.string(), false});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The threads call writeLine directly, so keeping lines whole is up to the sink itself. t
        // is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&file, t] {
            for (int i = 0; i < 200; ++i) write(file, "thread " + std::to_string(t) + " line " + std::to_string(i) +
                                                          std::string(100, 'x'));
        });
    }
    for (auto& t : threads) t.join();
    std::istringstream lines(read_file(path).substr(kSeparator.size()));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // The pattern must match the entire line, so two mixed lines fail here; the count of 4 *
        // 200 = 800 then catches lost ones.
        EXPECT_THAT(line, ::testing::MatchesRegex("thread [0-3] line [0-9]+x{100}"));
    }
    EXPECT_EQ(count, 800);
}

}  // namespace
