// Records of the sync side kept in "settings.db" (the library's item records, the account record) are sealed
// under a random 32-byte secret of this installation, so a copied settings file shows no password, token or
// name. The secret lives in the desktop's Secret Service as an item of this profile, named by the profile's id
// (the keyring is one per desktop user, shared by all of the user's profiles); where the profile has none, a
// secret kept under another name (the one item all profiles shared in an earlier build, the item of this
// profile's folder before it moved) becomes its own if its records open with it (profile_secret.h). A desktop
// without a Secret Service keeps the secret in a key file of the profile's own in its configuration folder (0600
// in a 0700 folder), which moves into the Secret Service once one answers and holds no item of this profile, if
// it opens every stored record. A key file made while a Secret Service that holds a secret was out of reach never
// replaces that secret: both are kept, the Secret Service's seals, and opening tries each. A sealed value is
// kPrefix · salt (20) · IV (12) · AES-256-GCM · tag (16) under a key derived from the secret and the salt
// (PBKDF2-HMAC-SHA512, 10,000 rounds): the sync library's local records. One salt is drawn per run, so the
// derivation runs once per run for sealing, and once per salt met for opening.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace com::velmora::sync::encryption {
class Encryption;
}

namespace com::velmora::client::ui {
class ISecretStore;
}

namespace com::velmora::client::ui::sync {

class Record_Seal {
 public:
  // Marks the sealed form. A serialised item record never begins with it: its first byte would be a field
  // of wire type 6, which protobuf does not have.
  static constexpr char kPrefix[] = "vlseal1:";
  static constexpr char kItemName[] = "settings-records";
  static constexpr char kItemLabel[] = "Velmora settings records";
  static constexpr char kKeyFileName[] = "settings-records.key";
  // How long a seal or an open waits for the Secret Service before the key file stands in.
  static constexpr std::chrono::milliseconds kLookupLimit{10000};
  // Tells the user that the secret lives in the key file (the settings page's warning); once per seal, on
  // the lookup's thread.
  using Notice = std::function<void()>;
  // The sealed values stored now (item records, the account record); nothing when they cannot be read now (no
  // settings database), which counts as records that might be there. Read when the Secret Service gives no
  // secret of this profile: an empty answer is no proof that it holds none (a locked collection whose unlock
  // prompt was dismissed answers so too), so a secret is stored there only where the store holds no item of
  // this profile and the secret opens every stored record.
  using Stored_Records = std::function<std::optional<std::vector<std::string>>()>;

  // Starts the lookup of the secret on a thread of its own: this profile's item in the Secret Service; when it
  // proves it holds none (asked to unlock first where it was locked), the shared item of an earlier build or one
  // under another profile's name if this profile's records open with it, else the key file's or a new secret
  // (each then stored as this profile's item): where records are stored that none of these opens, while the
  // Secret Service withholds nothing, those records are lost (records_lost). A Secret Service that holds this
  // profile's item without giving it, that stays locked, or that withholds an item a record may need, is met as
  // one out of reach: the key file `key_file` stands in (made when there is none). A null store stands for a
  // desktop without Secret Service. `stored` is required.
  Record_Seal(std::shared_ptr<ISecretStore> store, std::filesystem::path key_file, Stored_Records stored,
              Notice file_notice = {}, std::chrono::milliseconds limit = kLookupLimit);
  // Over a known secret, without lookup (tests, tools).
  explicit Record_Seal(std::string secret);
  ~Record_Seal();
  Record_Seal(const Record_Seal&) = delete;
  Record_Seal& operator=(const Record_Seal&) = delete;

  // The sealed form of `plain`; nothing when no secret is known or sealing fails.
  std::optional<std::string> seal(const std::string& plain);
  // The plain bytes of a sealed value; nothing when it is not in the sealed form, no secret is known or it
  // authenticates under none of them (damaged, or sealed under a secret this run does not know).
  std::optional<std::string> open(const std::string& stored);
  // Whether the stored value claims the sealed form.
  static bool is_sealed(std::string_view stored);
  // Whether the secret came from the key file (waits for the lookup like seal).
  bool secret_in_file();
  // Whether the stored records that do not open are lost (waits for the lookup like seal): the Secret Service
  // answered, is unlocked, and holds and gives no secret of this profile or another name that opens them (nor
  // does the key file), so no later start could open them either. The secret sealing from now on is a new one.
  bool records_lost();

 private:
  struct Secret {
    std::string text;  // seals, and opens first
    bool in_file = false;
    std::vector<std::string> also;  // open what `text` does not (a key file beside the Secret Service's secret)
    bool records_lost = false;      // see records_lost()
  };
  std::optional<Secret> wait_for_secret();
  void look_up(std::shared_ptr<ISecretStore> store, const std::filesystem::path& key_file, const Notice& notice,
               const Stored_Records& stored);

  const std::chrono::milliseconds m_limit;
  std::mutex m_mutex;
  std::condition_variable m_found;
  bool m_done = false;
  std::optional<Secret> m_secret;  // under m_mutex, set once m_done
  std::shared_ptr<ISecretStore> m_store;
  std::mutex m_crypto_mutex;  // the two ciphers keep state of their own
  std::unique_ptr<::com::velmora::sync::encryption::Encryption> m_sealer;  // keyed with this run's salt
  std::unique_ptr<::com::velmora::sync::encryption::Encryption> m_opener;  // keyed with the salt last opened
  // One opener per secret of Secret::also, in its order: each keeps the key of the salt it last met.
  std::vector<std::unique_ptr<::com::velmora::sync::encryption::Encryption>> m_other_openers;
  std::thread m_lookup;
};

// A seal over this process's profile: its items in the desktop's Secret Service and the key file in its
// configuration folder, told by `stored` what the profile keeps.
std::shared_ptr<Record_Seal> make_profile_record_seal(Record_Seal::Stored_Records stored,
                                                      Record_Seal::Notice file_notice = {});
// The process's seal: made on first use over this process's profile, the main context's settings database
// telling what is stored (without a main context, that cannot be told). Safe from any thread.
std::shared_ptr<Record_Seal> get_record_seal();
// Where the process's seal sends its key-file notice (the binding: to the settings page); empty drops it. A
// notice set after the seal raised it is called at once, on this thread, so none is lost to the order of
// start-up.
void set_record_seal_notice(Record_Seal::Notice notice);
// Whether the process's seal found its secret in the key file (its notice was raised); false while the
// lookup runs. Never waits, never makes the seal: a page asks it when it loads.
bool record_seal_in_key_file();
// Replaces the process's seal (tests); the replaced seal's notice no longer counts.
void set_record_seal(std::shared_ptr<Record_Seal> seal);

}  // namespace com::velmora::client::ui::sync
