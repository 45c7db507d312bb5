// The sync side's state in "settings.db", read back with the sqlite3 program and Python's hashlib: the item
// records in order under a checksum of their stored (sealed) bytes, damaged tables loading nothing, the
// settings' defaults and stored kinds, write sets that fail leaving the old values, no secret at rest, and
// saves killed midway always leaving one whole snapshot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "file_bytes.h"
#include "recording_log_sink.h"
#include "shell/settings_database.h"
#include "sync/item_serialisation.h"
#include "sync/persistent_item_storage.h"
#include "sync/record_seal.h"
#include "test_tools.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmlog/src/lib/log.h"
#include "voice_bridge/mock/memory_secret_store.h"

namespace com::velmora::client::ui::sync {
namespace {

namespace fs = std::filesystem;

// The fixture's storage and both sides of the kill test seal under this one text. The parent there
// can open what the killed child sealed because both build their seal from it.
const std::string kSecret = "an installation secret of the tests";

// Records with NUL bytes and every byte value in them.
std::vector<std::string> binary_records(int count, const std::string& tag = "r") {
  // Record i takes the byte values in steps of 1 + i: record 0 gets all 256, record 1 gets 128,
  // and record 11 gets the 22 values 0, 12, … 252.
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    // The NUL is added as a string of length one; appended as a literal, "\0" would count as an
    // empty C string and add nothing.
    std::string record = tag + std::to_string(i) + std::string(1, '\0') + "|";
    for (int b = 0; b < 256; b += 1 + i) record.push_back(static_cast<char>(b));
    out.push_back(record);
  }
  return out;
}

// Drops the line ends that sqlite3 and Python put after their output, so a result compares equal
// to a plain literal. Line breaks between rows stay.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Runs each test on a new folder with its own database file. The storage under test writes through
// the fixture's open connection, while sqlite() looks at the same file from another process, so
// what it sees has been committed and is not merely held in memory. Tests also use sqlite() to
// damage rows behind the storage's back.
class Item_Storage : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test's body, so no test runs on a database that did
  // not open.
  void SetUp() override { ASSERT_TRUE(database.Open(file())); }

  fs::path file() const { return dir.path() / SettingsDatabase::kFileName; }

  // What the sqlite3 program reads or writes of the file.
  std::string sqlite(const std::string& statement) {
    // The fixture keeps its own connection open, so the program may meet a lock; the timeout lets
    // it wait up to 10 seconds before it gives up.
    auto r = velmora_test::run_process({"sqlite3", "-cmd", ".timeout 10000", file().string(), statement});
    // A failed statement is reported with its text but does not end the test; the caller then gets
    // whatever was printed.
    EXPECT_EQ(r.exit_code, 0) << statement << ": " << r.err;
    return trimmed(r.out);
  }

  // Answers what save_items answers: true for a stored set, false for one that was refused and
  // rolled back.
  bool save(const std::vector<std::string>& items) {
    const auto list = interfaces::make_const_string_list(items);
    return storage.save_items(list);
  }

  // Every byte of the folder's files (the database, its journal, a key file).
  std::string folder_bytes() {
    // Reads the raw files and not the rows, so text left behind in freed pages or a journal counts
    // as well. The iterator does not go into subfolders; the database and the key file lie
    // directly in this one.
    std::string all;
    for (const auto& entry : fs::directory_iterator(dir.path())) all += velmora_test::read_file(entry.path());
    return all;
  }

  // The order matters: members are destroyed from the last to the first, so the storage goes
  // before the seal and database it uses, and the database before the folder holding its file.
  velmora_test::Temp_Dir dir;
  SettingsDatabase database;
  // Built from the secret itself, with no secret store or key file named, so the fixture needs no
  // keyring.
  std::shared_ptr<Record_Seal> seal = std::make_shared<Record_Seal>(kSecret);
  // The storage gets a function that returns the database and not a pointer; a null answer stands
  // for no database, as Item_Storage_Without_Database uses it.
  PersistentItemStorage_Desktop storage{[this] { return &database; }, seal};
};

// ---- item records ----

TEST_F(Item_Storage, RecordsComeBackInTheirSavedOrderUnderAChecksumOfTheStoredBytes) {
  // Twelve records reach two-digit keys, where text order (1, 10, 11, 12, 2) and number order
  // part.
  const auto twelve = binary_records(12);
  ASSERT_TRUE(save(twelve));
  EXPECT_EQ(storage.load_items(), twelve);  // "10" after "9", not after "1"

  // The query names no order, so the keys are sorted here as text; digits come before "C", which
  // puts "Checksum" last. Record keys count from 1, not 0.
  std::vector<std::string> keys;
  for (const auto& line : velmora_test::tab_fields(sqlite("SELECT key FROM ProtobufItems"))) keys.push_back(line[0]);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8", "9", "Checksum"}));

  // The checksum is SHA-1 of the stored values in key order, and the stored values are sealed, not the records.
  const std::string stored =
      sqlite("SELECT hex(CAST(value AS BLOB)) FROM ProtobufItems WHERE key <> 'Checksum' ORDER BY CAST(key AS INTEGER)");
  // The values travel as one line of hex each, so NUL and newline bytes survive the pipe. Python
  // joins the decoded values with nothing between them before hashing.
  const auto digest = velmora_test::run_python(
      "import hashlib, sys; print(hashlib.sha1(b''.join(bytes.fromhex(l) for l in sys.stdin.read().split())).hexdigest())",
      {}, stored);
  // SQLite's hex() gives capitals and hexdigest() small letters, hence lower(). The row itself
  // holds the raw digest and not its hex text.
  EXPECT_EQ(trimmed(digest.out), sqlite("SELECT lower(hex(CAST(value AS BLOB))) FROM ProtobufItems WHERE key = 'Checksum'"));
  // Each stored value must have the sealed form and also differ from every plain record, so
  // marking a clear record as sealed would not pass.
  for (const auto& line : velmora_test::tab_fields(stored)) {
    const std::string bytes = velmora_test::from_hex(line[0]);
    EXPECT_TRUE(Record_Seal::is_sealed(bytes));
    EXPECT_EQ(std::count(twelve.begin(), twelve.end(), bytes), 0);
  }

  // A shorter save replaces the whole set.
  const auto three = binary_records(3, "short");
  ASSERT_TRUE(save(three));
  EXPECT_EQ(storage.load_items(), three);
  // Three records and the checksum; rows 4 to 12 of the first save are gone.
  EXPECT_EQ(sqlite("SELECT count(*) FROM ProtobufItems"), "4");
}

TEST_F(Item_Storage, AnEmptySaveLeavesOnlyTheChecksumOfNothing) {
  // Three records go in first, so the empty save has rows to remove and does not just start from
  // an empty table.
  ASSERT_TRUE(save(binary_records(3)));
  ASSERT_TRUE(save({}));
  // With no WHERE, a record left over would add a line and break the match. The digest is SHA-1 of
  // zero bytes.
  EXPECT_EQ(sqlite("SELECT key || ' ' || lower(hex(CAST(value AS BLOB))) FROM ProtobufItems"),
            "Checksum da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_TRUE(storage.load_items().empty());
}

// A damaged table is told apart from an empty one: the records stored are there, only not readable.
TEST_F(Item_Storage, ADamagedTableLoadsNothingAndStaysUntilTheNextSave) {
  struct Damage {
    const char* name;
    const char* statement;
  };
  // The first statement keeps bytes 1 to 30, swaps byte 31 and appends the rest from 32 (substr
  // counts from 1). It writes 00, or 01 where 00 already stood, so the byte surely changes. The
  // added record takes key 13, the next free one, so no gap in the keys gives it away.
  const Damage damages[] = {
      {"one changed byte",
       "UPDATE ProtobufItems SET value = CAST(substr(CAST(value AS BLOB), 1, 30) || "
       "(CASE WHEN substr(CAST(value AS BLOB), 31, 1) = X'00' THEN X'01' ELSE X'00' END) || "
       "substr(CAST(value AS BLOB), 32) AS TEXT) WHERE key = '5'"},
      {"a deleted record", "DELETE FROM ProtobufItems WHERE key = '7'"},
      {"a deleted checksum", "DELETE FROM ProtobufItems WHERE key = 'Checksum'"},
      {"a record added", "INSERT INTO ProtobufItems (timestamp, key, value) VALUES (0, '13', 'more')"},
  };
  const auto twelve = binary_records(12);
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    // Loading repairs nothing, so each damage starts from a fresh save; otherwise the damages
    // would pile up.
    ASSERT_TRUE(save(twelve));
    sqlite(damage.statement);
    // Counted after the damage and compared again after the load: a failed load must leave the
    // rows where they are.
    const std::string rows = sqlite("SELECT count(*) FROM ProtobufItems");
    // Starts at a value the load must not give, so a load that left it untouched would fail the
    // check. The later loads do the same.
    Stored_Items found = Stored_Items::loaded;
    EXPECT_TRUE(storage.load_items(found).empty());
    EXPECT_EQ(found, Stored_Items::unreadable);
    EXPECT_EQ(sqlite("SELECT count(*) FROM ProtobufItems"), rows);
  }
  ASSERT_TRUE(save(twelve));
  Stored_Items found = Stored_Items::none;
  EXPECT_EQ(storage.load_items(found), twelve);
  EXPECT_EQ(found, Stored_Items::loaded);
  // Nothing stored, or the empty save's checksum alone: nothing there.
  for (const bool removed : {false, true}) {
    // The first round leaves a table holding just the checksum, the second no table; both must
    // answer none and not unreadable.
    if (removed) ASSERT_TRUE(storage.remove_items());
    else ASSERT_TRUE(save({}));
    found = Stored_Items::unreadable;
    EXPECT_TRUE(storage.load_items(found).empty());
    EXPECT_EQ(found, Stored_Items::none) << removed;
  }
}

TEST_F(Item_Storage, AfterRemovalNothingLoadsAndTheNextSaveMakesTheTableAgain) {
  ASSERT_TRUE(save(binary_records(4)));
  EXPECT_TRUE(storage.remove_items());
  // sqlite_master lists the tables themselves, so this shows that removal drops the table and does
  // not merely empty it.
  EXPECT_EQ(sqlite("SELECT count(*) FROM sqlite_master WHERE name = 'ProtobufItems'"), "0");
  EXPECT_TRUE(storage.load_items().empty());
  ASSERT_TRUE(save(binary_records(2)));
  EXPECT_EQ(storage.load_items(), binary_records(2));
}

// ---- the account record ----

TEST_F(Item_Storage, TheAccountRecordLoadsOnlyUnderItsChecksum) {
  EXPECT_FALSE(storage.has_account_data());
  // The length is given because the literal has a NUL inside: 7 + 1 + 6 = 14 bytes. The byte 0xff
  // is not valid UTF-8, so the record must come back as bytes, not as checked text.
  const std::string record = std::string("account\0record", 14) + "\xff\x01";
  ASSERT_TRUE(storage.save_account_data(record));
  EXPECT_TRUE(storage.has_account_data());
  EXPECT_EQ(storage.load_account_data(), record);

  // Without its checksum the record loads as empty, yet has_account_data() still says true: it
  // tells that something is stored, not that it can be read.
  sqlite("DELETE FROM AccountData WHERE key = 'Checksum'");
  EXPECT_EQ(storage.load_account_data(), "");
  EXPECT_TRUE(storage.has_account_data());

  // Saving again brings the checksum back, so the next load fails because of the one byte appended
  // to the value and not for a lack of checksum.
  ASSERT_TRUE(storage.save_account_data(record));
  sqlite("UPDATE AccountData SET value = CAST(CAST(value AS BLOB) || X'00' AS TEXT) WHERE key = 'Account'");
  EXPECT_EQ(storage.load_account_data(), "");

  EXPECT_TRUE(storage.remove_account_data());
  EXPECT_FALSE(storage.has_account_data());
  EXPECT_EQ(storage.load_account_data(), "");
}

// ---- settings and cached lists ----

TEST_F(Item_Storage, AFreshDatabaseGivesTheDefaults) {
  EXPECT_TRUE(storage.get_using_synchronization());
  EXPECT_TRUE(storage.get_keep_account_session());
  EXPECT_EQ(storage.get_synchronization_user_mode(), 0);
  // Both getters have the same signature and are called through pointers to the base class's
  // methods, so one loop checks both.
  for (auto get : {&PersistentItemStorage::get_badges_list, &PersistentItemStorage::get_integrations_list}) {
    // Neither starts at its default, so the checks show that the getter writes both outputs even
    // when nothing is stored.
    std::string data = "old";
    uint64_t timestamp = 9;
    (storage.*get)(data, timestamp);
    EXPECT_EQ(data, "");
    EXPECT_EQ(timestamp, 0u);
  }
  EXPECT_TRUE(storage.load_items().empty());
  EXPECT_EQ(storage.load_account_data(), "");
  EXPECT_FALSE(storage.has_account_data());
}

TEST_F(Item_Storage, StoredSwitchesAndModesReadByTheirKind) {
  struct Case {
    const char* stored;  // an SQL literal
    bool as_switch;
    int32_t as_mode;
  };
  // A value read as a whole number is a mode as it stands and a switch that is on just for 1, so 2
  // and '-7' mean off. What does not read as one falls back to the defaults, on and 0: other text,
  // a blob even if its byte is the digit 1, NULL, 1.0, and a number after a space.
  const Case cases[] = {
      {"'1'", true, 1},   {"'0'", false, 0},   {"'yes'", true, 0},  {"2", false, 2},
      {"1", true, 1},     {"'-7'", false, -7}, {"X'31'", true, 0},  {"NULL", true, 0},
      {"1.0", true, 0},   {"' 1'", true, 0},
  };
  ASSERT_TRUE(storage.set_using_synchronization(true));  // the table exists
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // The same literal goes under all three keys, so one stored form is checked against both
    // switches and the mode.
    for (const char* key : {"UsingSynchronization", "KeepAccountSession", "SynchronizationUserMode"}) {
      sqlite(std::string("REPLACE INTO Synchronization (timestamp, key, value) VALUES (0, '") + key + "', " + c.stored + ")");
    }
    EXPECT_EQ(storage.get_using_synchronization(), c.as_switch);
    EXPECT_EQ(storage.get_keep_account_session(), c.as_switch);
    EXPECT_EQ(storage.get_synchronization_user_mode(), c.as_mode);
  }
}

TEST_F(Item_Storage, SettingsAndCachedListsRoundTrip) {
  ASSERT_TRUE(storage.set_using_synchronization(false));
  ASSERT_TRUE(storage.set_keep_account_session(false));
  EXPECT_FALSE(storage.get_using_synchronization());
  EXPECT_FALSE(storage.get_keep_account_session());
  EXPECT_EQ(sqlite("SELECT value FROM Synchronization WHERE key = 'KeepAccountSession'"), "0");
  // Covers both ends of the range, and ends with 3, the value the sqlite3 program reads
  // afterwards.
  for (int32_t mode : {-1, INT32_MIN, INT32_MAX, 3}) {
    ASSERT_TRUE(storage.set_synchronization_user_mode(mode));
    EXPECT_EQ(storage.get_synchronization_user_mode(), mode);
  }
  EXPECT_EQ(sqlite("SELECT value FROM Synchronization WHERE key = 'SynchronizationUserMode'"), "3");

  const std::string badges("badge\0list", 10);
  // UINT64_MAX is above 9223372036854775807, the largest integer SQLite can hold, so a timestamp
  // squeezed into a signed column value without care would come back changed.
  ASSERT_TRUE(storage.set_badges_list(badges, UINT64_MAX));
  ASSERT_TRUE(storage.set_integrations_list("integrations", 1735400000123ull));
  std::string data;
  uint64_t timestamp = 0;
  storage.get_badges_list(data, timestamp);
  EXPECT_EQ(data, badges);
  EXPECT_EQ(timestamp, UINT64_MAX);
  storage.get_integrations_list(data, timestamp);
  EXPECT_EQ(data, "integrations");
  EXPECT_EQ(timestamp, 1735400000123ull);
  // A list and its timestamp are two rows, which is why one write set has to cover both.
  EXPECT_EQ(sqlite("SELECT key FROM Integrations ORDER BY key"), "IntegrationsListData\nIntegrationsListTimestamp");
}

// ---- failed writes ----

// A trigger of the sqlite3 program refuses one row of each write set midway: the set is rolled back, the
// operation answers false and logs it, and the old values load.
TEST_F(Item_Storage, AWriteSetThatFailsMidwayKeepsTheOldValues) {
  velmora_test::Recording_Sink log;
  const auto old_items = binary_records(12, "old");
  ASSERT_TRUE(save(old_items));
  ASSERT_TRUE(storage.save_account_data("old account"));
  ASSERT_TRUE(storage.set_badges_list("old badges", 1));
  ASSERT_TRUE(storage.set_integrations_list("old integrations", 2));
  // The triggers come after the old values are saved; made earlier, they would refuse those saves
  // too.
  for (const char* table : {"ProtobufItems", "AccountData", "Badges", "Integrations"}) {
    // Key 7 lies within the new set of 20 records. In the other tables the refused row is the
    // checksum or timestamp belonging to the data, so a half-written pair would show.
    const char* refused = std::string(table) == "ProtobufItems" ? "7"
                          : std::string(table) == "AccountData" ? "Checksum"
                                                                : (std::string(table) == "Badges" ? "BadgesListTimestamp"
                                                                                                  : "IntegrationsListTimestamp");
    // RAISE(ABORT) undoes just the statement that hit it. Rows written earlier in the same
    // transaction remain until the transaction is rolled back, and that step is what this test
    // depends on.
    sqlite(std::string("CREATE TRIGGER refuse_") + table + " BEFORE INSERT ON " + table + " WHEN NEW.key = '" + refused +
           "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  // Whatever was logged during the setup is dropped, so the count below is one error for each of
  // the four failed operations.
  log.clear();
  EXPECT_FALSE(save(binary_records(20, "new")));
  EXPECT_FALSE(storage.save_account_data("new account"));
  EXPECT_FALSE(storage.set_badges_list("new badges", 3));
  EXPECT_FALSE(storage.set_integrations_list("new integrations", 4));
  EXPECT_EQ(log.lines(logging::LogLevel_ERROR).size(), 4u);

  EXPECT_EQ(storage.load_items(), old_items);
  EXPECT_EQ(storage.load_account_data(), "old account");
  std::string data;
  uint64_t timestamp = 0;
  storage.get_badges_list(data, timestamp);
  // Data and timestamp are compared as one text, so new data beside an old timestamp fails.
  EXPECT_EQ(data + " " + std::to_string(timestamp), "old badges 1");
  storage.get_integrations_list(data, timestamp);
  EXPECT_EQ(data + " " + std::to_string(timestamp), "old integrations 2");
}

TEST(Item_Storage_Without_Database, ReadsGiveTheDefaultsAndWritesAnswerFalse) {
  // The getter answers null, so each call below has no database to work on: writes must say so and
  // reads must give the same defaults as a fresh file.
  PersistentItemStorage_Desktop storage([] { return nullptr; }, std::make_shared<Record_Seal>(kSecret));
  const std::vector<std::string> one{"x"};
  EXPECT_FALSE(storage.save_items(interfaces::make_const_string_list(one)));
  EXPECT_FALSE(storage.save_account_data("x"));
  EXPECT_FALSE(storage.set_using_synchronization(false));
  EXPECT_TRUE(storage.get_using_synchronization());
  EXPECT_TRUE(storage.load_items().empty());
  EXPECT_FALSE(storage.has_account_data());
}

// ---- secrets at rest ----

// A bookmark with a server and a channel password and an account record with a session token: none of the
// three is in the file, its dump or the log, whether the secret is in the keyring or (none reachable) in
// the key file.
TEST_F(Item_Storage, NoSecretIsWrittenInTheClear) {
  const std::string server_password = "pw-4c7e91";
  const std::string channel_password = "chan-pw-93b1d4";
  const std::string session_token = "sess-tok-5d20aa17";
  Bookmark bookmark;
  bookmark.uuid = "7f1c2a9e-0c41-4b43-9a55-1f9a3b6f2d10";
  bookmark.name = "Guild server";
  bookmark.server_password = server_password;
  bookmark.channel_passwords[12] = channel_password;
  Item_Serialisation serialisation;
  Item_Data message;
  serialisation.write_item_envelope(bookmark, message);
  const std::string record = serialisation.bookmark_to_string(message, bookmark);
  // Makes sure the password really is in the record handed to the storage; without it, not finding
  // it later would prove nothing.
  ASSERT_NE(record.find(server_password), std::string::npos);
  const std::string account = "{\"session\":\"" + session_token + "\"}";

  struct Place {
    const char* name;
    bool keyring_reachable;
  };
  for (const Place place : {Place{"keyring", true}, Place{"key file", false}}) {
    SCOPED_TRACE(place.name);
    velmora_test::Recording_Sink log;
    // Each round has a new store, but the database still holds the first round's rows in the
    // second. The saves replace them before anything is loaded.
    auto store = std::make_shared<Memory_Secret_Store>();
    store->unreachable = !place.keyring_reachable;
    // The last argument lets the seal ask which values the database holds at present.
    auto keyed = std::make_shared<Record_Seal>(store, dir.path() / Record_Seal::kKeyFileName,
                                               [this] { return std::optional(stored_record_values(&database)); });
    PersistentItemStorage_Desktop kept([this] { return &database; }, keyed);
    const std::vector<std::string> items{record, "another item"};
    ASSERT_TRUE(kept.save_items(interfaces::make_const_string_list(items)));
    ASSERT_TRUE(kept.save_account_data(account));
    EXPECT_EQ(kept.load_items(), items);
    EXPECT_EQ(kept.load_account_data(), account);
    EXPECT_EQ(keyed->secret_in_file(), !place.keyring_reachable);
    // The key file exists exactly when the keyring is out of reach.
    EXPECT_EQ(fs::exists(dir.path() / Record_Seal::kKeyFileName), !place.keyring_reachable);

    // The dump shows the rows as SQL text and folder_bytes() the raw files, so a secret is looked
    // for in both forms.
    const std::string dump = sqlite(".dump");
    const std::string bytes = folder_bytes();
    std::string logged;
    for (const auto& entry : log.snapshot()) logged += entry.fullLine + entry.message + "\n";
    for (const std::string& secret : {server_password, channel_password, session_token}) {
      EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
      EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
      EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
    const std::string installation_secret = place.keyring_reachable
                                                ? store->item(Record_Seal::kItemName).value_or("none")
                                                : trimmed(velmora_test::read_file(dir.path() / Record_Seal::kKeyFileName));
    // An empty string is found at the start of any text, so the search below would fail for the
    // wrong reason.
    ASSERT_FALSE(installation_secret.empty());
    EXPECT_EQ(logged.find(installation_secret), std::string::npos);
    // In the keyring round there is no such file; fs::remove then answers false and does not
    // throw.
    fs::remove(dir.path() / Record_Seal::kKeyFileName);
  }
}

// Rows an earlier build wrote in the clear (records and checksum of their plain bytes) load once; the next
// saves leave nothing of them in the file, free pages included.
TEST_F(Item_Storage, ClearRowsOfAnEarlierBuildLoadAndAreSealedAtTheNextSave) {
  // The tables are made through the database class, so the script finds them in place and just
  // inserts rows.
  ASSERT_TRUE(database.CreateStore("ProtobufItems"));
  ASSERT_TRUE(database.CreateStore("AccountData"));
  // 200 records of over 300 bytes each spread over many database pages, so replacing them frees
  // pages whose old content could stay in the file. Each checksum is the raw SHA-1 of the plain
  // values joined in key order.
  const auto written = velmora_test::run_python(R"py(
import hashlib, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
items = [b"clear item %d pw-4c7e91 " % i + b"." * 300 for i in range(200)]
for i, item in enumerate(items, 1):
    db.execute("INSERT INTO ProtobufItems VALUES (0, ?, CAST(? AS TEXT))", (str(i), item))
db.execute("INSERT INTO ProtobufItems VALUES (0, 'Checksum', CAST(? AS TEXT))", (hashlib.sha1(b"".join(items)).digest(),))
account = b"clear account sess-tok-5d20aa17"
db.execute("INSERT INTO AccountData VALUES (0, 'Account', CAST(? AS TEXT))", (account,))
db.execute("INSERT INTO AccountData VALUES (0, 'Checksum', CAST(? AS TEXT))", (hashlib.sha1(account).digest(),))
db.commit()
)py", {file().string()});
  ASSERT_EQ(written.exit_code, 0) << written.err;

  const auto items = storage.load_items();
  ASSERT_EQ(items.size(), 200u);
  // Keys count from 1 but the script's texts from 0: items[1] is the row with key 2 and holds
  // "clear item 1".
  EXPECT_EQ(items[1], "clear item 1 pw-4c7e91 " + std::string(300, '.'));
  const std::string account = storage.load_account_data();
  EXPECT_EQ(account, "clear account sess-tok-5d20aa17");

  // Loading alone changes no row here; it is saving what was loaded that writes it back sealed.
  ASSERT_TRUE(save(items));
  ASSERT_TRUE(storage.save_account_data(account));
  const std::string bytes = folder_bytes();
  EXPECT_EQ(bytes.find("pw-4c7e91"), std::string::npos);
  EXPECT_EQ(bytes.find("sess-tok-5d20aa17"), std::string::npos);
  EXPECT_EQ(storage.load_items(), items);
  EXPECT_EQ(storage.load_account_data(), account);
}

// Records sealed under another installation's secret (a keyring reset) do not load, nor feed the library
// the sealed bytes.
TEST_F(Item_Storage, RecordsOfAnotherSecretLoadNothing) {
  ASSERT_TRUE(save(binary_records(3)));
  ASSERT_TRUE(storage.save_account_data("account"));
  // Shares the fixture's database but not its seal, so the rows and their checksum are intact and
  // just the secret differs.
  PersistentItemStorage_Desktop other([this] { return &database; }, std::make_shared<Record_Seal>("another secret"));
  Stored_Items found = Stored_Items::none;
  EXPECT_TRUE(other.load_items(found).empty());
  // The records are there, so the answer is unreadable and not none.
  EXPECT_EQ(found, Stored_Items::unreadable);
  EXPECT_EQ(other.load_account_data(), "");
}

// ---- killed while saving ----

constexpr int kLoopItems = 10000;
// Carries the folder from the parent to the child, and its absence tells the child test that it
// was not started by the kill test.
constexpr char kLoopFolder[] = "VELMORA_SAVE_LOOP_FOLDER";

// Each text names its generation, such as "generation 3 item 0", so a set mixed from two saves
// cannot equal any one generation.
std::vector<std::string> generation(int g, int count = kLoopItems) {
  std::vector<std::string> items;
  items.reserve(count);
  for (int i = 0; i < count; ++i) items.push_back("generation " + std::to_string(g) + " item " + std::to_string(i));
  return items;
}

// The saving process of the kill test: saves generation 1, 2, … for ever, telling each on standard output.
TEST(Item_Storage_Save_Loop, Child) {
  const char* folder = std::getenv(kLoopFolder);
  if (!folder) GTEST_SKIP() << "the saving process of the kill test; it starts it";
  SettingsDatabase database;
  ASSERT_TRUE(database.Open(fs::path(folder) / SettingsDatabase::kFileName));
  PersistentItemStorage_Desktop storage([&] { return &database; }, std::make_shared<Record_Seal>(kSecret));
  // The loop has no end of its own: it runs until the process is killed or an assertion fails.
  for (int g = 1;; ++g) {
    const auto items = generation(g);
    ASSERT_TRUE(storage.save_items(interfaces::make_const_string_list(items)));
    const std::string line = "saved " + std::to_string(g) + "\n";
    // Written straight to the descriptor after the save has returned. Buffered output could hold
    // the line back, and the parent waits for it.
    ASSERT_EQ(::write(STDOUT_FILENO, line.data(), line.size()), ssize_t(line.size()));
  }
}

// SIGKILL at a random moment of saves of 10,000 items, 20 times: the next start always loads one whole
// generation (its checksum matches), one that was saved or was being saved.
TEST(Item_Storage_Kill, SavesKilledMidwayAlwaysLeaveOneWholeSnapshot) {
  std::mt19937 random(std::random_device{}());
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    velmora_test::Temp_Dir dir;
    const auto started = std::chrono::steady_clock::now();
    test::Child_Process child("Item_Storage_Save_Loop.Child", kLoopFolder, dir.path().string());
    ASSERT_TRUE(child.started());
    // After the first whole save, a moment somewhere in the next one or two.
    ASSERT_TRUE(child.wait_for("saved 1\n")) << child.said();
    // Measured from before the child was started, so it holds the start-up and opening as well as
    // the save itself.
    const auto one_save = std::chrono::steady_clock::now() - started;
    // If the first save was seen after 400 ms, the kill comes anywhere from 0 to 800 ms later.
    std::uniform_int_distribution<int64_t> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(one_save).count() * 2);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    child.kill();

    // A new connection, as the next start would have; SQLite discards a transaction that the
    // killed process left unfinished.
    SettingsDatabase database;
    ASSERT_TRUE(database.Open(dir.path() / SettingsDatabase::kFileName));
    PersistentItemStorage_Desktop storage([&] { return &database; }, std::make_shared<Record_Seal>(kSecret));
    const auto loaded = storage.load_items();
    // Must stop the test on a mismatch, since front() below is undefined for an empty list.
    ASSERT_EQ(loaded.size(), size_t(kLoopItems));
    // "generation " is 11 characters long, so "generation 7 item 0" leaves "7 item 0", and stoi
    // stops at the space with 7. The whole list is then compared with that generation.
    const int g = std::stoi(loaded.front().substr(std::string("generation ").size()));
    EXPECT_EQ(loaded, generation(g));
  }
}

// Loads beside another thread's saves see one whole snapshot each, never a mix of two.
TEST_F(Item_Storage, ALoadBesideSavesSeesOneWholeSnapshot) {
  constexpr int kItems = 300;
  // Saved before the thread starts, so even the first load finds a full set.
  ASSERT_TRUE(save(generation(0, kItems)));
  // Atomic because one thread reads it while the other sets it.
  std::atomic<bool> done{false};
  std::thread saver([&] {
    for (int g = 1; !done; ++g) ASSERT_TRUE(save(generation(g, kItems)));
  });
  std::set<int> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends once three different generations were loaded, which means saves did finish between the
  // loads, or after 60 seconds on a slow machine.
  while (seen.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    const auto loaded = storage.load_items();
    ASSERT_EQ(loaded.size(), size_t(kItems));
    const int g = std::stoi(loaded.front().substr(std::string("generation ").size()));
    EXPECT_EQ(loaded, generation(g, kItems));
    seen.insert(g);
  }
  // Has to come before the join: the saver loops until it sees this, and join() would not return.
  done = true;
  saver.join();
  // Fewer than three means that time ran out before the loads had met enough saves to show
  // anything.
  EXPECT_GE(seen.size(), 3u);
}

}  // namespace
}  // namespace com::velmora::client::ui::sync
