// The cloud services keep the callback interface they are given as a plain pointer and have no way to take it
// back, while their deliveries may still be on the way when the interface side is torn down. A relay stands
// between them: the service gets the relay, which lives as long as the process, and the relay forwards to its
// target until the target detaches. Detaching waits for a delivery in progress.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace com::velmora::client::ui::myvelmora {

template <class Interface>
class Service_Relay_Base {
 public:
  // Forwards `call(target)` while a target is attached.
  template <class Call>
  void forward(Call&& call) {
    std::shared_lock lock(m_lock);
    if (m_target != nullptr) call(*m_target);
  }
  void attach(Interface* target) {
    std::unique_lock lock(m_lock);
    m_target = target;
  }

 private:
  std::shared_mutex m_lock;
  Interface* m_target = nullptr;
};

// A relay of type R (derived from Service_Relay_Base and the service's interface) that stays valid for the
// rest of the process, since a service may hold it for as long as it lives.
template <class R>
R* make_lasting_relay() {
  static std::mutex lock;
  static std::vector<std::unique_ptr<R>>* relays = new std::vector<std::unique_ptr<R>>();  // never destroyed
  std::lock_guard<std::mutex> hold(lock);
  relays->push_back(std::make_unique<R>());
  return relays->back().get();
}

}  // namespace com::velmora::client::ui::myvelmora
