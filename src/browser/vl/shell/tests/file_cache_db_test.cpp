/*
 * Exercises the record of downloaded files: a row is stored under room, message and file id with
 * the destination and its digest, and a lookup answers only while the file on disk still matches.
 * The fixture gives each test its own database and download path. Results are checked both through
 * FileCacheDB and by querying the database file with the sqlite shell, so a wrong row can't be
 * hidden by the class that wrote it. Later tests cover locking, foreign tables, errors and a
 * killed process.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <thread>

#include <gtest/gtest.h>

#include "shell/file_cache_db.h"
#include "shell_test_support.h"
#include "test_tools.h"

using namespace com::velmora::client::ui;
namespace fs = std::filesystem;
using shell_test::Sqlite;
using shell_test::WriteBytes;

namespace {

// An independent digest to compare with the stored one. The tool prints the digest before the file
// name, and 512 bits at 4 bits per hex digit make 128 characters.
std::string Sha512sum(const fs::path& file) {
  return velmora_test::run_process({"sha512sum", file.string()}).out.substr(0, 128);
}

// m_dir has to stay the first member: the two paths are initialised from it in declaration order.
// Neither file exists until a test makes it.
class FileCache : public ::testing::Test {
 protected:
  velmora_test::Temp_Dir m_dir;
  fs::path m_file = m_dir.path() / "file_cache.data";
  fs::path m_download = m_dir.path() / "photo.jpg";
};

}  // namespace

TEST_F(FileCache, RecordsTheDigestOfTheSavedFile) {
  // Captured before the cache is opened, so messages from opening and creating the table would
  // count as well.
  shell_test::Captured_Log log;
  FileCacheDB cache(m_file);
  ASSERT_TRUE(cache.IsOpen());
  WriteBytes(m_download, std::string(100000, 'p'));
  EXPECT_FALSE(cache.HasRecord("room", "msg", "file"));
  ASSERT_TRUE(cache.Store("room", "msg", "file", m_download.string()));
  // The shell joins columns with '|' and ends the row with a line end, hence the shape of the
  // expected text.
  EXPECT_EQ(Sqlite(m_file, "SELECT room_id, message_id, file_id, destination, hash FROM downloaded;"),
            "room|msg|file|" + m_download.string() + "|" + Sha512sum(m_download) + "\n");
  EXPECT_EQ(cache.Find("room", "msg", "file"), m_download.string());
  EXPECT_TRUE(cache.IsDownloaded("room", "msg", "file"));
  EXPECT_EQ(cache.Find("room", "msg", "other"), "");
  EXPECT_EQ(Sqlite(m_file, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'downloaded';"), "6\n");
  struct stat info {};
  stat(m_file.c_str(), &info);
  // The mask drops the file type bits and leaves the permissions: only the owner may read and
  // write the database.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(log.text(), "");
}

TEST_F(FileCache, AChangedFileIsNotFoundButKeepsItsRecord) {
  FileCacheDB cache(m_file);
  const std::string original(5000, 'o');
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"deleted", [&] { fs::remove(m_download); }},
      {"replaced by a folder", [&] { fs::remove(m_download); fs::create_directory(m_download); }},
      {"edited", [&] { WriteBytes(m_download, original + "!"); }},
  };
  for (const auto& c : cases) {
    // The folder case leaves a directory at this path, which would keep the next case from writing
    // its file. remove_all also copes with nothing being there.
    fs::remove_all(m_download);
    WriteBytes(m_download, original);
    ASSERT_TRUE(cache.Store("r", "m", "f", m_download.string()));
    c.change();
    // Find checks the file against the record; HasRecord asks for the row alone. That is why the
    // two differ after each change.
    EXPECT_EQ(cache.Find("r", "m", "f"), "") << c.what;
    EXPECT_TRUE(cache.HasRecord("r", "m", "f")) << c.what;
  }
  // A fresh download records the new destination and digest.
  const fs::path again = m_dir.path() / "again.jpg";
  WriteBytes(again, "new content");
  ASSERT_TRUE(cache.Store("r", "m", "f", again.string()));
  EXPECT_EQ(cache.Find("r", "m", "f"), again.string());
  // count(*) beside a plain column returns one line, and the count of 1 shows that the new
  // destination replaced the old row.
  EXPECT_EQ(Sqlite(m_file, "SELECT count(*), destination FROM downloaded;"), "1|" + again.string() + "\n");
}

// A hundred calls, 50 from each thread, use the same key on one shared object. A separate look-up
// and insert without exclusion could let both threads insert.
TEST_F(FileCache, StoringTwiceLeavesOneRowEvenFromTwoThreads) {
  FileCacheDB cache(m_file);
  WriteBytes(m_download, "d");
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) cache.Store("r", "m", "f", m_download.string());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Sqlite(m_file, "SELECT count(*) FROM downloaded;"), "1\n");
}

TEST_F(FileCache, ALockedFileGivesNoConnectionAndNoMessages) {
  { FileCacheDB first(m_file); }
  WriteBytes(m_download, "d");
  shell_test::Captured_Log log;
  {
    shell_test::Sqlite_Shell holder(m_file);
    // The exclusive transaction stays open as long as the holder does, so the cache below meets a
    // locked database from its first access on.
    holder.Run("BEGIN EXCLUSIVE;");
    FileCacheDB cache(m_file);
    EXPECT_FALSE(cache.IsOpen());
    EXPECT_EQ(cache.Find("r", "m", "f"), "");
    EXPECT_FALSE(cache.HasRecord("r", "m", "f"));
    EXPECT_FALSE(cache.Store("r", "m", "f", m_download.string()));
    EXPECT_FALSE(cache.CreateTable());
  }
  EXPECT_EQ(log.text(), "");
}

TEST_F(FileCache, AnExistingTableIsLeftAsItIs) {
  Sqlite(m_file, "CREATE TABLE downloaded (room_id varchar NOT NULL, message_id varchar NOT NULL, file_id varchar "
                 "NOT NULL, destination varchar NOT NULL, hash varchar NOT NULL);");
  FileCacheDB cache(m_file);
  // False because the table was already there. It has none of the indexes the class makes with a
  // table of its own, and the count of 0 below shows that none were added.
  EXPECT_FALSE(cache.CreateTable());
  EXPECT_EQ(Sqlite(m_file, "SELECT count(*) FROM sqlite_master WHERE type = 'index';"), "0\n");
}

TEST_F(FileCache, DatabaseErrorsAreLoggedNotThrown) {
  FileCacheDB cache(m_file);
  // The table is swapped while the cache is open, so its statements now meet a table without the
  // columns they name.
  Sqlite(m_file, "DROP TABLE downloaded; CREATE TABLE downloaded (x);");  // another program broke it
  shell_test::Captured_Log log;
  WriteBytes(m_download, "d");
  EXPECT_FALSE(cache.Store("r", "m", "f", m_download.string()));
  EXPECT_EQ(cache.Find("r", "m", "f"), "");
  EXPECT_NE(log.text().find("error: no such column"), std::string::npos) << log.text();
}

// A download's record is on disk once Store answers: a process killed right after it (no destructor, no close)
// leaves the record and a whole database.
TEST_F(FileCache, ARecordOutlivesTheProcessKilledRightAfterStoring) {
  WriteBytes(m_download, std::string(1000, 'k'));
  // The child opens a connection of its own after the fork; an SQLite connection must not be
  // carried across one.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    auto* cache = new FileCacheDB(m_file);  // never destroyed: the kill comes first
    const bool stored = cache->Store("room", "msg", "file", m_download.string());
    // The codes tell the failures apart in the parent: 3 means that Store refused, 4 that the
    // signal didn't end the child. _exit also keeps the child from running on into the test
    // framework.
    if (!stored) _exit(3);
    raise(SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "exit status " << status;
  EXPECT_EQ(Sqlite(m_file, "PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(Sqlite(m_file, "SELECT room_id, message_id, file_id, destination FROM downloaded;"),
            "room|msg|file|" + m_download.string() + "\n");
  FileCacheDB reopened(m_file);
  // Find succeeds only if the digest survived too, so this covers the one column the query above
  // leaves out.
  EXPECT_EQ(reopened.Find("room", "msg", "file"), m_download.string());
}
