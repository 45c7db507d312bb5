// Pending callables keyed by return code: completed once, in registration order, never while the manager's
// lock is held, and never after the manager is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "velmora_client_lib/src/return_code_manager.h"

namespace com::velmora::clientlib {
namespace {

using Text_Manager = ReturnCodeManager<std::function, unsigned int, std::string const&>;

TEST(Return_Code_Manager, CompletesEveryCallableOfACodeOnceInOrder) {
    Text_Manager manager;
    std::vector<std::string> calls;
    manager.add([&](unsigned error, const std::string& text) { calls.push_back("a" + std::to_string(error) + text); },
                "rc1");
    manager.add([&](unsigned error, const std::string& text) { calls.push_back("b" + std::to_string(error) + text); },
                "rc1");
    manager.add([&](unsigned, const std::string&) { calls.push_back("other"); }, "rc2");
    // Skipping it must not disturb the two real callables registered under the same code.
    manager.add(nullptr, "rc1");  // an empty callable is skipped

    EXPECT_TRUE(manager.contains("rc1"));
    manager.complete("rc1", 7, "x");
    // The error number and the text reach both callables, in the order they were added, and
    // "other" is missing because it waits under "rc2".
    EXPECT_EQ(calls, (std::vector<std::string>{"a7x", "b7x"}));
    EXPECT_FALSE(manager.contains("rc1"));
    EXPECT_TRUE(manager.contains("rc2"));

    manager.complete("rc1", 8, "late");  // a repeated answer finds nothing
    manager.complete("never", 0, "");    // nor does one that was never awaited
    EXPECT_EQ(calls.size(), 2u);
    // Completing an unknown code must not leave an entry behind for it.
    EXPECT_FALSE(manager.contains("never"));
}

// Both inner calls need the manager's lock, so this test would hang or fail if the manager called
// out while holding a lock that is not recursive.
TEST(Return_Code_Manager, ACallableMayRegisterAndCompleteFromInsideItsCompletion) {
    Text_Manager manager;
    int inner = 0;
    manager.add(
        [&](unsigned, const std::string&) {
            manager.add([&](unsigned, const std::string&) { ++inner; }, "next");
            manager.complete("sibling", 0, "");
        },
        "first");
    manager.add([&](unsigned, const std::string&) { ++inner; }, "sibling");
    manager.complete("first", 0, "");
    // The one call came from "sibling", completed from inside "first". "next" was only registered
    // there and stays pending.
    EXPECT_EQ(inner, 1);
    EXPECT_TRUE(manager.contains("next"));
}

TEST(Return_Code_Manager, DestructionCallsNothing) {
    int calls = 0;
    {
        // The inner scope destroys the manager while "pending" still waits, before the count is
        // checked.
        Text_Manager manager;
        manager.add([&](unsigned, const std::string&) { ++calls; }, "pending");
    }
    EXPECT_EQ(calls, 0);
}

TEST(Return_Code_Manager, JsonCallablesEachGetTheAnswerUnchanged) {
    Json_Return_Code_Manager manager;
    std::vector<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        // The callable takes its arguments by value and spoils them after use. The second one must
        // still see the original message and object, so it may not be given what the first one
        // changed.
        manager.add(
            [&](unsigned, std::string message, nlohmann::json value) {
                seen.push_back(message + value.dump());
                message = "spoilt";
                value["k"] = 0;
            },
            "rc");
    }
    manager.complete("rc", 0, "msg", nlohmann::json{{"k", 1}});
    EXPECT_EQ(seen, (std::vector<std::string>{"msg{\"k\":1}", "msg{\"k\":1}"}));
}

// An answer that counts the copies made of it (a long list answered to one waiting request should cost none).
struct Counted_Answer {
    explicit Counted_Answer(int* copies) : copies(copies) {}
    // Copies share the pointer, so every copy made along the way raises the same counter. The
    // defaulted move keeps the pointer and counts nothing.
    Counted_Answer(const Counted_Answer& other) : copies(other.copies) { ++*copies; }
    Counted_Answer(Counted_Answer&&) = default;
    int* copies;
};

TEST(Return_Code_Manager, AnAnswerIsCopiedOnlyForTheCallablesBeforeTheLast) {
    struct Case {
        int callables;
        bool trailing_empty;  // an empty callable registered after them
        int copies;
    } cases[] = {{1, false, 0}, {1, true, 0}, {3, false, 2}, {3, true, 2}};
    for (const Case& c : cases) {
        ReturnCodeManager<std::function, Counted_Answer> manager;
        int copies = 0, called = 0;
        for (int i = 0; i < c.callables; ++i)
            manager.add([&](Counted_Answer answer) { called += answer.copies == &copies; }, "rc");
        if (c.trailing_empty) manager.add(nullptr, "rc");
        // The answer is handed in as a temporary, so the call itself adds no copy to the count.
        manager.complete("rc", Counted_Answer(&copies));
        EXPECT_EQ(called, c.callables) << c.callables;
        EXPECT_EQ(copies, c.copies) << c.callables << (c.trailing_empty ? " and an empty one" : "");
    }
}

TEST(Return_Code_Manager, ConcurrentAnswersCompleteEachCodeOnce) {
    Text_Manager manager;
    constexpr int kThreads = 8;
    constexpr int kCodes = 200;
    std::atomic<int> completions{0};
    for (int c = 0; c < kCodes; ++c) {
        // All codes are registered before the first thread starts, so the total depends only on
        // how the completions compete.
        manager.add([&](unsigned, const std::string&) { ++completions; }, std::to_string(c));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // All eight threads walk the same codes in the same order, which gives 1600 completions
        // for 200 callables. Just one of the eight calls for a code may find its callable.
        threads.emplace_back([&] {
            for (int c = 0; c < kCodes; ++c) manager.complete(std::to_string(c), 0, "");
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(completions.load(), kCodes);
}

}  // namespace
}  // namespace com::velmora::clientlib
