// "settings.db": the client's named key/value stores (one SQLite table per store, registered in the
// catalogue "VL3Tables") and, on the same connection, the chat messages (ChatMessageStore). One object in
// the browser process, held by the main context.
//
// Store names are constants of the calling code (letters, digits and "_"); keys and values always travel as
// bound parameters. Every operation holds the connection's recursive lock for its statements, and a
// transaction scope (SettingsDatabaseTX) holds it for its whole life, so statements of other threads never
// run inside another thread's transaction.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace SQLite {
class Database;
}

namespace com::velmora::client::ui {

// The value of one key. Index order: empty, int64, bool, double, text, list of texts, bytes.
using SettingsValue =
    std::variant<std::monostate, int64_t, bool, double, std::string, std::vector<std::string>, std::vector<uint8_t>>;

class SettingsDatabase {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The name of the catalogue of stores.
  static constexpr char kCatalogue[] = "VL3Tables";
  static constexpr char kFileName[] = "settings.db";

  // How long a write or a commit waits for another connection's lock (a reader or writer of the file) to go.
  static constexpr std::chrono::milliseconds kBusyWait{2000};

  // Without a connection until Open succeeds. `clock` gives the time stamps and the backup names; `busy_wait`
  // bounds the wait of a commit another connection keeps busy.
  explicit SettingsDatabase(Clock clock = std::chrono::system_clock::now, std::chrono::milliseconds busy_wait = kBusyWait);
  ~SettingsDatabase();
  SettingsDatabase(const SettingsDatabase&) = delete;
  SettingsDatabase& operator=(const SettingsDatabase&) = delete;

  // The key's value as GetValueOr reads it, from the file as it is: opened read-only, neither upgraded nor
  // copied, for what the program needs before it opens its database. Nothing for a missing file, store or
  // key, an empty or non-text value, or any error. Never throws.
  static std::optional<std::string> ReadValue(const std::filesystem::path& file, const std::string& store,
                                              const std::string& key);

  // Opens "settings.db" in this process's configuration directory; see Open(file).
  bool Open();
  // Opens or creates the file (mode 0600, a wider one narrowed) and brings it to version 4, replacing any
  // connection held before. False, with no connection and the file untouched, when the file cannot be
  // opened, is no database or another connection holds a lock on it (busy timeout 0: no waiting); false also,
  // with no connection, when any later step fails (a damaged file of any version among them). A file of
  // version 3 or lower that holds any of the nine tables of the older layout is copied aside first
  // (Backup("upgrade")), then those tables are dropped; where the copy fails, the file opens as it is (its
  // tables and its version kept), so the next open copies and upgrades again.
  bool Open(const std::filesystem::path& file);

  // Creates the store's table and index and registers it in the catalogue (creating the catalogue when it
  // is missing). False when the table exists.
  bool CreateStore(const std::string& store);
  // True when the store exists and holds a row for the key; the empty key asks whether the store exists
  // with a row of that key (never true for a real store), which SetValue uses to decide on CreateStore.
  bool HasKey(const std::string& store, const std::string& key);
  // The key's value by its stored type (INTEGER int64, FLOAT double, TEXT text, BLOB bytes, NULL empty);
  // `fallback` when there is no row or on any database error. Never throws.
  SettingsValue GetValue(const std::string& store, const std::string& key, const SettingsValue& fallback = {});
  // The value as text: a text value, or a bytes value's bytes; `fallback` for a missing store or key and
  // for integer, real and empty values. Never throws.
  std::string GetValueOr(const std::string& store, const std::string& key, const std::string& fallback);
  // Writes the key (newlines removed from it), replacing an existing row; creates the store when needed.
  // Numbers and bools are stored as their text (the column has text affinity), bytes as a BLOB, a list as
  // its elements each followed by one newline. One transaction (or part of the scope this thread holds), which
  // waits up to the busy wait for another connection's lock. True when a row was written (and the store
  // touched); false, with nothing of it kept, on any database error, a lock held past the busy wait among them.
  // Never throws.
  bool SetValue(const std::string& store, const std::string& key, const SettingsValue& value);
  // Inserts a new key (newlines removed); a key that exists throws SQLite::Exception (UNIQUE). For the
  // catalogue it registers the key as a store. The empty value is stored as the empty text; other values as
  // in SetValue. True when a row was inserted.
  bool InsertValue(const std::string& store, const std::string& key, const SettingsValue& value);
  // Deletes one key (the store touched when a row went). The empty key drops the whole store and its
  // catalogue row: callers that take keys from outside input reject the empty key first.
  bool RemoveKey(const std::string& store, const std::string& key);
  bool RenameKey(const std::string& store, const std::string& old_key, const std::string& new_key);
  // The keys whose value equals the text, or every key for the empty text, in SQLite's order. A database
  // error ends the search with the keys found so far. Never throws.
  std::vector<std::string> FindKeysByValue(const std::string& store, const std::string& value);
  // Every key of the store with its value (as GetValue reads it), in SQLite's order; none for a missing store.
  // A database error ends the list with the rows read so far. Never throws.
  std::vector<std::pair<std::string, SettingsValue>> GetAllValues(const std::string& store);
  // Replaces the whole content of the store with `rows` (texts, bound with their length), creating the store
  // when needed: one transaction, or part of the scope this thread holds. Throws SQLite::Exception on a
  // database error (a key twice among them included), nothing of it kept.
  void ReplaceStore(const std::string& store, const std::vector<std::pair<std::string, std::string>>& rows);
  // Sets the store's catalogue time stamp (microseconds since 1970). True when its row changed.
  bool TouchStore(const std::string& store, int64_t timestamp);
  // Copies the file to "<file>_<tag>_<dd.mm.yy_HH.MM.SS>" (no "_<tag>" for the empty tag) in its folder. True
  // when the copy succeeded or there is no file to copy; false without a connection or when the target
  // exists (a second backup in the same second) or cannot be written.
  bool Backup(const std::string& tag);
  // The same, answering the copy's path; empty when there was no file or no copy was made.
  std::string BackupFile(const std::string& tag);
  // The open file's path; empty without a connection.
  std::string GetFilename() const;

  // In one transaction (a SettingsDatabaseTX scope): replaces the key's value when it exists, else creates and
  // registers the store when needed and inserts it. Its begin and commit wait up to the busy wait for another
  // connection's lock.
  // Every error is swallowed; false tells the caller the value was not written (nothing of it was).
  bool SetValueTx(const std::string& store, const std::string& key, const std::string& value);
  // The key's non-empty value as text; nothing for an empty value, a missing key or store, or an error.
  std::optional<std::string> TryGetValue(const std::string& store, const std::string& key);

 private:
  friend class SettingsDatabaseTX;
  friend class ChatMessageStore;

  // The connection, or SQLite::Exception-like std::runtime_error when there is none. Caller holds m_mutex.
  SQLite::Database& Connection();
  int64_t NowMicros() const;
  // Open's steps after the file opened: the backup, the catalogue, the write check and the upgrade to
  // version 4. Throws SQLite::Exception on a damaged file. Caller holds m_mutex.
  bool UpgradeOpenFile();
  bool WriteCheck();
  // Runs `work` in one "BEGIN IMMEDIATE" transaction (or inside the scope this thread holds already), its begin
  // and commit waiting up to the busy wait for another connection's lock, committing on return and rolling back
  // when it throws. Caller holds m_mutex.
  void InImmediateTransaction(const std::function<void()>& work);

  Clock m_clock;
  const std::chrono::milliseconds m_busy_wait;
  std::recursive_mutex m_mutex;
  std::unique_ptr<SQLite::Database> m_db;
  int m_scope_depth = 0;  // nested SettingsDatabaseTX scopes of the thread holding m_mutex
};

// One transaction scope: holds the database's lock from construction to destruction. The outermost scope
// begins the transaction ("BEGIN IMMEDIATE": the file's write lock, waited for up to the database's busy wait
// while another connection holds it; a failure throws and nothing is held) and commits it when it ends, or at
// Commit; a nested scope on the same thread joins it. A commit kept busy by another connection is tried again
// for up to the busy wait; one that still fails is rolled back, so no transaction
// stays open. An exception that leaves the outermost scope rolls it back. Operations of other threads wait
// until the scope ends.
class SettingsDatabaseTX {
 public:
  explicit SettingsDatabaseTX(SettingsDatabase& database);
  virtual ~SettingsDatabaseTX();
  SettingsDatabaseTX(const SettingsDatabaseTX&) = delete;
  SettingsDatabaseTX& operator=(const SettingsDatabaseTX&) = delete;

  // Ends the outermost scope's transaction now: true when it committed, false when it was rolled back. A
  // nested scope answers true (its outer scope decides). Later calls give the same answer; the lock is held
  // until destruction either way.
  bool Commit();

 private:
  void RollBack();

  SettingsDatabase& m_database;
  const int m_exceptions;     // exceptions in flight when the scope began
  bool m_outermost = false;
  bool m_ended = false;
  bool m_committed = false;
};

}  // namespace com::velmora::client::ui
