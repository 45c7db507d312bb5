#include "sync/sync_events.h"

#include <string>

#include "velmlog/src/lib/log.h"

namespace com::velmora::client::ui::sync {

void SyncEventHandler::add_event(Event& event) {
  std::lock_guard<std::mutex> lock(m_lock);
  const int32_t id = ++m_last_id;
  m_events.emplace(id, &event);
  event.id = id;
  event.on_remove = [this, id] { remove(id); };
}

void SyncEventHandler::remove(int32_t id) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_events.erase(id);
}

size_t SyncEventHandler::size() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_events.size();
}

SyncEventHandler::Raise_Scope::Raise_Scope(SyncEventHandler& handler) : m_handler(handler) {
  if (m_handler.m_raising.load() == std::this_thread::get_id()) return;
  m_handler.m_lock.lock();
  m_handler.m_raising.store(std::this_thread::get_id());
  m_locked = true;
}

SyncEventHandler::Raise_Scope::~Raise_Scope() {
  if (!m_locked) return;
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
    events.swap(m_events);
  }
  events.clear();  // each listener leaves the registry under the registry's lock
}

}  // namespace com::velmora::client::ui::sync
