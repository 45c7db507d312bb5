// The progress poll on the browser layer's background file thread, timed by the layer's manual task clock: every
// 500 ms while transfers run, two library reads per running transfer, none after cancelAll, and a poll task that
// is dropped unrun gives its reference back. Then statuses, polls, starts and cancelAll on four threads at once.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "cef/fake/fake_engine.h"
#include "cef/process.h"
#include "cef/tasks.h"
#include "voice_bridge/tests/filetransfer_fake_library.h"

namespace com::velmora::client::ui::testing {
namespace {

namespace cef = com::velmora::cef;
namespace fake = com::velmora::cef::fake;
using namespace std::chrono_literals;

class Transfer_Poll_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = fake::Fake_Engine::install();
    ASSERT_EQ(cef::initialize(cef::Main_Args({"velmora"}), cef::Settings(), nullptr), cef::Init_Result::Started);
    cef::set_task_clock(clock);
  }
  void TearDown() override { stopLayer(); }
  void stopLayer() {
    if (!engine) return;
    cef::shutdown();
    cef::set_task_clock(nullptr);
    cef::set_engine(nullptr);
    engine.reset();
  }
  // Moves the clock on, then waits until what became due on the background file thread has run (a marker due
  // now runs after every task due before it).
  void advance(std::chrono::milliseconds by) {
    clock->advance(by);
    std::promise<void> ran;
    auto done = ran.get_future();
    ASSERT_TRUE(cef::post_delayed_task(cef::Thread_Id::File_Background, [&] { ran.set_value(); }, 0ms));
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  }
  void download(FiletransferManager& m, const std::string& tag) {
    m.startFileTransfer(1, "", tag, "/", "/d", false, false, journal.finish(tag), journal.progress(tag));
  }

  std::shared_ptr<fake::Fake_Engine> engine;
  std::shared_ptr<fake::Manual_Clock> clock = std::make_shared<fake::Manual_Clock>();
  Fake_Transfer_Library library;
  Transfer_Journal journal;
};

TEST_F(Transfer_Poll_Test, PollsEveryHalfSecondOnlyWhileTransfersRunWithTwoReadsEach) {
  auto m = cef::make_ref<FiletransferManager>(1, library.library());
  library.setProgress(100, 100, 10);
  library.setProgress(101, 200, 20);
  library.setProgress(102, 300, 30);
  download(*m, "a");
  advance(499ms);
  EXPECT_EQ(library.reads.load(), 0);
  advance(1ms);
  EXPECT_EQ(library.reads.load(), 2);
  EXPECT_EQ(journal.of("a"), std::vector<std::string>{"progress 100 10"});

  download(*m, "b");   // joins the poll under way: no second poll task
  advance(500ms);
  EXPECT_EQ(library.reads.load(), 6);
  EXPECT_EQ(journal.of("b"), std::vector<std::string>{"progress 200 20"});

  m->onTransferStatus(100, 2066, "", 0);
  m->onTransferStatus(101, 2066, "", 0);
  advance(500ms);   // the poll finds nothing running and posts no other
  advance(500ms);
  advance(2000ms);
  EXPECT_EQ(library.reads.load(), 6);

  download(*m, "c");
  advance(500ms);
  EXPECT_EQ(library.reads.load(), 8);
  m->cancelAll();
  advance(500ms);
  advance(500ms);
  EXPECT_EQ(library.reads.load(), 8);
  EXPECT_EQ(journal.of("c"), (std::vector<std::string>{"progress 300 30", "finish 2067 1700000000123000 0"}));
  // After cancelAll no poll is posted for new transfers either.
  download(*m, "d");
  advance(500ms);
  EXPECT_EQ(library.reads.load(), 8);
}

TEST_F(Transfer_Poll_Test, APollTaskDroppedUnrunGivesItsReferenceBack) {
  auto m = cef::make_ref<FiletransferManager>(1, library.library());
  download(*m, "a");
  EXPECT_FALSE(m->has_one_ref());   // the pending poll holds one
  stopLayer();                      // the task is destroyed unrun
  EXPECT_TRUE(m->has_one_ref());
}

// ---- four threads ----

// Ends the process when the work it watches has not finished in time: a deadlock must fail, not hang.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : m_thread([this, limit] {
          std::unique_lock lock(m_mutex);
          if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
            std::fprintf(stderr, "watchdog: no progress within %lld s, deadlock?\n",
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  std::thread m_thread;
};

TEST(Transfer_Threads_Test, StatusesPollsStartsAndCancelAllAtOnceEndEachTransferOnceWithoutLateProgress) {
  constexpr int kRounds = 1000;
  constexpr int kFirst = 6;
  constexpr int kLater = 3;
  Watchdog watchdog(std::chrono::seconds(240));
  Fake_Transfer_Library library;
  for (uint32_t id = 100; id < 100 + kRounds * (kFirst + kLater) + 10; ++id) library.setProgress(static_cast<uint16_t>(id), 9, 1);
  for (int round = 0; round < kRounds; ++round) {
    struct Seen {
      std::atomic<int> finishes{0};
      std::atomic<bool> lateProgress{false};
    };
    std::array<Seen, kFirst + kLater> seen;
    const auto finish = [&](int i) {
      return [&seen, i](uint32_t, TransferTime, uint64_t) { ++seen[i].finishes; };
    };
    const auto progress = [&](int i) {
      return [&seen, i](uint64_t, uint64_t, TransferTime, TransferTime) {
        if (seen[i].finishes.load() != 0) seen[i].lateProgress = true;
      };
    };
    auto m = cef::make_ref<FiletransferManager>(1, library.library());
    const size_t before = library.startsSoFar().size();
    for (int i = 0; i < kFirst; ++i) {
      m->startFileTransfer(1, "", "f" + std::to_string(i), "/", "/d", false, false, finish(i), progress(i));
    }
    const auto starts = library.startsSoFar();
    std::thread statuses([&] {
      for (size_t s = before; s < before + kFirst; ++s) m->onTransferStatus(starts[s].transferId, s % 2 ? 2065 : 2066, "", 9);
    });
    std::thread polls([&] {
      for (int k = 0; k < 3; ++k) m->pollProgress();
    });
    std::thread later([&] {
      for (int i = kFirst; i < kFirst + kLater; ++i) {
        m->startFileTransfer(1, "", "f" + std::to_string(i), "/", "/d", false, false, finish(i), progress(i));
      }
    });
    std::thread cancel([&] { m->cancelAll(); });
    statuses.join();
    polls.join();
    later.join();
    cancel.join();
    m->cancelAll();   // what started after the first cancelAll
    for (int i = 0; i < kFirst + kLater; ++i) {
      ASSERT_EQ(seen[i].finishes.load(), 1) << "round " << round << " transfer " << i;
      ASSERT_FALSE(seen[i].lateProgress.load()) << "round " << round << " transfer " << i;
    }
  }
}

}  // namespace
}  // namespace com::velmora::client::ui::testing
