// The voice library's identity commands as a test sees them: every send is written down, the reads answer
// what the test set.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "myvelmora/identity_commands.h"

namespace com::velmora::client::ui::test {

// Fake command sink: the two update calls append a Sent entry in call order and report 0, while
// the reads give back whatever the setters stored last. One mutex guards all of the state, so code
// under test may call from its own threads while the test sets answers or looks at the record.
// Answers have to be set before the code that reads them runs; until then it finds no connections,
// and own client 1 with error 0.
class Recorded_Commands final : public myvelmora::Identity_Commands {
 public:
  struct Sent {
    std::string kind;  // "id" or "data"
    uint64_t connection = 0;
    // Stays empty for a "data" entry and for an "id" update called with a null identity, so a
    // withdrawn identity differs from one whose text is empty.
    std::optional<std::string> account_id;
    std::string certificate, badges, avatar;
    int32_t flags = 0;
  };

  uint32_t update_identity_id(uint64_t connection, const sync::Signing_Identity* identity) override {
    std::lock_guard lock(m_lock);
    m_sent.push_back({"id", connection, identity ? std::optional<std::string>(identity->text()) : std::nullopt, {}, {}, {}, 0});
    return 0;
  }
  uint32_t update_identity_data(uint64_t connection, const std::string& certificate, const std::string& badges,
                                const std::string& avatar, int32_t flags) override {
    std::lock_guard lock(m_lock);
    m_sent.push_back({"data", connection, std::nullopt, certificate, badges, avatar, flags});
    return 0;
  }
  uint32_t own_client_id(uint64_t, uint16_t& client) override {
    std::lock_guard lock(m_lock);
    // The id is written even when an error is set, so both the code and the id can be checked.
    client = m_own_client;
    return m_own_client_error;
  }
  std::string client_signed_badges(uint64_t connection, uint16_t client) override {
    std::lock_guard lock(m_lock);
    auto it = m_properties.find({connection, client});
    // A connection and client pair that was never set reads as an empty string, the same as one
    // set to an empty value.
    return it == m_properties.end() ? std::string() : it->second;
  }
  uint32_t connection_ids(std::vector<uint64_t>& ids) override {
    std::lock_guard lock(m_lock);
    ids = m_connections;
    return 0;
  }

  void set_connections(std::vector<uint64_t> ids) {
    std::lock_guard lock(m_lock);
    m_connections = std::move(ids);
  }
  void set_own_client(uint16_t id, uint32_t error = 0) {
    std::lock_guard lock(m_lock);
    m_own_client = id;
    m_own_client_error = error;
  }
  void set_signed_badges(uint64_t connection, uint16_t client, std::string value) {
    std::lock_guard lock(m_lock);
    m_properties[{connection, client}] = std::move(value);
  }
  std::vector<Sent> sent() {
    // The caller gets a copy, so it can walk the list without the lock while further sends are
    // appended.
    std::lock_guard lock(m_lock);
    return m_sent;
  }
  void clear() {
    std::lock_guard lock(m_lock);
    m_sent.clear();
  }

 private:
  std::mutex m_lock;
  std::vector<Sent> m_sent;
  std::vector<uint64_t> m_connections;
  uint16_t m_own_client = 1;
  uint32_t m_own_client_error = 0;
  std::map<std::pair<uint64_t, uint16_t>, std::string> m_properties;
};

}  // namespace com::velmora::client::ui::test
