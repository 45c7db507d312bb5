// The binding's per-connection records, keyed by server connection handler id, behind one reader/writer lock:
// readers use a record while they hold the shared side, so a record is never destroyed under a reader.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace com::velmora::client::ui {

template <class Record>
class Safe_Connection_Store {
 public:
  // What a lookup found: a record, no entry, or an entry without a record.
  enum class Lookup { Found, Missing, Empty };

  // Stores `record` under `id` unless an entry exists there; the offered record is then destroyed and the old
  // one stays. True when stored.
  bool insert(uint64_t id, std::unique_ptr<Record> record) {
    std::unique_lock lock(m_lock);
    return m_records.emplace(id, std::move(record)).second;
  }

  // Destroys the record of `id`, or every record for id 0, under the exclusive lock (so after every reader).
  void erase(uint64_t id) {
    std::unique_lock lock(m_lock);
    if (id == 0) {
      m_records.clear();
    } else {
      m_records.erase(id);
    }
  }

  // Calls `use(record)` with the record of `id` while the shared lock is held; `use` must not insert or erase.
  template <class Use>
  Lookup withRecord(uint64_t id, Use&& use) const {
    std::shared_lock lock(m_lock);
    const auto it = m_records.find(id);
    if (it == m_records.end()) return Lookup::Missing;
    if (!it->second) return Lookup::Empty;
    use(*it->second);
    return Lookup::Found;
  }

 private:
  mutable std::shared_mutex m_lock;
  std::unordered_map<uint64_t, std::unique_ptr<Record>> m_records;
};

}  // namespace com::velmora::client::ui
