// The desktop registration against stand-in desktop tools that note their arguments (first on PATH), and
// once with Debian's own tools under a temporary data folder.
#include <fstream>
#include <atomic>
#include <sstream>
#include <thread>

#include "program_test_support.h"
#include "shell/desktop_integration.h"

namespace program_test {
namespace {

// Gives each test its own tools, profile folder and program file under one temporary folder. A
// test calls run() and then compares the entry, the noted tool calls and the version file.
class DesktopIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    tools = dir.path() / "bin";
    std::filesystem::create_directories(tools);
    calls = dir.path() / "calls.txt";
    for (auto name : {"xdg-desktop-menu", "xdg-icon-resource"}) {
      std::ofstream script(tools / name);
      script << "#!/bin/sh\nprintf '%s' \"" << name << "\" >> '" << calls.string() << "'\n"
             << "for a in \"$@\"; do printf ' [%s]' \"$a\" >> '" << calls.string() << "'; done\n"
             << "echo >> '" << calls.string() << "'\nexit 3\n";
      script.close();
      std::filesystem::permissions(tools / name, std::filesystem::perms::owner_all);
    }
    env.set("PATH", tools.string() + ":/usr/bin:/bin");
    config = dir.path() / "config" / "Velmora" / "Default";
    std::filesystem::create_directories(config);
    set_program(dir.path() / "prog" / "velmora");
  }

  // An empty file is enough, because the program is never run; its path only has to exist.
  void set_program(const std::filesystem::path& path) {
    program = path;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "";
  }
  std::filesystem::path entry() const { return program.parent_path() / "velmora-client.desktop"; }
  // Lies one level above the profile folder, so the profiles under one "Velmora" folder share it.
  std::filesystem::path version_file() const { return config.parent_path() / "desktop_file_version"; }

  // Runs the registration; what it printed.
  std::string run(const std::string& program_path) {
    // Starts the notes afresh, so tool_calls() tells of the latest run alone.
    std::filesystem::remove(calls);
    ::testing::internal::CaptureStdout();
    RegisterDesktopIntegration(config, program_path);
    return ::testing::internal::GetCapturedStdout();
  }
  // If no tool ran there is no file to open, and the result is an empty list.
  std::vector<std::string> tool_calls() const {
    std::vector<std::string> lines;
    std::ifstream in(calls);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  // A file that is missing reads as an empty string, so a test that needs to tell the two apart
  // checks for existence.
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  velmora_test::Temp_Dir dir;
  Scoped_Environment env;
  std::filesystem::path tools, calls, config, program;
};

// `exec` has to come in already quoted and escaped; the " %u" for the link follows outside the
// quotes.
std::string expected_entry(const std::string& exec) {
  return "[Desktop Entry]\nVersion=1.0\nType=Application\nStartupNotify=false\nExec=" + exec +
         " %u\nName=Velmora\nIcon=velmora-client\nComment=Velmora Voice Communication Client\n"
         "Categories=AudioVideo;Audio;Chat;Network;\nStartupWMClass=Velmora\n"
         "MimeType=x-scheme-handler/vl3server;x-scheme-handler/velmora;\n";
}

// The calls in the order they must happen: icons from the largest to the smallest, then the menu
// entry. The tests compare the whole list, so another order fails.
std::vector<std::string> install_calls(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (int size : {256, 128, 48}) {
    out.push_back("xdg-icon-resource [install] [--size] [" + std::to_string(size) + "] [" +
                  (folder / ("logo-" + std::to_string(size) + ".png")).string() + "] [velmora-client]");
  }
  out.push_back("xdg-desktop-menu [install] [" + (folder / "velmora-client.desktop").string() + "]");
  return out;
}

TEST_F(DesktopIntegration, AFirstStartWritesTheEntryInstallsIconsAndMenuAndRecordsVersion2) {
  // Nothing is printed even though each tool exited with 3.
  EXPECT_EQ(run(program.string()), "");
  EXPECT_EQ(read(entry()), expected_entry(program.string()));
  EXPECT_EQ(tool_calls(), install_calls(program.parent_path()));
  EXPECT_EQ(read(version_file()), "2\n");
  // A relative program path is taken from the working directory.
  std::filesystem::remove(entry());
  // The version file already says 2 by now, so it is the missing entry that makes this run write
  // again. The working directory belongs to the whole process and is put back for the tests that
  // follow.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(program.parent_path());
  run("./velmora");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(read(entry()), expected_entry(program.string()));
}

TEST_F(DesktopIntegration, ACurrentRegistrationRunsNoTool) {
  run(program.string());
  auto before = read(entry());
  EXPECT_EQ(run(program.string()), "");
  EXPECT_TRUE(tool_calls().empty());
  EXPECT_EQ(read(entry()), before);
  // Any number from 2 on is current.
  std::ofstream(version_file()) << "7 trailing words\n";
  // The number is read up to the blank and the words after it are ignored, unlike "2x" in the next
  // test, which is not taken as 2.
  run(program.string());
  EXPECT_TRUE(tool_calls().empty());
}

TEST_F(DesktopIntegration, AnOutdatedOrUnreadableVersionReinstalls) {
  // "1", "0" and "-2" are below 2, while "2x" and the empty text give no usable number; each leads
  // to the same full reinstall.
  for (auto version : {"1", "2x", "-2", "0", ""}) {
    SCOPED_TRACE(version);
    run(program.string());
    // The stale text proves that the entry itself is rewritten and not merely installed again.
    std::ofstream(entry()) << "stale";
    std::ofstream(version_file()) << version;
    run(program.string());
    // The old entry is taken out of the menu before the new one goes in, under the same path.
    std::vector<std::string> expected{"xdg-desktop-menu [uninstall] [" + entry().string() + "]"};
    for (auto& c : install_calls(program.parent_path())) expected.push_back(c);
    EXPECT_EQ(tool_calls(), expected);
    EXPECT_EQ(read(entry()), expected_entry(program.string()));
    EXPECT_EQ(read(version_file()), "2\n");
  }
}

TEST_F(DesktopIntegration, AnEntryTheUserDeletedIsWrittenAgain) {
  run(program.string());
  std::filesystem::remove(entry());
  run(program.string());
  // The version is still current and there is no entry to take out, so the list has no uninstall
  // call.
  EXPECT_EQ(tool_calls(), install_calls(program.parent_path()));
  EXPECT_TRUE(std::filesystem::exists(entry()));
}

// Two layers of escaping add up. Inside quotes a dollar sign gets a backslash, and the desktop
// file's own string rules double that backslash, so $HOME is written with two in front. A
// backslash in the path becomes two and then four. A percent sign is doubled without need of
// quotes, while a semicolon or a blank needs only the quotes. A line break or a tab gives no
// value, since a line break would let a path add lines of its own to the entry.
TEST_F(DesktopIntegration, TheExecValueFollowsTheDesktopEntryRules) {
  struct Case {
    std::string path;
    std::optional<std::string> exec;
  } cases[] = {
      {"/opt/velmora/velmora", "/opt/velmora/velmora"},
      {"/opt/my apps/velmora", "\"/opt/my apps/velmora\""},
      {"/opt/$HOME/velmora", "\"/opt/\\\\$HOME/velmora\""},
      {"/opt/a\"b/velmora", "\"/opt/a\\\\\"b/velmora\""},
      {"/opt/a\\b/velmora", "\"/opt/a\\\\\\\\b/velmora\""},
      {"/opt/100%/velmora", "/opt/100%%/velmora"},
      {"/opt/a;b/velmora", "\"/opt/a;b/velmora\""},
      {"/opt/a\nExec=evil/velmora", std::nullopt},
      {"/opt/a\tb/velmora", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopExecValue(c.path), c.exec) << c.path;
}

TEST_F(DesktopIntegration, AProgramInAFolderWithBlanksIsQuotedInTheEntry) {
  set_program(dir.path() / "my apps" / "velmora");
  run(program.string());
  EXPECT_EQ(read(entry()), expected_entry("\"" + program.string() + "\""));
}

TEST_F(DesktopIntegration, AProgramPathThatCannotBeWrittenOrFoundRegistersNothing) {
  // This program does exist; it is its path that no Exec line can hold.
  set_program(dir.path() / "bad\nname" / "velmora");
  EXPECT_EQ(run(program.string()), "Failed to register xdg desktop integration\n");
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_TRUE(tool_calls().empty());
  EXPECT_EQ(run((dir.path() / "missing" / "velmora").string()), "Failed to register xdg desktop integration\n");
  // With no version recorded after either failure, the next start tries again.
  EXPECT_FALSE(std::filesystem::exists(version_file()));
}

TEST_F(DesktopIntegration, AnEntryThatCannotBeWrittenStopsBeforeIconsMenuAndVersion) {
  // A program in /proc: its folder takes no file, not even from root.
  EXPECT_EQ(run("/proc/version"), "");
  // An entry that cannot be written ends the registration without a message, while the failed
  // delete below prints one. Neither records a version.
  EXPECT_TRUE(tool_calls().empty());
  EXPECT_FALSE(std::filesystem::exists(version_file()));
  // An outdated entry that cannot be deleted (a folder with content in its place) is the failure message.
  std::filesystem::create_directories(entry() / "in the way");
  EXPECT_EQ(run(program.string()), "Failed to register xdg desktop integration\n");
  // The uninstall call may have happened before the delete failed; only an install is ruled out.
  for (auto& call : tool_calls()) EXPECT_EQ(call.find("[install]"), std::string::npos) << call;
  EXPECT_FALSE(std::filesystem::exists(version_file()));
}

TEST_F(DesktopIntegration, StartsFromOtherProfileFoldersAtOnceEachInstallTheWholeEntry) {
  // The entry beside the executable is shared by every folder's start; each menu install copies it, as
  // Debian's tool does, and a copy is wrong when another start has the entry deleted or half written.
  auto copies = dir.path() / "copies";
  std::filesystem::create_directories(copies);
  {
    std::ofstream script(tools / "xdg-desktop-menu", std::ios::trunc);
    script << "#!/bin/sh\n[ \"$1\" = install ] || exit 0\n"
           << "cat \"$2\" > '" << copies.string() << "/'$$ 2>/dev/null\n";
  }
  constexpr int kFolders = 6, kRounds = 15;
  std::vector<std::thread> starts;
  for (int f = 0; f < kFolders; ++f) {
    auto folder = dir.path() / ("home" + std::to_string(f)) / "Velmora" / "Default";
    std::filesystem::create_directories(folder);
    starts.emplace_back([this, folder] {
      for (int round = 0; round < kRounds; ++round) {
        // Each thread has its own version file, so no thread's finished registration lets another
        // skip a round.
        std::filesystem::remove(folder.parent_path() / "desktop_file_version");   // outdated again
        RegisterDesktopIntegration(folder, program.string());
      }
    });
  }
  // What any other program reading the entry meanwhile finds, once the first start has written it.
  std::atomic<bool> done{false};
  // A plain int will do: only the reader thread changes it, and it is read here after that thread
  // was joined.
  int unsound_reads = 0;
  std::thread reader([&] {
    while (!std::filesystem::exists(entry()) && !done) std::this_thread::yield();
    // The wait above also looks at `done`, or the reader would spin forever if no start ever wrote
    // the entry.
    while (!done) {
      if (read(entry()) != expected_entry(program.string())) ++unsound_reads;
    }
  });
  // The reader has to run until the last start has ended, so `done` is set between the two joins.
  for (auto& t : starts) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(unsound_reads, 0);
  int count = 0;
  for (auto& copy : std::filesystem::directory_iterator(copies)) {
    ++count;
    EXPECT_EQ(read(copy.path()), expected_entry(program.string())) << copy.path();
  }
  // 6 folders times 15 rounds make 90 installs, each with a copy of its own; fewer would mean that
  // a start skipped its install.
  EXPECT_EQ(count, kFolders * kRounds);
  // Files with ".new-" in their names must not stay behind beside the program.
  for (auto& left : std::filesystem::directory_iterator(program.parent_path())) {
    EXPECT_EQ(left.path().filename().string().find(".new-"), std::string::npos) << left.path();
  }
}

TEST_F(DesktopIntegration, DebiansToolsInstallTheEntryAndIconsForTheUser) {
  if (access("/usr/bin/xdg-desktop-menu", X_OK) != 0) GTEST_SKIP() << "xdg-utils is not installed";
  env.set("PATH", "/usr/bin:/bin");
  env.set("XDG_DATA_HOME", (dir.path() / "data").string());
  env.set("XDG_UTILS_INSTALL_MODE", "user");   // also as root, the user's folders only
  for (int size : {256, 128, 48}) {
    auto icon = program.parent_path() / ("logo-" + std::to_string(size) + ".png");
    std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/src/linux_main/icons/logo-" + std::to_string(size) + ".png", icon);
  }
  EXPECT_EQ(run(program.string()), "");
  auto data = dir.path() / "data";
  // The installed copy must match the entry to the byte.
  EXPECT_EQ(read(data / "applications" / "velmora-client.desktop"), expected_entry(program.string()));
  for (int size : {256, 128, 48}) {
    std::string px = std::to_string(size);
    EXPECT_TRUE(std::filesystem::exists(data / "icons" / "hicolor" / (px + "x" + px) / "apps" / "velmora-client.png")) << px;
  }
}

}  // namespace
}  // namespace program_test
