/*
 * Runs a probe program in a controlled environment, reads back the folders it chose, and compares
 * them and the files on disk with what each case expects. RunDirectories starts the child and
 * turns its name=value output into a map, while Touch lays out older folders beforehand. Because
 * the work happens in a child, a test can start it twice over the same temporary home and see what
 * a second start does. The tests near the end call the profile naming and the folder lock directly
 * in the test process instead.
 */
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "shell/directories.h"
#include "shell_test_support.h"
#include "test_tools.h"

using namespace com::velmora::client::ui;
namespace fs = std::filesystem;
using shell_test::ReadBytes;
using shell_test::WriteBytes;

namespace {

// What one run of the probe left behind. The exit code starts at -1 until the child's real one is
// copied in, so a run that was never filled in can't pass for a success.
struct Probe_Run {
  // Keyed by the text before the first '=' of an output line; if a name is printed twice, the
  // later line wins.
  std::map<std::string, std::string> paths;
  std::string err;
  int exit_code = -1;
};

// The probe in a clean environment of exactly `environment`, with the given switches.
Probe_Run RunDirectories(const std::vector<std::string>& environment, const std::vector<std::string>& switches = {}) {
  // "env -i" drops the test's own variables, so a HOME or XDG setting of the machine can't leak
  // into a case. The order matters: env takes NAME=value words up to the first other word, which
  // it runs as the program, so the assignments go before the probe and the switches after "dirs".
  std::vector<std::string> argv = {"env", "-i", "PATH=/usr/bin:/bin"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.push_back(shell_test::Probe());
  argv.push_back("dirs");
  argv.insert(argv.end(), switches.begin(), switches.end());
  auto result = velmora_test::run_process(argv, {}, std::chrono::seconds(60));
  Probe_Run run;
  run.exit_code = result.exit_code;
  run.err = result.err;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    // Only the first '=' splits, so a value may hold more of them: "config=error=x" gives the name
    // "config" and the value "error=x". Lines without '=' are passed over.
    if (eq != std::string::npos) run.paths[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return run;
}

// Makes the parent folders too, so a test can name a deep path in one step. The default content
// "x" is what later checks read back for files written without a text of their own.
void Touch(const fs::path& file, const std::string& content = "x") {
  fs::create_directories(file.parent_path());
  WriteBytes(file, content);
}

}  // namespace

TEST(Directories, FollowTheEnvironmentAndTheProfile) {
  velmora_test::Temp_Dir dir;
  const std::string home = (dir.path() / "home").string();
  const std::string xdg_config = (dir.path() / "xdgc").string();
  const std::string xdg_cache = (dir.path() / "xdgk").string();
  const std::string snap = (dir.path() / "snap").string();
  // One start of the probe. `expected` lists just the names that matter to the case; other names
  // the probe prints are not compared.
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    std::vector<std::string> switches;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"home only",
       {"HOME=" + home},
       {},
       {{"config", home + "/.config/Velmora/Default"},
        {"cache", home + "/.cache/Velmora/Default"},
        {"logs", home + "/.cache/Velmora/Default/logs"},
        {"user_data", home + "/.cache/Velmora/User Data/Default"},
        {"downloads", home + "/Downloads"}}},
      {"empty XDG variables count as unset",
       {"HOME=" + home, "XDG_CONFIG_HOME=", "XDG_CACHE_HOME="},
       {},
       {{"config", home + "/.config/Velmora/Default"}, {"cache_root", home + "/.cache"}}},
      {"XDG variables",
       {"HOME=" + home, "XDG_CONFIG_HOME=" + xdg_config, "XDG_CACHE_HOME=" + xdg_cache},
       {},
       {{"config", xdg_config + "/Velmora/Default"}, {"logs", xdg_cache + "/Velmora/Default/logs"}}},
      {"profile work",
       {"HOME=" + home},
       {"--cpa=work"},
       {{"config", home + "/.config/Velmora/work"},
        {"logs", home + "/.cache/Velmora/work/logs"},
        {"profile_length", "4"}}},
      {"profile switch without a value",
       {"HOME=" + home},
       {"--cpa="},
       {{"config", home + "/.config/Velmora/Default"}, {"profile_length", "7"}}},
      {"snap downloads",
       {"HOME=" + home, "SNAP_USER_DATA=" + snap},
       {},
       {{"downloads", snap}}},
  };
  for (const auto& c : cases) {
    const Probe_Run run = RunDirectories(c.environment, c.switches);
    ASSERT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
    for (const auto& [name, path] : c.expected) {
      // at() throws for a name the probe didn't print, which fails the test, where an empty
      // default would hide the missing line behind a plain mismatch.
      EXPECT_EQ(run.paths.at(name), path) << c.what << ": " << name;
      // These two are left out of the folder check: profile_length is a number ("work" gives 4,
      // "Default" gives 7), and for cache_root only the text is compared. The other paths must
      // exist as folders once the probe has ended.
      if (name != "profile_length" && name != "cache_root") {
        EXPECT_TRUE(fs::is_directory(path)) << c.what << ": " << path;
      }
    }
  }
  const Probe_Run run = RunDirectories({"HOME=" + home});
  // The expected value is the folder that holds the probe, not the path of the program itself.
  EXPECT_EQ(run.paths.at("executable"), fs::path(shell_test::Probe()).parent_path().string());
}

// No HOME is passed here, and env -i has removed the inherited one, so the home can come only from
// the user's entry in the password database.
TEST(Directories, WithoutHomeThePasswordDatabaseDecides) {
  velmora_test::Temp_Dir dir;
  const fs::path home = dir.path() / "pwhome";
  // nss_wrapper gives the child a password database of this test's own, whose home is `home`.
  WriteBytes(dir.path() / "passwd", "tester:x:" + std::to_string(getuid()) + ":" + std::to_string(getgid()) +
                                        ":tester:" + home.string() + ":/bin/sh\n");
  // The group file carries the same gid as the passwd row, so the made-up user has a matching
  // group.
  WriteBytes(dir.path() / "group", "tester:x:" + std::to_string(getgid()) + ":\n");
  // For the Default profile the older folder has no suffix; another profile's has its name
  // appended, as in ".vl5client_work".
  Touch(home / ".vl5client" / "settings.db", "old settings");
  // The ASAN_OPTIONS matter only in an AddressSanitizer build: its runtime expects to be first
  // among the loaded libraries and would stop the child because of the preloaded wrapper. Leak
  // detection is switched off for this child as well.
  const Probe_Run run = RunDirectories({"LD_PRELOAD=libnss_wrapper.so", "NSS_WRAPPER_PASSWD=" + (dir.path() / "passwd").string(),
                                        "NSS_WRAPPER_GROUP=" + (dir.path() / "group").string(),
                                        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.paths.at("config"), (home / ".config/Velmora/Default").string());
  EXPECT_EQ(run.paths.at("cache"), (home / ".cache/Velmora/Default").string());
  EXPECT_EQ(run.paths.at("downloads"), (home / "Downloads").string());
  // The older layout was found below the same home and moved in.
  EXPECT_EQ(ReadBytes(home / ".config/Velmora/Default/settings.db"), "old settings");
}

TEST(LegacyMove, MovesTheOlderLayoutOnceAndDropsLogsAndCache) {
  velmora_test::Temp_Dir dir;
  const fs::path home = dir.path();
  // The profile name is part of the older folder's name, so this layout is picked up only by a
  // start with --cpa=work.
  const fs::path legacy = home / ".vl5client_work";
  Touch(legacy / "settings.db", "db");
  Touch(legacy / "preferences.json", "{}");
  // "logs" and "cache" hold a file each, so their absence from the new folder below shows that
  // they were left out, not that they were empty.
  Touch(legacy / "logs" / "old.log");
  Touch(legacy / "cache" / "blob");
  Touch(legacy / "extensions" / "one" / "manifest.json", "m");
  fs::create_symlink("/etc", legacy / "link");  // moved as a link, never followed

  Probe_Run run = RunDirectories({"HOME=" + home.string()}, {"--cpa=work"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const fs::path config = home / ".config/Velmora/work";
  EXPECT_EQ(ReadBytes(config / "settings.db"), "db");
  EXPECT_EQ(ReadBytes(config / "preferences.json"), "{}");
  EXPECT_EQ(ReadBytes(config / "extensions/one/manifest.json"), "m");
  // is_symlink looks at the link itself. Had the move followed it, "link" would be a real folder
  // filled from /etc.
  EXPECT_TRUE(fs::is_symlink(config / "link"));
  EXPECT_FALSE(fs::exists(config / "logs"));
  EXPECT_FALSE(fs::exists(config / "cache"));
  EXPECT_FALSE(fs::exists(legacy / "settings.db"));
  EXPECT_TRUE(fs::is_directory(legacy / "extensions/one"));  // emptied folders stay
  // The lock file lies in the folder above the profiles, not inside "work".
  EXPECT_TRUE(fs::exists(home / ".config/Velmora/setup.lock"));

  // The second start moves nothing: "settings.db" is in its new place.
  Touch(legacy / "settings.db", "newer db");
  // This name has no counterpart in the new folder. If the second start merely skipped files that
  // already exist there, later.txt would still be moved; its absence shows that the whole move was
  // skipped.
  Touch(legacy / "later.txt");
  run = RunDirectories({"HOME=" + home.string()}, {"--cpa=work"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadBytes(config / "settings.db"), "db");
  EXPECT_FALSE(fs::exists(config / "later.txt"));
}

// A settings.db in the new folder is the sign that the move is done, whoever wrote it. The older
// folder is then left alone entirely, including files the new one lacks.
TEST(LegacyMove, NothingMovesWhenTheNewPlaceHasSettings) {
  velmora_test::Temp_Dir dir;
  const fs::path snap = dir.path() / "snap";
  Touch(snap / "settings.db", "snap db");
  // Nothing at the target stands in the way of this file, so only the check on settings.db can
  // keep it in place.
  Touch(snap / "preferences.json");
  Touch(dir.path() / ".config/Velmora/Default/settings.db", "current");
  const Probe_Run run = RunDirectories({"HOME=" + dir.path().string(), "SNAP_USER_DATA=" + snap.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadBytes(dir.path() / ".config/Velmora/Default/settings.db"), "current");
  EXPECT_TRUE(fs::exists(snap / "preferences.json"));
  EXPECT_FALSE(fs::exists(dir.path() / ".config/Velmora/Default/preferences.json"));
}

// With SNAP_USER_DATA set, that folder takes the part of ".vl5client", and the profile suffix goes
// onto its name in the same way: "snap" for Default, "snap_work" for work.
TEST(LegacyMove, TheSnapFolderIsTheOlderLayout) {
  velmora_test::Temp_Dir dir;
  const fs::path snap = dir.path() / "snap";
  Touch(snap / "settings.db", "snap db");
  Touch(dir.path() / "snap_work" / "settings.db", "snap work db");
  // The value ends in a slash on purpose. Appending the suffix to the raw text would give
  // "snap/_work", a folder that doesn't exist, and the work profile would find nothing to move.
  ASSERT_EQ(RunDirectories({"HOME=" + dir.path().string(), "SNAP_USER_DATA=" + snap.string() + "/"}).exit_code, 0);
  ASSERT_EQ(RunDirectories({"HOME=" + dir.path().string(), "SNAP_USER_DATA=" + snap.string() + "/"}, {"--cpa=work"}).exit_code, 0);
  EXPECT_EQ(ReadBytes(dir.path() / ".config/Velmora/Default/settings.db"), "snap db");
  EXPECT_EQ(ReadBytes(dir.path() / ".config/Velmora/work/settings.db"), "snap work db");
}

// A sandbox whose HOME is the older folder: the new configuration folder and the cache lie inside it.
TEST(LegacyMove, HomeAsTheOlderFolderMovesItsEntriesButNeverTheFoldersItFills) {
  velmora_test::Temp_Dir dir;
  const fs::path home = dir.path();
  Touch(home / "settings.db", "home db");
  Touch(home / "preferences.json", "{}");
  Touch(home / "extensions" / "one" / "manifest.json", "m");
  Touch(home / ".config" / "other" / "kept");   // a folder that holds the target: not walked into
  Touch(home / ".cache" / "Velmora" / "Default" / "logs" / "today.log", "log");
  // Both variables name one folder, so the source of the move contains its own target,
  // .config/Velmora/Default.
  const Probe_Run run = RunDirectories({"HOME=" + home.string(), "SNAP_USER_DATA=" + home.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const fs::path config = home / ".config/Velmora/Default";
  EXPECT_EQ(run.paths.at("config"), config.string());
  EXPECT_EQ(ReadBytes(config / "settings.db"), "home db");
  EXPECT_EQ(ReadBytes(config / "preferences.json"), "{}");
  EXPECT_EQ(ReadBytes(config / "extensions/one/manifest.json"), "m");
  // Moving .config as an ordinary entry would mean putting a folder inside itself; .cache is in
  // use by the same start. Both have to stay where they are while their neighbours move.
  EXPECT_FALSE(fs::exists(config / ".config"));
  EXPECT_FALSE(fs::exists(config / ".cache"));
  EXPECT_EQ(ReadBytes(home / ".config/other/kept"), "x");
  EXPECT_EQ(ReadBytes(home / ".cache/Velmora/Default/logs/today.log"), "log");
}

// settings.db doubles as the mark of a finished move, so it has to go last. Were it moved before
// the folders, a failure in between would leave a target that looks complete, and the next start
// would abandon the remaining files.
TEST(LegacyMove, AMoveThatEndsEarlyKeepsTheOlderSettingsAndIsTakenUpAgain) {
  velmora_test::Temp_Dir dir;
  const fs::path legacy = dir.path() / ".vl5client";
  Touch(legacy / "settings.db", "db");
  Touch(legacy / "aaa" / "first");
  Touch(legacy / "zzz" / "last");
  // Files where the move must make folders: the walk ends with an error whatever order it takes.
  const fs::path config = dir.path() / ".config/Velmora/Default";
  // One blocker sorts before settings.db and one after it. With a single one, a directory walk
  // could happen to reach settings.db first or last and the test would depend on that order.
  Touch(config / "aaa", "blocker");
  Touch(config / "zzz", "blocker");
  Probe_Run run = RunDirectories({"HOME=" + dir.path().string()});
  EXPECT_EQ(run.exit_code, 2);
  // The probe reports the failure in place of the path, as the value of "config". The text holds
  // another '=', which survives because the reader splits at the first one only.
  EXPECT_NE(run.paths["config"].find("error=filesystem error"), std::string::npos);
  EXPECT_EQ(ReadBytes(legacy / "settings.db"), "db");   // not moved: the next start tries again
  EXPECT_FALSE(fs::exists(config / "settings.db"));

  fs::remove(config / "aaa");
  fs::remove(config / "zzz");
  // With the blockers gone, the same start finds no settings.db in the new folder and takes up the
  // move again, folders and settings alike.
  run = RunDirectories({"HOME=" + dir.path().string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadBytes(config / "settings.db"), "db");
  EXPECT_EQ(ReadBytes(config / "aaa/first"), "x");
  EXPECT_EQ(ReadBytes(config / "zzz/last"), "x");
}

TEST(Directories, AFileWhereAFolderMustGoIsAWarningOnceALoggerExists) {
  velmora_test::Temp_Dir dir;
  WriteBytes(dir.path() / "blocker", "not a folder");
  // XDG_CACHE_HOME names a regular file, so no folder can be created below it, while the
  // configuration folder under HOME is unaffected.
  const std::vector<std::string> environment = {"HOME=" + dir.path().string(),
                                                "XDG_CACHE_HOME=" + (dir.path() / "blocker").string()};
  Probe_Run run = RunDirectories(environment, {"--with-logger"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string cache = (dir.path() / "blocker/Velmora/Default").string();
  EXPECT_EQ(run.paths.at("cache"), cache);  // returned anyway
  // The line end in the searched text is needed: the cache path is also the beginning of the logs
  // path, and without "\n" the warning about "/logs" could satisfy this check too.
  EXPECT_NE(run.err.find("warning: Failed to create " + cache + "\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("warning: Failed to create " + cache + "/logs\n"), std::string::npos) << run.err;
  // Without a logger (as inside the main context's constructor) the warning is dropped.
  run = RunDirectories(environment);
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
}

TEST(Directories, ProfileNameIsWideText) {
  auto line = cef::Command_Line::create();
  // The bytes C3 B6 are the UTF-8 form of U+00F6, so five bytes on the command line must become
  // four wide characters. The first element stands for the program name.
  line->init_from_argv(std::vector<std::string>{"velmora", "--cpa=w\xC3\xB6rk"});
  EXPECT_EQ(GetProfileName(*line), L"w\u00F6rk");
  EXPECT_EQ(GetProfileName(*cef::Command_Line::create()), L"Default");
}

TEST(SetupLock, ExcludesOtherProcessesAndNestsOnOneThread) {
  velmora_test::Temp_Dir dir;
  const std::string lock_file = (dir.path() / "setup.lock").string();
  // flock runs as another process and with -n gives up at once instead of waiting: 0 means the
  // lock was free, anything else that it was held or couldn't be tried.
  auto try_lock = [&] { return velmora_test::run_process({"flock", "-n", lock_file, "true"}).exit_code; };
  {
    VelmoraFolderLock outer(dir.path());
    EXPECT_TRUE(outer.HoldsFileLock());
    {
      VelmoraFolderLock inner(dir.path());  // the same thread again: no wait
      EXPECT_NE(try_lock(), 0);
    }
    // The inner lock has been destroyed by now. If its destructor released the file, this attempt
    // would succeed while the outer owner still relies on the exclusion.
    EXPECT_NE(try_lock(), 0);  // still held by the outer one
  }
  EXPECT_EQ(try_lock(), 0);
  // A folder where the lock file cannot be made: the steps go on with the in-process exclusion.
  VelmoraFolderLock without(dir.path() / "missing");
  EXPECT_FALSE(without.HoldsFileLock());
}

// A profile's id is made once in its folder and goes with it: a renamed or copied folder keeps it, a link or a
// path written otherwise names the same place, and a damaged file is made anew. A folder that does not exist
// (yet) is named by its text, and gets no file.
TEST(ProfileName, TheIdIsMadeOnceAndMovesWithTheFolderWhileThePlaceFollowsThePath) {
  velmora_test::Temp_Dir dir;
  const fs::path folder = dir.path() / "home/.config/Velmora/Default";
  fs::create_directories(folder);
  const Profile_Name first = NameProfile(folder);
  ASSERT_EQ(first.id.size(), 32u);
  EXPECT_EQ(first.folder, fs::canonical(folder));
  // The file holds the 32 characters of the id and a line end.
  EXPECT_EQ(ReadBytes(folder / kProfileIdFileName), first.id + "\n");
  fs::create_directory_symlink(folder, dir.path() / "link");
  // Four spellings of one place: the plain path, one with a trailing slash, one that goes up and
  // comes back, and one through a symbolic link. Each has to resolve to the same canonical folder
  // and therefore read the same id file.
  for (const fs::path& same : {folder, folder / "", folder / "../Default", dir.path() / "link"}) {
    const Profile_Name again = NameProfile(same);
    EXPECT_EQ(again.id, first.id) << same;
    EXPECT_EQ(again.folder, first.folder) << same;
  }

  const fs::path moved = dir.path() / "renamed/.config/Velmora/Default";
  fs::create_directories(moved.parent_path());
  fs::rename(folder, moved);
  EXPECT_EQ(NameProfile(moved).id, first.id);
  const fs::path copied = dir.path() / "copy";
  fs::copy(moved, copied, fs::copy_options::recursive);
  EXPECT_EQ(NameProfile(copied).id, first.id);
  // A copy shares the id, so the id alone can't tell two profiles apart; the folder can.
  EXPECT_NE(NameProfile(copied).folder, NameProfile(moved).folder) << "a copy runs at a place of its own";

  WriteBytes(copied / kProfileIdFileName, "not an id\n");
  const Profile_Name remade = NameProfile(copied);
  EXPECT_EQ(remade.id.size(), 32u);
  EXPECT_NE(remade.id, first.id);
  // Asking again gives the same new id, which shows that it was written over the damaged text and
  // not just made up for one call.
  EXPECT_EQ(NameProfile(copied).id, remade.id);

  const fs::path missing = dir.path() / "nowhere/Default";
  // Without a folder there is nowhere to keep an id, so the folder's text serves as one and stays
  // the same between calls.
  EXPECT_EQ(NameProfile(missing).id, NameProfile(missing).folder.string());
  EXPECT_FALSE(fs::exists(missing));
}
