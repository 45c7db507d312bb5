#include "shell/sqlite_file.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "shell/utilities.h"

namespace com::velmora::client::ui {

std::unique_ptr<SQLite::Database> OpenPrivateDatabase(const std::filesystem::path& file) {
  CreatePrivateFile(file);
  std::unique_ptr<SQLite::Database> db;
  try {
    db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0);
    // Fails while another connection has a transaction open, and for a file that is no database; it
    // writes nothing.
    db->exec("BEGIN EXCLUSIVE; END");
  } catch (const std::exception&) {
    return nullptr;
  }
  NarrowToPrivate(file);
  return db;
}

}  // namespace com::velmora::client::ui
