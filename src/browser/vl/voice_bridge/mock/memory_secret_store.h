// A secret store in memory for tests: items by name, a switch that makes it unreachable, one that makes its
// lookups answer no item while it holds them (a locked collection whose unlock prompt was dismissed: no value,
// no error, and a store that follows goes through), and a count of the lookups.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "voice_bridge/channel_password_vault.h"

namespace com::velmora::client::ui {

class Memory_Secret_Store : public ISecretStore {
 public:
  std::optional<std::string> lookup(const std::string& name) override {
    ++lookups;
    std::lock_guard lock(m_mutex);
    if (unreachable) throw Secret_Store_Error("no secret service");
    auto it = m_items.find(name);
    if (it == m_items.end() || answers_none) return std::nullopt;
    return it->second;
  }
  void store(const std::string& name, const std::string&, const std::string& secret) override {
    std::lock_guard lock(m_mutex);
    if (unreachable) throw Secret_Store_Error("no secret service");
    m_items[name] = secret;
  }
  std::optional<std::string> item(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    auto it = m_items.find(name);
    return it == m_items.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  std::atomic<bool> unreachable{false};
  std::atomic<bool> answers_none{false};
  std::atomic<int> lookups{0};

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::string> m_items;
};

}  // namespace com::velmora::client::ui
