// The process-wide in-memory cache of small files, shared by the custom-scheme resource handlers and frame
// extraction: entries keyed by text, with their MIME type, a time to live chosen by the caller and the source
// file's last-write time, dropped least recently used first beyond 1000 entries or 5 MiB in all.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace com::velmora::client::ui {

using AssetBytes = std::vector<uint8_t>;

// What a lookup hands out: the cached bytes and MIME type, shared and never changed, so a holder keeps
// reading them after the entry left the cache.
struct CachedAsset {
  std::shared_ptr<const AssetBytes> data;
  std::shared_ptr<const std::string> mime;
};

// Must be owned by a shared pointer: the background sweep holds a weak reference to it.
class AssetCache : public std::enable_shared_from_this<AssetCache> {
 public:
  static constexpr uint64_t kMaxBytes = 5 * 1024 * 1024;  // largest entry, and largest total
  static constexpr size_t kMaxEntries = 1000;
  static constexpr std::chrono::seconds kCleanupInterval{60};

  // Steady-clock time in nanoseconds; tests pass a clock of their own.
  using Clock = std::function<int64_t()>;

  struct Entry {
    std::shared_ptr<const AssetBytes> data;
    std::shared_ptr<const std::string> mime;
    int64_t last_access = 0;  // steady nanoseconds
    int64_t expiry = 0;       // steady nanoseconds
    std::filesystem::file_time_type modified;
    uint64_t access_seq = 0;  // second half of this entry's key in the age index
  };

  // Empty, with the last cleanup set to now. Without a clock, the steady clock.
  explicit AssetCache(Clock clock = {});
  ~AssetCache();
  AssetCache(const AssetCache&) = delete;
  AssetCache& operator=(const AssetCache&) = delete;

  // Stores a copy under `key` (replacing an entry of that key whole), alive for `ttl_seconds`; then drops the
  // least recently used entries while more than 1000 or more than 5 MiB are held. Data over 5 MiB is ignored.
  void Put(const std::string& key, std::string_view bytes, const std::string& mime,
           std::filesystem::file_time_type modified, int64_t ttl_seconds);
  // A live entry of `key` (and, when `modified` is given, of that last-write time), which becomes the most
  // recently used; nothing for a missing, expired or changed entry (those stay until swept).
  std::optional<CachedAsset> Get(const std::string& key,
                                 std::optional<std::filesystem::file_time_type> modified = std::nullopt);
  void Remove(const std::string& key);
  // Drops every expired entry.
  void RemoveExpired();
  // At most once a minute: posts RemoveExpired to the browser layer's background file thread. True when it
  // posted (or tried to: the layer may take no tasks).
  bool ScheduleCleanup();

  // What the cache holds now.
  size_t EntryCount() const;
  uint64_t TotalBytes() const;

 private:
  using AgeKey = std::pair<int64_t, uint64_t>;  // (last access, sequence): one clock tick may hold many keys

  int64_t Now() const;
  void Touch(Entry& entry, const std::string& key, int64_t now);  // with m_entries_mutex held
  void Trim();                                                    // with m_entries_mutex held
  void Drop(std::unordered_map<std::string, Entry>::iterator it); // with m_entries_mutex held

  const Clock m_clock;
  mutable std::mutex m_entries_mutex;
  std::unordered_map<std::string, Entry> m_entries;
  std::map<AgeKey, std::string> m_age_index;
  uint64_t m_total_bytes = 0;
  uint64_t m_next_seq = 0;
  std::mutex m_cleanup_mutex;
  int64_t m_last_cleanup = 0;
};

}  // namespace com::velmora::client::ui
