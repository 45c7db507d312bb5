// The rollback: files, directories and created paths put back when nothing was committed, nothing left
// behind either way, and an application cut short (its process gone) undone from the journal.
#include "updater/rollback.h"

#include <sys/wait.h>
#include <unistd.h>

#include "updater/errors.h"
#include "updater_test_support.h"

namespace {

using namespace updater_test;

std::vector<fs::path> backup_directories(const fs::path& root) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path().filename().string().rfind(".rollback-", 0) == 0) out.push_back(entry.path());
    }
    return out;
}

class Rollback_Test : public ::testing::Test {
protected:
    void SetUp() override {
        write_text(root() / "kept.txt", "kept");
        write_text(root() / "changed.txt", "before");
        write_text(root() / "dir/inner.txt", "inner");
        before = tree_digest(root());
        listing = tree_listing(root());
    }
    const fs::path& root() const { return dir.path(); }
    // Changes made under a rollback: one file rewritten, one created, a directory replaced by a file.
    void change_everything(up::Rollback& rollback) {
        rollback.remember(root() / "changed.txt");
        write_text(root() / "changed.txt", "after");
        rollback.remember(root() / "created.txt");
        write_text(root() / "created.txt", "new");
        rollback.remember(root() / "dir");
        write_text(root() / "dir", "now a file");
        rollback.remember_mode(root() / "kept.txt");
        fs::permissions(root() / "kept.txt", fs::perms::owner_read);
    }
    velmora_test::Temp_Dir dir;
    std::string before;
    std::vector<std::string> listing;
    Log_Capture log;
};

TEST_F(Rollback_Test, WithoutCommitEverythingGoesBack) {
    {
        up::Rollback rollback(root());
        change_everything(rollback);
        const auto backups = backup_directories(root());
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(read_text(backups[0] / "1"), "before");   // backups are numbered in order
        EXPECT_TRUE(fs::is_directory(backups[0] / "2"));
    }
    EXPECT_EQ(tree_digest(root()), before);
    EXPECT_EQ(tree_listing(root()), listing);
    EXPECT_FALSE(fs::exists(root() / "created.txt"));
    EXPECT_TRUE(backup_directories(root()).empty());
}

TEST_F(Rollback_Test, ACommitKeepsTheChangesAndLeavesNothing) {
    {
        up::Rollback rollback(root());
        change_everything(rollback);
        rollback.commit();
        // After the commit a fresh record starts: this change goes back, the earlier ones stay.
        rollback.remember(root() / "kept.txt");
        write_text(root() / "kept.txt", "changed after the commit");
    }
    EXPECT_EQ(read_text(root() / "changed.txt"), "after");
    EXPECT_EQ(read_text(root() / "created.txt"), "new");
    EXPECT_EQ(read_text(root() / "dir"), "now a file");
    EXPECT_EQ(fs::status(root() / "kept.txt").permissions(), fs::perms::owner_read);
    EXPECT_EQ(read_text(root() / "kept.txt"), "kept");
    EXPECT_TRUE(backup_directories(root()).empty());
}

TEST_F(Rollback_Test, AnEntryThatCannotGoBackIsLoggedAndTheOthersStillDo) {
    {
        up::Rollback rollback(root());
        rollback.remember(root() / "changed.txt");
        write_text(root() / "changed.txt", "after");
        rollback.remember(root() / "dir/inner.txt");
        write_text(root() / "dir/inner.txt", "changed");
        fs::remove_all(root() / "dir");   // the place to go back to is gone
    }
    EXPECT_TRUE(log.has("error: failed to rollback " + (root() / "dir/inner.txt").string())) << log.all();
    EXPECT_EQ(read_text(root() / "changed.txt"), "before");
    EXPECT_TRUE(backup_directories(root()).empty());
}

TEST_F(Rollback_Test, AnApplicationCutShortIsUndoneFromItsJournal) {
    // The child changes the installation under a rollback and ends without unwinding (as when killed).
    const pid_t child = ::fork();
    if (child == 0) {
        up::Rollback* rollback = new up::Rollback(root());
        change_everything(*rollback);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_TRUE(up::has_interrupted_update(root()));
    EXPECT_NE(tree_digest(root()), before);
    EXPECT_EQ(up::recover_interrupted_updates(root()), 1u);
    EXPECT_EQ(tree_digest(root()), before);
    EXPECT_EQ(tree_listing(root()), listing);
    EXPECT_FALSE(fs::exists(root() / "created.txt"));
    EXPECT_FALSE(up::has_interrupted_update(root()));
    EXPECT_TRUE(log.has("warning: restoring the installation from"));
}

TEST_F(Rollback_Test, JournalsCutOrCommittedAreNotPlayedWrong) {
    // A committed directory is only removed; its backups do not come back.
    const fs::path committed = root() / ".rollback-0000-0000-0000-0001";
    write_text(committed / "committed", "");
    write_text(committed / "1", "an old version");
    // A journal whose last entry was cut while being written: the entries before it are played back.
    write_text(root() / "changed.txt", "after");
    write_text(root() / "created.txt", "new");
    const fs::path cut = root() / ".rollback-0000-0000-0000-0002";
    write_text(cut / "1", "before");
    const std::string changed = (root() / "changed.txt").string();
    const std::string created = (root() / "created.txt").string();
    write_text(cut / "journal", "B 1 " + std::to_string(changed.size()) + " " + changed + "\n" + "C 0 " +
                                    std::to_string(created.size()) + " " + created + "\nB 2 40 " +
                                    (root() / "kept").string());
    EXPECT_EQ(up::recover_interrupted_updates(root()), 1u);
    EXPECT_EQ(tree_digest(root()), before);
    EXPECT_TRUE(backup_directories(root()).empty());
}

TEST_F(Rollback_Test, PathsThatCannotBeExaminedAreRefused) {
    up::Rollback rollback(root());
    const std::string long_name(300, 'x');   // longer than a name may be
    EXPECT_THROW(rollback.remember(root() / long_name), up::Missing_Permissions_Error);
    EXPECT_THROW(up::Rollback(root() / "missing" / "root"), up::Missing_Permissions_Error);
}

}  // namespace
