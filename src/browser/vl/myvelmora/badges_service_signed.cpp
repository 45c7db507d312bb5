/*
 * Collects the catalogue and the account's signed records, works out from them and the
 * configuration which badges are shown, and sends those records to the voice connections.
 * active_ids_locked caches that choice until m_active_dirty is set, and the blob and the own
 * client's badges are built from it. A login leads to a delayed refresh_user_badges, whose answer
 * reaches on_user_badges and goes out to the connections if the blob changed. Methods ending in
 * _locked need m_mutex held; update_all_connections must be called without it, because
 * update_connection locks it.
 */
#include "myvelmora/badges_service_signed.h"

#include <algorithm>

#include "myvelmora/service_relay.h"
#include "velmcloud_common/global_badge_list.pb.h"
#include "velmcloud_common/myvelmora_user.pb.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"

namespace com::velmora::client::ui::badges {

namespace {

namespace cloud_pb = ::com::velmora::myvelmora::proto::cloud;
namespace user_pb = ::com::velmora::myvelmora::proto::user;
using ::com::velmora::account::Account_Status;
using ::com::velmora::account::Error_Common;

constexpr char kChannel[] = "BadgesService";
constexpr int64_t kRefreshAfterLoginMs = 500;
constexpr int64_t kRefreshAfterRedeemMs = 1000;
constexpr int64_t kClearAfterLogoutMs = 100;
constexpr size_t kMostShownOfOthers = 3;
// How many of the newest owned badges are shown while the configuration names none.
constexpr size_t kDefaultShown = 3;

void log(int32_t level, const std::string& text) { logging::logMessage(text, level, kChannel, 0); }

// The cloud service is given this object and not the BadgesServiceSigned itself, whose life can
// end sooner.
class Badges_Relay final : public myvelmora::Service_Relay_Base<cloud::IBadges_Func_Ptr>, public cloud::IBadges_Func_Ptr {
 public:
  void on_global_badge_list(unsigned code, const std::string& list, uint64_t valid_until) override {
    forward([&](cloud::IBadges_Func_Ptr& t) { t.on_global_badge_list(code, list, valid_until); });
  }
  void on_user_badges(unsigned code, const std::string& list) override {
    forward([&](cloud::IBadges_Func_Ptr& t) { t.on_user_badges(code, list); });
  }
  void on_redeem_badge_code(unsigned code, const std::string& uuid,
                            std::shared_ptr<common::Payload> payload) override {
    forward([&](cloud::IBadges_Func_Ptr& t) { t.on_redeem_badge_code(code, uuid, payload); });
  }
};

}  // namespace

BadgesServiceSigned::BadgesServiceSigned(sync::Sync& sync, BadgeCallbacks callbacks, const std::string& list_url,
                                         std::shared_ptr<myvelmora::Identity_Commands> commands, Config_Store store)
    : sync::SyncEventOwner(&sync->event_handler()),
      m_sync(sync),
      m_commands(commands ? std::move(commands) : myvelmora::client_library_identity_commands()),
      m_store(store ? std::move(store)
                    : Config_Store([this](const auto& config) { return m_sync->update_config(config); })),
      m_callbacks(std::move(callbacks)) {
  if (auto* service = m_sync->badges_service()) {
    auto* relay = myvelmora::make_lasting_relay<Badges_Relay>();
    // Attached before init, which may deliver the cached list at once: a relay without a target
    // would lose it. The members that delivery uses are already made, since they are initialised
    // before this body runs.
    relay->attach(this);
    m_relay = relay;
    std::string cached;
    uint64_t valid_until = 0;
    m_sync->item_storage().get_badges_list(cached, valid_until);
    service->init(relay, cached, valid_until, list_url);
  }
  listen<sync::EventType::account_error>([this](Error_Common error, sync::PayloadPtr) {
    if (error == Error_Common::session_ok || error == Error_Common::login_ok)
      m_delayed.run([this] { refresh_user_badges(); }, kRefreshAfterLoginMs);
  });
  listen<sync::EventType::account_status>([this](Account_Status status) {
    if (status == Account_Status::disconnected) m_delayed.run([this] { clear_user_badges(); }, kClearAfterLogoutMs);
  });
  listen<sync::EventType::config_changed>([this] {
    // The flag goes first: the resend below builds its blob from the cached ids and would
    // otherwise send the choice from before the change.
    m_active_dirty = true;
    update_all_connections();
  });
}

// Members are destroyed in reverse order of declaration. m_delayed is declared last and so goes
// first, while the mutex, maps and commands its tasks use still exist; a member those tasks need
// must stay above it.
BadgesServiceSigned::~BadgesServiceSigned() {
  // The listeners and the service's deliveries use the members: both stop before any member goes.
  stop_listening();
  if (m_relay != nullptr) m_relay->attach(nullptr);
}

// A failed code or a list that does not parse changes neither the catalogue nor the stored copy.
// Entries are only added: a uuid already present keeps the details it first came with.
void BadgesServiceSigned::on_global_badge_list(unsigned code, const std::string& list, uint64_t valid_until) {
  if (code != 0) return;
  cloud_pb::BadgeList parsed;
  if (!parsed.ParseFromString(list)) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& badge : parsed.badges()) {
      if (badge.uuid().empty() || m_catalogue.count(badge.uuid()) != 0) continue;
      m_catalogue.emplace(badge.uuid(), BadgeInfo{badge.uuid(), badge.name(), badge.url(), badge.description(),
                                                  badge.created(), badge.version()});
    }
  }
  // Kept for the next start: the cloud service delivers it again while it is valid.
  m_sync->item_storage().set_badges_list(list, valid_until);
  if (m_callbacks.global_badge_list) m_callbacks.global_badge_list(list, valid_until);
}

void BadgesServiceSigned::on_user_badges(unsigned code, const std::string& list) {
  if (code != 0) return;
  // Parsed before anything is replaced: a list that does not parse keeps the badges the account had.
  user_pb::UserBadgesSignedList parsed;
  if (!parsed.ParseFromString(list)) {
    log(logging::LogLevel_WARNING, "Dropped a signed badge list that does not parse");
    return;
  }
  bool shown_changed = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taken before m_signed is cleared, because the blob is built from it. Whole blobs are
    // compared and not just uuids, so a shown badge whose signed record changed is sent again too.
    const std::string shown_before = signed_blob_locked();
    m_signed.clear();
    for (const auto& record : parsed.badges()) {
      const std::string& uuid = record.badge().uuid();
      if (m_signed.count(uuid) != 0) continue;
      // The size is read before the insertion, so it numbers the kept records from 0 without gaps:
      // uuids a, b, a, c give a 0, b 1 and c 2, the second a being skipped.
      m_signed.emplace(uuid, SignedBadgeEntry{uuid, record.badge().received(), record.SerializeAsString(), m_signed.size()});
    }
    // Must come before the next blob is built, or that blob would look up the old ids and miss a
    // newly shown badge.
    m_active_dirty = true;
    shown_changed = signed_blob_locked() != shown_before;
  }
  // Called after the lock is released: m_mutex is not recursive, and a handler that answers by
  // asking for the owned badges would block on it.
  if (m_callbacks.badges_changed) m_callbacks.badges_changed();
  // A connection made before the account's badges arrived (as after a sign-in) got none: the servers hear the
  // badges shown now.
  if (shown_changed) update_all_connections();
}

void BadgesServiceSigned::on_redeem_badge_code(unsigned code, const std::string& badge_uuid,
                                               std::shared_ptr<common::Payload> payload) {
  if (m_callbacks.redeem_result) {
    // Stays default-made, with an empty uuid, when the catalogue does not know the badge. It is
    // copied under the lock so that the callback can run without it.
    BadgeInfo info;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (auto it = m_catalogue.find(badge_uuid); it != m_catalogue.end()) info = it->second;
    }
    m_callbacks.redeem_result(static_cast<Badges_Request_Error>(code), info, std::move(payload));
  }
  // Runs whatever the code was. A redeemed badge is not added here; it arrives with its signed
  // record in the next on_user_badges.
  m_delayed.run([this] { refresh_user_badges(); }, kRefreshAfterRedeemMs);
}

bool BadgesServiceSigned::refresh_user_badges() {
  auto* service = m_sync->badges_service();
  return service != nullptr && service->request_user_badges();
}

bool BadgesServiceSigned::redeem_badge_code(const std::string& code, std::shared_ptr<common::Payload> payload) {
  auto* service = m_sync->badges_service();
  return service != nullptr && service->redeem_badge_code(code, std::move(payload));
}

// The result refers to m_active itself, so it may be read only while the caller still holds the
// lock.
const std::vector<std::string>& BadgesServiceSigned::active_ids_locked() {
  if (!m_active_dirty.load()) return m_active;
  m_active.clear();
  const sync::Config config = m_sync->get_config();
  if (config == sync::Config{}) return m_active;  // no configuration item: nothing shown, asked again next time
  if (config.show_user_badges) {
    if (config.user_badges.empty()) {
      const std::vector<std::string> owned = owned_ids_locked();
      const size_t keep = std::min(kDefaultShown, owned.size());
      // The owned ids run from oldest to newest, so the tail holds the newest: of a, b, c, d, e
      // the ids c, d, e are shown, and of just a, b both.
      m_active.assign(owned.end() - static_cast<std::ptrdiff_t>(keep), owned.end());
    } else {
      // Keeps the configured order. A uuid that is not owned is passed over but stays in the
      // configuration, so it shows once a later list brings its record.
      for (const std::string& uuid : config.user_badges) {
        if (m_signed.count(uuid) != 0) m_active.push_back(uuid);
      }
    }
  }
  m_active_dirty = false;
  return m_active;
}

std::vector<std::string> BadgesServiceSigned::owned_ids_locked() {
  // Oldest first; badges received at the same time keep the service's order.
  std::vector<const SignedBadgeEntry*> owned;
  owned.reserve(m_signed.size());
  for (const auto& [uuid, entry] : m_signed) {
    user_pb::SignedUserBadge record;
    if (!record.ParseFromString(entry.signed_record)) continue;
    if (m_catalogue.count(uuid) == 0) {
      log(logging::LogLevel_INFO, "No badgeinfo for " + uuid);
      continue;
    }
    owned.push_back(&entry);
  }
  // The map has no order of its own, so both keys are needed: x and y received at 5 with arrivals
  // 0 and 1, and z received at 3 with arrival 2, come out as z, x, y.
  std::sort(owned.begin(), owned.end(), [](const SignedBadgeEntry* a, const SignedBadgeEntry* b) {
    return a->received != b->received ? a->received < b->received : a->arrival < b->arrival;
  });
  std::vector<std::string> ids;
  ids.reserve(owned.size());
  for (const SignedBadgeEntry* entry : owned) ids.push_back(entry->uuid);
  return ids;
}

std::vector<BadgeInfo> BadgesServiceSigned::get_owned_badges() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<BadgeInfo> result;
  // at() finds every uuid: owned_ids_locked leaves out those without a catalogue entry, and the
  // lock is held across both steps.
  for (const std::string& uuid : owned_ids_locked()) result.push_back(m_catalogue.at(uuid));
  return result;
}

std::vector<std::string> BadgesServiceSigned::get_active_badge_ids() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The copy is made before the lock guard is destroyed, so the caller never holds a reference
  // into the cache.
  return active_ids_locked();
}

std::vector<BadgeInfo> BadgesServiceSigned::get_badges_of_client(uint64_t connection, uint16_t client) {
  bool own = connection == 0 && client == 0;
  if (!own) {
    uint16_t own_id = 0;
    if (const uint32_t error = m_commands->own_client_id(connection, own_id); error != 0) {
      log(logging::LogLevel_WARNING, "Failed to get own client id in get_badges_of_client: " + std::to_string(error));
      return {};
    }
    // The own client is answered from local state and not from its property on the server, so a
    // choice just made shows at once.
    own = client == own_id;
  }
  std::vector<BadgeInfo> result;
  if (own) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& uuid : active_ids_locked()) {
      auto info = m_catalogue.find(uuid);
      // A configured badge needs only to be owned to be active, so one the catalogue does not know
      // yet is left out here.
      if (m_signed.count(uuid) != 0 && info != m_catalogue.end()) result.push_back(info->second);
    }
    return result;
  }
  const std::string property = m_commands->client_signed_badges(connection, client);
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t start = 0;
  // Only known badges count towards the limit. With "a,x,b" and x unknown, the pieces start at 0,
  // 2 and 4, a and b are taken, and start becomes 6, past the size of 5. An empty property gives
  // one empty piece, which matches nothing because the catalogue takes no empty uuid.
  while (start <= property.size() && result.size() < kMostShownOfOthers) {
    size_t end = property.find(',', start);
    if (end == std::string::npos) end = property.size();
    if (auto info = m_catalogue.find(property.substr(start, end - start)); info != m_catalogue.end())
      result.push_back(info->second);
    start = end + 1;
  }
  return result;
}

bool BadgesServiceSigned::set_active_badge_ids(const std::vector<std::string>& ids) {
  sync::Config config = m_sync->get_config();
  if (config == sync::Config{}) return false;
  // Stored as given, uuids that are not owned included; active_ids_locked filters them when it
  // reads the choice back.
  config.user_badges = ids;
  // The flag has to go off with an empty list: left on, an empty list means the default, the
  // newest three.
  config.show_user_badges = !ids.empty();
  // A choice that was not stored is not shown either: the servers keep what the configuration item says.
  if (!m_store(config)) return false;
  m_active_dirty = true;
  update_all_connections();
  return true;
}

std::string BadgesServiceSigned::signed_blob_locked() {
  user_pb::UserBadgesSignedList list;
  for (const std::string& uuid : active_ids_locked()) {
    auto entry = m_signed.find(uuid);
    if (entry == m_signed.end()) continue;
    // The record is parsed into an element already added, so a failure must take that element out
    // again or an empty badge would be sent.
    if (!list.add_badges()->ParseFromString(entry->second.signed_record)) list.mutable_badges()->RemoveLast();
  }
  return list.SerializeAsString();
}

std::string BadgesServiceSigned::get_signed_badges_blob() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return signed_blob_locked();
}

void BadgesServiceSigned::update_connection(uint64_t connection) {
  if (connection == 0) return;
  // Held through the send as well, so building and sending are one step and a thread with an older
  // blob cannot overwrite a newer one. update_identity_data must therefore not call back into a
  // locking method on this thread.
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::string certificate = m_sync->account_certificate_text();
  const std::string blob = signed_blob_locked();
  // Flag bit 0: the badges go even when none is shown, which clears them on the server. A connection not
  // connected yet gets them once it is.
  const uint32_t error = m_commands->update_identity_data(connection, certificate, blob, {}, 1);
  if (error != 0 && error != ERROR_not_connected)
    log(logging::LogLevel_INFO, "failed to set badges on connection " + std::to_string(connection) + ": " +
                                    std::to_string(error));
}

void BadgesServiceSigned::update_all_connections() {
  std::vector<uint64_t> ids;
  if (const uint32_t error = m_commands->connection_ids(ids); error != 0) {
    log(logging::LogLevel_WARNING, "Failed to get schandlerid list: " + std::to_string(error));
    return;
  }
  // Each connection takes the lock and builds its blob anew; a failure on one is logged there and
  // does not keep the others from theirs.
  for (const uint64_t id : ids) update_connection(id);
}

std::unordered_map<std::string, BadgeInfo> BadgesServiceSigned::get_badge_infos() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_catalogue;
}

// Runs after a sign-out. With no records left the blob holds no badges, and sending it takes the
// account's badges off the servers. The catalogue stays, as it does not depend on the account.
void BadgesServiceSigned::clear_user_badges() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signed.clear();
    m_active.clear();
  }
  m_active_dirty = true;
  update_all_connections();
}

}  // namespace com::velmora::client::ui::badges
