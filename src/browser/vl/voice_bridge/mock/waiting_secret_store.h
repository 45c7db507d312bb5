// A secret store for tests that holds every answer, as a keyring waiting for its unlock prompt does, until it
// is cancelled; then each call fails.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "voice_bridge/channel_password_vault.h"

namespace com::velmora::client::ui {

class Waiting_Secret_Store : public ISecretStore {
 public:
  std::optional<std::string> lookup(const std::string&, Owner) override { wait(); }
  bool holds(const std::string&, Owner) override { wait(); }
  bool unlock() override { wait(); }
  Others others(const std::string&) override { wait(); }
  void store(const std::string&, const std::string&, const std::string&) override {
    throw Secret_Store_Error("cancelled");
  }
  void cancel() override {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_changed.notify_all();
  }

 private:
  [[noreturn]] void wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_cancelled; });
    throw Secret_Store_Error("cancelled");
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_cancelled = false;
};

}  // namespace com::velmora::client::ui
