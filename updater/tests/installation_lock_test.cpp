// The pending patch, the installation's lock against flock(1) as the other process, the hand-off's exact
// argument list to a recording patcher, and the process calls under it.
#include "updater/installation_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "updater/process_launch.h"
#include "updater_test_support.h"
#include "scoped_environment.h"

namespace {

using namespace updater_test;

const std::string kProbe = VELMORA_UPDATER_PROBE;
// The channel a hand-off names.
const std::string kChannel = "beta";

std::vector<std::string> probe_lines(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{kProbe};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = velmora_test::run_process(argv);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < result.out.size()) {
        const size_t end = result.out.find('\n', start);
        lines.push_back(result.out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(Installation_Lock, PendingPatchesAndTheLockAsOthersSeeIt) {
    velmora_test::Temp_Dir config, installation;
    EXPECT_FALSE(up::has_pending_patch(config.path()));
    fs::create_directory(config.path() / "next.patch");   // whatever kind of file it is
    EXPECT_TRUE(up::has_pending_patch(config.path()));

    const fs::path lock = installation.path() / ".lock";
    EXPECT_FALSE(up::is_installation_locked(installation.path()));
    EXPECT_FALSE(fs::exists(lock));   // the test never creates it
    write_text(lock, "");
    EXPECT_FALSE(up::is_installation_locked(installation.path()));
    {
        Background_Program holder({"flock", "-x", lock.string(), "sleep", "60"});
        ASSERT_TRUE(eventually([&] { return up::is_installation_locked(installation.path()); }));
        EXPECT_EQ(up::lock_installation(installation.path()), up::Lock_Result::held_elsewhere);
    }
    EXPECT_TRUE(eventually([&] { return !up::is_installation_locked(installation.path()); }));
}

TEST(Installation_Lock, TakenOnceHeldAgainstOthersNotInheritedAndRemoved) {
    velmora_test::Temp_Dir installation;
    const fs::path lock = installation.path() / ".lock";
    const mode_t saved = ::umask(0);
    EXPECT_EQ(up::lock_installation(installation.path()), up::Lock_Result::locked);
    ::umask(saved);
    EXPECT_EQ(static_cast<unsigned>(fs::status(lock).permissions()) & 0777, 0644u);
    EXPECT_THROW(up::lock_installation(installation.path()), std::runtime_error);
    // flock(1) cannot take it; a program started meanwhile holds none of this process's descriptors.
    EXPECT_NE(velmora_test::run_process({"flock", "-n", lock.string(), "true"}).exit_code, 0);
    const fs::path descriptors = installation.path() / "fds";
    const pid_t child =
        up::start_process({L"/bin/sh", L"-c", L"exec > '" + up::from_utf8(descriptors.string()) + L"'; ls /proc/$$/fd"});
    ASSERT_GT(child, 0);
    EXPECT_EQ(up::wait_for_process(child), std::optional<int>(0));
    EXPECT_EQ(read_text(descriptors), "0\n1\n2\n");

    up::unlock_installation();
    EXPECT_FALSE(fs::exists(lock));
    up::unlock_installation();   // nothing held: nothing happens
    EXPECT_EQ(up::lock_installation(installation.path() / "missing"), up::Lock_Result::failed);
    EXPECT_EQ(up::lock_installation(installation.path()), up::Lock_Result::locked);
    up::unlock_installation();
}

// ".lock" goes before its holder lets go. An updater that opened it just before that removal must not count
// a lock on the removed file while the next one holds the new ".lock". The moment between the open and the
// lock is held still by a FIFO at the path, whose open waits for a writer: meanwhile the FIFO is removed and a
// new ".lock" taken, then the FIFO is opened for writing through a second name.
TEST(Installation_Lock, ALockOnAFileNoLongerAtThePathDoesNotCount) {
    velmora_test::Temp_Dir installation;
    const fs::path lock = installation.path() / ".lock";
    const fs::path second_name = installation.path() / "fifo";
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    fs::create_hard_link(lock, second_name);
    std::optional<up::Lock_Result> result;
    std::thread locker([&] { result = up::lock_installation(installation.path()); });
    std::this_thread::sleep_for(200ms);   // the locker waits in its open of the FIFO
    fs::remove(lock);
    write_text(lock, "");
    Background_Program holder({"flock", "-x", lock.string(), "sleep", "60"});
    ASSERT_TRUE(eventually([&] { return up::is_installation_locked(installation.path()); }));
    const int writer = ::open(second_name.c_str(), O_WRONLY | O_CLOEXEC);
    locker.join();
    if (writer >= 0) ::close(writer);
    EXPECT_EQ(result, std::optional<up::Lock_Result>(up::Lock_Result::held_elsewhere));
    if (result == up::Lock_Result::locked) up::unlock_installation();
}

class Hand_Off : public ::testing::Test {
protected:
    void SetUp() override {
        recording_program(installation.path() / "patcher", record);
        write_text(config.path() / "next.patch", "the patch");
    }
    std::vector<std::string> started_with() {
        std::optional<std::vector<std::string>> arguments;
        EXPECT_TRUE(eventually([&] { return (arguments = recorded_arguments(record)).has_value(); }));
        return arguments.value_or(std::vector<std::string>{});
    }
    std::vector<std::string> expected(const std::string& patch, bool no_elevate, const std::vector<std::string>& own) {
        std::vector<std::string> list{(installation.path() / "patcher").string(), "--start-after-patching", "--log-file",
                                      (logs.path() / "update.log").string(), "--update-channel=" + kChannel,
                                      "--outcome-file=" + (config.path() / "update_outcome.json").string(),
                                      installation.path().string()};
        list.push_back(std::to_string(::getpid()));
        list.push_back(patch);
        if (no_elevate) list.push_back("--do-no-elevate");
        if (!own.empty()) {
            list.push_back("--");
            list.insert(list.end(), own.begin(), own.end());
        }
        return list;
    }
    static std::vector<std::string> own_arguments() {
        std::vector<std::string> own;
        const auto line = up::own_command_line();
        for (size_t i = 1; i < line.size(); ++i) own.push_back(up::to_utf8(line[i]));
        return own;
    }

    velmora_test::Temp_Dir config, logs, installation, records;
    Private_Tmpdir tmp;   // after the folders, which stay in the usual temporary folder
    const fs::path record = records.path() / "patcher.args";
    Log_Capture log;
};

TEST_F(Hand_Off, ThePatchMovesAndThePatcherGetsItsArguments) {
    ASSERT_TRUE(up::start_patcher(config.path(), logs.path(), installation.path(), kChannel, false));
    const auto arguments = started_with();
    ASSERT_GE(arguments.size(), 9u);
    EXPECT_EQ(arguments, expected(arguments[8], false, own_arguments()));
    EXPECT_EQ(fs::path(arguments[8]).parent_path(), tmp.path());
    EXPECT_EQ(read_text(arguments[8]), "the patch");
    EXPECT_FALSE(up::has_pending_patch(config.path()));   // never handed over twice

    // Without a patch: only with no_elevate, and then with an empty patch argument.
    fs::remove(record);
    EXPECT_FALSE(up::start_patcher(config.path(), logs.path(), installation.path(), kChannel, false));
    EXPECT_TRUE(log.has("error: failed to move patch into temp: "));
    EXPECT_FALSE(eventually([&] { return fs::exists(record); }, 300ms));
    ASSERT_TRUE(up::start_patcher(config.path(), logs.path(), installation.path(), kChannel, true));
    EXPECT_EQ(started_with(), expected("", true, own_arguments()));
}

TEST_F(Hand_Off, AcrossFileSystemsAndWithoutAUsablePatcher) {
    const fs::path shm = "/dev/shm/velmora-hand-off-" + std::to_string(::getpid());
    struct stat a {}, b {};
    if (::stat(tmp.path().c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev &&
        fs::create_directories(shm)) {
        velmora_test::set_environment_variable("TMPDIR", shm);
        ASSERT_TRUE(up::start_patcher(config.path(), logs.path(), installation.path(), kChannel, false));
        const auto arguments = started_with();
        ASSERT_GE(arguments.size(), 9u);
        EXPECT_EQ(fs::path(arguments[8]).parent_path(), shm);
        EXPECT_EQ(read_text(arguments[8]), "the patch");
        EXPECT_FALSE(up::has_pending_patch(config.path()));
        velmora_test::set_environment_variable("TMPDIR", tmp.path());
        fs::remove_all(shm);
        write_text(config.path() / "next.patch", "the patch");
    }
    // A missing or non-executable patcher: nothing starts and the patch stays where it was.
    fs::permissions(installation.path() / "patcher", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(up::start_patcher(config.path(), logs.path(), installation.path(), kChannel, true));
    fs::remove(installation.path() / "patcher");
    fs::create_directory(installation.path() / "patcher");
    EXPECT_FALSE(up::start_patcher(config.path(), logs.path(), installation.path(), kChannel, false));
    EXPECT_EQ(read_text(config.path() / "next.patch"), "the patch");
    EXPECT_EQ(tmp.files(), 0u);
}

TEST_F(Hand_Off, TheClientsOwnArgumentsFollowTheDoubleDash) {
    const auto run = [&](std::vector<std::string> own) {
        fs::remove(record);
        write_text(config.path() / "next.patch", "the patch");
        std::vector<std::string> argv{"hand-off", config.path().string(), logs.path().string(),
                                      installation.path().string(), kChannel, "0"};
        argv.insert(argv.end(), own.begin(), own.end());
        EXPECT_EQ(probe_lines(argv), std::vector<std::string>{"started"});
        return started_with();
    };
    // The probe's own arguments are its mode and directories, then the test's extra ones.
    const auto plain = run({});
    ASSERT_GE(plain.size(), 11u);
    EXPECT_EQ(plain[9], "--");
    EXPECT_EQ(plain.back(), "0");
    const auto more = run({"--connect=vl3server://voice.test", "x y"});
    ASSERT_GE(more.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(more.end() - 2, more.end()),
              (std::vector<std::string>{"--connect=vl3server://voice.test", "x y"}));
}

TEST(Process_Launch, StartingProgramsAndReadingTheOwnCommandLine) {
    Log_Capture log;
    EXPECT_EQ(up::start_process({}), 0);
    const pid_t missing = up::start_process({L"/nonexistent/program", L"a"});
    ASSERT_GT(missing, 0);
    EXPECT_EQ(up::wait_for_process(missing), std::optional<int>(1));
    const pid_t killed = up::start_process({L"/bin/sh", L"-c", L"kill -9 $$"});
    EXPECT_EQ(up::wait_for_process(killed), std::optional<int>(1));
    EXPECT_FALSE(up::wait_for_process(killed));   // already reaped
    EXPECT_EQ(up::start_privileged_process({L"/bin/true"}), 0);
    EXPECT_TRUE(log.has("warning: starting a privileged process has not been implemented."));
    EXPECT_THROW(up::start_process({L"/bin/echo", std::wstring(1, static_cast<wchar_t>(0xD800))}), std::range_error);

    EXPECT_EQ(probe_lines({"cmdline", "a", "b", "c"}), (std::vector<std::string>{kProbe, "cmdline", "a", "b", "c"}));
    EXPECT_EQ(probe_lines({"cmdline", "a", "", "c"}), (std::vector<std::string>{kProbe, "cmdline", "a"}));
    EXPECT_EQ(probe_lines({"cmdline", "grüße", "日本"}), (std::vector<std::string>{kProbe, "cmdline", "grüße", "日本"}));
    const auto counted = velmora_test::run_process({kProbe, "cmdline", "a", "b"});
    EXPECT_NE(counted.err.find("info: Found 4 command line arguments"), std::string::npos) << counted.err;
}

}  // namespace
