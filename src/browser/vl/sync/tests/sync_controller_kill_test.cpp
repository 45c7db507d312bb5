// A controller killed with SIGKILL while it adds 200 bookmarks in change batches: each new start lists every
// bookmark of the batches whose save had finished, plus at most the one batch that was being saved, and never
// part of a batch.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "child_process.h"
#include "controller_fixture.h"

namespace com::velmora::client::ui::sync::test {
namespace {

namespace fs = std::filesystem;

constexpr int kBatches = 10;
constexpr int kPerBatch = 20;
constexpr char kFolder[] = "VELMORA_CONTROLLER_LOOP_FOLDER";

std::string item_name(int batch, int i) { return "batch " + std::to_string(batch) + " item " + std::to_string(i); }

// A controller over the settings database in `folder`, sealed as the fixture's installations are.
struct Installation {
  explicit Installation(const fs::path& folder) {
    EXPECT_TRUE(db.Open(folder / SettingsDatabase::kFileName));
    Sync_Options options;
    options.storage = std::make_unique<PersistentItemStorage_Desktop>(
        [this] { return &db; }, std::make_shared<Record_Seal>(std::string("test-secret")));
    sync = std::make_unique<Sync_Impl>(Api_Endpoints{}, WebInfo{}, std::move(options));
    sync->init("");
  }
  SettingsDatabase db;
  std::unique_ptr<Sync_Impl> sync;
};

void say(const std::string& line) { ASSERT_EQ(::write(STDOUT_FILENO, line.data(), line.size()), ssize_t(line.size())); }

// The adding process of the kill test: kBatches batches of kPerBatch bookmarks, telling each saved batch on
// standard output, then waits to be killed.
TEST(Controller_Batch_Loop, Child) {
  const char* folder = std::getenv(kFolder);
  if (!folder) GTEST_SKIP() << "the adding process of the kill test; it starts it";
  Installation installation(folder);
  Sync_Impl& sync = *installation.sync;
  ASSERT_TRUE(sync.is_initialised());
  say("ready\n");
  for (int batch = 1; batch <= kBatches; ++batch) {
    ASSERT_TRUE(sync.begin_batch());
    for (int i = 0; i < kPerBatch; ++i) {
      Bookmark bookmark;
      bookmark.uuid = sync.new_uuid();
      bookmark.name = item_name(batch, i);
      ASSERT_TRUE(sync.add_bookmark(bookmark));
      ASSERT_TRUE(sync.save());
    }
    ASSERT_TRUE(sync.end_batch());
    say("saved " + std::to_string(batch) + "\n");
  }
  say("done\n");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The number of whole batches the listed bookmarks make; -1 (with a failure) when they are not exactly the
// first batches in full.
int whole_batches(const std::vector<Bookmark>& listed) {
  std::set<std::string> names;
  for (const auto& b : listed) names.insert(b.name);
  EXPECT_EQ(names.size(), listed.size()) << "a bookmark listed twice";
  const int batches = int(listed.size()) / kPerBatch;
  std::set<std::string> expected;
  for (int batch = 1; batch <= batches; ++batch) {
    for (int i = 0; i < kPerBatch; ++i) expected.insert(item_name(batch, i));
  }
  EXPECT_EQ(names, expected) << "not the first " << batches << " batches in full";
  return names == expected ? batches : -1;
}

int last_saved(const std::string& said) {
  int saved = 0;
  for (size_t at = said.find("saved "); at != std::string::npos; at = said.find("saved ", at + 1)) {
    saved = std::max(saved, std::atoi(said.c_str() + at + 6));
  }
  return saved;
}

TEST(Controller_Kill, ARestartListsTheWholeBatchesSavedBeforeTheKill) {
  // A first run to its end gives the time the adding takes, and a restart lists all 200.
  std::chrono::steady_clock::duration adding{};
  {
    velmora_test::Temp_Dir dir;
    Child_Process child("Controller_Batch_Loop.Child", kFolder, dir.path().string());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_for("ready\n")) << child.said();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(child.wait_for("done\n")) << child.said();
    adding = std::chrono::steady_clock::now() - started;
    child.kill();
    Installation again(dir.path());
    ASSERT_TRUE(again.sync->is_initialised());
    EXPECT_EQ(whole_batches(again.sync->list_bookmarks()), kBatches);
  }

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int64_t> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(adding).count() * 11 / 10);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    velmora_test::Temp_Dir dir;
    Child_Process child("Controller_Batch_Loop.Child", kFolder, dir.path().string());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_for("ready\n")) << child.said();
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    child.kill();
    const int saved = last_saved(child.said());

    Installation again(dir.path());
    ASSERT_TRUE(again.sync->is_initialised()) << "killed after batch " << saved;
    const int listed = whole_batches(again.sync->list_bookmarks());
    if (listed < 0) continue;
    EXPECT_GE(listed, saved) << "a saved batch was lost";
    EXPECT_LE(listed, std::min(saved + 1, kBatches)) << "more than the batch being saved";
  }
}

}  // namespace
}  // namespace com::velmora::client::ui::sync::test
