/*
 * Provides the account side used when there is no item storage, together with the avatar lookup it
 * offers. Reads give empty values, writes are refused or dropped, and callbacks for such requests
 * are answered at once. Two things still work: an identity created once and kept in memory under a
 * lock, and avatars when a cache was given. An avatar request has its property text checked, split
 * into numbers and addresses, and passed to the cache along with the check that limits addresses
 * to the configured host.
 */
#include "api/account_side.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "api/connection_lookup.h"
#include "binding/sync_redirects.h"
#include "myvelmora/account_setup.h"
#include "resources/avatar_cache.h"
#include "velmcloud_sync_client_lib/src/lib/cloud_endpoints.h"
#include "velmprotobufrpc/http/http_values.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {

// ---- the refusing side ----

UnavailableAccountSide::UnavailableAccountSide(std::shared_ptr<Avatar_Cache> avatars) : m_avatars(std::move(avatars)) {}

std::vector<AccountIdentity> UnavailableAccountSide::getIdentities() { return {}; }

AccountIdentity UnavailableAccountSide::getIdentity(const std::string&) { return {}; }

bool UnavailableAccountSide::updateIdentity(const AccountIdentity&) { return false; }

// The first list stays empty and the second returns all the given identities, so the caller can
// see that none was taken.
AddedIdentities UnavailableAccountSide::addIdentities(const std::vector<AccountIdentity>& identities) {
  return {{}, identities};
}

int32_t UnavailableAccountSide::storageForNewItems() { return 0; }

void UnavailableAccountSide::createDefaultIdentity(const std::string&, std::function<void(uint32_t)> done) {
  if (auto log = apiLogger()) log->error("Failed to add default identity: the synchronised items are not available");
  if (done) done(kErrorCurrentlyNotPossible);
}

AccountBookmark UnavailableAccountSide::getBookmark(const std::string&) { return {}; }

void UnavailableAccountSide::saveBookmark(const AccountBookmark&) {}

void UnavailableAccountSide::getDefaultNickname(const std::function<void(const std::string&)>& done) {
  if (done) done(std::string());
}

sync::Signing_Identity UnavailableAccountSide::signingIdentity() { return {}; }

std::string UnavailableAccountSide::getIntegrationsText() { return {}; }

void UnavailableAccountSide::requestIdentifierToken(std::function<void(const std::string&)> done) {
  if (done) done(std::string());
}

bool UnavailableAccountSide::checkUserTag(const std::string&, const std::string&, const std::string&) { return false; }

std::vector<sync::HotKeyProfile> UnavailableAccountSide::list_hotkey_profiles() { return {}; }

sync::HotKeyProfile UnavailableAccountSide::find_hotkey_profile(const std::string&) { return {}; }

bool UnavailableAccountSide::insert_hotkey_profile(const sync::HotKeyProfile&) {
  if (auto log = apiLogger()) log->error("Failed to add item: the synchronised items are not available");
  return false;
}

bool UnavailableAccountSide::replace_hotkey_profile(const sync::HotKeyProfile&) { return false; }

bool UnavailableAccountSide::remove_item(const std::string&) { return false; }

std::string UnavailableAccountSide::make_uuid() { return {}; }

// Nothing is written on this side, so there is nothing to group and the batch calls have no
// effect.
void UnavailableAccountSide::begin_batch() {}

void UnavailableAccountSide::end_batch() {}

void UnavailableAccountSide::refresh_account_data() {}

bool UnavailableAccountSide::has_cloud_connection() { return false; }

// False means that `done` was not taken and will not be called, so the caller has to answer. True
// means it was handed on, even for a malformed property, which is answered with an empty list.
bool UnavailableAccountSide::requestAvatar(const std::string& property,
                                           std::function<void(std::vector<PropertyMap>)> done) {
  if (!m_avatars) return false;
  requestAvatarsFromCache(*m_avatars, property, std::move(done));
  return true;
}

AccountIdentity UnavailableAccountSide::runOnlyIdentity() {
  // Held over the creation too, so two threads asking first at the same time get the same
  // identity.
  std::lock_guard lock(m_lock);
  // A failed creation leaves the text empty: this call returns an identity without data, and the
  // next call tries again.
  if (m_runIdentity.empty()) {
    char* text = nullptr;
    if (vl3client_createIdentity(&text) == 0 && text) m_runIdentity = text;
    freeMemory(text);
  }
  AccountIdentity identity;
  identity.name = "Default";
  identity.isDefault = true;
  identity.identityData = m_runIdentity;
  return identity;
}

// Accepts entries "digits,address" separated by semicolons. "1,a;2,b" passes; ",a" has no number
// and fails, and "1,a;" fails because an entry without a comma follows the last semicolon. The
// address itself is not examined here.
bool wellFormedAvatarProperty(const std::string& property) {
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(property.find(';', start), property.size());
    const std::string_view entry(property.data() + start, end - start);
    const size_t comma = entry.find(',');
    if (comma == 0 || comma == std::string_view::npos) return false;
    // Digits only, so the later strtoull meets no sign or space; it would accept "-1" and wrap it
    // to a huge number.
    if (!std::all_of(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(comma), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (end == property.size()) return true;
    start = end + 1;
  }
}

bool serverAvatarAddressAllowed(const std::string& url) {
  const auto origin = [](const std::string& text) {
    http_v2::URL parsed = http_v2::url_from_text(text);
    // Host names do not depend on case but the comparison below does. The cast to unsigned char is
    // needed because tolower is undefined for negative char values.
    for (char& c : parsed.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return parsed;
  };
  const http_v2::URL asked = origin(url);
  if (!asked.valid || asked.scheme != 1) return false;
  http_v2::URL host = origin(loadSyncRedirects().api.bucket);
  // Falls back to the built-in services host when the configured address does not parse or has
  // another scheme.
  if (!host.valid || host.scheme != 1) host = origin("https://" + ::com::velmora::account::Cloud_Hosts{}.services + "/");
  // Host and port must both match, so the right host on another port is refused; the path plays no
  // part.
  return asked.host == host.host && asked.port == host.port;
}

void requestAvatarsFromCache(Avatar_Cache& cache, const std::string& property,
                             std::function<void(std::vector<PropertyMap>)> done) {
  // One bad entry rejects the whole property, and the cache is not asked. The loop below relies on
  // this check, as it looks for a comma without testing that one was found.
  if (!wellFormedAvatarProperty(property)) {
    if (done) done({});
    return;
  }
  // The entries as the cache takes them: (number, address).
  std::vector<std::pair<uint32_t, std::string>> urls;
  // For "1,a;2,b", seven characters long, the entries start at 0 and 4; then start becomes 8 and
  // the loop ends.
  for (size_t start = 0; start <= property.size();) {
    const size_t end = std::min(property.find(';', start), property.size());
    const std::string entry = property.substr(start, end - start);
    const size_t comma = entry.find(',');
    const uint64_t number = std::strtoull(entry.substr(0, comma).c_str(), nullptr, 10);
    const std::string address = entry.substr(comma + 1);
    // Clamps instead of cutting off bits: 4294967296 becomes 4294967295, where a plain cast would
    // give 0.
    urls.emplace_back(static_cast<uint32_t>(std::min<uint64_t>(number, UINT32_MAX)), address);
    start = end + 1;
  }
  cache.request_avatar_from_urls(
      std::move(urls),
      [done = std::move(done)](Avatar_Cache::Answers answers) {
        std::vector<PropertyMap> maps;
        for (auto& [size, address] : answers) {
          // Answers without an address are left out, so the page's list can be shorter than the
          // list of entries asked for.
          if (!address.empty()) maps.push_back(PropertyMap{{"url", std::move(address)}, {"size", size}});
        }
        if (done) done(std::move(maps));
      },
      serverAvatarAddressAllowed);
}

}  // namespace com::velmora::client::ui
