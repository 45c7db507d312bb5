/*
 * Answers the account side's calls from vectors and flags in memory, guarded by one mutex.
 * Overrides first write down their call through note and then lock again for the data, so the two
 * steps are not atomic together. Callbacks run on the calling thread after the lock is released,
 * which lets them call back into this object. The setters fill the data or switch on failures
 * without being written down, and calls() hands out the record.
 */
#include "api/mock/in_memory_account_side.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "api/connection_lookup.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {

// Takes m_lock itself, and the mutex is not recursive, so callers must call this before they lock.
void InMemoryAccountSide::note(std::string line) {
  std::lock_guard lock(m_lock);
  m_calls.push_back(std::move(line));
}

std::vector<AccountIdentity> InMemoryAccountSide::getIdentities() {
  note("getIdentities");
  std::lock_guard lock(m_lock);
  return m_identities;
}

AccountIdentity InMemoryAccountSide::getIdentity(const std::string& uuid) {
  note("getIdentity " + uuid);
  std::lock_guard lock(m_lock);
  for (const auto& identity : m_identities) {
    if (identity.uuid == uuid) return identity;
  }
  // An unknown uuid gives a default-constructed identity, so callers have to look at the contents
  // to tell.
  return {};
}

// Replaces the whole stored identity and never inserts: an unknown uuid gives false.
bool InMemoryAccountSide::updateIdentity(const AccountIdentity& identity) {
  note("updateIdentity " + identity.uuid);
  std::lock_guard lock(m_lock);
  if (m_failIdentityWrites) return false;
  for (auto& stored : m_identities) {
    if (stored.uuid == identity.uuid) {
      stored = identity;
      return true;
    }
  }
  return false;
}

// Each identity ends up in exactly one of the two lists. The check runs against the growing store,
// so of two entries with the same identityData in one call the first is added and the second
// refused.
AddedIdentities InMemoryAccountSide::addIdentities(const std::vector<AccountIdentity>& identities) {
  note("addIdentities " + std::to_string(identities.size()));
  AddedIdentities result;
  std::lock_guard lock(m_lock);
  for (const auto& identity : identities) {
    const bool known = std::any_of(m_identities.begin(), m_identities.end(), [&](const AccountIdentity& stored) {
      return stored.identityData == identity.identityData;
    });
    if (known || m_failIdentityWrites) {
      result.refused.push_back(identity);
      continue;
    }
    AccountIdentity stored = identity;
    // The counter only rises, so a uuid is not handed out again after its identity is removed. The
    // added list carries the new uuid, while a refused entry keeps the one it came with.
    stored.uuid = "imported-" + std::to_string(++m_imported);
    m_identities.push_back(stored);
    result.added.push_back(std::move(stored));
  }
  return result;
}

int32_t InMemoryAccountSide::storageForNewItems() {
  note("storageForNewItems");
  return 0;
}

void InMemoryAccountSide::failIdentityWrites(bool fail) {
  std::lock_guard lock(m_lock);
  m_failIdentityWrites = fail;
}

// An error set by failDefaultIdentity skips the library call; failIdentityWrites has no effect
// here. The lock is held only to read that error and to store the result, not during the library
// call or the callback.
void InMemoryAccountSide::createDefaultIdentity(const std::string& nickname, std::function<void(uint32_t)> done) {
  note("createDefaultIdentity " + nickname);
  uint32_t error = 0;
  {
    std::lock_guard lock(m_lock);
    error = m_defaultIdentityError;
  }
  AccountIdentity identity;
  if (error == 0) {
    char* text = nullptr;
    error = vl3client_createIdentity(&text);
    // The text is copied into the identity before the library's memory is released.
    if (error == 0 && text) identity.identityData = text;
    freeMemory(text);
  }
  if (error != 0 || identity.identityData.empty()) {
    if (auto log = apiLogger()) log->error("Failed to create unique identity for default identity");
    // The library reported success but gave no text; without this the caller would be told 0
    // although nothing was stored.
    if (error == 0) error = 1538;
  } else {
    std::lock_guard lock(m_lock);
    identity.uuid = "default-" + std::to_string(m_identities.size() + 1);
    identity.name = "Default";
    identity.nickname = nickname.empty() ? m_defaultNickname : nickname;
    // Only the first default is marked: if a stored identity already has the flag, the new one is
    // added without it.
    identity.isDefault = std::none_of(m_identities.begin(), m_identities.end(),
                                      [](const AccountIdentity& i) { return i.isDefault; });
    m_identities.push_back(std::move(identity));
  }
  if (done) done(error);
}

AccountBookmark InMemoryAccountSide::getBookmark(const std::string& uuid) {
  note("getBookmark " + uuid);
  std::lock_guard lock(m_lock);
  for (const auto& bookmark : m_bookmarks) {
    if (bookmark.uuid == uuid) return bookmark;
  }
  return {};
}

// An unknown uuid changes nothing, and the caller is not told.
void InMemoryAccountSide::saveBookmark(const AccountBookmark& bookmark) {
  note("saveBookmark " + bookmark.uuid + " " + bookmark.resolvedServerNickname);
  std::lock_guard lock(m_lock);
  for (auto& stored : m_bookmarks) {
    if (stored.uuid == bookmark.uuid) stored = bookmark;
  }
}

void InMemoryAccountSide::getDefaultNickname(const std::function<void(const std::string&)>& done) {
  note("getDefaultNickname");
  // Copied under the lock so that the callback can run without it.
  std::string nickname;
  {
    std::lock_guard lock(m_lock);
    nickname = m_defaultNickname;
  }
  if (done) done(nickname);
}

sync::Signing_Identity InMemoryAccountSide::signingIdentity() {
  note("signingIdentity");
  std::lock_guard lock(m_lock);
  // The obstacle wins over the text. The two setters each clear the other's state, so whichever
  // was called last decides.
  return m_identityUnreadable ? sync::Signing_Identity::unreadable(*m_identityUnreadable)
                              : sync::Signing_Identity(std::string(m_accountId));
}

std::string InMemoryAccountSide::getIntegrationsText() {
  note("getIntegrationsText");
  std::lock_guard lock(m_lock);
  return m_integrations;
}

void InMemoryAccountSide::requestIdentifierToken(std::function<void(const std::string&)> done) {
  note("requestIdentifierToken");
  // Answers at once with an empty token.
  if (done) done(std::string());
}

// No user tag is ever accepted. The token is left out of the record.
bool InMemoryAccountSide::checkUserTag(const std::string& accountId, const std::string& tag, const std::string&) {
  note("checkUserTag " + accountId + " " + tag);
  return false;
}

bool InMemoryAccountSide::requestAvatar(const std::string& property, std::function<void(std::vector<PropertyMap>)> done) {
  note("requestAvatar " + property);
  std::vector<PropertyMap> entries;
  {
    std::lock_guard lock(m_lock);
    // Without setAvatars the call is declined and done is never called. An empty map is different:
    // it counts as given, so the call returns true with an empty list.
    if (!m_avatars) return false;
    // A malformed property is still answered with true and an empty list, just like one that has
    // no stored avatars.
    if (wellFormedAvatarProperty(property)) {
      if (const auto it = m_avatars->find(property); it != m_avatars->end()) entries = it->second;
    }
  }
  if (done) done(std::move(entries));
  return true;
}

void InMemoryAccountSide::setAvatars(std::map<std::string, std::vector<PropertyMap>> avatars) {
  std::lock_guard lock(m_lock);
  m_avatars = std::move(avatars);
}

void InMemoryAccountSide::setIdentities(std::vector<AccountIdentity> identities) {
  std::lock_guard lock(m_lock);
  m_identities = std::move(identities);
}

void InMemoryAccountSide::addBookmark(AccountBookmark bookmark) {
  std::lock_guard lock(m_lock);
  m_bookmarks.push_back(std::move(bookmark));
}

void InMemoryAccountSide::setDefaultNickname(std::string nickname) {
  std::lock_guard lock(m_lock);
  m_defaultNickname = std::move(nickname);
}

void InMemoryAccountSide::setSigningIdentity(std::string text) {
  std::lock_guard lock(m_lock);
  m_accountId = std::move(text);
  m_identityUnreadable.reset();
}

void InMemoryAccountSide::setSigningIdentityUnreadable(sync::Signing_Identity::Obstacle why) {
  std::lock_guard lock(m_lock);
  m_accountId.clear();
  m_identityUnreadable = why;
}

void InMemoryAccountSide::setIntegrationsText(std::string text) {
  std::lock_guard lock(m_lock);
  m_integrations = std::move(text);
}

void InMemoryAccountSide::failDefaultIdentity(uint32_t error) {
  std::lock_guard lock(m_lock);
  m_defaultIdentityError = error;
}

// ---- hotkey profiles ----

std::vector<sync::HotKeyProfile> InMemoryAccountSide::list_hotkey_profiles() {
  note("list_hotkey_profiles");
  std::lock_guard lock(m_lock);
  return m_hotkeyProfiles;
}

sync::HotKeyProfile InMemoryAccountSide::find_hotkey_profile(const std::string& uuid) {
  note("find_hotkey_profile " + uuid);
  std::lock_guard lock(m_lock);
  for (const auto& profile : m_hotkeyProfiles) {
    if (profile.uuid == uuid) return profile;
  }
  return {};
}

// Works on a copy, so a uuid made here does not reach the caller's profile; it shows up only
// through list_hotkey_profiles or find_hotkey_profile.
bool InMemoryAccountSide::insert_hotkey_profile(const sync::HotKeyProfile& profile) {
  note("insert_hotkey_profile " + profile.name);
  sync::HotKeyProfile stored = profile;
  if (stored.uuid.empty()) stored.uuid = make_uuid();
  // A remote profile gets a new version on insert, replacing any it came with; other locations
  // keep theirs.
  if (stored.location == sync::Sync_Location::remote) stored.sync_version_uuid = make_uuid();
  std::lock_guard lock(m_lock);
  if (m_failHotkeyProfileWrites) {
    if (auto log = apiLogger()) log->error("Failed to add item: refused");
    return false;
  }
  // Clearing the flag before the push leaves the new profile as the only default.
  if (stored.is_default) {
    for (auto& other : m_hotkeyProfiles) other.is_default = false;
  }
  m_hotkeyProfiles.push_back(std::move(stored));
  return true;
}

bool InMemoryAccountSide::replace_hotkey_profile(const sync::HotKeyProfile& profile) {
  note("replace_hotkey_profile " + profile.uuid);
  std::lock_guard lock(m_lock);
  if (m_failHotkeyProfileWrites) return false;
  auto it = std::find_if(m_hotkeyProfiles.begin(), m_hotkeyProfiles.end(),
                         [&](const sync::HotKeyProfile& p) { return p.uuid == profile.uuid; });
  if (it == m_hotkeyProfiles.end()) return false;
  // The others lose the flag only when this profile newly becomes the default. With A as default,
  // replacing B with is_default set clears A and then stores B. The loop also clears B's old
  // entry, which the assignment below overwrites.
  if (profile.is_default && !it->is_default) {
    for (auto& other : m_hotkeyProfiles) other.is_default = false;
  }
  *it = profile;
  return true;
}

// Looks through both hotkey profiles and identities; bookmarks are not touched. True when at least
// one entry went.
bool InMemoryAccountSide::remove_item(const std::string& uuid) {
  note("remove_item " + uuid);
  std::lock_guard lock(m_lock);
  const auto profiles = std::erase_if(m_hotkeyProfiles, [&](const sync::HotKeyProfile& p) { return p.uuid == uuid; });
  // The sum is formed before the comparison, so both lists are searched even when a profile was
  // already removed.
  return profiles + std::erase_if(m_identities, [&](const AccountIdentity& i) { return i.uuid == uuid; }) > 0;
}

// Uses its own lock and writes no note, so it does not depend on m_lock. The generator is shared
// by all instances and is not thread-safe, hence the static mutex.
std::string InMemoryAccountSide::make_uuid() {
  static std::mutex generatorLock;
  static std::mt19937_64 generator{std::random_device{}()};
  uint64_t high = 0;
  uint64_t low = 0;
  {
    std::lock_guard lock(generatorLock);
    high = generator();
    low = generator();
  }
  // Version 4, variant 1.
  high = (high & ~0xF000ull) | 0x4000ull;
  // Sets the top two bits to 10, so the fourth group starts with 8, 9, a or b: a low of all ones
  // gives "bfff", a low of zero gives "8000".
  low = (low & ~(3ull << 62)) | (2ull << 62);
  // 32 hex digits, 4 hyphens and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

// Batches are only recorded: writes between begin_batch and end_batch take effect at once, and
// nothing is rolled back.
void InMemoryAccountSide::begin_batch() { note("begin_batch"); }

void InMemoryAccountSide::end_batch() { note("end_batch"); }

void InMemoryAccountSide::refresh_account_data() { note("refresh_account_data"); }

bool InMemoryAccountSide::has_cloud_connection() {
  note("has_cloud_connection");
  std::lock_guard lock(m_lock);
  return m_cloudConnection;
}

// Replaces the whole list as given, without assigning uuids or checking for a single default as
// insert_hotkey_profile does.
void InMemoryAccountSide::setHotkeyProfiles(std::vector<sync::HotKeyProfile> profiles) {
  std::lock_guard lock(m_lock);
  m_hotkeyProfiles = std::move(profiles);
}

void InMemoryAccountSide::setCloudConnection(bool connected) {
  std::lock_guard lock(m_lock);
  m_cloudConnection = connected;
}

void InMemoryAccountSide::failHotkeyProfileWrites(bool fail) {
  std::lock_guard lock(m_lock);
  m_failHotkeyProfileWrites = fail;
}

// Returns a copy, so the caller's list stays unchanged while other threads go on adding calls.
std::vector<std::string> InMemoryAccountSide::calls() const {
  std::lock_guard lock(m_lock);
  return m_calls;
}

}  // namespace com::velmora::client::ui
