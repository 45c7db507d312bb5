/*
 * Keeps settings as key and value rows in one SQLite file, with a table per store and a catalogue
 * table that lists the stores with a timestamp. Open must succeed first: until then Connection()
 * throws, which some methods pass on and others turn into their failure value. The reading and
 * writing methods share one mutex and call each other while holding it, so it has to be recursive.
 * SetValue and ReplaceStore write through InImmediateTransaction, which joins a SettingsDatabaseTX
 * already open on the thread. Such a scope holds the mutex until it is destroyed, so no other
 * thread's writes get into its transaction.
 */
#include "shell/settings_database.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "shell/directories.h"
#include "shell/sqlite_file.h"

namespace com::velmora::client::ui {

namespace fs = std::filesystem;

namespace {

constexpr int kVersion = 4;
constexpr char kGeneralStore[] = "General";
constexpr char kWriteCheckKey[] = "WriteCheck";

// The tables of the layout before version 4, dropped by the upgrade in this order.
constexpr std::array<const char*, 9> kOldTables = {"AccountData", "ChatMessages",    "General",
                                                   "ProtobufItems", "VL3Tables",     "groupEndIDs",
                                                   "json_blobs",   "permissionLists", "updates"};

// Store names become part of SQL text; they are constants of the callers, and this keeps them identifiers.
const std::string& CheckedStore(const std::string& store) {
  // SQL parameters can stand for values but not for table names, hence this check before a name is
  // concatenated. The exception reaches the caller from methods such as HasKey, while GetValue
  // turns it into its fallback.
  const bool ok = !store.empty() && std::all_of(store.begin(), store.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!ok) throw std::invalid_argument("settings store names are letters, digits and '_': " + store);
  return store;
}

std::string WithoutNewlines(const std::string& text) {
  std::string out = text;
  out.erase(std::remove(out.begin(), out.end(), '\n'), out.end());
  return out;
}

// A list of texts as one text: each element without its newlines, followed by one newline.
std::string JoinedLines(const std::vector<std::string>& lines) {
  std::string out;
  // {"a\nb", "c"} becomes "ab\nc\n", so the number of newlines is the number of elements, and an
  // empty list gives an empty text.
  for (const auto& line : lines) out += WithoutNewlines(line) + "\n";
  return out;
}

void BindValue(SQLite::Statement& statement, const char* name, const SettingsValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          // Binding a name without a value binds NULL.
          statement.bind(name);
        } else if constexpr (std::is_same_v<T, bool>) {
          statement.bind(name, int32_t{v ? 1 : 0});
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          // bind copies the text, so the temporary may end before the statement runs.
          statement.bind(name, JoinedLines(v));
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          // A non-null pointer, so that no bytes stay a zero-length BLOB and do not become NULL.
          static const uint8_t kNone = 0;
          statement.bind(name, v.empty() ? &kNone : v.data(), static_cast<int>(v.size()));
        } else {
          statement.bind(name, v);
        }
      },
      value);
}

SettingsValue ColumnValue(const SQLite::Column& column) {
  switch (column.getType()) {
    case SQLITE_INTEGER: return column.getInt64();
    case SQLITE_FLOAT: return column.getDouble();
    case SQLITE_TEXT: return column.getString();
    case SQLITE_BLOB: {
      // A zero-length BLOB comes back as a null pointer with 0 bytes, which makes an empty vector.
      const auto* data = static_cast<const uint8_t*>(column.getBlob());
      return std::vector<uint8_t>(data, data + column.getBytes());
    }
    default: return std::monostate{};
  }
}

// Runs the statement, trying again while another connection's lock keeps it busy, for at most `wait`, as
// SQLite's busy handler would. Throws the last error.
void ExecWaitingWhileBusy(SQLite::Database& db, const char* statement, std::chrono::milliseconds wait) {
  // The steady clock keeps the wait independent of changes to the system time. The statement runs
  // at least once even with no wait; with 25 ms, quick failures are retried near 10, 20 and 30 ms,
  // and the last one throws.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    try {
      db.exec(statement);
      return;
    } catch (const SQLite::Exception& e) {
      // The low byte is the primary result code, so extended forms count as busy too:
      // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
      if ((e.getErrorCode() & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A COMMIT that fails as busy leaves the transaction open with its changes, so the same COMMIT can
// be tried again without repeating the work.
void CommitWaitingWhileBusy(SQLite::Database& db, std::chrono::milliseconds wait) {
  ExecWaitingWhileBusy(db, "COMMIT TRANSACTION", wait);
}

std::string StoreTableStatement(const std::string& name) {
  // The varchar value column has text affinity: SQLite stores a bound number as text, so true is
  // read back as the text "1", not as an integer. BLOB and NULL values keep their type. UNIQUE on
  // the key is what lets REPLACE overwrite a row and makes a plain INSERT of an existing key fail.
  return "CREATE TABLE " + name + " (timestamp integer unsigned NOT NULL,key varchar NOT NULL UNIQUE,value varchar)";
}

std::string KeyIndexStatement(const std::string& name) {
  return "CREATE INDEX index_" + name + "_key ON " + name + " (key)";
}

}  // namespace

SettingsDatabase::SettingsDatabase(Clock clock, std::chrono::milliseconds busy_wait)
    : m_clock(std::move(clock)), m_busy_wait(busy_wait) {}

SettingsDatabase::~SettingsDatabase() = default;

SQLite::Database& SettingsDatabase::Connection() {
  if (!m_db) throw std::runtime_error("the settings database is not open");
  return *m_db;
}

int64_t SettingsDatabase::NowMicros() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(m_clock().time_since_epoch()).count();
}

bool SettingsDatabase::Open() { return Open(GetConfigDirectory(*ProcessCommandLine()) / kFileName); }

bool SettingsDatabase::Open(const fs::path& file) {
  std::lock_guard lock(m_mutex);
  // The old connection goes first, and the scope depth starts again at zero with the new one. No
  // SettingsDatabaseTX may be alive at this point, since its destructor still lowers the depth.
  m_db.reset();
  m_scope_depth = 0;
  // Channel passwords and account data live here: the file is the user's alone.
  m_db = OpenPrivateDatabase(file);
  if (!m_db) return false;
  // A value replaced or deleted (a record once kept in the clear, a password) must not stay readable in the
  // file's free pages: Debian's SQLite zeroes them by default, other builds of it need asking.
  try {
    m_db->exec("PRAGMA secure_delete = ON");
  } catch (const std::exception&) {
  }
  // One guarded step: a damaged file (of any version) fails the open rather than throwing out of it.
  bool opened = false;
  try {
    opened = UpgradeOpenFile();
  } catch (const std::exception&) {
    opened = false;
  }
  // A connection that failed the upgrade is not kept, so later calls see a closed database rather
  // than a half-prepared one.
  if (!opened) m_db.reset();
  return opened;
}

bool SettingsDatabase::UpgradeOpenFile() {
  // The upgrade below drops the older layout's tables with the user's chat messages and account data in
  // them: keep a copy of such a file first.
  const int old_version = m_db->execAndGet("PRAGMA user_version").getInt();
  // Without that copy nothing is dropped: this run uses the tables as they are, and the next start copies and
  // upgrades again.
  const bool copy_failed =
      old_version <= 3 &&
      std::any_of(kOldTables.begin(), kOldTables.end(), [this](const char* t) { return m_db->tableExists(t); }) &&
      !Backup("upgrade");

  // The catalogue must exist before the write check, because CreateStore enters each new store in
  // it.
  if (!m_db->tableExists(kCatalogue)) {
    m_db->exec(std::string("CREATE TABLE ") + kCatalogue + " (key varchar NOT NULL UNIQUE,timestamp integer unsigned NOT NULL)");
    m_db->exec(KeyIndexStatement(kCatalogue));
  }
  // This comes before the drops, so a file that refuses writes fails the open with its old tables
  // still in place.
  if (!WriteCheck()) return false;

  if (copy_failed) return true;
  const int version = m_db->execAndGet("PRAGMA user_version").getInt();
  if (version <= 3) {
    for (const char* table : kOldTables) {
      try {
        m_db->exec(std::string("DROP TABLE IF EXISTS ") + table);
      } catch (const std::exception&) {
      }
    }
  }
  m_db->exec("PRAGMA user_version = " + std::to_string(kVersion));
  return true;
}

// Proves that the file takes writes by storing one row and deleting it again; each statement must
// report a changed row. REPLACE rather than INSERT lets the check pass when a row from an
// interrupted run is still there.
bool SettingsDatabase::WriteCheck() {
  try {
    if (!m_db->tableExists(kGeneralStore)) CreateStore(kGeneralStore);
    if (!m_db->tableExists(kGeneralStore)) return false;
    SQLite::Statement replace(*m_db, std::string("REPLACE INTO ") + kGeneralStore +
                                         " (timestamp, key, value) VALUES (:timestamp, :key, :value)");
    replace.bind(":timestamp", NowMicros());
    replace.bind(":key", std::string(kWriteCheckKey));
    replace.bind(":value", int64_t{1});
    if (replace.exec() == 0) return false;
    SQLite::Statement remove(*m_db, std::string("DELETE FROM ") + kGeneralStore + " WHERE key=:key");
    remove.bind(":key", std::string(kWriteCheckKey));
    return remove.exec() > 0;
  } catch (const std::exception&) {
    return false;
  }
}

// Returns false when the store already exists, which callers use as "make sure it is there" by
// ignoring the result. The name is checked in the first use of the store, so the statements after
// it can concatenate it.
bool SettingsDatabase::CreateStore(const std::string& store) {
  std::lock_guard lock(m_mutex);
  SQLite::Database& db = Connection();
  if (db.tableExists(CheckedStore(store))) return false;
  db.exec(StoreTableStatement(store));
  db.exec(KeyIndexStatement(store));
  // InsertValue calls CreateStore again, this time for the catalogue; that call ends at once
  // because the catalogue table exists.
  return InsertValue(kCatalogue, store, SettingsValue{});
}

bool SettingsDatabase::HasKey(const std::string& store, const std::string& key) {
  std::lock_guard lock(m_mutex);
  SQLite::Database& db = Connection();
  if (!db.tableExists(CheckedStore(store))) return false;
  SQLite::Statement query(db, "SELECT * from " + store + " WHERE key = :key");
  query.bind(":key", key);
  // Column 0 is the timestamp in a store and the key in the catalogue. Both are NOT NULL, so a row
  // whose value is NULL still counts as present.
  return query.executeStep() && !query.getColumn(0).isNull();
}

SettingsValue SettingsDatabase::GetValue(const std::string& store, const std::string& key,
                                         const SettingsValue& fallback) {
  try {
    std::lock_guard lock(m_mutex);
    SQLite::Statement query(Connection(), "SELECT value from " + CheckedStore(store) + " WHERE key=:key");
    query.bind(":key", key);
    // The fallback stands for a missing row or an error. A row holding NULL is found and gives
    // std::monostate instead.
    if (!query.executeStep()) return fallback;
    return ColumnValue(query.getColumn(0));
  } catch (const std::exception&) {
    return fallback;
  }
}

// Works on a connection of its own, opened read-only, and uses neither the mutex nor the open
// database. Missing, NULL and empty values all give nullopt.
std::optional<std::string> SettingsDatabase::ReadValue(const fs::path& file, const std::string& store,
                                                       const std::string& key) {
  try {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    if (!db.tableExists(CheckedStore(store))) return std::nullopt;
    SQLite::Statement query(db, "SELECT value from " + store + " WHERE key=:key");
    query.bind(":key", key);
    if (!query.executeStep()) return std::nullopt;
    const SQLite::Column column = query.getColumn(0);
    if (!column.isText() && !column.isBlob()) return std::nullopt;
    std::string text = column.getString();
    if (text.empty()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string SettingsDatabase::GetValueOr(const std::string& store, const std::string& key,
                                         const std::string& fallback) {
  const SettingsValue value = GetValue(store, key);
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&value)) return std::string(bytes->begin(), bytes->end());
  return fallback;
}

bool SettingsDatabase::SetValue(const std::string& store, const std::string& key, const SettingsValue& value) {
  std::lock_guard lock(m_mutex);
  bool changed = false;
  try {
    InImmediateTransaction([&] {
      // The empty key asks for a row with that key, not for the table. When there is none,
      // CreateStore runs and leaves an existing table alone; either way the store name has been
      // checked before it enters the SQL below.
      if (!HasKey(store, "")) CreateStore(store);
      const int64_t now = NowMicros();
      SQLite::Statement replace(Connection(), "REPLACE INTO " + store + " (timestamp, key, value) VALUES (:timestamp, :key, :value)");
      replace.bind(":timestamp", now);
      // Keys are stored without newlines but looked up as given: "a\nb" is stored as "ab" and
      // found only under "ab".
      replace.bind(":key", WithoutNewlines(key));
      BindValue(replace, ":value", value);
      changed = replace.exec() > 0;
      if (changed) TouchStore(store, now);
    });
  } catch (const std::exception&) {
    // Another connection kept the file locked past the busy wait, or the file refused the write: nothing of it
    // was kept.
    return false;
  }
  return changed;
}

bool SettingsDatabase::InsertValue(const std::string& store, const std::string& key, const SettingsValue& value) {
  std::lock_guard lock(m_mutex);
  if (!HasKey(store, "")) CreateStore(store);
  const int64_t now = NowMicros();
  // The catalogue has no value column, so only the key, here a store's name, and the time are
  // written.
  if (store == kCatalogue) {
    SQLite::Statement insert(Connection(), std::string("INSERT INTO ") + kCatalogue + " (key, timestamp) VALUES(:key, :timestamp)");
    insert.bind(":key", WithoutNewlines(key));
    insert.bind(":timestamp", now);
    return insert.exec() > 0;
  }
  SQLite::Statement insert(Connection(), "INSERT INTO " + store + " (timestamp, key, value) VALUES (:timestamp, :key, :value)");
  insert.bind(":timestamp", now);
  insert.bind(":key", WithoutNewlines(key));
  if (std::holds_alternative<std::monostate>(value)) {
    // No value becomes an empty text here, where SetValue would store NULL.
    insert.bind(":value", std::string());
  } else {
    BindValue(insert, ":value", value);
  }
  return insert.exec() > 0;
}

bool SettingsDatabase::RemoveKey(const std::string& store, const std::string& key) {
  std::lock_guard lock(m_mutex);
  SQLite::Database& db = Connection();
  // An empty key removes the whole store. The result then tells whether the catalogue listed it;
  // the nested call has the store's name as its key, which CheckedStore has just found non-empty,
  // so it does not come back here.
  if (key.empty()) {
    db.exec("DROP TABLE IF EXISTS " + CheckedStore(store));
    return RemoveKey(kCatalogue, store);
  }
  const int64_t now = NowMicros();
  SQLite::Statement remove(db, "DELETE from " + CheckedStore(store) + " WHERE key = :key");
  remove.bind(":key", key);
  const bool removed = remove.exec() > 0;
  if (removed) TouchStore(store, now);
  return removed;
}

// Renaming to a key that another row already has breaks the UNIQUE rule and throws; neither row
// changes.
bool SettingsDatabase::RenameKey(const std::string& store, const std::string& old_key, const std::string& new_key) {
  std::lock_guard lock(m_mutex);
  const int64_t now = NowMicros();
  SQLite::Statement update(Connection(), "UPDATE " + CheckedStore(store) +
                                             " SET timestamp = :timestamp, key = :newkey WHERE key = :oldkey");
  update.bind(":timestamp", now);
  update.bind(":newkey", new_key);
  update.bind(":oldkey", old_key);
  const bool changed = update.exec() > 0;
  if (changed) TouchStore(store, now);
  return changed;
}

std::vector<std::string> SettingsDatabase::FindKeysByValue(const std::string& store, const std::string& value) {
  std::vector<std::string> keys;
  try {
    std::lock_guard lock(m_mutex);
    std::string sql = "SELECT key from " + CheckedStore(store);
    // An empty value leaves out the condition and returns every key of the store. An error ends
    // the search with the keys found so far.
    if (!value.empty()) sql += " WHERE value = :value";
    SQLite::Statement query(Connection(), sql);
    if (!value.empty()) query.bind(":value", value);
    while (query.executeStep()) keys.push_back(query.getColumn(0).getString());
  } catch (const std::exception&) {
  }
  return keys;
}

std::vector<std::pair<std::string, SettingsValue>> SettingsDatabase::GetAllValues(const std::string& store) {
  std::vector<std::pair<std::string, SettingsValue>> rows;
  try {
    std::lock_guard lock(m_mutex);
    SQLite::Statement query(Connection(), "SELECT key, value from " + CheckedStore(store));
    while (query.executeStep()) rows.emplace_back(query.getColumn(0).getString(), ColumnValue(query.getColumn(1)));
  } catch (const std::exception&) {
  }
  return rows;
}

// Unlike SetValue, errors reach the caller. In a transaction of its own, the rollback brings the
// old rows back; inside a scope, the scope's end decides.
void SettingsDatabase::ReplaceStore(const std::string& store, const std::vector<std::pair<std::string, std::string>>& rows) {
  std::lock_guard lock(m_mutex);
  InImmediateTransaction([&] {
    CreateStore(store);
    SQLite::Database& db = Connection();
    db.exec("DELETE FROM " + store);
    // One statement for all rows: a store of thousands of rows is rewritten at the pace of SQLite itself.
    SQLite::Statement insert(db, "INSERT INTO " + store + " (timestamp, key, value) VALUES (:timestamp, :key, :value)");
    const int64_t now = NowMicros();
    for (const auto& [key, value] : rows) {
      insert.bind(":timestamp", now);
      // Two keys that are equal once their newlines are gone, such as "a\nb" and "ab", collide
      // here and fail the whole replacement.
      insert.bind(":key", WithoutNewlines(key));
      // Binding without a copy is possible because the rows outlive the loop and each value is
      // bound anew before the next execution.
      insert.bindNoCopy(":value", value);
      insert.exec();
      // A finished statement must be reset before it can run again.
      insert.reset();
    }
    TouchStore(store, now);
  });
}

bool SettingsDatabase::TouchStore(const std::string& store, int64_t timestamp) {
  std::lock_guard lock(m_mutex);
  SQLite::Statement update(Connection(), std::string("UPDATE ") + kCatalogue + " SET timestamp = :timestamp WHERE key = :table");
  update.bind(":timestamp", timestamp);
  update.bind(":table", store);
  return update.exec() > 0;
}

// Succeeds when no file exists on disk, since there is nothing to lose, whereas BackupFile answers
// that case with an empty name.
bool SettingsDatabase::Backup(const std::string& tag) {
  std::lock_guard lock(m_mutex);
  if (!m_db) return false;
  std::error_code ec;
  if (!fs::exists(m_db->getFilename(), ec)) return true;
  return !BackupFile(tag).empty();
}

std::string SettingsDatabase::BackupFile(const std::string& tag) {
  std::lock_guard lock(m_mutex);
  if (!m_db) return {};
  const fs::path source = m_db->getFilename();
  std::error_code ec;
  if (!fs::exists(source, ec)) return {};
  const std::time_t now = std::chrono::system_clock::to_time_t(m_clock());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[80];
  // Local time from the injected clock: a file "s.db" with the tag "upgrade" on 5 March 2024 at
  // 14:07:09 is copied to "s.db_upgrade_05.03.24_14.07.09".
  std::strftime(stamp, sizeof(stamp), "%d.%m.%y_%H.%M.%S", &local);
  std::string target = source.string();
  if (!tag.empty()) target += "_" + tag;
  target += std::string("_") + stamp;
  // An existing target is not overwritten, so a second backup with the same tag within the same
  // second fails and returns an empty name.
  if (!fs::copy_file(source, target, fs::copy_options::none, ec) || ec) return {};
  return target;
}

std::string SettingsDatabase::GetFilename() const {
  return m_db ? m_db->getFilename() : std::string();
}

// Updates the row or inserts it, creating the store if needed, and leaves the store's catalogue
// timestamp alone, unlike SetValue. Inside an outer scope, true means only that the write joined
// it; the outer commit can still fail.
bool SettingsDatabase::SetValueTx(const std::string& store, const std::string& key, const std::string& value) {
  try {
    SettingsDatabaseTX scope(*this);
    if (HasKey(store, key)) {
      SQLite::Statement update(Connection(), "UPDATE " + store + " SET timestamp = :timestamp, value = :value WHERE key = :key");
      update.bind(":timestamp", NowMicros());
      update.bind(":value", value);
      update.bind(":key", key);
      update.exec();
    } else {
      InsertValue(store, key, value);
    }
    return scope.Commit();
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> SettingsDatabase::TryGetValue(const std::string& store, const std::string& key) {
  try {
    std::lock_guard lock(m_mutex);
    if (!HasKey(store, key)) return std::nullopt;
    SQLite::Statement query(Connection(), "SELECT value from " + store + " WHERE key=:key");
    query.bind(":key", key);
    if (!query.executeStep()) return std::nullopt;
    const SQLite::Column column = query.getColumn(0);
    if (column.isNull()) return std::nullopt;
    // A value of another type is converted to text by SQLite, and an empty one counts as absent.
    std::string text = column.getString();
    if (text.empty()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The caller holds the mutex, so a depth above zero can only come from its own thread. Run on its
// own, this does not raise the depth: the work must not call SetValue or open a
// SettingsDatabaseTX, because SQLite refuses a BEGIN inside a transaction.
void SettingsDatabase::InImmediateTransaction(const std::function<void()>& work) {
  SQLite::Database& db = Connection();
  if (m_scope_depth > 0) {
    // This thread's scope is open: the work becomes part of it.
    work();
    return;
  }
  ExecWaitingWhileBusy(db, "BEGIN IMMEDIATE", m_busy_wait);
  try {
    work();
    CommitWaitingWhileBusy(db, m_busy_wait);
  } catch (...) {
    // SQLite may already have rolled back by itself after some errors, and a failing ROLLBACK must
    // not replace the error that is rethrown.
    try {
      db.exec("ROLLBACK");
    } catch (const std::exception&) {
    }
    throw;
  }
}

SettingsDatabaseTX::SettingsDatabaseTX(SettingsDatabase& database)
    : m_database(database), m_exceptions(std::uncaught_exceptions()) {
  // The lock stays held until the destructor, so other threads wait for the whole scope.
  m_database.m_mutex.lock();
  if (m_database.m_scope_depth == 0) {
    try {
      // The write lock is taken at the begin, waiting for another connection's as a single write does: a
      // deferred begin took it at the first write, where a lock held elsewhere failed the scope at once.
      ExecWaitingWhileBusy(m_database.Connection(), "BEGIN IMMEDIATE", m_database.m_busy_wait);
    } catch (...) {
      // A constructor that throws gets no destructor call, so the mutex has to be released here.
      m_database.m_mutex.unlock();
      throw;
    }
    m_outermost = true;
  }
  ++m_database.m_scope_depth;
}

bool SettingsDatabaseTX::Commit() {
  // A repeated call returns the first result without touching the database. Commit belongs at the
  // end of the scope: the depth falls only in the destructor, so a later SetValue in the same
  // scope would run without a transaction.
  if (m_ended) return m_committed;
  m_ended = true;
  if (!m_outermost) return m_committed = true;  // the outer scope decides
  if (!m_database.m_db) return m_committed = false;
  try {
    CommitWaitingWhileBusy(*m_database.m_db, m_database.m_busy_wait);
    m_committed = true;
  } catch (const std::exception&) {
    // The transaction must not stay open: what it did is undone.
    RollBack();
  }
  return m_committed;
}

void SettingsDatabaseTX::RollBack() {
  try {
    if (m_database.m_db) m_database.m_db->exec("ROLLBACK TRANSACTION");
  } catch (const std::exception&) {
  }
}

SettingsDatabaseTX::~SettingsDatabaseTX() {
  --m_database.m_scope_depth;
  if (m_outermost && !m_ended) {
    // Comparing with the count taken at construction detects an exception thrown inside this
    // scope, even when the scope itself was opened while another was being handled. An inner scope
    // does not roll back: if its exception is caught before the outer scope ends, its work stays.
    if (std::uncaught_exceptions() > m_exceptions) {
      m_ended = true;
      RollBack();   // an error ended the scope: none of its work stays
    } else {
      // Leaving normally without a call to Commit still commits, but a failure then goes
      // unreported.
      Commit();
    }
  }
  // Released only after the transaction has ended, so the next thread finds none open.
  m_database.m_mutex.unlock();
}

}  // namespace com::velmora::client::ui
