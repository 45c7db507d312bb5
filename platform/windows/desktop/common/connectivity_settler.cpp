#include "windows/desktop/common/connectivity_settler.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace com::velmora::network_monitor {

// What a queued completion reaches: cleared by the destructor, so a wait that ran out during destruction
// reads and reports nothing.
struct Connectivity_Settler::Shared {
  std::mutex lock;
  bool alive = true;
  Reader read;
  Report report;
  std::atomic<bool> connected{false};
};

Connectivity_Settler::Connectivity_Settler(Settle_Timer& timer, bool initial, Reader read, Report report)
    : m_timer(timer), m_shared(std::make_shared<Shared>()) {
  m_shared->read = std::move(read);
  m_shared->report = std::move(report);
  m_shared->connected = initial;
}

Connectivity_Settler::~Connectivity_Settler() {
  {
    std::lock_guard<std::mutex> guard(m_shared->lock);
    m_shared->alive = false;
  }
  m_timer.cancel();
}

bool Connectivity_Settler::connected() const { return m_shared->connected.load(); }

void Connectivity_Settler::changed() {
  std::weak_ptr<Shared> weak = m_shared;
  m_timer.start(kSettleTime, [weak](bool cancelled) {
    if (cancelled) return;
    const auto shared = weak.lock();
    if (!shared) return;
    std::lock_guard<std::mutex> guard(shared->lock);
    if (!shared->alive) return;
    const bool now = shared->read ? shared->read() : false;
    if (now == shared->connected.load()) return;
    shared->connected = now;
    if (shared->report) shared->report(now);
  });
}

}  // namespace com::velmora::network_monitor
