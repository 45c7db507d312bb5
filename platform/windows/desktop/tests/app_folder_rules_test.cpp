// The per-user folder rules: the profile as the last component, the older location's name, creation of
// missing folders (a file in the way is a failure that is reported, the path still returned), and the
// program's folder with its trailing separator.
#include <gtest/gtest.h>

#include <fstream>

#include "test_tools.h"
#include "windows/desktop/common/app_folder_rules.h"

namespace {

using namespace com::velmora::client::ui;
namespace fs = std::filesystem;

// `shell` is built from `dir`, so `dir` has to stay declared before it. The folder itself is not
// created here, which makes the tests start without any parent folder. The recorder keeps a
// pointer to the fixture and collects each reported folder in `failures`.
class AppFolderRules : public ::testing::Test {
 protected:
  Folder_Failure recorder() {
    return [this](const fs::path& folder) { failures.push_back(folder); };
  }
  velmora_test::Temp_Dir dir;
  fs::path shell = dir.path() / "AppData";
  std::vector<fs::path> failures;
};

TEST_F(AppFolderRules, ProfileIsTheLastComponentAndFoldersAreCreated) {
  const struct {
    const wchar_t* profile;
    const char* config;
    const char* logs;
    const char* legacy;
  } cases[] = {
      {L"", "Velmora/Default", "Velmora/Logs/Default", "VL5Client"},
      {L"work", "Velmora/work", "Velmora/Logs/work", "VL5Client_work"},
  };
  // An empty profile becomes "Default" in the current paths but adds nothing to the older name:
  // L"" gives "VL5Client", L"work" gives "VL5Client_work".
  for (const auto& c : cases) {
    EXPECT_EQ(ProductFolder(shell, {}, c.profile, recorder()), shell / c.config);
    EXPECT_EQ(ProductFolder(shell, {L"Logs"}, c.profile, recorder()), shell / c.logs);
    EXPECT_TRUE(fs::is_directory(shell / c.config));
    EXPECT_TRUE(fs::is_directory(shell / c.logs));
    EXPECT_EQ(LegacyClientFolder(shell, c.profile), shell / c.legacy);
    EXPECT_FALSE(fs::exists(shell / c.legacy));  // only ever read from
  }
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(ProfileNameFor(L""), L"Default");
}

TEST_F(AppFolderRules, AnExistingFolderIsLeftAsItIs) {
  const fs::path logs = ProductFolder(shell, {L"Logs"}, L"", recorder());
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // second call.
  std::ofstream(logs / "client.log") << "kept";
  EXPECT_EQ(ProductFolder(shell, {L"Logs"}, L"", recorder()), logs);
  EXPECT_TRUE(fs::exists(logs / "client.log"));
  EXPECT_TRUE(failures.empty());
}

TEST_F(AppFolderRules, AFolderThatCannotBeCreatedIsReportedAndStillReturned) {
  fs::create_directories(shell / "Velmora");
  std::ofstream(shell / "Velmora" / "blocked") << "a file where the folder belongs";
  EXPECT_EQ(ProductFolder(shell, {}, L"blocked", recorder()), shell / "Velmora" / "blocked");
  // One entry exactly: the blocked folder is reported once, and its existing parent not at all.
  EXPECT_EQ(failures, std::vector<fs::path>{shell / "Velmora" / "blocked"});
  EXPECT_TRUE(fs::is_regular_file(shell / "Velmora" / "blocked"));
}

// Without a shell folder there is nothing to create, so this does not count as a failure either.
TEST_F(AppFolderRules, NoShellFolderGivesAnEmptyPathAndNothingElse) {
  EXPECT_EQ(ProductFolder({}, {L"Cache"}, L"work", recorder()), fs::path());
  EXPECT_EQ(LegacyClientFolder({}, L"work"), fs::path());
  EXPECT_TRUE(failures.empty());
}

// The path is cut just after its last backslash, which keeps "D:\" a root; a bare file name has
// none and gives an empty folder.
TEST(ExecutableFolder, KeepsTheTrailingSeparator) {
  EXPECT_EQ(ExecutableFolderOf(L"D:\\Apps\\Client\\client.exe"), L"D:\\Apps\\Client\\");
  EXPECT_EQ(ExecutableFolderOf(L"D:\\client.exe"), L"D:\\");
  EXPECT_EQ(ExecutableFolderOf(L"client.exe"), L"");
}

}  // namespace
