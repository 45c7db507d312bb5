// The sync side's item storage in "settings.db": save_items and load_items of 10,000 records of 1 KiB, each
// sealed at rest, beside the floor of the same work: the same rows written through the sqlite3 C API in one
// transaction with its statements prepared once, sealed by the same cipher already keyed, and read back the
// same way ("save_of_floor", "load_of_floor"; the target is at most 1.5). The key derivation runs once per
// run, not per record: it is timed apart ("derive_ms"). The databases lie in /dev/shm when there is one, so
// the commits' disk syncs (the same for both) do not drown the difference.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "bench_main.h"
#include "bench_timing.h"
#include "shell/settings_database.h"
#include "sync/persistent_item_storage.h"
#include "sync/record_seal.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

namespace fs = std::filesystem;
using com::velmora::client::ui::SettingsDatabase;
using com::velmora::client::ui::sync::PersistentItemStorage_Desktop;
using com::velmora::client::ui::sync::Record_Seal;
namespace encryption = com::velmora::sync::encryption;

namespace {

// Both sides are given this one value: the Record_Seal in its constructor, the floor's cipher
// through set_salt.
const std::string kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Only the variable's presence counts, so even an empty value selects the small run.
int Records() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr ? 200 : 10000; }

// The round number in the text makes each round's items differ, so rows left over from an earlier
// round fail the comparison. The letter pads to 1024 bytes: item 27 is filled with 'b', as 27 % 26
// is 1.
std::vector<std::string> Items(int round) {
  std::vector<std::string> items;
  for (int i = 0, n = Records(); i < n; ++i) {
    std::string item = "item " + std::to_string(i) + " round " + std::to_string(round) + " ";
    item.resize(1024, static_cast<char>('a' + i % 26));
    items.push_back(std::move(item));
  }
  return items;
}

// The digest is 20 raw bytes, not hex, and may contain zeros, so it has to travel with its length.
// It depends on the order of the parts.
std::string Sha1(const std::vector<std::string>& parts) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
  for (const auto& part : parts) EVP_DigestUpdate(context, part.data(), part.size());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, out, &length);
  EVP_MD_CTX_free(context);
  return std::string(reinterpret_cast<const char*>(out), length);
}

// Accepts the codes for success of exec, prepare and step alike; the message is the connection's
// latest error, so call it right after the call it judges.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The floor: one table of the same shape, its statements prepared once, the cipher keyed once.
class Floor {
 public:
  explicit Floor(const fs::path& file) {
    Check(sqlite3_open(file.c_str(), &m_db), m_db);
    Check(sqlite3_exec(m_db,
                       "CREATE TABLE items (timestamp integer unsigned NOT NULL,key varchar NOT NULL UNIQUE,value varchar);"
                       "CREATE INDEX index_items_key ON items (key)",
                       nullptr, nullptr, nullptr),
          m_db);
    // Preparing resolves the table's name, so both statements must come after the CREATE.
    Check(sqlite3_prepare_v2(m_db, "INSERT INTO items (timestamp, key, value) VALUES (?, ?, ?)", -1, &m_insert, nullptr), m_db);
    Check(sqlite3_prepare_v2(m_db, "SELECT key, value FROM items", -1, &m_select, nullptr), m_db);
    const std::string salt = m_cipher.random_bytes(encryption::kLocalSaltSize);
    if (!m_cipher.set_salt(kSecret, salt)) throw std::runtime_error("set_salt");
  }
  // The statements go first: sqlite3_close refuses, with SQLITE_BUSY, a connection that still has
  // unfinalized ones.
  ~Floor() {
    sqlite3_finalize(m_insert);
    sqlite3_finalize(m_select);
    sqlite3_close(m_db);
  }

  void save(const std::vector<std::string>& items) {
    std::vector<std::string> sealed;
    sealed.reserve(items.size() + 1);
    for (const auto& item : items) sealed.push_back(std::string(Record_Seal::kPrefix) + m_cipher.encrypt_with_salt(item));
    // Taken over the sealed values, so load can verify the rows before it opens any of them.
    const std::string checksum = Sha1(sealed);
    // The old rows go in the same transaction as the new ones come; without the delete, the second
    // save would break UNIQUE at key "1".
    Check(sqlite3_exec(m_db, "BEGIN; DELETE FROM items", nullptr, nullptr, nullptr), m_db);
    // One pass more than there are items: with 200, i = 0 to 199 write keys "1" to "200" and i =
    // 200 writes "Checksum".
    for (size_t i = 0; i <= sealed.size(); ++i) {
      const std::string key = i < sealed.size() ? std::to_string(i + 1) : "Checksum";
      const std::string& value = i < sealed.size() ? sealed[i] : checksum;
      sqlite3_bind_int64(m_insert, 1, 0);
      // The key dies with this pass while its binding lasts until the next bind, hence the copy;
      // the value belongs to a string that outlives the loop and is bound without one.
      sqlite3_bind_text(m_insert, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(m_insert, 3, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
      Check(sqlite3_step(m_insert), m_db);
      // A stepped statement takes no new bindings until it is reset.
      sqlite3_reset(m_insert);
    }
    Check(sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr), m_db);
  }

  std::vector<std::string> load() {
    std::vector<std::string> stored;
    std::string checksum;
    Check(sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr), m_db);
    // Any code but SQLITE_ROW ends the loop, an error too; rows cut short that way then fail the
    // checksum, which also needs them in the order save wrote them.
    while (sqlite3_step(m_select) == SQLITE_ROW) {
      const std::string key(reinterpret_cast<const char*>(sqlite3_column_text(m_select, 0)));
      // Read by byte count, as a sealed value may hold zero bytes.
      std::string value(static_cast<const char*>(sqlite3_column_blob(m_select, 1)), sqlite3_column_bytes(m_select, 1));
      if (key == "Checksum") {
        checksum = std::move(value);
      } else {
        stored.push_back(std::move(value));
      }
    }
    sqlite3_reset(m_select);
    Check(sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr), m_db);
    if (Sha1(stored) != checksum) throw std::runtime_error("floor checksum");
    std::vector<std::string> items;
    items.reserve(stored.size());
    // sizeof counts the closing zero, which is not stored.
    const size_t prefix = sizeof(Record_Seal::kPrefix) - 1;
    for (const auto& value : stored) {
      std::string plain;
      if (!m_cipher.decrypt_with_salt(value.substr(prefix), plain)) throw std::runtime_error("floor open");
      items.push_back(std::move(plain));
    }
    return items;
  }

 private:
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_insert = nullptr;
  sqlite3_stmt* m_select = nullptr;
  encryption::Encryption m_cipher;
};

double SecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SaveAndLoadItems(benchmark::State& state) {
  // Declared first and so destroyed last, after both databases in it are closed.
  Bench_Dir dir("sync-storage");
  SettingsDatabase database;
  if (!database.Open(dir.path / SettingsDatabase::kFileName)) {
    state.SkipWithError("settings database");
    return;
  }
  // The storage shares this same object, so the seal timed below leaves the derivation out of the
  // first round's save.
  auto seal = std::make_shared<Record_Seal>(kSecret);
  // The run's one key derivation, apart from the rounds.
  const double derive = SecondsOf([&] { benchmark::DoNotOptimize(seal->seal("first")); });
  PersistentItemStorage_Desktop storage([&] { return &database; }, seal);
  Floor floor(dir.path / "floor.db");

  Paired_Seconds saves, loads;
  int round = 0;
  for (auto _ : state) {
    const auto items = Items(round++);
    // Built before the clocks start, so neither side is charged for it.
    const auto list = com::velmora::interfaces::make_const_string_list(items);
    bool saved = false;
    std::vector<std::string> ours, theirs;
    const double save_ours = SecondsOf([&] { saved = storage.save_items(list); });
    const double save_floor = SecondsOf([&] { floor.save(items); });
    const double load_ours = SecondsOf([&] { ours = storage.load_items(); });
    const double load_floor = SecondsOf([&] { theirs = floor.load(); });
    // Our items are compared in full; for the floor the count is enough, since its load throws on
    // a bad checksum or a value that does not open. A failed round ends the run before its times
    // are added.
    if (!saved || ours != items || theirs.size() != items.size()) {
      state.SkipWithError("a round lost its items");
      return;
    }
    saves.add(save_ours, save_floor);
    loads.add(load_ours, load_floor);
  }
  saves.write(state, "save_floor", "save_of_floor");
  // Both writes report under "ours_ms", so the saves' figure is copied out before the loads' write
  // replaces it; the shared name is erased at the end.
  state.counters["save_ms"] = state.counters["ours_ms"];
  loads.write(state, "load_floor", "load_of_floor");
  state.counters["load_ms"] = state.counters["ours_ms"];
  state.counters.erase("ours_ms");
  state.counters["derive_ms"] = 1e3 * derive;
  state.counters["records"] = Records();
}
// The framework's own time per iteration also covers building and comparing the items; the
// counters hold the figures to read.
BENCHMARK(BM_SaveAndLoadItems)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

VELMORA_BENCHMARK_MAIN();
