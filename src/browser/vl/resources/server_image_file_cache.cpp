/*
 * Keeps a map from local path to last use in memory and treats it as the truth about the images
 * folder: what the map does not name is deleted on the next save. Touch updates the map and posts
 * a save; Save expires old records, writes the rest to disk and then sweeps the folder, all under
 * one lock. Downloads register their folder beforehand so that the sweep passes over it.
 */
#include "resources/server_image_file_cache.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "cef/tasks.h"
#include "resources/resource_environment.h"
#include "shell/utilities.h"

namespace com::velmora::client::ui {
namespace {

namespace fs = std::filesystem;

int64_t SystemMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool ReadBytes(std::istream& in, void* out, size_t size) {
  in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
  return static_cast<size_t>(in.gcount()) == size;
}

uint32_t LittleEndian32(const uint8_t* b) {
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

// Lowest byte first, whatever the host's byte order: 0x0102 in 4 bytes becomes 02 01 00 00.
void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::mutex g_instance_mutex;
cef::Ref_Ptr<ServerImageFileCache> g_instance;

}  // namespace

cef::Ref_Ptr<ServerImageFileCache> ServerImageFileCache::Instance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (!g_instance) {
    auto environment = GetResourceEnvironment();
    // Nothing is stored here, so a later call tries again once an environment is installed. After
    // that the cache keeps its first folder, even if the environment changes.
    if (!environment) return nullptr;
    g_instance = Open(environment->GetCacheDirectory() / "images");
  }
  return g_instance;
}

void ServerImageFileCache::ResetInstanceForTesting() {
  // Declared before the lock so that it is destroyed after it: the last release of the cache then
  // happens with the mutex free.
  cef::Ref_Ptr<ServerImageFileCache> old;
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  old = std::move(g_instance);
}

ServerImageFileCache::ServerImageFileCache(fs::path images_directory, Clock clock)
    : images_directory_(std::move(images_directory)), clock_(clock ? std::move(clock) : Clock(SystemMicros)) {
  std::ifstream in(images_directory_ / "cache.db", std::ios::binary);
  uint8_t count[4];
  // A file that is missing or shorter than its count leaves the cache empty and the flag false, so
  // Open schedules no sweep and the first one waits for a Touch.
  if (!in || !ReadBytes(in, count, 4)) return;
  Load(in, LittleEndian32(count));
  read_database_ = true;
}

cef::Ref_Ptr<ServerImageFileCache> ServerImageFileCache::Open(fs::path images_directory, Clock clock) {
  auto cache = cef::make_ref<ServerImageFileCache>(std::move(images_directory), std::move(clock));
  // Only now, with the first reference held here: the save task's own reference, taken inside the
  // constructor, was the only one, and the file thread's release of it could destroy the cache mid-make.
  if (cache->read_database_) cache->ScheduleSave();
  return cache;
}

int64_t ServerImageFileCache::Now() const { return clock_(); }

void ServerImageFileCache::Load(std::istream& in, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t length_bytes[4];
    if (!ReadBytes(in, length_bytes, 4)) return;  // a record past the end: the ones read so far stay
    const uint32_t length = LittleEndian32(length_bytes);
    // Checked before the name is allocated, so a damaged length cannot ask for gigabytes. The 8
    // skipped with the name are the record's time.
    if (length > kMaxNameLength) {
      // A name this long is not taken; the records after it still are.
      in.seekg(static_cast<std::streamoff>(length) + 8, std::ios::cur);
      if (!in) return;
      continue;
    }
    std::string name(length, '\0');
    uint8_t time[8];
    if (!ReadBytes(in, name.data(), length) || !ReadBytes(in, time, 8)) return;
    uint64_t value = 0;
    // Starts at the last, most significant byte: each round shifts the earlier ones up by 8 bits.
    // A name that occurs twice keeps the later record's time.
    for (int b = 7; b >= 0; --b) value = (value << 8) | time[b];
    entries_[name] = static_cast<int64_t>(value);
  }
}

void ServerImageFileCache::Touch(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    entries_[path] = Now();
  }
  // Called after the lock is released, because ScheduleSave takes the same non-recursive mutex.
  ScheduleSave();
}

void ServerImageFileCache::ScheduleSave() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (save_pending_) return;
    save_pending_ = true;
  }
  // The task holds a reference of its own, so the cache lives until the save has run.
  cef::Ref_Ptr<ServerImageFileCache> self(this);
  cef::post_task(cef::Thread_Id::File_Background, [self] { self->Save(); });
}

void ServerImageFileCache::Save() {
  // Held through all the file work, so Touch and BeginDownload wait for a running save. A folder
  // registered by BeginDownload is therefore seen by any sweep that starts later.
  std::lock_guard<std::mutex> lock(lock_);
  // Cleared under the lock that also guards the records: a touch made before this point is part of
  // this save, and a later one posts a new save.
  save_pending_ = false;
  ++saves_;

  // With the clock at day 40 the threshold is day 10: a record of exactly day 10 stays, one a
  // microsecond older goes.
  const int64_t threshold = Now() - kExpiryMicros;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second >= threshold) {
      ++it;
      continue;
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(it->first, ec))) fs::remove(it->first, ec);
    if (ec) {
      ResourceLogger()->warn("Failed to remove {}: {}", it->first, ec.value());
      // The record stays when removal reports an error, so the next save tries again.
      ++it;
      continue;
    }
    it = entries_.erase(it);
  }

  const fs::path database = images_directory_ / "cache.db";
  std::error_code ec;
  if (fs::is_directory(images_directory_, ec)) {
    std::string content;
    PutLittleEndian(content, static_cast<uint32_t>(entries_.size()), 4);
    for (const auto& [name, time] : entries_) {
      PutLittleEndian(content, static_cast<uint32_t>(name.size()), 4);
      content += name;
      PutLittleEndian(content, static_cast<uint64_t>(time), 8);
    }
    // Written beside and renamed over the old file: a crash keeps the old records whole.
    WriteFileReplacing(database, content);
  }

  // The walk, in its own order: every entry is listed before any is removed, and links are never followed.
  std::vector<fs::directory_entry> walked;
  for (fs::recursive_directory_iterator it(images_directory_, ec), end; !ec && it != end; it.increment(ec)) {
    walked.push_back(*it);
  }
  for (const auto& entry : walked) {
    const fs::path& path = entry.path();
    std::error_code step;
    auto status = fs::symlink_status(path, step);
    if (step) continue;
    // Covers the registered folder itself and the files directly in it.
    if (downloading_folders_.count(path.string()) || downloading_folders_.count(path.parent_path().string())) continue;
    if (fs::is_directory(status)) {
      if (fs::is_empty(path, step) && !step) fs::remove(path, step);
      continue;
    }
    // Records are matched by exact text, so a path must be touched in the spelling this walk
    // produces; any other spelling counts as unrecorded and the file is deleted.
    if (path == database || entries_.count(path.string())) continue;
    if (!fs::remove(path, step) || step) continue;
    const fs::path parent = path.parent_path();
    // The folder was listed before its files and was not empty at its turn, so it is checked again
    // here after each removal. Only this one level is checked; a folder above it that becomes
    // empty goes in a later save.
    if (parent != images_directory_ && fs::is_empty(parent, step) && !step) fs::remove(parent, step);
  }
}

void ServerImageFileCache::BeginDownload(const std::string& path) {
  std::lock_guard<std::mutex> lock(lock_);
  downloading_folders_.insert(fs::path(path).parent_path().string());
}

void ServerImageFileCache::EndDownload(const std::string& path) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = downloading_folders_.find(fs::path(path).parent_path().string());
  // Erases one occurrence by iterator, not by key: with two downloads in a folder, the first to
  // end leaves the folder registered for the second.
  if (it != downloading_folders_.end()) downloading_folders_.erase(it);
}

std::unordered_map<std::string, int64_t> ServerImageFileCache::Entries() const {
  std::lock_guard<std::mutex> lock(lock_);
  return entries_;
}

}  // namespace com::velmora::client::ui
