// The sync controller's state between runs, in "settings.db": the library's item records and the account
// record (each sealed at rest, see record_seal.h, and guarded by a SHA-1 checksum over the stored bytes, so a
// damaged or hand-edited table is ignored instead of being fed back to the library), three sync settings and
// the cached badge and integration lists. Each in a key/value store of its own:
//   "ProtobufItems"   "1" … "N" (the records of the last save, in order), "Checksum"
//   "AccountData"     "Account", "Checksum"
//   "Synchronization" "UsingSynchronization", "SynchronizationUserMode", "KeepAccountSession", "OwnIdentities",
//                     "SignOutIdentity", "SignOutIdentityDigest", "SignOutIdentityConnected", "JoinIdentities"
//   "Badges"          "BadgesListData", "BadgesListTimestamp"
//   "Integrations"    "IntegrationsListData", "IntegrationsListTimestamp"
// Every write set is one transaction: a write that fails is rolled back (the old values stay) and the
// operation answers false. The object holds no state of its own beyond its seal; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmcloud_sync_client_lib/src/lib/isync_client_lib.h"

namespace com::velmora::client::ui {
class SettingsDatabase;
}

namespace com::velmora::client::ui::sync {

class Identity;
class Record_Seal;

using IConst_String_List = ::com::velmora::sync::IConst_String_List;

// What a load of the item records found.
enum class Stored_Items {
  none,        // nothing stored (a first start, an empty save, no database)
  loaded,      // every record opened under a matching checksum
  // Records are stored that cannot be given out: the checksum does not match, a row is damaged, or a record
  // opens under none of the known secrets (the keyring that holds this installation's secret was out of
  // reach). They are not to be written over: a later start may open them.
  unreadable,
  // Records are stored that no start can open (the seal proved their secret lost, Record_Seal::records_lost):
  // a copy of the settings file keeps them (set_aside_copy), the store holds what opened, sealed anew, and those
  // are what the load gives.
  lost,
};

// The identity a sign-out made for a person left with none, as it was made: its id, the digest of its texts and
// key then (identity_digest), and whether a connection was started with it since. Untouched (the same digest,
// never connected with) it is only a stand-in that the next sign-in may drop; otherwise the person used it.
struct Sign_Out_Identity {
  std::string uuid;
  std::string digest;
  bool connected = false;
  bool operator==(const Sign_Out_Identity&) const = default;
};

// This installation's identities as the account sees them: the ids in the account of those it brought there
// (a sign-out keeps copies of them here), the one a sign-out made to connect with, and whether a sign-in
// happened whose join of the local identities (and of the default hotkey profile) has not run yet (only a
// sign-in joins them: a local item that appears later, such as one a collision kept here, stays here).
struct Own_Identities {
  std::vector<std::string> in_account;
  Sign_Out_Identity made_at_sign_out;
  bool join_pending = false;
  bool operator==(const Own_Identities&) const = default;
};

// A digest (SHA-256, hex) of the identity's name, nickname, phonetic nickname and identity text: it tells
// whether any of them changed without keeping the text, which holds the private key.
std::string identity_digest(const Identity& identity);

class PersistentItemStorage {
 public:
  virtual ~PersistentItemStorage() = default;

  // The item records of the last save, opened, in their saved order, and in `found` what was stored; empty
  // unless `found` is loaded.
  virtual std::vector<std::string> load_items(Stored_Items& found) = 0;
  std::vector<std::string> load_items() {
    Stored_Items found = Stored_Items::none;
    return load_items(found);
  }
  // Replaces the whole stored set with these records, sealed, and their checksum.
  virtual bool save_items(const IConst_String_List& items) = 0;
  // The copy of the settings file that keeps the records a load of this run found lost; empty when none was.
  virtual std::string set_aside_copy() { return {}; }
  // Drops the table of item records (the next save makes it again).
  virtual bool remove_items() = 0;

  // The account record when present, its checksum matches and it opens; else empty.
  virtual std::string load_account_data() = 0;
  virtual bool save_account_data(const std::string& data) = 0;
  virtual bool remove_account_data() = 0;
  // True when an account record is stored, whatever its value.
  virtual bool has_account_data() = 0;

  // True when absent or unreadable.
  virtual bool get_using_synchronization() = 0;
  virtual bool set_using_synchronization(bool enabled) = 0;
  // 0 when absent or not an integer.
  virtual int32_t get_synchronization_user_mode() = 0;
  virtual bool set_synchronization_user_mode(int32_t mode) = 0;
  // True when absent or unreadable.
  virtual bool get_keep_account_session() = 0;
  virtual bool set_keep_account_session(bool keep) = 0;
  // Empty when absent.
  virtual Own_Identities get_own_identities() = 0;
  virtual bool set_own_identities(const Own_Identities& own) = 0;

  // Empty data and time stamp 0 when absent.
  virtual void get_badges_list(std::string& data, uint64_t& timestamp) = 0;
  virtual bool set_badges_list(const std::string& data, uint64_t timestamp) = 0;
  virtual void get_integrations_list(std::string& data, uint64_t& timestamp) = 0;
  virtual bool set_integrations_list(const std::string& data, uint64_t timestamp) = 0;
};

// The values of the records stored in `db` as they are kept (sealed or, from an earlier build, in the clear):
// the item records and the account record. Empty without a database.
std::vector<std::string> stored_record_values(SettingsDatabase* db);

class PersistentItemStorage_Desktop final : public PersistentItemStorage {
 public:
  // The database at the moment an operation runs; null when there is none (reads give the defaults, writes
  // answer false).
  using Database_Source = std::function<SettingsDatabase*()>;

  // Over the main context's settings database and the process's record seal (get_record_seal()).
  PersistentItemStorage_Desktop();
  PersistentItemStorage_Desktop(Database_Source database, std::shared_ptr<Record_Seal> seal);
  ~PersistentItemStorage_Desktop() override;

  using PersistentItemStorage::load_items;
  std::vector<std::string> load_items(Stored_Items& found) override;
  bool save_items(const IConst_String_List& items) override;
  std::string set_aside_copy() override;
  bool remove_items() override;
  std::string load_account_data() override;
  bool save_account_data(const std::string& data) override;
  bool remove_account_data() override;
  bool has_account_data() override;
  bool get_using_synchronization() override;
  bool set_using_synchronization(bool enabled) override;
  int32_t get_synchronization_user_mode() override;
  bool set_synchronization_user_mode(int32_t mode) override;
  bool get_keep_account_session() override;
  bool set_keep_account_session(bool keep) override;
  Own_Identities get_own_identities() override;
  bool set_own_identities(const Own_Identities& own) override;
  void get_badges_list(std::string& data, uint64_t& timestamp) override;
  bool set_badges_list(const std::string& data, uint64_t timestamp) override;
  void get_integrations_list(std::string& data, uint64_t& timestamp) override;
  bool set_integrations_list(const std::string& data, uint64_t timestamp) override;

 private:
  Database_Source m_database;
  std::shared_ptr<Record_Seal> m_seal;
  std::mutex m_set_aside_mutex;
  std::string m_set_aside;  // under m_set_aside_mutex
};

}  // namespace com::velmora::client::ui::sync
