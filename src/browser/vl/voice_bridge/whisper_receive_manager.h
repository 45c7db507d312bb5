// Who may whisper to the user on one server connection: the receive mode chosen by the page drives the voice
// library's whisper whitelist of the connection (modes 0 and 2 let everybody whisper, 1 and 3 only the listed
// clients), contacts are admitted on their first whisper in mode 3, and clients leave the list with the view.
// A contact is recognised only by an identity the client verified itself: what the server says of a client
// (its account property) would let any server pass anyone off as a contact.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/variant_type.h"

namespace com::velmora::client::ui {

class WhisperReceiveManager {
 public:
  // The manager's own answer of addToWhitelist for a client that is listed already.
  static constexpr uint32_t kAlreadyListed = 3;

  // The account identity of a client of a connection as the client verified it (the key it saw, checked with
  // the account service); nothing when it verified none. Until a verifier is set, no client has one.
  using Identity_Verifier = std::function<std::optional<std::string>(uint64_t connectionId, uint16_t clientId)>;
  // For every manager of the process; empty takes it away again. Any thread.
  static void setIdentityVerifier(Identity_Verifier verifier);

  // Mode 1, no contacts; the whitelist is not touched.
  explicit WhisperReceiveManager(uint64_t connection_id) : m_connection_id(connection_id) {}

  // Empties the library's whitelist and applies the mode: 0 and 2 add the allow-all entry (client id 0), 1
  // and 3 remove it, other numbers neither. The same mode again changes nothing. Failing library calls are
  // logged as warnings; the mode is stored in every case.
  void setReceiveMode(int32_t mode);
  int32_t getReceiveMode() const { return m_mode.load(); }
  uint64_t GetConnectionId() const { return m_connection_id; }
  // A whisper the library ignored: true when it must not be reported (mode 2; in mode 3 a client whose
  // verified identity is a contact's, who is whitelisted now). Library callback thread.
  bool admitIgnoredWhisper(uint16_t client_id);
  // The library's answer, or kAlreadyListed without a call when the client is listed already.
  uint32_t addToWhitelist(uint16_t client_id);
  uint32_t removeClient(uint16_t client_id);
  // A client (not the own one) left the view: off the whitelist; a failure is logged at error level.
  void onClientLeft(uint16_t client_id);
  // Replaces the contacts with the "identity_id" texts of the map's "contacts" list.
  void setContacts(const PropertyMap& contacts);
  // Removes the contact of the map's "identity_id" and takes its clients off the whitelist.
  void removeContact(const PropertyMap& contact);
  std::vector<std::string> getContacts() const;

 private:
  bool isContact(const std::string& identity) const;
  // The client's verified account identity; empty when there is none.
  std::string accountOf(uint16_t client_id) const;

  const uint64_t m_connection_id;
  std::atomic<int32_t> m_mode{1};
  // Read on the library's callback thread, written by the page's calls on the UI thread.
  mutable std::mutex m_contacts_lock;
  std::vector<std::string> m_contact_identities;
};

}  // namespace com::velmora::client::ui
