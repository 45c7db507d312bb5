/*
 * Sends the account's identity data to voice connections and takes it back again. Both directions
 * first narrow the given connections to those the sharing snapshot marks true, then read the
 * account data once and send the same values to each of them in turn.
 */
#include "myvelmora/identity_publisher.h"

namespace com::velmora::client::ui {

MyVelmora::Identity_Publisher::Identity_Publisher(sync::Sync& sync, std::function<std::string()> badges,
                                                  Sharing_Snapshot sharing,
                                                  std::shared_ptr<myvelmora::Identity_Commands> commands)
    : m_sync(sync),
      m_badges(std::move(badges)),
      m_sharing(std::move(sharing)),
      m_commands(commands ? std::move(commands) : myvelmora::client_library_identity_commands()) {}

std::optional<std::string> MyVelmora::Identity_Publisher::get_myvl_id() {
  std::string id = m_sync->get_myvl_id();
  if (id.empty()) return std::nullopt;
  return id;
}

std::vector<uint64_t> MyVelmora::Identity_Publisher::eligible(const std::vector<uint64_t>& connections) const {
  std::vector<uint64_t> ids;
  if (connections.empty() || !m_sharing) return ids;
  const auto snapshot = m_sharing();
  for (const uint64_t id : connections) {
    // An id missing from the snapshot counts as one marked false: connections {1, 2, 3} with the
    // snapshot {1: true, 2: false} leave only 1.
    if (auto it = snapshot.find(id); it != snapshot.end() && it->second) ids.push_back(id);
  }
  return ids;
}

void MyVelmora::Identity_Publisher::publish(const std::optional<std::string>& account_id,
                                            const std::vector<uint64_t>& connections, bool badges) {
  const auto ids = eligible(connections);
  // Returns before the controller is asked, so no key is opened when nobody would receive the id.
  if (ids.empty()) return;
  const std::string avatar = m_sync->own_avatar_data();
  const std::string certificate = m_sync->account_certificate_text();
  const std::string signed_badges = badges && m_badges ? m_badges() : std::string();
  // account_id only decides whether the id is sent; its text is not used. When the record is not
  // ready, the id is skipped and the certificate and avatar still go out.
  const sync::Signing_Identity identity = account_id ? m_sync->signing_identity() : sync::Signing_Identity();
  for (const uint64_t id : ids) {
    if (identity.ready()) m_commands->update_identity_id(id, &identity);
    m_commands->update_identity_data(id, certificate, signed_badges, avatar, 0);
  }
}

void MyVelmora::Identity_Publisher::publish_identity(const std::optional<std::string>& account_id,
                                                     const std::vector<uint64_t>& connections) {
  publish(account_id, connections, false);
}

void MyVelmora::Identity_Publisher::publish_all(const std::optional<std::string>& account_id,
                                                const std::vector<uint64_t>& connections) {
  publish(account_id, connections, true);
}

void MyVelmora::Identity_Publisher::connection_established(uint64_t connection) {
  // publish filters again, but asking here first saves reading the account id for a connection
  // that shares nothing.
  if (eligible({connection}).empty()) return;
  publish_all(get_myvl_id(), {connection});
}

void MyVelmora::Identity_Publisher::withdraw_identity(const std::vector<uint64_t>& connections, int32_t flags) {
  const auto ids = eligible(connections);
  if (ids.empty()) return;
  const std::string certificate = m_sync->account_certificate_text();
  for (const uint64_t id : ids) {
    m_commands->update_identity_id(id, nullptr);
    // Both texts are empty, so flags alone decides what is cleared: 1 sends empty badges, 2 an
    // empty avatar, 0 just the certificate.
    m_commands->update_identity_data(id, certificate, {}, {}, flags);
  }
}

}  // namespace com::velmora::client::ui
