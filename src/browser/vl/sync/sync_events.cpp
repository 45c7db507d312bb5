/*
 * Keeps the table of sync listeners consistent while listeners run, and ties listeners to their
 * owners. A raise holds the registry's lock through Raise_Scope and marks its thread in m_raising;
 * calls from that thread skip the lock and put off their changes to the table, which settle
 * applies at the end. Other threads wait for the lock. An owner registers through add, and its
 * listeners leave through the on_remove that add_event gave them.
 */
#include "sync/sync_events.h"

#include <algorithm>
#include <string>

#include "velmlog/src/lib/log.h"

namespace com::velmora::client::ui::sync {

// A listener that registers or destroys listeners runs on the raising thread, which holds the lock already and
// walks the map: there the change waits for the end of the raise (a leaving listener is never called again).
void SyncEventHandler::add_event(Event& event) {
  std::unique_lock<std::mutex> lock(m_lock, std::defer_lock);
  const bool raising = raising_here();
  if (!raising) lock.lock();
  const int32_t id = ++m_last_id;
  if (raising) {
    m_joining.emplace_back(id, &event);
  } else {
    m_events.emplace(id, &event);
  }
  event.id = id;
  event.on_remove = [this, id] { remove(id); };
}

void SyncEventHandler::remove(int32_t id) {
  if (raising_here()) {
    if (const auto it = m_events.find(id); it != m_events.end()) {
      it->second = nullptr;
      m_left_while_raising = true;
    }
    // A listener that came and went within one raise is known only here; left in place, settle
    // would put a dangling pointer into the table.
    std::erase_if(m_joining, [id](const auto& joining) { return joining.first == id; });
    return;
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_events.erase(id);
}

void SyncEventHandler::settle() {
  if (m_left_while_raising) std::erase_if(m_events, [](const auto& entry) { return entry.second == nullptr; });
  m_left_while_raising = false;
  for (const auto& [id, event] : m_joining) m_events.emplace(id, event);
  m_joining.clear();
}

size_t SyncEventHandler::size() {
  std::unique_lock<std::mutex> lock(m_lock, std::defer_lock);
  if (!raising_here()) lock.lock();
  const auto present = std::count_if(m_events.begin(), m_events.end(), [](const auto& e) { return e.second != nullptr; });
  return static_cast<size_t>(present) + m_joining.size();
}

SyncEventHandler::Raise_Scope::Raise_Scope(SyncEventHandler& handler) : m_handler(handler) {
  // A nested scope leaves m_locked false, so only the outermost one settles and unlocks.
  if (m_handler.m_raising.load() == std::this_thread::get_id()) return;
  m_handler.m_lock.lock();
  m_handler.m_raising.store(std::this_thread::get_id());
  m_locked = true;
}

SyncEventHandler::Raise_Scope::~Raise_Scope() {
  if (!m_locked) return;
  m_handler.settle();
  m_handler.m_raising.store(std::thread::id{});
  m_handler.m_lock.unlock();
}

void SyncEventHandler::listener_failed(EventType type, const char* what) {
  logging::logMessage("Sync event listener of type " + std::to_string(static_cast<int32_t>(type)) +
                          " failed: " + what,
                      logging::LogLevel_ERROR, "SyncImpl", 0);
}

uint32_t SyncEventOwner::add(std::unique_ptr<Event> event) {
  m_handler->add_event(*event);
  const auto id = static_cast<uint32_t>(event->id);
  std::lock_guard<std::mutex> lock(m_lock);
  m_events.emplace(id, std::move(event));
  return id;
}

void SyncEventOwner::stop_listening() {
  std::unordered_map<uint32_t, std::unique_ptr<Event>> events;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // The listeners are destroyed outside the owner's lock, because each may wait for a raise on
    // another thread, and a listener running there may itself need this lock in add.
    events.swap(m_events);
  }
  events.clear();  // each listener leaves the registry under the registry's lock
}

}  // namespace com::velmora::client::ui::sync
