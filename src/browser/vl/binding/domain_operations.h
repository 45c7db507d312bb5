// What the binding core asks of the API domains beyond their page methods: the server domain's pending
// connection attempts, the permissions domain's caches, the audio domain's stored per-client settings and
// test recorder, the chat domain's login token and the account facade's integrations. Every operation here
// does nothing by default; each domain overrides its part as it lands (and tests record the calls).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace com::velmora::client::ui {

class I_Domain_Operations {
 public:
  virtual ~I_Domain_Operations() = default;

  // ---- server domain: attempts of a connection to the addresses a name resolved to ----
  enum class Attempt { None, NoAddressLeft, AddressesLeft };
  virtual Attempt pendingAttempt(uint64_t connectionId) { return Attempt::None; }
  virtual void removePendingAttempt(uint64_t connectionId) {}
  // Connects the pending attempt to its next address (or reports status 0 with 1798 when none is left).
  virtual void connectToNextAddress(uint64_t connectionId) {}

  // ---- permissions domain: the stores "permissionLists" and "groupEndIDs" of the server's build ----
  virtual void loadPermissionCaches(uint64_t buildNumber, uint64_t connectionId, bool hotReload) {}

  // ---- audio domain ----
  // Applies the stored "volume" and "mute" settings of these clients.
  virtual void applyStoredClientAudioSettings(uint64_t connectionId, const std::vector<uint16_t>& clientIds) {}

  // ---- chat domain ----
  virtual void onChatLoginToken(uint64_t connectionId, const std::string& token) {}

  // ---- account facade: integration information of these connections' servers (on the I/O worker) ----
  virtual void refreshIntegrations(const std::vector<uint64_t>& connectionIds) {}
};

}  // namespace com::velmora::client::ui
