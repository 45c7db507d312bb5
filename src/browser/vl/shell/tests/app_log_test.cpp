#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "shell/app_log.h"
#include "shell/variant_type.h"
#include "shell_test_support.h"
#include "test_tools.h"

using namespace com::velmora::client::ui;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Waits (at most 5 s, half of the periodic flush) until the file holds `text`.
bool AppearsSoon(const fs::path& file, const std::string& text) {
  for (int i = 0; i < 250; ++i) {
    if (shell_test::ReadBytes(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class AppLog : public ::testing::Test {
 protected:
  void TearDown() override { TearDownAppLog(); }
  velmora_test::Temp_Dir m_dir;
};

}  // namespace

TEST(LogFileName, StemDateTimeExtension) {
  const std::tm t = shell_test::LocalTime(2025, 1, 31, 9, 5);
  EXPECT_EQ(DatedLogFileName::calc_filename("/logs/vl5client.log", t), "/logs/vl5client_2025-01-31_09-05.log");
  EXPECT_EQ(DatedLogFileName::calc_filename("vl5client_renderer.log", t), "vl5client_renderer_2025-01-31_09-05.log");
  EXPECT_EQ(DatedLogFileName::calc_filename("/a.b/plain", t), "/a.b/plain_2025-01-31_09-05");
  EXPECT_EQ(DatedLogFileName::calc_filename("/logs/x.tar.gz", t), "/logs/x.tar_2025-01-31_09-05.gz");
}

TEST_F(AppLog, WarnLinesReachTheFileAtOnceInThePattern) {
  auto logger = SetUpAppLog(kBrowserLogFileName, m_dir.path());
  ASSERT_TRUE(logger);
  EXPECT_EQ(AppLogger(), logger);
  EXPECT_EQ(logger->level(), spdlog::level::info);
  const auto files = Files(m_dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(vl5client_\d{4}-\d\d-\d\d_\d\d-\d\d\.log)")))
      << files[0];
  logger->debug("not at level info");
  logger->info("an info line {}", 1);
  logger->warn("a warning {}", VariantKind::Integer);
  ASSERT_TRUE(AppearsSoon(files[0], "a warning"));
  const std::string text = shell_test::ReadBytes(files[0]);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[info\] an info line 1\n)"
                                                R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[warning\] a warning integer\n)")))
      << text;
  // The library's free functions write to the same file, never to a console.
  testing::internal::CaptureStdout();
  spdlog::error("through the default logger");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(AppearsSoon(files[0], "[error] through the default logger"));
}

TEST_F(AppLog, ASecondSetUpReusesTheLoggerAndItsFile) {
  auto first = SetUpAppLog(kBrowserLogFileName, m_dir.path());
  velmora_test::Temp_Dir other;
  auto second = SetUpAppLog(kBrowserLogFileName, other.path());
  EXPECT_EQ(first, second);
  EXPECT_TRUE(Files(other.path()).empty());
  second->warn("second");
  const auto files = Files(m_dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(AppearsSoon(files[0], "second"));
}

TEST_F(AppLog, LevelsApplyToEveryLoggerAndLaterOnes) {
  auto logger = SetUpAppLog((m_dir.path() / "named.log").string());  // a path with a folder stays as it is
  SetAppLogLevel(spdlog::level::err);
  EXPECT_EQ(logger->level(), spdlog::level::err);
  auto later = spdlog::create<spdlog::sinks::null_sink_mt>("later");
  EXPECT_EQ(later->level(), spdlog::level::err);
  logger->warn("dropped at level error");
  logger->error("kept");
  const auto files = Files(m_dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().substr(0, 6), "named_");
  ASSERT_TRUE(AppearsSoon(files[0], "kept"));
  EXPECT_EQ(shell_test::ReadBytes(files[0]).find("dropped"), std::string::npos);
}

TEST_F(AppLog, AnUnopenableFileGivesASilentLoggerAndOneLine) {
  shell_test::WriteBytes(m_dir.path() / "logs", "a file where the folder should be");
  testing::internal::CaptureStderr();
  auto logger = SetUpAppLog(kBrowserLogFileName, m_dir.path() / "logs");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(logger);
  EXPECT_EQ(AppLogger(), logger);
  EXPECT_NE(err.find("the application log is off: Failed opening file"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  logger->warn("goes nowhere");  // and ends nothing
  logger->flush();
}

// Code on another thread may still hold the logger when the log goes: its lines then neither throw (an
// asynchronous logger without its worker would) nor end anything, and what was logged before is in the file.
TEST_F(AppLog, ALoggerHeldPastTearDownStaysHarmlessAndTheFileIsWhole) {
  auto logger = SetUpAppLog(kBrowserLogFileName, m_dir.path());
  ASSERT_TRUE(logger);
  for (int i = 0; i < 2000; ++i) logger->info("line {}", i);
  logger->info("the last line before");
  TearDownAppLog();
  const auto files = Files(m_dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(shell_test::ReadBytes(files[0]).find("the last line before"), std::string::npos);
  EXPECT_NO_THROW(logger->info("a plain line after"));
  EXPECT_NO_THROW(logger->warn("a formatted line after {}", 1));
  EXPECT_NO_THROW(logger->flush());
  // The log comes up again in the same process (as each program test starts one), with the held one harmless.
  auto again = SetUpAppLog(kBrowserLogFileName, m_dir.path());
  ASSERT_TRUE(again);
  again->warn("the second log");
  EXPECT_NO_THROW(logger->info("the first logger again"));
}

TEST_F(AppLog, TearDownLeavesNoLoggerAndASilentDefault) {
  SetUpAppLog(kBrowserLogFileName, m_dir.path());
  TearDownAppLog();
  EXPECT_FALSE(AppLogger());
  spdlog::warn("after tear-down");  // must not crash
}

namespace {

// Runs the probe under a faked clock that starts at `start` (UTC) and runs ten times as fast: it writes
// "before", waits 15 faked seconds and writes "after". Returns file name -> content.
std::map<std::string, std::string> RotationRun(const fs::path& dir, const std::string& start) {
  auto result = velmora_test::run_process(
      {"env", "TZ=UTC", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", "faketime", "-f", "@" + start + " x10",
       shell_test::Probe(), "log", dir.string(), "15"},
      {}, std::chrono::seconds(60));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::map<std::string, std::string> files;
  for (const auto& f : Files(dir)) files[f.filename().string()] = shell_test::ReadBytes(f);
  return files;
}

}  // namespace

TEST(LogRotation, At0203LocalTime) {
  velmora_test::Temp_Dir before_rotation;
  auto files = RotationRun(before_rotation.path(), "2025-01-31 02:02:50");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files["vl5client_2025-01-31_02-02.log"].find("] [warning] before\n"), std::string::npos);
  EXPECT_EQ(files["vl5client_2025-01-31_02-02.log"].find("after"), std::string::npos);
  EXPECT_NE(files["vl5client_2025-01-31_02-03.log"].find("] [warning] after\n"), std::string::npos);

  // Started after 02:03, the file lives until 02:03 on the next day.
  velmora_test::Temp_Dir after_rotation;
  files = RotationRun(after_rotation.path(), "2025-01-31 02:04:00");
  ASSERT_EQ(files.size(), 1u);
  const std::string& text = files["vl5client_2025-01-31_02-04.log"];
  EXPECT_NE(text.find("before"), std::string::npos);
  EXPECT_NE(text.find("after"), std::string::npos);
}
