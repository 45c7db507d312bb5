/*
 * Keeps small files in memory behind one mutex, in a hash map by key and an ordered index by age.
 * Put and Get give an entry a fresh age key, so the index begins with the entry used longest ago,
 * which Trim evicts first. The map, the index and m_total_bytes must change together under
 * m_entries_mutex. Get only passes over expired entries; RemoveExpired frees them, posted by
 * ScheduleCleanup.
 */
#include "resources/asset_cache.h"

#include "cef/tasks.h"

namespace com::velmora::client::ui {
namespace {

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

AssetCache::AssetCache(Clock clock) : m_clock(clock ? std::move(clock) : Clock(SteadyNow)) { m_last_cleanup = Now(); }

AssetCache::~AssetCache() {
  std::lock_guard<std::mutex> lock(m_entries_mutex);
  m_entries.clear();
  m_age_index.clear();
  m_total_bytes = 0;
}

int64_t AssetCache::Now() const { return m_clock(); }

// The old index key is built from the entry's fields, so it must be erased before they change;
// otherwise a stale key would stay behind and Trim would evict a recently used entry through it.
void AssetCache::Touch(Entry& entry, const std::string& key, int64_t now) {
  m_age_index.erase({entry.last_access, entry.access_seq});
  entry.last_access = now;
  entry.access_seq = m_next_seq++;
  m_age_index.emplace(AgeKey{entry.last_access, entry.access_seq}, key);
}

void AssetCache::Put(const std::string& key, std::string_view bytes, const std::string& mime,
                     std::filesystem::file_time_type modified, int64_t ttl_seconds) {
  if (bytes.size() > kMaxBytes) return;
  std::lock_guard<std::mutex> lock(m_entries_mutex);
  int64_t now = Now();
  auto data = std::make_shared<const AssetBytes>(bytes.begin(), bytes.end());
  auto [it, inserted] = m_entries.try_emplace(key);
  Entry& entry = it->second;
  // A new entry has no data yet, so only a replaced one is taken out of the index and the byte
  // total.
  if (!inserted) {
    m_age_index.erase({entry.last_access, entry.access_seq});
    m_total_bytes -= entry.data->size();
  }
  entry.data = std::move(data);
  entry.mime = std::make_shared<const std::string>(mime);
  entry.expiry = now + ttl_seconds * kNanosPerSecond;
  entry.modified = modified;
  entry.last_access = now;
  entry.access_seq = m_next_seq++;
  m_age_index.emplace(AgeKey{entry.last_access, entry.access_seq}, key);
  m_total_bytes += entry.data->size();
  // Runs after the new entry is counted: 4 MiB held plus 2 MiB put makes 6 MiB, so the older entry
  // goes and 2 MiB stay.
  Trim();
}

void AssetCache::Trim() {
  while ((m_entries.size() > kMaxEntries || m_total_bytes > kMaxBytes) && !m_age_index.empty()) {
    auto oldest = m_age_index.begin();
    // The lookup comes before the erase because the key text lives in the index node.
    auto it = m_entries.find(oldest->second);
    m_age_index.erase(oldest);
    if (it != m_entries.end()) {
      m_total_bytes -= it->second.data->size();
      m_entries.erase(it);
    }
  }
}

std::optional<CachedAsset> AssetCache::Get(const std::string& key,
                                           std::optional<std::filesystem::file_time_type> modified) {
  std::lock_guard<std::mutex> lock(m_entries_mutex);
  auto it = m_entries.find(key);
  if (it == m_entries.end()) return std::nullopt;
  int64_t now = Now();
  Entry& entry = it->second;
  if (entry.expiry < now) return std::nullopt;
  if (modified && *modified != entry.modified) return std::nullopt;
  Touch(entry, key, now);
  return CachedAsset{entry.data, entry.mime};
}

void AssetCache::Drop(std::unordered_map<std::string, Entry>::iterator it) {
  m_age_index.erase({it->second.last_access, it->second.access_seq});
  m_total_bytes -= it->second.data->size();
  m_entries.erase(it);
}

void AssetCache::Remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_entries_mutex);
  auto it = m_entries.find(key);
  if (it != m_entries.end()) Drop(it);
}

void AssetCache::RemoveExpired() {
  std::lock_guard<std::mutex> lock(m_entries_mutex);
  int64_t now = Now();
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    // Drop invalidates the iterator of the erased entry, so its successor is taken first.
    auto next = std::next(it);
    if (it->second.expiry < now) Drop(it);
    it = next;
  }
}

bool AssetCache::ScheduleCleanup() {
  std::lock_guard<std::mutex> lock(m_cleanup_mutex);
  int64_t now = Now();
  // Exactly 60 seconds since the last cleanup is still too soon.
  if (now - m_last_cleanup <= std::chrono::duration_cast<std::chrono::nanoseconds>(kCleanupInterval).count()) {
    return false;
  }
  // Set before posting, under the lock, so a concurrent caller gets false and no second sweep is
  // queued.
  m_last_cleanup = now;
  std::weak_ptr<AssetCache> weak = weak_from_this();
  cef::post_task(cef::Thread_Id::File_Background, [weak] {
    if (auto cache = weak.lock()) cache->RemoveExpired();
  });
  return true;
}

size_t AssetCache::EntryCount() const {
  std::lock_guard<std::mutex> lock(m_entries_mutex);
  return m_entries.size();
}

uint64_t AssetCache::TotalBytes() const {
  std::lock_guard<std::mutex> lock(m_entries_mutex);
  return m_total_bytes;
}

}  // namespace com::velmora::client::ui
