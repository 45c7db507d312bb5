#include "api/account_side.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "api/connection_lookup.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {

void InMemoryAccountSide::note(std::string line) {
  std::lock_guard lock(m_lock);
  m_calls.push_back(std::move(line));
}

std::vector<AccountIdentity> InMemoryAccountSide::getIdentities() {
  note("getIdentities");
  std::lock_guard lock(m_lock);
  return m_identities;
}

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
    if (error == 0 && text) identity.identityData = text;
    freeMemory(text);
  }
  if (error != 0 || identity.identityData.empty()) {
    if (auto log = apiLogger()) log->error("Failed to create unique identity for default identity");
    if (error == 0) error = 1538;
  } else {
    std::lock_guard lock(m_lock);
    identity.uuid = "default-" + std::to_string(m_identities.size() + 1);
    identity.name = "Default";
    identity.nickname = nickname.empty() ? m_defaultNickname : nickname;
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

void InMemoryAccountSide::saveBookmark(const AccountBookmark& bookmark) {
  note("saveBookmark " + bookmark.uuid + " " + bookmark.resolvedServerNickname);
  std::lock_guard lock(m_lock);
  for (auto& stored : m_bookmarks) {
    if (stored.uuid == bookmark.uuid) stored = bookmark;
  }
}

void InMemoryAccountSide::getDefaultNickname(const std::function<void(const std::string&)>& done) {
  note("getDefaultNickname");
  std::string nickname;
  {
    std::lock_guard lock(m_lock);
    nickname = m_defaultNickname;
  }
  if (done) done(nickname);
}

std::string InMemoryAccountSide::getAccountId() {
  note("getAccountId");
  std::lock_guard lock(m_lock);
  return m_accountId;
}

std::string InMemoryAccountSide::getIntegrationsText() {
  note("getIntegrationsText");
  std::lock_guard lock(m_lock);
  return m_integrations;
}

void InMemoryAccountSide::requestIdentifierToken(std::function<void(const std::string&)> done) {
  note("requestIdentifierToken");
  if (done) done(std::string());
}

bool InMemoryAccountSide::checkUserTag(const std::string& accountId, const std::string& tag, const std::string&) {
  note("checkUserTag " + accountId + " " + tag);
  return false;
}

namespace {

// Whether every ";"-separated entry is a decimal number, a comma and a text.
bool WellFormedAvatarProperty(const std::string& property) {
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(property.find(';', start), property.size());
    const std::string_view entry(property.data() + start, end - start);
    const size_t comma = entry.find(',');
    if (comma == 0 || comma == std::string_view::npos) return false;
    if (!std::all_of(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(comma), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (end == property.size()) return true;
    start = end + 1;
  }
}

}  // namespace

bool InMemoryAccountSide::requestAvatar(const std::string& property, std::function<void(std::vector<PropertyMap>)> done) {
  note("requestAvatar " + property);
  std::vector<PropertyMap> entries;
  {
    std::lock_guard lock(m_lock);
    if (!m_avatars) return false;
    if (WellFormedAvatarProperty(property)) {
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

void InMemoryAccountSide::setAccountId(std::string id) {
  std::lock_guard lock(m_lock);
  m_accountId = std::move(id);
}

void InMemoryAccountSide::setIntegrationsText(std::string text) {
  std::lock_guard lock(m_lock);
  m_integrations = std::move(text);
}

void InMemoryAccountSide::failDefaultIdentity(uint32_t error) {
  std::lock_guard lock(m_lock);
  m_defaultIdentityError = error;
}

std::vector<std::string> InMemoryAccountSide::calls() const {
  std::lock_guard lock(m_lock);
  return m_calls;
}

}  // namespace com::velmora::client::ui
