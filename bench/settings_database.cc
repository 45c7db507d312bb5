// The settings database's JSON-blob path: 1,000 keys of the store "json_blobs", each written with
// SetValueTx and read back with TryGetValue (the calls the API domains make for their JSON blobs). Shown
// beside the same statements through the sqlite3 C API in the same run:
// - the reference prepares each statement anew, as ours does: BEGIN, the table test, the key's row, the
//   UPDATE with a new time stamp and COMMIT for the write, then the table test, the key's row and its
//   value for the read ("ref_pairs/s", "of_reference", the target is at least 0.8);
// - the floor runs the same statements prepared once, only rebound and reset ("floor_pairs/s",
//   "of_floor"): the work SQLite itself does.
// Every database lies in a folder of /dev/shm when there is one, so the commits' disk syncs (the same
// for all three) do not drown the difference.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "bench_main.h"
#include "shell/settings_database.h"

using com::velmora::client::ui::SettingsDatabase;
namespace fs = std::filesystem;

namespace {

constexpr char kStore[] = "json_blobs";

int Keys() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr ? 50 : 1000; }

std::string Key(int i) { return "blob_" + std::to_string(i); }

std::string Value(int i, int round) {
  return R"({"upload_speed":)" + std::to_string(i * 7 + round) + R"(,"download_speed":0,"name":"transfer settings"})";
}

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The statements of one write and one read, in their order, as ours issues them.
const char* const kStatements[] = {
    "BEGIN TRANSACTION",
    "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?",
    "SELECT * from json_blobs WHERE key = :key",
    "UPDATE json_blobs SET timestamp = :timestamp, value = :value WHERE key = :key",
    "COMMIT TRANSACTION",
    "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?",
    "SELECT * from json_blobs WHERE key = :key",
    "SELECT value from json_blobs WHERE key=:key",
};
constexpr int kStatementCount = sizeof(kStatements) / sizeof(kStatements[0]);

sqlite3* OpenRaw(const fs::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw std::runtime_error("open");
  return db;
}

void Bind(sqlite3_stmt* s, int index, const std::string& key, const std::string& value, int64_t now) {
  switch (index) {
    case 1: case 5: sqlite3_bind_text(s, 1, kStore, -1, SQLITE_STATIC); break;
    case 2: case 6: case 7: sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT); break;
    case 3:
      sqlite3_bind_int64(s, 1, now);
      sqlite3_bind_text(s, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 3, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      break;
    default: break;
  }
}

// Steps a bound statement once and reads what ours reads of its row. Returns the text of the last read.
std::string Step(sqlite3_stmt* s, int index) {
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error("step");
  if (index == 7 && rc == SQLITE_ROW)
    return std::string(static_cast<const char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
  if ((index == 1 || index == 5) && rc == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int(s, 0));
  return {};
}

void ReferenceRound(sqlite3* db, int round) {
  for (int i = 0, n = Keys(); i < n; ++i) {
    const std::string key = Key(i);
    const std::string value = Value(i, round);
    const int64_t now = NowMicros();
    std::string read;
    for (int k = 0; k < kStatementCount; ++k) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, kStatements[k], -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error("prepare");
      Bind(s, k, key, value, now);
      std::string text = Step(s, k);
      if (k == 7) read = std::move(text);
      sqlite3_finalize(s);
    }
    if (read != value) throw std::runtime_error("reference read back another value");
  }
}

struct Prepared {
  explicit Prepared(sqlite3* db) {
    for (int k = 0; k < kStatementCount; ++k)
      if (sqlite3_prepare_v2(db, kStatements[k], -1, &statements[k], nullptr) != SQLITE_OK)
        throw std::runtime_error("prepare");
  }
  ~Prepared() {
    for (auto* s : statements) sqlite3_finalize(s);
  }
  sqlite3_stmt* statements[kStatementCount] = {};
};

void FloorRound(Prepared& prepared, int round) {
  for (int i = 0, n = Keys(); i < n; ++i) {
    const std::string key = Key(i);
    const std::string value = Value(i, round);
    const int64_t now = NowMicros();
    std::string read;
    for (int k = 0; k < kStatementCount; ++k) {
      sqlite3_stmt* s = prepared.statements[k];
      Bind(s, k, key, value, now);
      std::string text = Step(s, k);
      if (k == 7) read = std::move(text);
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
    if (read != value) throw std::runtime_error("floor read back another value");
  }
}

void OursRound(SettingsDatabase& db, int round) {
  for (int i = 0, n = Keys(); i < n; ++i) {
    const std::string key = Key(i);
    const std::string value = Value(i, round);
    db.SetValueTx(kStore, key, value);
    auto read = db.TryGetValue(kStore, key);
    if (!read || *read != value) throw std::runtime_error("read back another value");
  }
}

// One database with the store and its keys, as the client leaves it.
fs::path Populated(const fs::path& dir, const char* name) {
  SettingsDatabase db;
  const fs::path file = dir / name;
  if (!db.Open(file)) throw std::runtime_error("open");
  for (int i = 0, n = Keys(); i < n; ++i) db.SetValueTx(kStore, Key(i), Value(i, 0));
  return file;
}

template <typename Round>
double SecondsPerRound(Round&& round) {
  using Clock = std::chrono::steady_clock;
  int rounds = 0;
  const auto start = Clock::now();
  do {
    round(++rounds);
  } while (Clock::now() - start < std::chrono::milliseconds(std::getenv("VELMORA_BENCH_SMOKE") ? 20 : 500));
  return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
}

void BM_JsonBlobWriteRead(benchmark::State& state) {
  Bench_Dir dir("settings");
  SettingsDatabase ours;
  if (!ours.Open(Populated(dir.path, "ours.db"))) {
    state.SkipWithError("open");
    return;
  }
  sqlite3* reference = OpenRaw(Populated(dir.path, "reference.db"));
  sqlite3* floor = OpenRaw(Populated(dir.path, "floor.db"));
  int round = 0;
  try {
    for (auto _ : state) OursRound(ours, ++round);
    const double ours_seconds = SecondsPerRound([&](int r) { OursRound(ours, round + r); });
    const double reference_seconds = SecondsPerRound([&](int r) { ReferenceRound(reference, r); });
    double floor_seconds = 0;
    {
      Prepared prepared(floor);
      floor_seconds = SecondsPerRound([&](int r) { FloorRound(prepared, r); });
    }
    const double pairs = Keys();
    state.SetItemsProcessed(state.iterations() * Keys());
    state.counters["pairs"] = pairs;
    state.counters["pairs/s"] = pairs / ours_seconds;
    state.counters["ref_pairs/s"] = pairs / reference_seconds;
    state.counters["floor_pairs/s"] = pairs / floor_seconds;
    state.counters["of_reference"] = reference_seconds / ours_seconds;
    state.counters["of_floor"] = floor_seconds / ours_seconds;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  sqlite3_close(reference);
  sqlite3_close(floor);
}
BENCHMARK(BM_JsonBlobWriteRead)->Unit(benchmark::kMillisecond);

}  // namespace

VELMORA_BENCHMARK_MAIN();
