// Opening one of the shell's SQLite files ("settings.db", "file_cache.data") the way both need it.
#pragma once

#include <filesystem>
#include <memory>

namespace SQLite {
class Database;
}

namespace com::velmora::client::ui {

// Opens or creates the file read-write with a busy timeout of 0, and takes and releases an exclusive lock
// at once ("BEGIN EXCLUSIVE; END"). Null, with the file untouched, when it cannot be opened, is no
// database or another connection holds a lock on it. The file is the user's alone: made with mode 0600,
// and a wider mode of an existing file narrowed once it opened.
std::unique_ptr<SQLite::Database> OpenPrivateDatabase(const std::filesystem::path& file);

}  // namespace com::velmora::client::ui
