#include "shell/file_cache_db.h"

#include <array>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "shell/app_log.h"
#include "shell/sqlite_file.h"
#include "shell/utilities.h"

namespace com::velmora::client::ui {

namespace {

constexpr char kTable[] = "downloaded";

constexpr std::array<const char*, 7> kCreateStatements = {
    "CREATE TABLE {0} (room_id varchar NOT NULL, message_id varchar NOT NULL, file_id varchar NOT NULL, "
    "destination varchar NOT NULL, hash varchar NOT NULL)",
    "CREATE INDEX index_{0}_r_m_f ON {0} (room_id, message_id, file_id)",
    "CREATE INDEX index_{0}_r_m ON {0} (room_id, message_id)",
    "CREATE INDEX index_{0}_r ON {0} (room_id)",
    "CREATE INDEX index_{0}_m ON {0} (message_id)",
    "CREATE INDEX index_{0}_f ON {0} (file_id)",
    "CREATE INDEX index_{0}_h ON {0} (hash)",
};

std::string Sql(const char* text) { return fmt::format(fmt::runtime(text), kTable); }

void LogError(const std::exception& error) {
  if (auto logger = AppLogger()) logger->error("{}", error.what());
}

void BindIds(SQLite::Statement& statement, std::string_view room, std::string_view message, std::string_view file) {
  statement.bind(":rid", std::string(room));
  statement.bind(":mid", std::string(message));
  statement.bind(":fid", std::string(file));
}

constexpr char kSelect[] =
    "SELECT destination, hash FROM {0} WHERE room_id=:rid AND message_id=:mid AND file_id=:fid LIMIT 1";

}  // namespace

FileCacheDB::FileCacheDB(const std::filesystem::path& path) {
  // Which files the user downloaded, and where: the user's alone.
  m_db = OpenPrivateDatabase(path);
  if (!m_db) return;
  CreateTable();
}

FileCacheDB::~FileCacheDB() = default;

bool FileCacheDB::CreateTable() {
  std::lock_guard lock(m_mutex);
  if (!m_db) return false;
  try {
    if (m_db->tableExists(kTable)) return false;
    for (const char* statement : kCreateStatements) m_db->exec(Sql(statement));
    return true;
  } catch (const std::exception& error) {
    LogError(error);
    return false;
  }
}

std::string FileCacheDB::Find(std::string_view room_id, std::string_view message_id, std::string_view file_id) {
  std::string destination;
  std::string hash;
  {
    std::lock_guard lock(m_mutex);
    if (!m_db) return {};
    try {
      SQLite::Statement query(*m_db, Sql(kSelect));
      BindIds(query, room_id, message_id, file_id);
      if (!query.executeStep()) return {};
      destination = query.getColumn(0).getString();
      hash = query.getColumn(1).getString();
    } catch (const std::exception& error) {
      LogError(error);
      return {};
    }
  }
  // The digest is read without the lock: a large file must not hold up other lookups.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(destination, ec)) return {};
  if (Sha512FileHex(destination) != hash) return {};
  return destination;
}

bool FileCacheDB::IsDownloaded(std::string_view room_id, std::string_view message_id, std::string_view file_id) {
  return !Find(room_id, message_id, file_id).empty();
}

bool FileCacheDB::HasRecordLocked(std::string_view room_id, std::string_view message_id, std::string_view file_id) {
  SQLite::Statement query(*m_db, Sql(kSelect));
  BindIds(query, room_id, message_id, file_id);
  return query.executeStep();
}

bool FileCacheDB::HasRecord(std::string_view room_id, std::string_view message_id, std::string_view file_id) {
  std::lock_guard lock(m_mutex);
  if (!m_db) return false;
  try {
    return HasRecordLocked(room_id, message_id, file_id);
  } catch (const std::exception& error) {
    LogError(error);
    return false;
  }
}

bool FileCacheDB::Store(std::string_view room_id, std::string_view message_id, std::string_view file_id,
                        const std::string& destination) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_db) return false;
  }
  const std::string hash = Sha512FileHex(destination);
  std::lock_guard lock(m_mutex);
  try {
    // The lookup and the write are one transaction, so two stores of one attachment leave one row.
    SQLite::Transaction transaction(*m_db, SQLite::TransactionBehavior::IMMEDIATE);
    const bool exists = HasRecordLocked(room_id, message_id, file_id);
    SQLite::Statement write(
        *m_db, Sql(exists ? "UPDATE {0} SET destination = :dest, hash = :hash WHERE room_id = :rid AND "
                            "message_id = :mid AND file_id = :fid"
                          : "INSERT INTO {0} (room_id, message_id, file_id, destination, hash) "
                            "VALUES(:rid, :mid, :fid, :dest, :hash)"));
    BindIds(write, room_id, message_id, file_id);
    write.bind(":dest", destination);
    write.bind(":hash", hash);
    const bool one_row = write.exec() == 1;
    transaction.commit();
    return one_row;
  } catch (const std::exception& error) {
    LogError(error);
    return false;
  }
}

}  // namespace com::velmora::client::ui
