// Tells voice servers who the signed-in user is: the account id, the identity certificate, the shown signed
// badges and the avatar go to each connection that was started to share the account identity
// ("send_myvlid"), and are withdrawn at logout. Keeps no state of its own: every call reads the sharing
// snapshot, the controller and the badges facade afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "myvelmora/identity_commands.h"
#include "myvelmora/myvelmora.h"

namespace com::velmora::client::ui {

class MyVelmora::Identity_Publisher {
 public:
  // Per connection id: whether it shares the account identity. Ids without an entry share nothing.
  using Sharing_Snapshot = std::function<std::unordered_map<uint64_t, bool>()>;

  // `badges` gives the shown signed badges (null: none); `commands` null: the voice library.
  Identity_Publisher(sync::Sync& sync, std::function<std::string()> badges, Sharing_Snapshot sharing,
                     std::shared_ptr<myvelmora::Identity_Commands> commands = nullptr);

  std::optional<std::string> get_myvl_id();
  // The id (when `account_id`, the account's id text of get_myvl_id, has a value), then the certificate and the
  // avatar, without badges. The library proves the id to each server with the user's private key, so what it
  // is handed is the account's identity record with that key open: read for this send and wiped after it.
  void publish_identity(const std::optional<std::string>& account_id, const std::vector<uint64_t>& connections);
  // As publish_identity, with the shown signed badges.
  void publish_all(const std::optional<std::string>& account_id, const std::vector<uint64_t>& connections);
  // A connection is established: when it shares the identity it gets everything, the id when the account
  // has one.
  void connection_established(uint64_t connection);
  // The id removed, then the certificate with the badges and the avatar left out unless `flags` forces them
  // (bit 0 the badges, bit 1 the avatar: 3 clears both).
  void withdraw_identity(const std::vector<uint64_t>& connections, int32_t flags);

 private:
  // The listed ids that share the identity, in order (nothing read when the list is empty).
  std::vector<uint64_t> eligible(const std::vector<uint64_t>& connections) const;
  void publish(const std::optional<std::string>& account_id, const std::vector<uint64_t>& connections, bool badges);

  sync::Sync& m_sync;
  std::function<std::string()> m_badges;
  Sharing_Snapshot m_sharing;
  std::shared_ptr<myvelmora::Identity_Commands> m_commands;
};

}  // namespace com::velmora::client::ui
