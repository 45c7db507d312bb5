// The binding's records of the server connections, one per server connection handler id, behind a
// reader-writer lock: lookups share it and use a record only while they hold it; insertion and erasure
// take it alone. A record is destroyed only after the lock is released, since its destructor calls the
// voice library, whose callback thread may be waiting for that lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace com::velmora::client::ui {

template <class Record>
class Safe_Connection_Store {
 public:
  Safe_Connection_Store() { m_records.max_load_factor(1.0f); }
  // Destroys the records that remain.
  ~Safe_Connection_Store() { erase(0); }
  Safe_Connection_Store(const Safe_Connection_Store&) = delete;
  Safe_Connection_Store& operator=(const Safe_Connection_Store&) = delete;

  // Keeps an existing record of the id: then the offered one is destroyed and the answer is false.
  bool insert(uint64_t id, std::unique_ptr<Record> record) {
    {
      std::unique_lock<std::shared_mutex> lock(m_mutex);
      if (m_records.find(id) == m_records.end()) {
        m_records.emplace(id, std::move(record));
        return true;
      }
    }
    record.reset();
    return false;
  }

  // Destroys the record of the id, or every record for id 0; false when nothing was there.
  bool erase(uint64_t id) {
    std::vector<std::unique_ptr<Record>> gone;
    {
      std::unique_lock<std::shared_mutex> lock(m_mutex);
      if (id == 0) {
        for (auto& entry : m_records) gone.push_back(std::move(entry.second));
        m_records.clear();
      } else if (auto it = m_records.find(id); it != m_records.end()) {
        gone.push_back(std::move(it->second));
        m_records.erase(it);
      }
    }
    return !gone.empty();
  }

  // Calls f(record) under the shared lock; false (f not called) when the store has no record of the id.
  template <class F>
  bool with(uint64_t id, F&& f) const {
    return withRecord(id, std::forward<F>(f)) == Lookup::Found;
  }

  // What a lookup found: a record, no entry, or an entry without a record (one inserted empty).
  enum class Lookup { Found, Missing, Empty };
  // Calls f(record) under the shared lock when the id has a record; f must not insert or erase.
  template <class F>
  Lookup withRecord(uint64_t id, F&& f) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    auto it = m_records.find(id);
    if (it == m_records.end()) return Lookup::Missing;
    if (!it->second) return Lookup::Empty;
    f(*it->second);
    return Lookup::Found;
  }

  // Calls f(id, record) for every record under the shared lock.
  template <class F>
  void for_each(F&& f) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    for (const auto& [id, record] : m_records) {
      if (record) f(id, *record);
    }
  }

  size_t size() const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_records.size();
  }

 private:
  mutable std::shared_mutex m_mutex;
  std::unordered_map<uint64_t, std::unique_ptr<Record>> m_records;
};

}  // namespace com::velmora::client::ui
