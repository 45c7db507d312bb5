// Return codes of voice-server requests: shared request keys join the waiting request, one completion
// answers each continuation once with its own copies, and the manager stays consistent when threads
// complete while another registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "binding/api_return_codes.h"

namespace {

using namespace com::velmora::client::ui;

TEST(ReturnCodes, SharedKeyJoinsTheWaitingRequestAndOneCompletionAnswersAllInOrder) {
  ApiReturnCodeManager manager;
  std::vector<std::string> calls;
  auto record = [&](const char* who) {
    return [&calls, who](uint32_t error, std::string message, PropertyMap result) {
      calls.push_back(std::string(who) + ":" + std::to_string(error) + ":" + message + ":" +
                      std::to_string(result.size()));
      message = "changed";   // what one continuation does to its copies reaches no other
      result.clear();
    };
  };
  EXPECT_TRUE(manager.add(record("first"), "privilege_keys:5"));
  EXPECT_FALSE(manager.add(record("second"), "privilege_keys:5"));
  EXPECT_TRUE(manager.contains("privilege_keys:5"));
  manager.complete("privilege_keys:5", 0, "ok", PropertyMap{{"a", int32_t(1)}});
  EXPECT_EQ(calls, (std::vector<std::string>{"first:0:ok:1", "second:0:ok:1"}));
  EXPECT_FALSE(manager.contains("privilege_keys:5"));
  EXPECT_TRUE(manager.add(record("third"), "privilege_keys:5"));   // the code is free again

  // A code never registered, and the empty code, behave as any key.
  manager.complete("never", 1, "", PropertyMap());
  EXPECT_FALSE(manager.contains("never"));
  EXPECT_TRUE(manager.add(record("empty"), ""));
  EXPECT_TRUE(manager.contains(""));
  EXPECT_EQ(calls.size(), 2u);
}

TEST(ReturnCodes, ContinuationsMayUseTheManagerAndUncompletedOnesAreDroppedUncalled) {
  auto manager = std::make_unique<ApiReturnCodeManager>();
  bool nestedAnswered = false;
  // A continuation that registers and completes another code of the same manager (the lock is released
  // before continuations run).
  manager->add(
      [&](uint32_t, std::string, PropertyMap) {
        EXPECT_TRUE(manager->add([&](uint32_t, std::string, PropertyMap) { nestedAnswered = true; }, "inner"));
        manager->complete("inner", 0, "", PropertyMap());
      },
      "outer");
  manager->complete("outer", 0, "", PropertyMap());
  EXPECT_TRUE(nestedAnswered);

  // Entries still waiting when the manager goes, or when it is cleared, are destroyed without a call.
  auto held = std::make_shared<int>(0);
  int called = 0;
  manager->add([held, &called](uint32_t, std::string, PropertyMap) { ++called; }, "lost");
  manager->add([held, &called](uint32_t, std::string, PropertyMap) { ++called; }, "kept");
  manager->clear();
  EXPECT_FALSE(manager->contains("kept"));
  manager->add([held, &called](uint32_t, std::string, PropertyMap) { ++called; }, "at end");
  manager.reset();
  EXPECT_EQ(called, 0);
  EXPECT_EQ(held.use_count(), 1);
}

TEST(ReturnCodes, AnOwnersEntriesCompleteTogether) {
  ApiReturnCodeManager manager;
  std::vector<std::string> answered;
  auto note = [&](std::string code) { return [&answered, code](uint32_t e, std::string, PropertyMap) { answered.push_back(code + std::to_string(e)); }; };
  manager.add(note("a"), "a", 7);
  manager.add(note("b"), "b", 7);
  manager.add(note("c"), "c", 8);
  manager.add(note("d"), "d");
  manager.add(note("a2"), "a", 9);   // joins a; the entry stays connection 7's
  manager.completeOwner(7, 1797, "", PropertyMap());
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(answered, (std::vector<std::string>{"a1797", "a21797", "b1797"}));
  EXPECT_TRUE(manager.contains("c"));
  EXPECT_TRUE(manager.contains("d"));
}

// Eight threads complete 10,000 one-off codes and 100 shared keys while one thread registers them:
// every continuation runs exactly once.
TEST(ReturnCodes, CompletionsOnEightThreadsWhileTheUiThreadRegisters) {
  ApiReturnCodeManager manager;
  static constexpr int kOneOff = 10000, kShared = 100, kJoiners = 4, kThreads = 8;
  std::vector<std::atomic<int>> oneOff(kOneOff);
  std::vector<std::atomic<int>> shared(kShared * kJoiners);
  std::atomic<int> registered{0};
  std::thread ui([&] {
    for (int i = 0; i < kOneOff; ++i) {
      manager.add([&oneOff, i](uint32_t, std::string, PropertyMap) { ++oneOff[i]; }, "c" + std::to_string(i));
      if (i % 100 == 0) {
        const int key = i / 100;
        for (int j = 0; j < kJoiners; ++j)
          manager.add([&shared, key, j](uint32_t, std::string, PropertyMap) { ++shared[key * kJoiners + j]; },
                      "requestPermissions:" + std::to_string(key));
      }
      registered.store(i + 1, std::memory_order_release);
    }
  });
  std::vector<std::thread> completers;
  for (int t = 0; t < kThreads; ++t) {
    completers.emplace_back([&, t] {
      // Each thread owns the codes i with i % 8 == t and keeps completing until its codes are answered.
      int next = t;
      while (next < kOneOff) {
        if (registered.load(std::memory_order_acquire) <= next) {
          std::this_thread::yield();
          continue;
        }
        manager.complete("c" + std::to_string(next), 0, "", PropertyMap());
        if (next % 100 == 0) manager.complete("requestPermissions:" + std::to_string(next / 100), 0, "m", PropertyMap());
        next += kThreads;
      }
    });
  }
  ui.join();
  for (auto& c : completers) c.join();
  for (int i = 0; i < kOneOff; ++i) ASSERT_EQ(oneOff[i].load(), 1) << i;
  for (int i = 0; i < kShared * kJoiners; ++i) ASSERT_EQ(shared[i].load(), 1) << i;
  for (int i = 0; i < kShared; ++i) EXPECT_FALSE(manager.contains("requestPermissions:" + std::to_string(i)));
}

}  // namespace
