/*
 * Drives an SQLite file of key/value stores, and the catalogue VL3Tables that registers them,
 * through opening, upgrades, reads, writes, backups and transactions. Results are checked from
 * outside as well: Sqlite() reads the file on a connection of its own, and Sqlite_Shell holds a
 * transaction open to get in the way of a write. A fixed clock makes timestamps and backup names
 * predictable. Tests of opening prepare the file first, since its version and tables decide what
 * Open() does. Scopes of SettingsDatabaseTX nest within one thread and keep other threads waiting
 * until the outer one ends.
 */
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include "shell/settings_database.h"
#include "shell_test_support.h"
#include "test_tools.h"
#include "scoped_environment.h"

using namespace com::velmora::client::ui;
namespace fs = std::filesystem;
using shell_test::ReadBytes;
using shell_test::Sqlite;
using shell_test::Sqlite_Shell;

namespace {

// 20 November 2025, 14:03:59 local time.
std::chrono::system_clock::time_point FixedTime() {
  // Built from local time because the backup names use it: whatever the machine's time zone, the
  // suffix is 20.11.25_14.03.59.
  std::tm t = shell_test::LocalTime(2025, 11, 20, 14, 3, 59);
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// The stores keep their timestamps as microseconds since the epoch; this gives the number to
// expect in a row.
int64_t Micros(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

unsigned Mode(const fs::path& file) {
  struct stat info {};
  stat(file.c_str(), &info);
  // Only the permission bits are kept, so the result compares directly with values such as 0600.
  return info.st_mode & 0777;
}

// Opens a database in a folder of its own for each test. The order of the members matters: the
// path needs the folder, and on destruction the database closes before the folder is removed.
class SettingsDb : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_db.Open(m_file)); }
  velmora_test::Temp_Dir m_dir;
  fs::path m_file = m_dir.path() / "settings.db";
  // The clock is passed as a function, which lets a test state both timestamps and backup names
  // exactly.
  SettingsDatabase m_db{FixedTime};
};

}  // namespace

TEST_F(SettingsDb, ANewFileHoldsVersion4AndNoTables) {
  // Asked on a separate connection, so the answer is what the file holds and not what m_db
  // remembers.
  EXPECT_EQ(Sqlite(m_file, "PRAGMA user_version;"), "4\n");
  EXPECT_EQ(Sqlite(m_file, "SELECT count(*) FROM sqlite_master;"), "0\n");
  EXPECT_EQ(Mode(m_file), 0600u);
  EXPECT_EQ(m_db.GetFilename(), m_file.string());
  // A new file has nothing to lose: no copy is made.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsDb, TheFirstWriteCreatesCatalogueAndStore) {
  ASSERT_TRUE(m_db.SetValue("json_blobs", "audio_settings", std::string("{}")));
  // The two sqlite_autoindex rows are SQLite's own, made for the UNIQUE columns. They have no SQL
  // text, so nothing follows the bar.
  EXPECT_EQ(Sqlite(m_file, "SELECT name, sql FROM sqlite_master ORDER BY name;"),
            "VL3Tables|CREATE TABLE VL3Tables (timestamp integer unsigned NOT NULL,key varchar NOT NULL UNIQUE,value varchar)\n"
            "index_VL3Tables_key|CREATE INDEX index_VL3Tables_key ON VL3Tables (key)\n"
            "index_json_blobs_key|CREATE INDEX index_json_blobs_key ON json_blobs (key)\n"
            "json_blobs|CREATE TABLE json_blobs (timestamp integer unsigned NOT NULL,key varchar NOT NULL UNIQUE,value varchar)\n"
            "sqlite_autoindex_VL3Tables_1|\n"
            "sqlite_autoindex_json_blobs_1|\n");
  const std::string now = std::to_string(Micros(FixedTime()));
  // The catalogue has a row for itself besides the one for the new store, both with the time of
  // this first write.
  EXPECT_EQ(Sqlite(m_file, "SELECT key, timestamp FROM VL3Tables ORDER BY key;"),
            "VL3Tables|" + now + "\njson_blobs|" + now + "\n");
  EXPECT_EQ(Sqlite(m_file, "SELECT timestamp, key, value FROM json_blobs;"), now + "|audio_settings|{}\n");
}

TEST(SettingsDbOpen, AFileWithoutCatalogueGetsTheCatalogueLayout) {
  velmora_test::Temp_Dir dir;
  const fs::path file = dir.path() / "settings.db";
  // Setting the version makes a real database file that is current but has no tables. Open()
  // treats it differently from a file it creates itself.
  Sqlite(file, "PRAGMA user_version = 4;");
  SettingsDatabase db;
  ASSERT_TRUE(db.Open(file));
  // This catalogue has the key first and no value column, unlike the one a first write makes in a
  // new file. Both layouts exist, so a statement that adds a catalogue row has to name its
  // columns.
  EXPECT_EQ(Sqlite(file, "SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY name;"),
            "CREATE TABLE General (timestamp integer unsigned NOT NULL,key varchar NOT NULL UNIQUE,value varchar)\n"
            "CREATE TABLE VL3Tables (key varchar NOT NULL UNIQUE,timestamp integer unsigned NOT NULL)\n");
  // The write check left no row behind, and the store is registered.
  EXPECT_EQ(Sqlite(file, "SELECT count(*) FROM General; SELECT key FROM VL3Tables;"), "0\nGeneral\n");
}

TEST(SettingsDbOpen, AnOlderVersionIsCopiedAsideThenLosesTheNineTables) {
  velmora_test::Temp_Dir dir;
  const fs::path file = dir.path() / "settings.db";
  std::string sql = "PRAGMA user_version = 3;";
  // The tables the upgrade drops. Keep, added below, is not among them and has to survive with its
  // row.
  for (const char* t : {"AccountData", "ChatMessages", "General", "ProtobufItems", "VL3Tables", "groupEndIDs",
                        "json_blobs", "permissionLists", "updates"})
    sql += std::string("CREATE TABLE ") + t + " (timestamp integer, key varchar UNIQUE, value varchar);";
  sql += "INSERT INTO AccountData VALUES (1, 'Account', 'the account');"
         "CREATE TABLE Keep (a); INSERT INTO Keep VALUES ('kept');";
  Sqlite(file, sql);
  // Read before the database object touches the file, so that the backup can be compared with it
  // byte for byte.
  const std::string before = ReadBytes(file);

  SettingsDatabase db(FixedTime);
  ASSERT_TRUE(db.Open(file));
  // The catalogue is itself one of the nine, and this open does not make it again.
  EXPECT_EQ(Sqlite(file, "PRAGMA user_version; SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"),
            "4\nKeep\n");
  EXPECT_EQ(Sqlite(file, "SELECT a FROM Keep;"), "kept\n");
  // The copy made before the upgrade is the old file as it was.
  const fs::path backup = dir.path() / "settings.db_upgrade_20.11.25_14.03.59";
  ASSERT_TRUE(fs::exists(backup));
  EXPECT_EQ(ReadBytes(backup), before);
  EXPECT_EQ(Sqlite(backup, "SELECT value FROM AccountData;"), "the account\n");
  EXPECT_EQ(Mode(backup), 0600u);
}

// Without the copy, the chat messages and account data of the older file would be gone for good: the file opens
// as it is, and the next start, whose copy succeeds, upgrades it.
TEST(SettingsDbOpen, AFailedBackupKeepsTheOlderTablesUntilACopyIsMade) {
  velmora_test::Temp_Dir dir;
  const fs::path file = dir.path() / "settings.db";
  Sqlite(file, "PRAGMA user_version = 2; CREATE TABLE ChatMessages (id, content);"
               "INSERT INTO ChatMessages VALUES (1, 'hello');");
  const fs::path taken = dir.path() / "settings.db_upgrade_20.11.25_14.03.59";
  fs::create_directory(taken);  // the target is taken: the copy fails
  {
    SettingsDatabase db(FixedTime);
    ASSERT_TRUE(db.Open(file));
    // The file that could not be upgraded still takes writes, so the program can run on it in the
    // meantime.
    EXPECT_TRUE(db.SetValue("General", "kept", std::string("1")));
  }
  // The version stays at 2. That is what makes the next open try the upgrade again; raising it
  // here would leave the old tables in place for good.
  EXPECT_EQ(Sqlite(file, "PRAGMA user_version; SELECT content FROM ChatMessages;"), "2\nhello\n");
  EXPECT_TRUE(fs::is_directory(taken));

  // A start a second later copies it and upgrades.
  SettingsDatabase later([] { return FixedTime() + std::chrono::seconds(1); });
  ASSERT_TRUE(later.Open(file));
  EXPECT_EQ(Sqlite(file, "PRAGMA user_version; SELECT count(*) FROM sqlite_master WHERE name = 'ChatMessages';"),
            "4\n0\n");
  // One second after 14:03:59 gives the name 14.04.00, which the folder does not block.
  EXPECT_EQ(Sqlite(dir.path() / "settings.db_upgrade_20.11.25_14.04.00", "SELECT content FROM ChatMessages;"),
            "hello\n");
}

TEST(SettingsDbOpen, AnOlderFileWithoutTheNineTablesIsNotCopied) {
  velmora_test::Temp_Dir dir;
  const fs::path file = dir.path() / "settings.db";
  Sqlite(file, "PRAGMA user_version = 3; CREATE TABLE Other (a);");
  SettingsDatabase db;
  ASSERT_TRUE(db.Open(file));
  // This database runs on its default clock, so the name of a copy could not be foretold. The loop
  // looks for the tag instead and adds 1 for each name that has it.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename().string().find("_upgrade_") != std::string::npos;
  EXPECT_EQ(entries, 0u);
}

TEST(SettingsDbOpen, ALockHeldByAnotherProcessFailsAtOnceAndTouchesNothing) {
  velmora_test::Temp_Dir dir;
  const fs::path file = dir.path() / "settings.db";
  {
    // Closed at the end of this block, so that the bytes and the mode noted below belong to a file
    // nobody holds.
    SettingsDatabase db;
    ASSERT_TRUE(db.Open(file));
    ASSERT_TRUE(db.SetValue("General", "log_level", std::string("2")));
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  const std::string before = ReadBytes(file);
  {
    Sqlite_Shell reader(file);
    // BEGIN alone takes no lock in SQLite; the SELECT takes the shared lock, and the open
    // transaction keeps it.
    reader.Run("BEGIN; SELECT count(*) FROM General;");
    SettingsDatabase db;
    // Even a reader is enough to refuse the open, so opening needs more than a shared lock on the
    // file.
    EXPECT_FALSE(db.Open(file));
    EXPECT_EQ(db.GetFilename(), "");
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(Mode(file), 0644u);  // not even the mode changes
  }
  {
    // Here the shared lock ended with the statement. A connection that is merely open does not
    // stand in the way.
    Sqlite_Shell idle(file);
    idle.Run("SELECT count(*) FROM General;");  // open, no transaction
    SettingsDatabase db;
    EXPECT_TRUE(db.Open(file));
    EXPECT_EQ(db.GetValueOr("General", "log_level", "x"), "2");
  }
  EXPECT_EQ(Mode(file), 0600u);  // a wider mode is narrowed once it opened
}

TEST(SettingsDbOpen, AFileThatIsNoDatabaseStaysAsItIs) {
  velmora_test::Temp_Dir dir;
  const fs::path file = dir.path() / "settings.db";
  const std::string junk(3000, 'j');
  shell_test::WriteBytes(file, junk);
  SettingsDatabase db;
  EXPECT_FALSE(db.Open(file));
  EXPECT_EQ(ReadBytes(file), junk);
  EXPECT_FALSE(db.Backup("x"));
  // After a failed open the object can still be called: reads give the default or nothing, and
  // writes answer false.
  EXPECT_EQ(db.GetValueOr("General", "log_level", "2"), "2");
  EXPECT_EQ(db.TryGetValue("json_blobs", "x"), std::nullopt);
  db.SetValueTx("json_blobs", "x", "y");  // swallowed
  EXPECT_FALSE(db.SetValue("General", "k", std::string("v")));
}

// A file whose header reads but whose schema page is damaged, as a full disk or a cut copy leaves one.
TEST(SettingsDbOpen, ADamagedFileOfAnyVersionFailsTheOpenAndStaysAsItIs) {
  // The three versions lead Open() down different paths: no version set, an older file due for an
  // upgrade, and the current one.
  for (int version : {0, 3, 4}) {
    SCOPED_TRACE(version);
    velmora_test::Temp_Dir dir;
    const fs::path file = dir.path() / "settings.db";
    Sqlite(file, "PRAGMA user_version = " + std::to_string(version) +
                     "; CREATE TABLE json_blobs (timestamp, key, value); CREATE TABLE General (a);");
    std::string bytes = ReadBytes(file);
    // SQLite's file header fills the first 100 bytes, so the version in it stays readable and the
    // damage begins right where the schema page's own content starts.
    bytes.replace(100, 60, std::string(60, '\xff'));
    shell_test::WriteBytes(file, bytes);
    SettingsDatabase db;
    EXPECT_FALSE(db.Open(file));
    EXPECT_EQ(db.GetFilename(), "");
    EXPECT_EQ(ReadBytes(file), bytes);
    // With version 3 the two tables would call for a copy, so this also shows that the damage is
    // noticed before one is made.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no copy either
  }
}

TEST(SettingsDbOpen, WithoutAPathItUsesTheConfigurationDirectory) {
  velmora_test::Temp_Dir dir;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied into a string, because the pointer from getenv may no longer be valid once the variable
  // is set anew.
  const std::string saved = old ? old : "";
  velmora_test::set_environment_variable("XDG_CONFIG_HOME", dir.path());
  SettingsDatabase db;
  const bool opened = db.Open();
  // Restored before the first assertion, since a failing ASSERT_TRUE leaves the test and would
  // pass the changed folder on to later ones.
  if (old) velmora_test::set_environment_variable("XDG_CONFIG_HOME", saved); else unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(opened);
  EXPECT_EQ(db.GetFilename(), (dir.path() / "Velmora/Default/settings.db").string());
}

TEST_F(SettingsDb, ValuesComeBackByTheirStoredType) {
  struct Case {
    const char* what;
    SettingsValue value;
    // What a read gives back. Numbers and booleans are stored as text, so 5 returns as "5" and
    // true as "1". A list becomes one text with a newline after each item and without the newlines
    // inside an item, so {"a", "b\nc"} returns as "a\nbc\n". Null and bytes keep their type.
    SettingsValue back;
    const char* cli;  // typeof(value) and quote(value) as the sqlite3 program sees them
  } cases[] = {
      {"integer", int64_t{5}, std::string("5"), "text|'5'"},
      {"bool", true, std::string("1"), "text|'1'"},
      {"double", 2.5, std::string("2.5"), "text|'2.5'"},
      {"text", std::string("caf\xC3\xA9"), std::string("caf\xC3\xA9"), "text|'caf\xC3\xA9'"},
      {"empty", std::monostate{}, std::monostate{}, "null|NULL"},
      {"list", std::vector<std::string>{"a", "b\nc"}, std::string("a\nbc\n"), "text|'a\nbc\n'"},
      {"bytes", std::vector<uint8_t>{0x00, 0xFF, 0x0A}, std::vector<uint8_t>{0x00, 0xFF, 0x0A}, "blob|X'00FF0A'"},
      {"no bytes", std::vector<uint8_t>{}, std::vector<uint8_t>{}, "blob|X''"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(m_db.SetValue("General", c.what, c.value)) << c.what;
    // The default is passed but must not appear: a stored NULL is a value that exists. GetValueOr
    // below sees it differently and gives its default for NULL too.
    EXPECT_EQ(m_db.GetValue("General", c.what, std::string("default")), c.back) << c.what;
    EXPECT_EQ(Sqlite(m_file, std::string("SELECT typeof(value), quote(value) FROM General WHERE key = '") + c.what + "';"),
              std::string(c.cli) + "\n")
        << c.what;
  }
  // The length is given because a string built from the bare pointer would end at the leading zero
  // byte.
  EXPECT_EQ(m_db.GetValueOr("General", "bytes", "d"), std::string("\x00\xFF\n", 3));
  EXPECT_EQ(m_db.GetValueOr("General", "empty", "d"), "d");
  EXPECT_EQ(m_db.GetValueOr("General", "missing", "d"), "d");
  EXPECT_EQ(m_db.GetValueOr("Nowhere", "log_level", "2"), "2");
}

TEST_F(SettingsDb, KeysLoseTheirNewlinesOnWrite) {
  ASSERT_TRUE(m_db.SetValue("General", "a\nb\n", std::string("v")));
  // Lookups take the key as it is given. A value written under "a\nb\n" is therefore found only as
  // "ab", and a caller with such a key has to strip it before reading.
  EXPECT_EQ(m_db.GetValue("General", "a\nb\n", std::string("d")), SettingsValue(std::string("d")));
  EXPECT_FALSE(m_db.HasKey("General", "a\nb\n"));
  EXPECT_TRUE(m_db.HasKey("General", "ab"));
  EXPECT_EQ(Sqlite(m_file, "SELECT key FROM General;"), "ab\n");
}

TEST_F(SettingsDb, InsertIsForNewKeysSetReplaces) {
  ASSERT_TRUE(m_db.InsertValue("ProtobufItems", "k", std::vector<std::string>{"a", "b\nc"}));
  EXPECT_EQ(m_db.GetValue("ProtobufItems", "k"), SettingsValue(std::string("a\nbc\n")));
  // A second insert under the same key throws and does not answer false, so callers of InsertValue
  // need a handler or a key known to be new.
  EXPECT_THROW(m_db.InsertValue("ProtobufItems", "k", std::string("again")), SQLite::Exception);
  ASSERT_TRUE(m_db.SetValue("ProtobufItems", "k", std::string("replaced")));
  EXPECT_EQ(m_db.GetValue("ProtobufItems", "k"), SettingsValue(std::string("replaced")));
  ASSERT_TRUE(m_db.InsertValue("ProtobufItems", "empty", std::monostate{}));
  // Inserting an empty value stores an empty text, whereas SetValue stores NULL for it.
  EXPECT_EQ(Sqlite(m_file, "SELECT quote(value) FROM ProtobufItems WHERE key = 'empty';"), "''\n");
  ASSERT_TRUE(m_db.InsertValue("ProtobufItems", "n", int64_t{7}));
  EXPECT_EQ(m_db.GetValue("ProtobufItems", "n"), SettingsValue(std::string("7")));
}

TEST_F(SettingsDb, StoresThatDoNotExist) {
  // The default comes back with its own type, an integer here, although a stored integer would
  // return as text.
  EXPECT_EQ(m_db.GetValue("Never", "k", int64_t{3}), SettingsValue(int64_t{3}));
  EXPECT_FALSE(m_db.HasKey("Never", "k"));
  EXPECT_TRUE(m_db.FindKeysByValue("Never", "").empty());
  EXPECT_TRUE(m_db.CreateStore("Fresh"));
  // True means that this call made the store, so false for one that exists is no failure.
  EXPECT_FALSE(m_db.CreateStore("Fresh"));
  // A store's name becomes part of the SQL text, where SQLite takes no bound parameter, so a name
  // that is not a plain word is refused.
  EXPECT_FALSE(m_db.SetValue("bad name; DROP TABLE General", "k", std::string("v")));
}

// What the program needs before it opens its database is read from the file as it is: a text value, and
// nothing for what is not there; the file is neither created nor changed (not even while this process holds it
// open itself).
TEST_F(SettingsDb, AValueIsReadFromTheFileWithoutOpeningItForWriting) {
  ASSERT_TRUE(m_db.SetValue("Updates", "channel", std::string("beta")));
  ASSERT_TRUE(m_db.SetValue("Updates", "count", int64_t{3}));
  ASSERT_TRUE(m_db.SetValue("Updates", "empty", std::string()));
  const auto before = fs::last_write_time(m_file);
  EXPECT_EQ(SettingsDatabase::ReadValue(m_file, "Updates", "channel"), std::optional<std::string>("beta"));
  EXPECT_EQ(SettingsDatabase::ReadValue(m_file, "Updates", "count"), std::optional<std::string>("3"));   // stored as text
  // A missing key, an empty text, an unknown store and an unfit name read alike. The caller cannot
  // tell an empty value from an absent one.
  for (const auto& [store, key] : std::vector<std::pair<std::string, std::string>>{
           {"Updates", "missing"}, {"Updates", "empty"}, {"Never", "channel"}, {"bad name; DROP TABLE Updates", "channel"}}) {
    EXPECT_EQ(SettingsDatabase::ReadValue(m_file, store, key), std::nullopt) << store << " " << key;
  }
  EXPECT_EQ(fs::last_write_time(m_file), before);
  const fs::path none = m_dir.path() / "none.db";
  EXPECT_EQ(SettingsDatabase::ReadValue(none, "Updates", "channel"), std::nullopt);
  EXPECT_FALSE(fs::exists(none));
  // The stream is a temporary that closes at the end of this statement, so the text is in the file
  // before it is read.
  std::ofstream(m_dir.path() / "text.db") << "no database";
  EXPECT_EQ(SettingsDatabase::ReadValue(m_dir.path() / "text.db", "Updates", "channel"), std::nullopt);
}

TEST_F(SettingsDb, RemovingTheEmptyKeyDropsTheStore) {
  m_db.SetValue("AccountData", "Account", std::string("a"));
  m_db.SetValue("AccountData", "Checksum", std::string("c"));
  EXPECT_FALSE(m_db.RemoveKey("AccountData", "nothing"));
  EXPECT_TRUE(m_db.RemoveKey("AccountData", "Checksum"));
  // An empty key stands for the whole store: the table goes, and its catalogue row with it. A
  // caller whose key may be empty must check it first, or it loses every value in the store.
  m_db.RemoveKey("AccountData", "");
  EXPECT_EQ(Sqlite(m_file, "SELECT count(*) FROM sqlite_master WHERE name = 'AccountData';"
                           "SELECT count(*) FROM VL3Tables WHERE key = 'AccountData';"),
            "0\n0\n");
  // The next write makes the store again and registers it once.
  ASSERT_TRUE(m_db.SetValue("AccountData", "Account", std::string("again")));
  EXPECT_EQ(Sqlite(m_file, "SELECT count(*) FROM VL3Tables WHERE key = 'AccountData';"), "1\n");
}

TEST_F(SettingsDb, FindRenameAndTouch) {
  for (const char* k : {"1", "2", "3"}) m_db.SetValue("permissionLists", k, std::string(k[0] == '2' ? "b" : "a"));
  // An empty value matches any row, so this lists the keys of the whole store and not those with
  // an empty text.
  EXPECT_EQ(m_db.FindKeysByValue("permissionLists", ""), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(m_db.FindKeysByValue("permissionLists", "a"), (std::vector<std::string>{"1", "3"}));
  EXPECT_TRUE(m_db.RenameKey("permissionLists", "3", "4"));
  // Key "3" is gone since the rename above, so there is nothing to rename and "5" is not created.
  EXPECT_FALSE(m_db.RenameKey("permissionLists", "3", "5"));
  EXPECT_EQ(m_db.FindKeysByValue("permissionLists", "a"), (std::vector<std::string>{"1", "4"}));
  EXPECT_TRUE(m_db.TouchStore("permissionLists", 42));
  // Only a registered store can be touched; the call does not add a catalogue row.
  EXPECT_FALSE(m_db.TouchStore("Unregistered", 42));
  EXPECT_EQ(Sqlite(m_file, "SELECT timestamp FROM VL3Tables WHERE key = 'permissionLists';"), "42\n");
}

TEST_F(SettingsDb, BackupsAreNamedByTagAndSecond) {
  ASSERT_TRUE(m_db.Backup("manual"));
  EXPECT_TRUE(fs::exists(m_dir.path() / "settings.db_manual_20.11.25_14.03.59"));
  EXPECT_FALSE(m_db.Backup("manual"));  // the same second: the target exists
  // An empty tag is left out together with its underscore.
  ASSERT_TRUE(m_db.Backup(""));
  EXPECT_TRUE(fs::exists(m_dir.path() / "settings.db_20.11.25_14.03.59"));
  // The database is still open, but Linux removes the name at once. With no file under it there is
  // nothing to copy, which counts as success and leaves no backup behind.
  fs::remove(m_file);
  EXPECT_TRUE(m_db.Backup("gone"));
  EXPECT_FALSE(fs::exists(m_dir.path() / "settings.db_gone_20.11.25_14.03.59"));
}

TEST_F(SettingsDb, SetValueTxAndTryGetValue) {
  m_db.SetValueTx("json_blobs", "filetransfer", "{\"upload_speed\":1}");
  EXPECT_EQ(m_db.TryGetValue("json_blobs", "filetransfer"), "{\"upload_speed\":1}");
  m_db.SetValueTx("json_blobs", "filetransfer", "{}");
  EXPECT_EQ(m_db.TryGetValue("json_blobs", "filetransfer"), "{}");
  // The second write replaced the row and did not add one, and the store was registered once.
  EXPECT_EQ(Sqlite(m_file, "SELECT count(*) FROM json_blobs; SELECT count(*) FROM VL3Tables WHERE key = 'json_blobs';"),
            "1\n1\n");
  // A blank text is written but reads as nothing, just like a missing key.
  m_db.SetValueTx("json_blobs", "blank", "");
  EXPECT_EQ(m_db.TryGetValue("json_blobs", "blank"), std::nullopt);
  EXPECT_EQ(m_db.TryGetValue("json_blobs", "missing"), std::nullopt);
  EXPECT_EQ(m_db.TryGetValue("no_such_store", "x"), std::nullopt);
  m_db.SetValueTx("no good", "x", "y");  // an error, swallowed
}

TEST_F(SettingsDb, NestedScopesCommitWithTheOuterOne) {
  // Written before the scope so that the table exists in the file; the query from outside would
  // otherwise fail for want of it.
  m_db.SetValue("General", "seed", std::string("0"));
  {
    SettingsDatabaseTX outer(m_db);
    {
      SettingsDatabaseTX inner(m_db);
      m_db.SetValue("General", "k", std::string("v"));
    }
    // The end of the inner scope has committed nothing by itself: the other connection still sees
    // the state from before the outer one began.
    EXPECT_EQ(Sqlite(m_file, "SELECT count(*) FROM General WHERE key = 'k';"), "0\n");  // not committed yet
  }
  EXPECT_EQ(Sqlite(m_file, "SELECT value FROM General WHERE key = 'k';"), "v\n");
}

TEST_F(SettingsDb, ScopesAndSingleOperationsOfOtherThreadsWaitForTheScope) {
  m_db.SetValue("General", "seed", std::string("0"));
  std::atomic<bool> other_done{false};
  std::thread other;
  {
    SettingsDatabaseTX scope(m_db);
    m_db.SetValue("General", "inside", std::string("1"));
    // Tries both ways in, a single operation and then a scope of its own. Each has to wait until
    // the scope above ends.
    other = std::thread([&] {
      m_db.SetValue("General", "outside", std::string("2"));
      SettingsDatabaseTX second(m_db);
      m_db.SetValue("General", "second", std::string("3"));
      other_done = true;
    });
    // Were the other thread's statements let in, they would finish inside this transaction at once.
    for (int i = 0; i < 50 && !other_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(4));
    // The loop gave the other thread up to 50 x 4 = 200 ms to get through.
    EXPECT_FALSE(other_done);
    EXPECT_EQ(m_db.GetValue("General", "outside"), SettingsValue());
  }
  // Joined only after the scope has closed. Inside it the join would wait for a thread that is
  // itself waiting for the scope, and neither would go on.
  other.join();
  EXPECT_EQ(Sqlite(m_file, "SELECT key FROM General ORDER BY key;"), "inside\noutside\nsecond\nseed\n");
}

TEST_F(SettingsDb, AFailedCommitIsRolledBackAndLeavesNoTransactionOpen) {
  m_db.SetValue("General", "seed", std::string("0"));
  {
    // Declared outside the scope's block, so the reader still holds its lock when the scope ends
    // and tries to commit.
    Sqlite_Shell reader(m_file);
    reader.Run("BEGIN; SELECT count(*) FROM General;");  // its shared lock keeps our commit from finishing
    {
      // No Commit() is called, so the failure at the scope's end reaches nobody here; it shows
      // only in the value that is missing afterwards.
      SettingsDatabaseTX scope(m_db);
      m_db.SetValue("General", "lost", std::string("1"));
    }
  }
  EXPECT_EQ(m_db.GetValue("General", "lost"), SettingsValue());
  {
    SettingsDatabaseTX next(m_db);  // a new transaction can begin
    m_db.SetValue("General", "kept", std::string("2"));
  }
  EXPECT_EQ(Sqlite(m_file, "SELECT key FROM General ORDER BY key;"), "kept\nseed\n");
}

// Another program reading the file keeps a commit from finishing: past the busy wait the value is not
// written, and the caller is told.
class SettingsDbBusy : public ::testing::Test {
 protected:
  // A database whose commits wait `busy_wait` for other connections, with a first value written.
  SettingsDatabase& Open(std::chrono::milliseconds busy_wait) {
    m_db = std::make_unique<SettingsDatabase>(std::chrono::system_clock::now, busy_wait);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function
    // returns a reference.
    EXPECT_TRUE(m_db->Open(file));
    // This also creates json_blobs, which the other connections in these tests name in their
    // statements.
    EXPECT_TRUE(m_db->SetValueTx("json_blobs", "before", "1"));
    return *m_db;
  }
  velmora_test::Temp_Dir dir;
  const fs::path file = dir.path() / "settings.db";
  // Declared last and so destroyed first: the database is closed before its folder is removed.
  std::unique_ptr<SettingsDatabase> m_db;
};

TEST_F(SettingsDbBusy, AWriteKeptBusyPastTheWaitIsReportedAndUndone) {
  SettingsDatabase& db = Open(std::chrono::milliseconds(50));
  {
    Sqlite_Shell reader(file);
    reader.Run("BEGIN; SELECT count(*) FROM json_blobs;");
    EXPECT_FALSE(db.SetValueTx("json_blobs", "kept out", "2"));
    // Here the commit would also have created the store, so the undoing has to cover the new table
    // as well as the row.
    EXPECT_FALSE(db.SetValueTx("new_store", "kept out", "3"));
  }
  EXPECT_EQ(db.TryGetValue("json_blobs", "kept out"), std::nullopt);
  EXPECT_EQ(Sqlite(file, "SELECT count(*) FROM sqlite_master WHERE name = 'new_store';"), "0\n");
  EXPECT_TRUE(db.SetValueTx("json_blobs", "after", "4"));
}

// SetValue (the log level, the update channel, the contact avatars) against another connection's lock: past the
// busy wait it answers false, with nothing kept, rather than throwing "database is locked" into its caller.
TEST_F(SettingsDbBusy, ASetValueKeptBusyPastTheWaitAnswersFalse) {
  struct Case {
    const char* name;
    const char* other;  // what the other connection holds
  };
  const Case cases[] = {
      {"another connection writes", "BEGIN IMMEDIATE; INSERT INTO json_blobs VALUES (0, 'other', 'x');"},
      {"another connection reads", "BEGIN; SELECT count(*) FROM json_blobs;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsDatabase& db = Open(std::chrono::milliseconds(50));
    {
      Sqlite_Shell other(file);
      // The two cases stop the write at different points. A writer's lock keeps our transaction
      // from beginning, while a reader lets it begin and keeps the commit from finishing.
      other.Run(c.other);
      bool written = true;
      EXPECT_NO_THROW(written = db.SetValue("General", "log_level", int64_t{3}));
      EXPECT_FALSE(written);
      other.Run("ROLLBACK;");
    }
    EXPECT_EQ(db.GetValue("General", "log_level"), SettingsValue());
    EXPECT_TRUE(db.SetValue("General", "log_level", int64_t{3}));
    EXPECT_EQ(db.GetValueOr("General", "log_level", ""), "3");
    // Closed before the file is removed, so the next case starts with a new one. The reference db
    // points to nothing from here on.
    m_db.reset();
    fs::remove(file);
  }
}

// Every kind of write waits for another connection's write lock that ends within the busy wait, the sync
// items' scope among them: a deferred begin took the lock only at its first write and failed there at once.
TEST_F(SettingsDbBusy, EveryWriteWaitsForAnotherWritersLockThatEnds) {
  struct Case {
    const char* name;
    std::function<bool(SettingsDatabase&)> write;
  };
  const Case cases[] = {
      {"SetValue", [](SettingsDatabase& db) { return db.SetValue("json_blobs", "waited", std::string("2")); }},
      {"SetValueTx", [](SettingsDatabase& db) { return db.SetValueTx("json_blobs", "waited", "2"); }},
      {"a scope that replaces a store",
       [](SettingsDatabase& db) {
         SettingsDatabaseTX scope(db);
         // Replaces the content of the whole store, so "before" is listed again to be kept.
         db.ReplaceStore("json_blobs", {{"before", "1"}, {"waited", "2"}});
         // Commit() hands back the result, which the scope's end alone could not.
         return scope.Commit();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Far longer than the 300 ms for which the lock is held, so a slow machine does not turn the
    // wait into a failure.
    SettingsDatabase& db = Open(std::chrono::seconds(20));
    {
      Sqlite_Shell other(file);
      other.Run("BEGIN IMMEDIATE; INSERT INTO json_blobs VALUES (0, 'other', 'x');");
      // The lock has to be released from a second thread, because this one is held up inside the
      // write until then.
      std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.Run("ROLLBACK;");
      });
      bool written = false;
      EXPECT_NO_THROW(written = c.write(db));
      // Joined before the block ends, as the thread still uses the other connection.
      release.join();
      EXPECT_TRUE(written);
    }
    EXPECT_EQ(db.TryGetValue("json_blobs", "waited"), "2");
    m_db.reset();
    fs::remove(file);
  }
}

// A reader that finishes within the wait only delays the write.
TEST_F(SettingsDbBusy, AWriteWaitsForAReaderThatFinishes) {
  // Must outlast the probing below, which takes about 12000 x 5 ms = 60 s at most; otherwise the
  // writer could give up while the test is still looking for it.
  SettingsDatabase& db = Open(std::chrono::seconds(120));
  Sqlite_Shell reader(file);
  reader.Run("BEGIN; SELECT count(*) FROM json_blobs;");
  std::atomic<int> written{-1};
  std::thread writer([&] { written = db.SetValueTx("json_blobs", "waited", "2") ? 1 : 0; });
  // The writer's commit waits holding its pending lock, which keeps new readers out: then let it go.
  sqlite3* probe = nullptr;
  // A plain connection without a busy timeout, so it reports a lock at once and does not wait
  // itself.
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &probe, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  bool waiting = false;
  // Stops as well when the writer has finished, since a written value of 0 or 1 means that it
  // never waited or has given up.
  for (int i = 0; i < 12000 && !waiting && written < 0; ++i) {
    waiting = sqlite3_exec(probe, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_BUSY;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sqlite3_close(probe);
  EXPECT_TRUE(waiting);
  // Ends the read transaction and with it the shared lock, the one thing the commit is waiting
  // for.
  reader.Run("COMMIT;");
  writer.join();
  EXPECT_EQ(written, 1);
  EXPECT_EQ(db.TryGetValue("json_blobs", "waited"), "2");
}

TEST(SettingsDbScope, AScopeLeftByAnExceptionIsRolledBack) {
  velmora_test::Temp_Dir dir;
  const fs::path file = dir.path() / "settings.db";
  SettingsDatabase db;
  ASSERT_TRUE(db.Open(file));
  try {
    SettingsDatabaseTX scope(db);
    // This write succeeds inside the scope. The insert after it throws, and the scope's destructor
    // then has to undo the write and not commit half of the work.
    db.SetValue("General", "half", std::string("1"));
    db.InsertValue("General", "half", std::string("again"));  // a key that exists throws
  } catch (const SQLite::Exception&) {
  }
  EXPECT_EQ(db.GetValue("General", "half"), SettingsValue());
  // That a scope can begin here shows that the abandoned one left no transaction open.
  SettingsDatabaseTX scope(db);
  EXPECT_TRUE(scope.Commit());
  EXPECT_TRUE(scope.Commit());   // the same answer again
}

TEST(SettingsDbScope, AFailedBeginIsAnErrorAndReleasesTheLock) {
  SettingsDatabase db;  // never opened: BEGIN cannot run
  EXPECT_THROW(SettingsDatabaseTX scope(db), std::runtime_error);
  // Tried from another thread on purpose: scopes nest within one thread, so a lock left behind by
  // the failed constructor would go unnoticed there, while here it would block.
  std::thread other([&] { EXPECT_THROW(SettingsDatabaseTX again(db), std::runtime_error); });
  other.join();
}
