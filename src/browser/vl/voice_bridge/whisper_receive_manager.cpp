/*
 * Keeps a connection's whisper whitelist in step with the receive mode and the contacts. A mode
 * change rebuilds the list, an ignored whisper can add a contact's client in mode 3, and removing
 * a contact or a client leaving takes entries off again. Contacts are matched through a verifier
 * shared by all managers, so it and the contacts each have their own lock.
 */
#include "voice_bridge/whisper_receive_manager.h"

#include <algorithm>
#include <vector>

#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/audio_operations.h"
#include "voice_bridge/bridge_log.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui {
namespace {

void warn(const char* text) { clientlib::bridgeLogger()->warn(text); }

std::mutex g_verifier_lock;
WhisperReceiveManager::Identity_Verifier g_verifier;

}  // namespace

void WhisperReceiveManager::setIdentityVerifier(Identity_Verifier verifier) {
  std::lock_guard lock(g_verifier_lock);
  g_verifier = std::move(verifier);
}

void WhisperReceiveManager::setReceiveMode(int32_t mode) {
  // A new manager is in mode 1 already, so asking for mode 1 first leaves the library's list as it
  // is.
  if (mode == m_mode.load()) return;
  for (uint16_t client : clientlib::getWhisperWhitelist(m_connection_id)) removeClient(client);
  if (mode == 0 || mode == 2) {
    if (vl3client_addToWhisperWhitelist(m_connection_id, 0) != 0) warn("Couldn't add client to whisper whitelist.");
  } else if (mode == 1 || mode == 3) {
    if (vl3client_removeFromWhisperWhitelist(m_connection_id, 0) != 0) {
      warn("Couldn't remove client from whisper whitelist.");
    }
  }
  // Stored last: until the library calls are done, admitIgnoredWhisper still decides by the old
  // mode.
  m_mode = mode;
}

std::string WhisperReceiveManager::accountOf(uint16_t client_id) const {
  Identity_Verifier verifier;
  {
    std::lock_guard lock(g_verifier_lock);
    // Copied so that the verifier runs without the lock: it may take its time or set another
    // verifier without blocking. A replaced verifier can therefore still finish a call.
    verifier = g_verifier;
  }
  if (!verifier) return {};
  return verifier(m_connection_id, client_id).value_or(std::string());
}

bool WhisperReceiveManager::isContact(const std::string& identity) const {
  std::lock_guard lock(m_contacts_lock);
  return std::find(m_contact_identities.begin(), m_contact_identities.end(), identity) != m_contact_identities.end();
}

bool WhisperReceiveManager::admitIgnoredWhisper(uint16_t client_id) {
  const int32_t mode = m_mode.load();
  if (mode == 2) return true;
  if (mode != 3) return false;
  const std::string account = accountOf(client_id);
  // The empty test comes first because setContacts keeps empty identities too, and one of those
  // would match every unverified client.
  if (account.empty() || !isContact(account)) return false;
  addToWhitelist(client_id);
  return true;
}

uint32_t WhisperReceiveManager::addToWhitelist(uint16_t client_id) {
  const auto [error, listed] = clientlib::isInWhisperWhitelist(m_connection_id, client_id);
  // A failed query counts as not listed, so the add is still tried.
  if (error == 0 && listed) return kAlreadyListed;
  const uint32_t code = vl3client_addToWhisperWhitelist(m_connection_id, client_id);
  if (code != 0) warn("Couldn't add client to whisper whitelist.");
  return code;
}

uint32_t WhisperReceiveManager::removeClient(uint16_t client_id) {
  const uint32_t code = vl3client_removeFromWhisperWhitelist(m_connection_id, client_id);
  if (code != 0) warn("Couldn't remove client from whisper whitelist.");
  return code;
}

void WhisperReceiveManager::onClientLeft(uint16_t client_id) {
  if (const uint32_t code = removeClient(client_id); code != 0) {
    clientlib::bridgeLogger()->error("Whisper Receive Manager: Couldn't remove client from whitelist. {}", code);
  }
}

void WhisperReceiveManager::setContacts(const PropertyMap& contacts) {
  std::vector<std::string> identities;
  std::vector<PropertyMap> list;
  // A map without the list leaves the identities empty, which clears the contacts.
  if (contacts.getMapList("contacts", list)) {
    for (const auto& contact : list) {
      std::string identity;
      if (contact.getString("identity_id", identity)) identities.push_back(std::move(identity));
    }
  }
  std::lock_guard lock(m_contacts_lock);
  m_contact_identities = std::move(identities);
}

void WhisperReceiveManager::removeContact(const PropertyMap& contact) {
  std::string identity;
  if (!contact.getString("identity_id", identity)) return;
  {
    // The lock ends with this block, before the verifier and the library are called. With the
    // contact gone first, isContact no longer finds it while its clients are taken off.
    std::lock_guard lock(m_contacts_lock);
    auto it = std::find(m_contact_identities.begin(), m_contact_identities.end(), identity);
    if (it == m_contact_identities.end()) return;
    m_contact_identities.erase(it);
  }
  for (uint16_t client : clientlib::getWhisperWhitelist(m_connection_id)) {
    const std::string account = accountOf(client);
    // With clients 5, 7 and 9 verified as "a", nobody and "b", removing "a" takes off 5 only.
    if (account.empty() || account != identity) continue;
    removeClient(client);
  }
}

std::vector<std::string> WhisperReceiveManager::getContacts() const {
  std::lock_guard lock(m_contacts_lock);
  return m_contact_identities;
}

}  // namespace com::velmora::client::ui
