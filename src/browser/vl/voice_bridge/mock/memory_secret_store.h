// A keyring in memory for tests, one per desktop user and seen by one profile: items by owner (a profile, or the
// one item of a name an earlier build kept for every profile) and name; a switch that makes it unreachable, one
// that makes its lookups answer no item while it holds them (a locked collection whose unlock prompt was
// dismissed: no value, no error; its search still lists them, its unlock answers false, and a store that follows
// goes through), and a count of the lookups of a profile's items. Another profile's view shares the keyring, its
// switches and count.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "voice_bridge/channel_password_vault.h"

namespace com::velmora::client::ui {

class Memory_Secret_Store : public ISecretStore {
  struct Keyring {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::string> items;  // by (profile, "" for shared; name)
    std::atomic<bool> unreachable{false};
    std::atomic<bool> answers_none{false};
    std::atomic<int> lookups{0};
  };
  const std::shared_ptr<Keyring> m_keyring;
  const std::string m_profile;

 public:
  static constexpr char kProfile[] = "/home/person/.config/Velmora/Default";

  // A keyring of its own, seen by the profile `profile`.
  explicit Memory_Secret_Store(std::string profile = kProfile)
      : Memory_Secret_Store(std::make_shared<Keyring>(), std::move(profile)) {}
  // The keyring of `other`, seen by the profile `profile`.
  Memory_Secret_Store(const Memory_Secret_Store& other, std::string profile)
      : Memory_Secret_Store(other.m_keyring, std::move(profile)) {}

  std::optional<std::string> lookup(const std::string& name, Owner owner) override {
    if (owner == Owner::profile) ++lookups;
    std::lock_guard lock(m_keyring->mutex);
    if (unreachable) throw Secret_Store_Error("no secret service");
    if (answers_none) return std::nullopt;
    return find(name, owner);
  }
  bool holds(const std::string& name, Owner owner) override {
    std::lock_guard lock(m_keyring->mutex);
    if (unreachable) throw Secret_Store_Error("no secret service");
    return find(name, owner).has_value();
  }
  bool unlock() override {
    std::lock_guard lock(m_keyring->mutex);
    if (unreachable) throw Secret_Store_Error("no secret service");
    return !answers_none;
  }
  Others others(const std::string& name) override {
    std::lock_guard lock(m_keyring->mutex);
    if (unreachable) throw Secret_Store_Error("no secret service");
    Others found;
    for (const auto& [owner, secret] : m_keyring->items) {
      if (owner.second != name || owner.first.empty() || owner.first == m_profile) continue;
      found.held = true;
      found.withheld = found.withheld || answers_none;
      if (!answers_none) found.secrets.push_back(secret);
    }
    return found;
  }
  void store(const std::string& name, const std::string&, const std::string& secret) override {
    std::lock_guard lock(m_keyring->mutex);
    if (unreachable) throw Secret_Store_Error("no secret service");
    m_keyring->items[{m_profile, name}] = secret;
  }
  // The item as the keyring holds it.
  std::optional<std::string> item(const std::string& name, Owner owner = Owner::profile) const {
    std::lock_guard lock(m_keyring->mutex);
    return find(name, owner);
  }
  // Drops this profile's item (as the person may in the keyring's window).
  void forget(const std::string& name) {
    std::lock_guard lock(m_keyring->mutex);
    m_keyring->items.erase({m_profile, name});
  }
  // Keeps `secret` as an earlier build did: one item of that name for every profile.
  void put_shared(const std::string& name, const std::string& secret) {
    std::lock_guard lock(m_keyring->mutex);
    m_keyring->items[{"", name}] = secret;
  }

  std::atomic<bool>& unreachable = m_keyring->unreachable;
  std::atomic<bool>& answers_none = m_keyring->answers_none;
  std::atomic<int>& lookups = m_keyring->lookups;

 private:
  Memory_Secret_Store(std::shared_ptr<Keyring> keyring, std::string profile)
      : m_keyring(std::move(keyring)), m_profile(std::move(profile)) {}
  std::optional<std::string> find(const std::string& name, Owner owner) const {
    const auto it = m_keyring->items.find({owner == Owner::profile ? m_profile : std::string(), name});
    return it == m_keyring->items.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

}  // namespace com::velmora::client::ui
