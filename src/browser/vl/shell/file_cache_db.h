// "file_cache.data" in the cache directory: where downloaded chat attachments were saved, with the digest of
// each saved file, so a later request uses the file on disk while it is unchanged. An attachment is named by
// (room id, message id, file id). Errors are logged on the application log, never thrown.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

namespace com::velmora::client::ui {

class FileCacheDB {
 public:
  static constexpr char kFileName[] = "file_cache.data";

  // Opens or creates the file (mode 0600, a wider one narrowed) and its table. When the file cannot be
  // opened, is no database or another connection holds a lock on it, the object has no connection:
  // lookups give nothing and stores false, and nothing is logged.
  explicit FileCacheDB(const std::filesystem::path& path);
  ~FileCacheDB();
  FileCacheDB(const FileCacheDB&) = delete;
  FileCacheDB& operator=(const FileCacheDB&) = delete;

  // The recorded destination when a regular file is there whose SHA-512 equals the recorded one; empty
  // otherwise (the record stays).
  std::string Find(std::string_view room_id, std::string_view message_id, std::string_view file_id);
  bool IsDownloaded(std::string_view room_id, std::string_view message_id, std::string_view file_id);
  // Records the attachment with the digest of the file now at `destination` (one row per attachment,
  // updated in place), in one transaction. True when one row was written.
  bool Store(std::string_view room_id, std::string_view message_id, std::string_view file_id,
             const std::string& destination);
  bool HasRecord(std::string_view room_id, std::string_view message_id, std::string_view file_id);
  // Creates the table and its six indexes when the table is missing; false when it exists or a statement
  // failed (logged; the statements before it stay).
  bool CreateTable();

  bool IsOpen() const { return m_db != nullptr; }

 private:
  bool HasRecordLocked(std::string_view room_id, std::string_view message_id, std::string_view file_id);

  std::mutex m_mutex;  // one statement sequence at a time on the shared connection
  std::unique_ptr<SQLite::Database> m_db;
};

}  // namespace com::velmora::client::ui
