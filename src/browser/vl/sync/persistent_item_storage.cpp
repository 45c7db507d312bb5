/*
 * Turns item records, the account record, sync settings and cached lists into rows of the settings
 * database and back. On a save, a record is sealed, its stored bytes go into a SHA-1 digest, and
 * records and digest are written in one transaction; a load checks that digest before it opens
 * anything. The database is asked for anew through m_database when an operation needs it, so no
 * pointer to it is kept between calls. Writes run through write_set, which turns exceptions into a
 * false answer, while reads fall back to defaults. Opening and sealing can block until Record_Seal
 * has finished looking up its secret.
 */
#include "sync/persistent_item_storage.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <utility>

#include "shell/main_context.h"
#include "shell/settings_database.h"
#include "shell/utilities.h"
#include "sync/record_seal.h"
#include "sync/sync_items.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::client::ui::sync {
namespace {

// These names are the layout on disk: with one changed, rows already written under the old name
// are no longer found and read as absent.
constexpr char kItems[] = "ProtobufItems";
constexpr char kAccountStore[] = "AccountData";
constexpr char kAccountKey[] = "Account";
// Shared by the item store and the account store. It sits among the records there, so whoever
// walks all rows has to pick it out by name.
constexpr char kChecksum[] = "Checksum";
constexpr char kSynchronization[] = "Synchronization";
constexpr char kUsingSynchronization[] = "UsingSynchronization";
constexpr char kUserMode[] = "SynchronizationUserMode";
constexpr char kKeepSession[] = "KeepAccountSession";
constexpr char kOwnIdentities[] = "OwnIdentities";
constexpr char kSignOutIdentity[] = "SignOutIdentity";
constexpr char kSignOutIdentityDigest[] = "SignOutIdentityDigest";
constexpr char kSignOutIdentityConnected[] = "SignOutIdentityConnected";
constexpr char kJoinIdentities[] = "JoinIdentities";
constexpr char kBadges[] = "Badges";
constexpr char kBadgesData[] = "BadgesListData";
constexpr char kBadgesTimestamp[] = "BadgesListTimestamp";
constexpr char kIntegrations[] = "Integrations";
constexpr char kIntegrationsData[] = "IntegrationsListData";
constexpr char kIntegrationsTimestamp[] = "IntegrationsListTimestamp";

void log_error(const std::string& text, const char* channel = "SyncImpl") {
  logging::logMessage(text, logging::LogLevel_ERROR, channel, 0);
}

// A digest over bytes fed piece by piece, so that no concatenation of them is built (of all records, or of texts
// that hold a private key).
class Running_Digest {
 public:
  // Both a missing context and a refused algorithm end in an exception, so update and digest can
  // rely on a ready context.
  Running_Digest(const EVP_MD* kind, const char* name) : m_context(EVP_MD_CTX_new()) {
    if (!m_context || EVP_DigestInit_ex(m_context, kind, nullptr) != 1)
      throw std::runtime_error(std::string("no ") + name);
  }
  ~Running_Digest() { EVP_MD_CTX_free(m_context); }
  // The object owns a raw OpenSSL context; a copy would free it a second time.
  Running_Digest(const Running_Digest&) = delete;
  Running_Digest& operator=(const Running_Digest&) = delete;

  void update(const std::string& bytes) { EVP_DigestUpdate(m_context, bytes.data(), bytes.size()); }
  // Finishing ends the context's run: call this once, after the last update. The result is raw
  // bytes (20 for SHA-1, 32 for SHA-256), not hex.
  std::string digest() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context, out, &length);
    return std::string(reinterpret_cast<const char*>(out), length);
  }

 private:
  EVP_MD_CTX* m_context;
};

// SHA-1 over the stored bytes.
struct Sha1 : Running_Digest {
  Sha1() : Running_Digest(EVP_sha1(), "SHA-1") {}
};

std::string sha1(const std::string& bytes) {
  Sha1 digest;
  digest.update(bytes);
  return digest.digest();
}

// The whole text has to be one number that fits T: "12" gives 12, while "12a", " 5", "+5" and an
// empty text give nothing. A value out of range gives nothing too, such as "4294967296" for
// uint32_t.
template <class T>
std::optional<T> decimal(const std::string& text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Item keys by their number, so "2" before "10"; keys that are no number (never written here) after them.
bool key_before(const std::string& a, const std::string& b) {
  const auto na = decimal<uint32_t>(a);
  const auto nb = decimal<uint32_t>(b);
  if (na && nb) return *na < *nb;
  // With just one number among the two, a comes first exactly when it is that one. So "10",
  // "Checksum", "2" sort to "2", "10", "Checksum".
  if (na || nb) return na.has_value();
  return a < b;
}

// The store's value column has text affinity, so an integer written comes back as its decimal text.
std::optional<int64_t> stored_integer(const SettingsValue& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) return *number;
  if (const auto* text = std::get_if<std::string>(&value)) return decimal<int64_t>(*text);
  return std::nullopt;
}

// `absent` is the answer for whatever is neither a flag nor an integer, not only for a missing
// row. With absent = true, "1" gives true, "0" and "2" give false, and "yes" gives true.
bool stored_bool(const SettingsValue& value, bool absent) {
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  if (const auto number = stored_integer(value)) return *number == 1;
  return absent;
}

// Makes a refused write an exception, the one way work inside write_set can report failure, so
// that a set of several rows is given up as a whole.
void write(SettingsDatabase& db, const char* store, const std::string& key, const SettingsValue& value) {
  if (!db.SetValue(store, key, value)) throw std::runtime_error(std::string("no row written in ") + store);
}

// The opened record of a stored value: a sealed one opened, one in the clear (an earlier build's) as it is,
// to be sealed at the next save.
std::optional<std::string> opened(Record_Seal& seal, const std::string& stored) {
  if (!Record_Seal::is_sealed(stored)) return stored;
  return seal.open(stored);
}

std::optional<std::string> sealed(Record_Seal& seal, const std::string& plain) {
  // An empty record has nothing to hide, and the cipher gives nothing for it.
  if (plain.empty()) return plain;
  // Gives nothing when no secret could be had or the cipher fails. Callers then have to give up
  // the save rather than store the plain text.
  return seal.seal(plain);
}

// Runs `work` as one transaction; false, with nothing of it kept, when the work or the commit fails.
bool write_set(SettingsDatabase* db, const char* what, const std::function<void(SettingsDatabase&)>& work) {
  if (!db) {
    log_error(std::string("Sync storage: ") + what + " failed: no settings database");
    return false;
  }
  try {
    // Lives only inside the try block: an exception from the work leaves before Commit is reached,
    // and the transaction ends uncommitted ahead of the handler.
    SettingsDatabaseTX transaction(*db);
    work(*db);
    // A commit that fails is rolled back already; the exception only carries the answer out.
    if (!transaction.Commit()) throw std::runtime_error("the commit failed");
    return true;
  } catch (const std::exception& e) {
    log_error(std::string("Sync storage: ") + what + " failed and was rolled back (" + e.what() + ")");
    return false;
  }
}

SettingsValue read(SettingsDatabase* db, const char* store, const char* key) {
  return db ? db->GetValue(store, key) : SettingsValue{};
}

// Sets both outputs in every case, so a caller's earlier contents do not survive a missing row or
// a missing database.
void read_list(SettingsDatabase* db, const char* store, const char* data_key, const char* timestamp_key,
               std::string& data, uint64_t& timestamp) {
  data = db ? db->GetValueOr(store, data_key, "") : std::string();
  timestamp = static_cast<uint64_t>(stored_integer(read(db, store, timestamp_key)).value_or(0));
}

SettingsDatabase* current(const PersistentItemStorage_Desktop::Database_Source& source) {
  return source ? source() : nullptr;
}

bool write_list(SettingsDatabase* db, const char* store, const char* data_key, const char* timestamp_key,
                const std::string& data, uint64_t timestamp) {
  return write_set(db, "saving a cached list", [&](SettingsDatabase& database) {
    write(database, store, data_key, data);
    // The store takes signed integers, and the cast back in read_list undoes this one even above
    // the signed range: 18446744073709551615 is written as -1 and read as 18446744073709551615
    // again.
    write(database, store, timestamp_key, static_cast<int64_t>(timestamp));
  });
}

}  // namespace

// Gives 64 hex characters, or an empty text when the digest cannot be set up, so callers see no
// runtime_error from here.
std::string identity_digest(const Identity& identity) {
  try {
    // Each text after its length, so that no two sets of texts give the same bytes. Each is fed as it is: a copy
    // of the identity text (it holds the private key) would stay behind in freed memory.
    Running_Digest digest(EVP_sha256(), "SHA-256");
    const std::string* const texts[] = {&identity.name, &identity.nickname, &identity.phonetic_nickname,
                                        &identity.identity};
    for (const std::string* text : texts) {
      // With the lengths, "ab" and "c" feed "2:ab1:c" but "a" and "bc" feed "1:a2:bc"; without
      // them both would feed "abc". Changing the order or this framing would make digests stored
      // earlier differ for unchanged identities.
      digest.update(std::to_string(text->size()) + ":");
      digest.update(*text);
    }
    const std::string bytes = digest.digest();
    return HexEncode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  } catch (const std::runtime_error&) {
    return {};
  }
}

// The process's seal calls this on its lookup thread, before its secret is settled. It must
// therefore hand out the values as stored: opening one here would wait for the very lookup that is
// waiting for this result.
std::vector<std::string> stored_record_values(SettingsDatabase* db) {
  std::vector<std::string> values;
  if (!db) return values;
  for (const char* store : {kItems, kAccountStore}) {
    for (auto& [key, value] : db->GetAllValues(store)) {
      if (key == kChecksum) continue;
      if (auto* text = std::get_if<std::string>(&value)) values.push_back(std::move(*text));
    }
  }
  return values;
}

PersistentItemStorage_Desktop::PersistentItemStorage_Desktop()
    : PersistentItemStorage_Desktop(
          []() -> SettingsDatabase* {
            // Looked up per operation, not once at construction, so the storage may be made before
            // the main context exists; until then reads give defaults and writes answer false.
            MainContext* context = MainContext::Get();
            return context ? &context->GetSettingsDatabase() : nullptr;
          },
          get_record_seal()) {}

// A null seal is allowed: stored items then load as unreadable, the account loads as empty, and
// saving a record answers false.
PersistentItemStorage_Desktop::PersistentItemStorage_Desktop(Database_Source database,
                                                             std::shared_ptr<Record_Seal> seal)
    : m_database(std::move(database)), m_seal(std::move(seal)) {}

PersistentItemStorage_Desktop::~PersistentItemStorage_Desktop() = default;

// Works in three stages: collect the rows in order, check the digest over their stored bytes, then
// open each one. Records come back for `loaded` and also for `lost`, where they are the part that
// opened. After `unreadable` the caller has to hold back from saving, since save_items does not
// look at what the last load found.
std::vector<std::string> PersistentItemStorage_Desktop::load_items(Stored_Items& found) {
  found = Stored_Items::none;
  SettingsDatabase* db = current(m_database);
  if (!db) return {};
  std::vector<std::string> stored;
  std::string checksum;
  {
    // One statement: a save of another thread comes before or after it, never midway.
    std::vector<std::pair<std::string, SettingsValue>> rows = db->GetAllValues(kItems);
    // The digest depends on the order in which records are fed, and so does the order given to the
    // caller. Sorted as plain text, "10" would come before "2" and a store of ten or more records
    // would fail its checksum.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return key_before(a.first, b.first); });
    stored.reserve(rows.size());
    for (auto& [key, value] : rows) {
      std::string* text = std::get_if<std::string>(&value);
      if (key == kChecksum) {
        if (text) checksum = std::move(*text);
      } else {
        // A value of another kind is no record of this storage's: it fails the checksum.
        stored.push_back(text ? std::move(*text) : std::string());
      }
    }
  }
  // Saving an empty list leaves only the checksum row, which is not counted here, so it reads as
  // `none` just like a first start.
  if (stored.empty()) return {};
  Sha1 digest;
  for (const std::string& record : stored) digest.update(record);
  // Checked over the sealed bytes and before any opening, so damaged rows are told apart from
  // records whose secret is missing.
  if (digest.digest() != checksum) {
    log_error("Sync storage: the stored items do not match their checksum; none are loaded");
    found = Stored_Items::unreadable;
    return {};
  }

  std::vector<std::string> items;
  items.reserve(stored.size());
  // Counts the records that did not open; one is enough to keep the load from being a plain
  // success.
  size_t closed = 0;
  for (const std::string& record : stored) {
    std::optional<std::string> item = m_seal ? opened(*m_seal, record) : std::nullopt;
    if (item)
      items.push_back(std::move(*item));
    else
      ++closed;
  }
  if (closed == 0) {
    found = Stored_Items::loaded;
    return items;
  }
  // Records that do not open are given up only when the seal's lookup has settled that their
  // secret is gone. In any other case, such as a keyring out of reach, a later start may still
  // open them, so the store is left untouched.
  if (!m_seal || !m_seal->records_lost()) {
    log_error("Sync storage: the stored items do not open under this installation's secret; none are loaded");
    found = Stored_Items::unreadable;
    return {};
  }
  // No start will open them: they go aside, in a copy of the whole file, and the store keeps what opened, so that
  // what is added from now on is stored. Without the copy nothing is dropped.
  const std::string copy = db->BackupFile("unreadable-records");
  if (copy.empty()) {
    log_error("Sync storage: the stored items that cannot be opened could not be copied aside; none are loaded");
    found = Stored_Items::unreadable;
    return {};
  }
  {
    // set_aside_copy may be called from another thread; the lock covers only the path, not the
    // slow work around it.
    std::lock_guard lock(m_set_aside_mutex);
    m_set_aside = copy;
  }
  logging::logMessage("Sync storage: " + std::to_string(closed) + " of " + std::to_string(stored.size()) +
                          " stored item records cannot be opened by any secret this installation has; they are kept "
                          "in " + copy + " and stored anew without them",
                      logging::LogLevel_WARNING, "SyncImpl", 0);
  // Renumbers what is left: of five records with two closed, three are stored as "1" to "3" under
  // a new checksum, so the next load finds them all readable. With none left, the store holds just
  // a checksum and the next load reports `none`.
  if (!save_items(::com::velmora::interfaces::make_const_string_list(items)))
    log_error("Sync storage: the items that opened could not be stored anew; the next start copies them aside again");
  // Reported even if storing anew failed, because the copy exists and the opened items are valid
  // for this run.
  found = Stored_Items::lost;
  return items;
}

std::string PersistentItemStorage_Desktop::set_aside_copy() {
  std::lock_guard lock(m_set_aside_mutex);
  return m_set_aside;
}

// Builds the complete new set in memory first; one record that cannot be sealed ends the save
// before the database is touched. A null item is stored as an empty record, which keeps its place
// in the order.
bool PersistentItemStorage_Desktop::save_items(const IConst_String_List& items) {
  // Sealed before the database's lock is taken: other threads' settings need not wait for the cipher.
  std::vector<std::pair<std::string, std::string>> rows;
  rows.reserve(items.size() + 1);
  Sha1 digest;
  for (const interfaces::IConst_String* item : items) {
    std::optional<std::string> record =
        m_seal ? sealed(*m_seal, item ? std::string(item->data(), item->size()) : std::string()) : std::nullopt;
    if (!record) {
      log_error("Sync storage: the items cannot be sealed; the stored ones stay");
      return false;
    }
    digest.update(*record);
    // Numbering starts at "1" because the key is taken from the row count before this row is
    // added; load_items sorts by these numbers.
    rows.emplace_back(std::to_string(rows.size() + 1), std::move(*record));
  }
  rows.emplace_back(kChecksum, digest.digest());
  // The store is replaced as a whole, not row by row: after going from five records to three,
  // leftover rows "4" and "5" would be read as records and break the checksum.
  return write_set(current(m_database), "saving the items",
                   [&](SettingsDatabase& db) { db.ReplaceStore(kItems, rows); });
}

bool PersistentItemStorage_Desktop::remove_items() {
  return write_set(current(m_database), "removing the items", [](SettingsDatabase& db) { db.RemoveKey(kItems, ""); });
}

// A missing record, a failed checksum, a record that does not open and one saved empty all give an
// empty text; only the failed opening is logged.
std::string PersistentItemStorage_Desktop::load_account_data() {
  SettingsDatabase* db = current(m_database);
  if (!db) return {};
  std::string checksum;
  std::string record;
  for (auto& [key, value] : db->GetAllValues(kAccountStore)) {
    std::string* text = std::get_if<std::string>(&value);
    if (!text) continue;
    if (key == kChecksum) checksum = std::move(*text);
    if (key == kAccountKey) record = std::move(*text);
  }
  // The checksum covers the stored bytes, so it is compared before opening, as for the items.
  if (record.empty() || sha1(record) != checksum) return {};
  std::optional<std::string> account = m_seal ? opened(*m_seal, record) : std::nullopt;
  if (!account) {
    log_error("Sync storage: the account record does not open under this installation's secret");
    return {};
  }
  return *account;
}

bool PersistentItemStorage_Desktop::save_account_data(const std::string& data) {
  const std::optional<std::string> record = m_seal ? sealed(*m_seal, data) : std::nullopt;
  if (!record) {
    log_error("Sync storage: the account record cannot be sealed; the stored one stays");
    return false;
  }
  // Record and checksum must change together: a new record beside the old checksum would be
  // rejected by load_account_data.
  return write_set(current(m_database), "saving the account record", [&](SettingsDatabase& db) {
    write(db, kAccountStore, kAccountKey, *record);
    write(db, kAccountStore, kChecksum, sha1(*record));
  });
}

bool PersistentItemStorage_Desktop::remove_account_data() {
  return write_set(current(m_database), "removing the account record", [](SettingsDatabase& db) { db.RemoveKey(kAccountStore, ""); });
}

// Looks only for the row, without checksum or seal, so it can answer true while load_account_data
// gives an empty text. It also does not wait for the seal's secret.
bool PersistentItemStorage_Desktop::has_account_data() {
  SettingsDatabase* db = current(m_database);
  if (!db) return false;
  try {
    return db->HasKey(kAccountStore, kAccountKey);
  } catch (const std::exception&) {
    return false;
  }
}

bool PersistentItemStorage_Desktop::get_using_synchronization() {
  return stored_bool(read(current(m_database), kSynchronization, kUsingSynchronization), true);
}

bool PersistentItemStorage_Desktop::set_using_synchronization(bool enabled) {
  return write_set(current(m_database), "saving the synchronisation switch",
                   [&](SettingsDatabase& db) { write(db, kSynchronization, kUsingSynchronization, enabled); });
}

int32_t PersistentItemStorage_Desktop::get_synchronization_user_mode() {
  // The stored number was widened from 32 bits by the setter, so the narrowing loses nothing of a
  // value written there; text such as "abc" falls back to 0.
  return static_cast<int32_t>(stored_integer(read(current(m_database), kSynchronization, kUserMode)).value_or(0));
}

bool PersistentItemStorage_Desktop::set_synchronization_user_mode(int32_t mode) {
  return write_set(current(m_database), "saving the synchronisation mode",
                   [&](SettingsDatabase& db) { write(db, kSynchronization, kUserMode, int64_t{mode}); });
}

bool PersistentItemStorage_Desktop::get_keep_account_session() {
  return stored_bool(read(current(m_database), kSynchronization, kKeepSession), true);
}

bool PersistentItemStorage_Desktop::set_keep_account_session(bool keep) {
  return write_set(current(m_database), "saving the session switch",
                   [&](SettingsDatabase& db) { write(db, kSynchronization, kKeepSession, int64_t{keep ? 1 : 0}); });
}

Own_Identities PersistentItemStorage_Desktop::get_own_identities() {
  Own_Identities own;
  SettingsDatabase* db = current(m_database);
  if (!db) return own;
  // One id per line.
  const std::string ids = db->GetValueOr(kSynchronization, kOwnIdentities, "");
  // A missing last newline is covered by the min, and blank lines are skipped. For "a\n\nb" the
  // starts are 0, 2 and 3: "a" is taken, the empty line dropped, "b" taken, and the next start, 5,
  // ends the loop.
  for (size_t at = 0; at < ids.size();) {
    const size_t end = std::min(ids.find('\n', at), ids.size());
    if (end > at) own.in_account.push_back(ids.substr(at, end - at));
    at = end + 1;
  }
  own.made_at_sign_out.uuid = db->GetValueOr(kSynchronization, kSignOutIdentity, "");
  own.made_at_sign_out.digest = db->GetValueOr(kSynchronization, kSignOutIdentityDigest, "");
  own.made_at_sign_out.connected = stored_bool(read(db, kSynchronization, kSignOutIdentityConnected), false);
  own.join_pending = stored_bool(read(db, kSynchronization, kJoinIdentities), false);
  return own;
}

bool PersistentItemStorage_Desktop::set_own_identities(const Own_Identities& own) {
  std::string ids;
  // The newline is the only separator and is not escaped, so an id must not contain one: it would
  // come back as two ids.
  for (const std::string& id : own.in_account) ids += (ids.empty() ? "" : "\n") + id;
  // The five values describe one state, so they are saved in one transaction; the digest and the
  // connected flag mean something only beside the uuid they were saved with.
  return write_set(current(m_database), "saving this installation's identities", [&](SettingsDatabase& db) {
    write(db, kSynchronization, kOwnIdentities, ids);
    write(db, kSynchronization, kSignOutIdentity, own.made_at_sign_out.uuid);
    write(db, kSynchronization, kSignOutIdentityDigest, own.made_at_sign_out.digest);
    write(db, kSynchronization, kSignOutIdentityConnected, int64_t{own.made_at_sign_out.connected ? 1 : 0});
    write(db, kSynchronization, kJoinIdentities, int64_t{own.join_pending ? 1 : 0});
  });
}

void PersistentItemStorage_Desktop::get_badges_list(std::string& data, uint64_t& timestamp) {
  read_list(current(m_database), kBadges, kBadgesData, kBadgesTimestamp, data, timestamp);
}

bool PersistentItemStorage_Desktop::set_badges_list(const std::string& data, uint64_t timestamp) {
  return write_list(current(m_database), kBadges, kBadgesData, kBadgesTimestamp, data, timestamp);
}

void PersistentItemStorage_Desktop::get_integrations_list(std::string& data, uint64_t& timestamp) {
  read_list(current(m_database), kIntegrations, kIntegrationsData, kIntegrationsTimestamp, data, timestamp);
}

bool PersistentItemStorage_Desktop::set_integrations_list(const std::string& data, uint64_t timestamp) {
  return write_list(current(m_database), kIntegrations, kIntegrationsData, kIntegrationsTimestamp, data, timestamp);
}

}  // namespace com::velmora::client::ui::sync
