// The record of when each server image below "images" in the cache directory was last used, kept across
// runs in "cache.db" there. A save drops records (and files) unused for 30 days and deletes every file and
// empty folder below "images" it has no record of (the frame files of frame extraction among them). Saves
// run on the browser layer's background file thread; touches between two saves share one.
//
// "cache.db", little-endian: a 32-bit record count, then per record a 32-bit name length, the name (the full
// local path, UTF-8) and the last use as signed 64-bit microseconds since 1970-01-01 UTC.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "cef/ref_counted.h"

namespace com::velmora::client::ui {

class ServerImageFileCache : public cef::Ref_Counted {
 public:
  static constexpr int64_t kExpiryMicros = 30LL * 24 * 3600 * 1000000;
  static constexpr uint32_t kMaxNameLength = 512;

  // Microseconds since 1970-01-01 UTC; tests pass a clock of their own.
  using Clock = std::function<int64_t()>;

  // The process-wide cache over the environment's "images" folder, made on first use (one thread makes it,
  // others wait) and kept until exit. Empty when no environment is installed.
  static cef::Ref_Ptr<ServerImageFileCache> Instance();
  // Tests: forget the process-wide cache, so the next Instance() reads the environment again.
  static void ResetInstanceForTesting();

  // The cache over `images_directory`: reads its "cache.db" and, when there is one, schedules a save, which
  // expires and sweeps what the last run left.
  static cef::Ref_Ptr<ServerImageFileCache> Open(std::filesystem::path images_directory, Clock clock = {});
  // Only reads "cache.db"; Open is the way to make one.
  explicit ServerImageFileCache(std::filesystem::path images_directory, Clock clock = {});

  // Records now as the path's last use and schedules a save.
  void Touch(const std::string& path);
  // One save soon on the background file thread, unless one is already pending.
  void ScheduleSave();
  // Expires, writes "cache.db" and sweeps; runs as the posted task (tests may call it directly).
  void Save();
  // A download into `path` begins or ends. While one runs, the sweep leaves the folder that holds it alone: the
  // transfer writes a temporary file of its own there, which has no record.
  void BeginDownload(const std::string& path);
  void EndDownload(const std::string& path);

  // What is recorded now (path -> last use), and how many saves have run.
  std::unordered_map<std::string, int64_t> Entries() const;
  int SaveCount() const { return saves_.load(); }
  const std::filesystem::path& images_directory() const { return images_directory_; }

 private:
  void Load(std::istream& in, uint32_t count);
  int64_t Now() const;

  const std::filesystem::path images_directory_;
  const Clock clock_;
  mutable std::mutex lock_;
  std::unordered_map<std::string, int64_t> entries_;
  bool save_pending_ = false;
  bool read_database_ = false;
  std::unordered_multiset<std::string> downloading_folders_;
  std::atomic<int> saves_{0};
};

}  // namespace com::velmora::client::ui
