#include "sync/record_seal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "shell/directories.h"
#include "shell/main_context.h"
#include "shell/settings_database.h"
#include "shell/utilities.h"
#include "sync/persistent_item_storage.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmlog/src/lib/log.h"
#include "voice_bridge/channel_password_vault.h"
#include "voice_bridge/profile_secret.h"
#include "voice_bridge/secret_store_linux.h"

namespace com::velmora::client::ui::sync {
namespace {

namespace encryption = ::com::velmora::sync::encryption;
namespace fs = std::filesystem;

constexpr char kChannel[] = "SyncImpl";
constexpr size_t kPrefixLength = sizeof(Record_Seal::kPrefix) - 1;
constexpr size_t kSecretBytes = 32;

void log(int32_t level, const std::string& text) { logging::logMessage(text, level, kChannel, 0); }

// The secret of the key file: its first line; nothing when there is no such file or it is empty. A file
// readable by others is narrowed first.
std::optional<std::string> read_key_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) ::fchmod(fd, 0600);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096;) text.append(buffer, size_t(n));
  ::close(fd);
  text = text.substr(0, text.find_first_of("\r\n"));
  if (text.empty()) return std::nullopt;
  return text;
}

// Writes the secret as the key file: 0600, in a folder narrowed to 0700, through a file of its own renamed
// over the old one so that a crash leaves the old file or the new one. The file is made (or narrowed) to 0600
// first, so the replacement is created with that mode too.
void write_key_file(const fs::path& file, const std::string& secret) {
  const fs::path folder = file.parent_path();
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  CreatePrivateFile(file);
  NarrowToPrivate(file);
  std::string error;
  if (!WriteFileReplacing(file, secret + "\n", &error)) throw std::runtime_error("key file: " + error);
}

std::string new_secret() {
  encryption::Encryption generator;
  const std::string bytes = generator.random_bytes(kSecretBytes);
  if (bytes.size() != kSecretBytes) throw std::runtime_error("no random bytes");
  return HexEncode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// What the stored records make of a candidate secret: those that open under it, and those that open neither
// under it nor under the key file's (made in an outage). Nothing when the records cannot be read now.
std::optional<Secret_Tally> tally_of(const std::string& secret, const std::optional<std::string>& filed,
                                     const std::optional<std::vector<std::string>>& records) {
  if (!records) return std::nullopt;
  // Each opener keeps the key of the salt it last met: one derivation per run's records.
  encryption::Encryption opener, file_opener;
  std::string plain;
  Secret_Tally tally;
  for (const std::string& record : *records) {
    if (!Record_Seal::is_sealed(record)) continue;
    const std::string blob = record.substr(kPrefixLength);
    if (opener.open_local(secret, blob, plain)) {
      ++tally.opened;
    } else if (!filed || *filed == secret || !file_opener.open_local(*filed, blob, plain)) {
      ++tally.closed;
    }
  }
  return tally;
}

std::mutex g_seal_mutex;
std::shared_ptr<Record_Seal> g_seal;   // under g_seal_mutex
Record_Seal::Notice g_notice;          // under g_seal_mutex
uint64_t g_generation = 0;             // under g_seal_mutex: counts the replacements of g_seal
bool g_in_key_file = false;            // under g_seal_mutex: the current seal raised its notice

}  // namespace

Record_Seal::Record_Seal(std::shared_ptr<ISecretStore> store, std::filesystem::path key_file, Stored_Records stored,
                         Notice file_notice, std::chrono::milliseconds limit)
    : m_limit(limit), m_store(store) {
  if (!stored) throw std::invalid_argument("Record_Seal: no source of the stored records");
  m_lookup = std::thread([this, store = std::move(store), key_file = std::move(key_file),
                          notice = std::move(file_notice),
                          stored = std::move(stored)] { look_up(store, key_file, notice, stored); });
}

Record_Seal::Record_Seal(std::string secret) : m_limit(0), m_done(true), m_secret(Secret{std::move(secret), false, {}}) {}

Record_Seal::~Record_Seal() {
  if (m_lookup.joinable()) {
    if (m_store) m_store->cancel();
    m_lookup.join();
  }
}

void Record_Seal::look_up(std::shared_ptr<ISecretStore> store, const fs::path& key_file, const Notice& notice,
                          const Stored_Records& stored) {
  std::optional<Secret> found;
  bool lost = false;
  try {
    if (!store) throw Secret_Store_Error("no secret service");
    // An item given empty holds nothing to lose; one not given at all is proved missing first.
    std::optional<std::string> kept = ownProfileSecret(*store, kItemName);
    const std::optional<std::string> filed = read_key_file(key_file);
    if (!kept || kept->empty()) {
      // No secret given: one goes there only where that loses nothing, else this run is an outage.
      const std::optional<std::vector<std::string>> records = stored();
      // Records that open under nothing the Secret Service holds or gives (it withholds nothing), nor under the
      // key file, are lost already: a new secret loses nothing more, where keeping the outage kept every later
      // addition from being stored.
      kept = profileSecretToStore(
          *store, kItemName, [&](const std::string& secret) { return tally_of(secret, filed, records); },
          filed ? *filed : new_secret(), true);
      const std::optional<Secret_Tally> left = tally_of(*kept, filed, records);
      lost = left && left->closed > 0;
      store->store(kItemName, kItemLabel, *kept);
      if (lost)
        log(logging::LogLevel_WARNING, "Sync storage: no secret the Secret Service holds or gives opens the stored "
                                       "records; they are set aside and the items are stored anew under a new secret");
      else if (filed == kept)
        log(logging::LogLevel_INFO, "Sync storage: the records' secret moved from its key file into the Secret Service");
    }
    found = Secret{*kept, false, {}, lost};
    if (filed && *filed != *kept) {
      // The key file was made while this Secret Service was out of reach: records sealed then open with it,
      // those of before with the Secret Service's. Neither secret replaces the other.
      found->also.push_back(*filed);
      log(logging::LogLevel_WARNING,
          "Sync storage: the key file holds another secret than the Secret Service; both are kept and tried");
    } else if (filed) {
      fs::remove(key_file);
    }
  } catch (const std::exception& e) {
    log(logging::LogLevel_WARNING, std::string("Sync storage: no Secret Service (") + e.what() +
                                       "); the records' secret is kept in a key file in the configuration folder");
    try {
      std::optional<std::string> filed = read_key_file(key_file);
      if (!filed) {
        filed = new_secret();
        write_key_file(key_file, *filed);
      }
      found = Secret{*filed, true, {}};
    } catch (const std::exception& file_error) {
      log(logging::LogLevel_ERROR, std::string("Sync storage: the key file cannot be made (") + file_error.what() +
                                       "); records are not stored this session");
    }
    if (found && notice) notice();
  }
  {
    std::lock_guard lock(m_mutex);
    m_secret = std::move(found);
    m_done = true;
  }
  m_found.notify_all();
}

std::optional<Record_Seal::Secret> Record_Seal::wait_for_secret() {
  std::unique_lock lock(m_mutex);
  if (!m_found.wait_for(lock, m_limit, [this] { return m_done; })) {
    // A keyring waiting for its unlock prompt: the lookup gives up and the key file stands in.
    log(logging::LogLevel_WARNING, "Sync storage: the Secret Service did not answer in time");
    if (m_store) m_store->cancel();
    m_found.wait(lock, [this] { return m_done; });
  }
  return m_secret;
}

bool Record_Seal::is_sealed(std::string_view stored) { return stored.substr(0, kPrefixLength) == kPrefix; }

bool Record_Seal::secret_in_file() {
  const std::optional<Secret> secret = wait_for_secret();
  return secret && secret->in_file;
}

bool Record_Seal::records_lost() {
  const std::optional<Secret> secret = wait_for_secret();
  return secret && secret->records_lost;
}

std::optional<std::string> Record_Seal::seal(const std::string& plain) {
  const std::optional<Secret> secret = wait_for_secret();
  if (!secret) return std::nullopt;
  std::lock_guard lock(m_crypto_mutex);
  if (!m_sealer) {
    // One salt for the run: the key is derived here once, not per record.
    auto sealer = std::make_unique<encryption::Encryption>();
    const std::string salt = sealer->random_bytes(encryption::kLocalSaltSize);
    if (!sealer->set_salt(secret->text, salt)) return std::nullopt;
    m_sealer = std::move(sealer);
  }
  std::string sealed = m_sealer->encrypt_with_salt(plain);
  if (sealed.empty()) return std::nullopt;
  return kPrefix + sealed;
}

std::optional<std::string> Record_Seal::open(const std::string& stored) {
  if (!is_sealed(stored)) return std::nullopt;
  const std::optional<Secret> secret = wait_for_secret();
  if (!secret) return std::nullopt;
  const std::string blob = stored.substr(kPrefixLength);
  std::string plain;
  std::lock_guard lock(m_crypto_mutex);
  if (m_sealer && blob.compare(0, encryption::kLocalSaltSize, m_sealer->item_salt()) == 0) {
    if (!m_sealer->decrypt_with_salt(blob, plain)) return std::nullopt;
    return plain;
  }
  // Records of an earlier run carry its salt; the opener derives again only when the salt changes.
  if (!m_opener) m_opener = std::make_unique<encryption::Encryption>();
  if (m_opener->open_local(secret->text, blob, plain)) return plain;
  for (size_t i = 0; i < secret->also.size(); ++i) {
    if (m_other_openers.size() <= i) m_other_openers.push_back(std::make_unique<encryption::Encryption>());
    if (m_other_openers[i]->open_local(secret->also[i], blob, plain)) return plain;
  }
  return std::nullopt;
}

std::shared_ptr<Record_Seal> make_profile_record_seal(Record_Seal::Stored_Records stored,
                                                      Record_Seal::Notice file_notice) {
  return std::make_shared<Record_Seal>(ProcessSecretStore(),
                                       GetConfigDirectory(*ProcessCommandLine()) / Record_Seal::kKeyFileName,
                                       std::move(stored), std::move(file_notice));
}

std::shared_ptr<Record_Seal> get_record_seal() {
  std::lock_guard lock(g_seal_mutex);
  if (!g_seal) {
    // The notice runs on the lookup thread, which waits here until this seal is in place.
    g_seal = make_profile_record_seal(
        []() -> std::optional<std::vector<std::string>> {
          MainContext* context = MainContext::Get();
          if (!context) return std::nullopt;
          return stored_record_values(&context->GetSettingsDatabase());
        },
        [generation = g_generation] {
          Record_Seal::Notice notice;
          {
            std::lock_guard lock(g_seal_mutex);
            if (generation != g_generation) return;
            g_in_key_file = true;
            notice = g_notice;
          }
          if (notice) notice();
        });
  }
  return g_seal;
}

void set_record_seal_notice(Record_Seal::Notice notice) {
  bool raised = false;
  {
    std::lock_guard lock(g_seal_mutex);
    g_notice = notice;
    raised = g_in_key_file;
  }
  if (raised && notice) notice();
}

bool record_seal_in_key_file() {
  std::lock_guard lock(g_seal_mutex);
  return g_in_key_file;
}

void set_record_seal(std::shared_ptr<Record_Seal> seal) {
  {
    std::lock_guard lock(g_seal_mutex);
    std::swap(g_seal, seal);
    ++g_generation;
    g_in_key_file = false;
  }
  // The replaced seal goes outside the lock: its destructor joins a lookup whose notice may wait for it.
  seal.reset();
}

}  // namespace com::velmora::client::ui::sync
