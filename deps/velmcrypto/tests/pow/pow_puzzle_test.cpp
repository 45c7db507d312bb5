// Proof-of-work puzzle: counter test, puzzle reading, solving puzzles of our own issuer and of an independent
// Python issuer, the answer window, malformed texts, and stopping a search that has no end in sight.
#include "velmcrypto/src/pow/pow_puzzle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_tools.h"
#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/sha2.h"

using namespace com::velmora::velmcrypto;
using namespace com::velmora::velmcrypto::pow;
using json = nlohmann::json;

namespace {

constexpr auto kBound = std::chrono::seconds(60);  // a hang guard, not a speed requirement

std::string b64(const std::string& text)
{
    return base64_encode_to_string(std::vector<uint8_t>(text.begin(), text.end()));
}

std::string unb64(const std::string& text)
{
    const auto bytes = base64_decode_to_bytes(text);
    return std::string(bytes.begin(), bytes.end());
}

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::string puzzle_text(const json& puzzle) { return b64(puzzle.dump()); }

json puzzle_json(const std::string& id, const json& security, int64_t ts)
{
    return json{{"header", "aGVhZGVy"}, {"id", id}, {"security", security}, {"ts", ts}};
}

std::string answer_text(uint64_t counter, const std::string& token)
{
    return b64(json{{"counter", counter}, {"token", token}}.dump());
}

// Number of trailing zero bits of the double SHA-256, counted bit by bit from the last byte.
int trailing_zero_bits(const std::string& prefix, uint64_t counter)
{
    const std::string input = prefix + u64_to_be_bytes(counter);
    uint8_t first[32], d[32];
    sha2::sha256(reinterpret_cast<const uint8_t*>(input.data()), input.size(), first);
    sha2::sha256(first, 32, d);
    int bits = 0;
    for (int i = 0; i < 256; ++i) {
        if ((d[31 - i / 8] >> (i % 8)) & 1u) break;
        ++bits;
    }
    return bits;
}

uint64_t first_matching_counter(const std::string& prefix, uint8_t security)
{
    for (uint64_t c = 0;; ++c) {
        if (counter_matches(prefix, c, security)) return c;
    }
}

// Collects the answers of one solver.
struct Answers {
    std::mutex lock;
    std::vector<std::string> texts;
    std::promise<void> done;
    size_t expected = 1;

    Solved_Callback callback()
    {
        // The promise is kept last and outside the lock: once it is set, the test may go on and end the answers.
        return [this](const std::string& answer, uint64_t) {
            bool complete = false;
            {
                std::lock_guard<std::mutex> guard(lock);
                texts.push_back(answer);
                complete = texts.size() == expected;
            }
            if (complete) done.set_value();
        };
    }
};

uint64_t counter_of(const std::string& answer) { return json::parse(unb64(answer)).at("counter").get<uint64_t>(); }

const char* const kPythonIssuer = R"PY(
import base64, hashlib, json, os, sys, time

def issue(ident, security):
    header = base64.b64encode(os.urandom(16)).decode()
    puzzle = {"header": header, "id": ident, "security": security, "ts": int(time.time())}
    return base64.b64encode(json.dumps(puzzle, separators=(",", ":"), sort_keys=True).encode()).decode()

def check(answer, ident, security):
    a = json.loads(base64.b64decode(answer, validate=True))
    p = json.loads(base64.b64decode(a["token"], validate=True))
    if p["id"] != ident or p["security"] != security:
        return False
    if not 0 <= int(time.time()) - p["ts"] <= 10:
        return False
    prefix = p["header"].encode() + p["ts"].to_bytes(8, "big") + ident.encode()
    d = hashlib.sha256(hashlib.sha256(prefix + a["counter"].to_bytes(8, "big")).digest()).digest()
    return int.from_bytes(d, "big") % (1 << security) == 0

def layout(puzzle, header_length):
    raw = base64.b64decode(puzzle, validate=True)
    p = json.loads(raw)
    same = json.dumps(p, separators=(",", ":"), sort_keys=True).encode() == raw
    return same and sorted(p) == ["header", "id", "security", "ts"] and \
        len(base64.b64decode(p["header"], validate=True)) == header_length and abs(p["ts"] - time.time()) < 60

mode = sys.argv[1]
if mode == "issue":
    print(issue(sys.argv[2], int(sys.argv[3])))
elif mode == "check":
    print("ok" if check(sys.argv[2], sys.argv[3], int(sys.argv[4])) else "refused")
else:
    print("ok" if layout(sys.argv[2], int(sys.argv[3])) else "refused")
)PY";

std::string python(const std::vector<std::string>& args)
{
    const auto result = velmora_test::run_python(kPythonIssuer, args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string out = result.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

TEST(PowPuzzle, BigEndianCounterBytes)
{
    EXPECT_EQ(velmora_test::to_hex(u64_to_be_bytes(1)), "0000000000000001");
    EXPECT_EQ(velmora_test::to_hex(u64_to_be_bytes(0x0102030405060708ull)), "0102030405060708");
    EXPECT_EQ(velmora_test::to_hex(u64_to_be_bytes(UINT64_MAX)), "ffffffffffffffff");
}

TEST(PowPuzzle, CounterTestCountsTrailingZeroBits)
{
    const std::string prefix = "aGVhZGVy" + u64_to_be_bytes(1700000000) + "client";
    int seen_at_least_9 = 0;
    for (uint64_t c = 0; c < 3000; ++c) {
        const int zeros = trailing_zero_bits(prefix, c);
        if (zeros >= 9) ++seen_at_least_9;
        for (int s : {0, 1, 7, 8, 9, 15, 16, 17, 255}) {
            ASSERT_EQ(counter_matches(prefix, c, static_cast<uint8_t>(s)), zeros >= s) << "counter " << c << " s " << s;
        }
    }
    EXPECT_GT(seen_at_least_9, 0) << "the sample must reach past the first byte";
}

TEST(PowPuzzle, SecurityZeroIsAnsweredByTheFirstAttempt)
{
    const std::string text = puzzle_text(puzzle_json("c", 0, now_seconds()));
    for (int threads : {1, 6}) {
        Pow_Puzzle solver;
        Answers answers;
        ASSERT_TRUE(solver.add_puzzle(text, threads, answers.callback()));
        ASSERT_EQ(answers.done.get_future().wait_for(kBound), std::future_status::ready);
        solver.stop();
        ASSERT_EQ(answers.texts.size(), 1u);
        EXPECT_LT(counter_of(answers.texts[0]), static_cast<uint64_t>(threads));
        EXPECT_EQ(json::parse(unb64(answers.texts[0])).at("token"), text);
        // Keys in lexicographic order, compact.
        EXPECT_EQ(unb64(answers.texts[0]).rfind("{\"counter\":", 0), 0u);
    }
}

TEST(PowPuzzle, SolvesOwnIssuersPuzzles)
{
    const std::string text = make_puzzle("client-7", 12, 16);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(python({"layout", text, "16"}), "ok");

    Pow_Puzzle solver;
    Answers answers;
    ASSERT_TRUE(solver.add_puzzle(text, 4, answers.callback()));
    ASSERT_EQ(answers.done.get_future().wait_for(kBound), std::future_status::ready);
    const std::string answer = answers.texts.at(0);
    EXPECT_TRUE(check_answer(answer, "client-7", 12));
    EXPECT_EQ(python({"check", answer, "client-7", "12"}), "ok");
    EXPECT_EQ(python({"check", answer, "client-8", "12"}), "refused");
    EXPECT_FALSE(check_answer(answer, "client-8", 12));
    EXPECT_FALSE(check_answer(answer, "client-7", 11));
}

TEST(PowPuzzle, SolvesPuzzlesOfAnIndependentPythonIssuer)
{
    const std::string text = python({"issue", "peer \xc3\xa9", "10"});
    ASSERT_FALSE(text.empty());
    Pow_Puzzle solver;
    Answers answers;
    ASSERT_TRUE(solver.add_puzzle(text, 6, answers.callback()));
    ASSERT_EQ(answers.done.get_future().wait_for(kBound), std::future_status::ready);
    const std::string answer = answers.texts.at(0);
    EXPECT_EQ(python({"check", answer, "peer \xc3\xa9", "10"}), "ok");
    EXPECT_TRUE(check_answer(answer, "peer \xc3\xa9", 10));
}

TEST(PowPuzzle, WrongCounterIsRefused)
{
    const int64_t now = now_seconds();
    const std::string token = puzzle_text(puzzle_json("id", 12, now));
    const std::string prefix = "aGVhZGVy" + u64_to_be_bytes(static_cast<uint64_t>(now)) + "id";
    const uint64_t good = first_matching_counter(prefix, 12);
    EXPECT_TRUE(check_answer(answer_text(good, token), "id", 12, now));
    uint64_t bad = good + 1;
    while (counter_matches(prefix, bad, 12)) ++bad;
    EXPECT_FALSE(check_answer(answer_text(bad, token), "id", 12, now));
}

TEST(PowPuzzle, AnswerWindow)
{
    const int64_t now = 1700000000;
    struct Row {
        int64_t issued;
        bool accepted;
    } rows[] = {{now, true}, {now - 10, true}, {now - 11, false}, {now + 1, false}, {0, false}};
    for (const auto& row : rows) {
        const std::string token = puzzle_text(puzzle_json("id", 0, row.issued));
        EXPECT_EQ(check_answer(answer_text(0, token), "id", 0, now), row.accepted) << "issued " << row.issued;
    }
}

TEST(PowPuzzle, NumberCoercionsOfTheSecurity)
{
    // Low 8 bits of an integer, truncation of a floating value, booleans as 1 and 0.
    const int64_t now = 1700000000;
    const std::string prefix = "aGVhZGVy" + u64_to_be_bytes(static_cast<uint64_t>(now)) + "id";
    struct Row {
        json security;
        uint8_t as;
    } rows[] = {{256, 0}, {268, 12}, {12.9, 12}, {0.9, 0}, {true, 1}, {false, 0}, {-244, 12}};
    for (const auto& row : rows) {
        const std::string token = puzzle_text(puzzle_json("id", row.security, now));
        const uint64_t counter = first_matching_counter(prefix, row.as);
        EXPECT_TRUE(check_answer(answer_text(counter, token), "id", row.as, now)) << row.security.dump();
        EXPECT_FALSE(check_answer(answer_text(counter, token), "id", static_cast<uint8_t>(row.as + 1), now));
    }
    // The issue time may be a floating number too (truncated).
    json floating = puzzle_json("id", 0, now);
    floating["ts"] = static_cast<double>(now) + 0.75;
    EXPECT_TRUE(check_answer(answer_text(0, puzzle_text(floating)), "id", 0, now));
}

TEST(PowPuzzle, MalformedPuzzlesAreRefused)
{
    const int64_t now = now_seconds();
    auto with = [&](const char* key, const json& value) {
        json p = puzzle_json("id", 0, now);
        p[key] = value;
        return puzzle_text(p);
    };
    auto without = [&](const char* key) {
        json p = puzzle_json("id", 0, now);
        p.erase(key);
        return puzzle_text(p);
    };
    struct Row {
        std::string text;
        const char* why;
    } rows[] = {
        {"", "empty"},
        {"not base64!", "not Base64"},
        {b64("[1,2,3]"), "an array"},
        {b64("\"text\""), "a string"},
        {b64("{\"header\":\"a\",\"id\":\"b\",\"security\":0,\"ts\":1"), "cut JSON"},
        {b64("{/*c*/\"header\":\"a\",\"id\":\"b\",\"security\":0,\"ts\":1}"), "a comment"},
        {b64("{\"header\":\"a\",\"id\":\"\xff\",\"security\":0,\"ts\":1}"), "invalid UTF-8"},
        {without("id"), "no id"},
        {without("header"), "no header"},
        {without("security"), "no security"},
        {without("ts"), "no ts"},
        {with("ts", "1700000000"), "ts as a string"},
        {with("ts", true), "ts as a boolean"},
        {with("ts", nullptr), "ts null"},
        {with("ts", 1e30), "ts beyond 64 bits"},
        {with("ts", -5.5), "ts a negative floating value"},
        {with("header", 5), "header a number"},
        {with("id", json::array()), "id an array"},
        {with("security", "12"), "security as a string"},
        {with("security", json::object()), "security an object"},
        {with("security", 1e300), "security beyond range"},
    };
    Pow_Puzzle solver;
    bool called = false;
    for (const auto& row : rows) {
        EXPECT_FALSE(solver.add_puzzle(row.text, 2, [&](const std::string&, uint64_t) { called = true; })) << row.why;
        // The same token inside an answer is refused too.
        EXPECT_FALSE(check_answer(answer_text(0, row.text), "id", 0, now)) << row.why;
    }
    EXPECT_FALSE(solver.add_puzzle(puzzle_text(puzzle_json("id", 0, now)), 0, [](const std::string&, uint64_t) {}))
        << "no threads";
    solver.stop();
    EXPECT_FALSE(called);
}

TEST(PowPuzzle, MalformedAnswersAreRefused)
{
    const int64_t now = now_seconds();
    const std::string token = puzzle_text(puzzle_json("id", 0, now));
    struct Row {
        std::string answer;
        const char* why;
    } rows[] = {
        {"", "empty"},
        {"%%%", "not Base64"},
        {b64("[0]"), "not an object"},
        {b64(json{{"token", token}}.dump()), "no counter"},
        {b64(json{{"counter", 0}}.dump()), "no token"},
        {b64(json{{"counter", "0"}, {"token", token}}.dump()), "counter as a string"},
        {b64(json{{"counter", true}, {"token", token}}.dump()), "counter as a boolean"},
        {b64(json{{"counter", 0}, {"token", 5}}.dump()), "token a number"},
        {b64(json{{"counter", 0}, {"token", "bm90IGpzb24="}}.dump()), "token not a puzzle"},
    };
    for (const auto& row : rows) EXPECT_FALSE(check_answer(row.answer, "id", 0, now)) << row.why;
    EXPECT_TRUE(check_answer(answer_text(0, token), "id", 0, now));
}

TEST(PowPuzzle, MakePuzzleRefusesAnIdThatIsNotUtf8)
{
    EXPECT_EQ(make_puzzle("bad \xff id", 10, 16), "");
    const std::string text = make_puzzle("", 255, 0);
    ASSERT_FALSE(text.empty());
    const json p = json::parse(unb64(text));
    EXPECT_EQ(p.at("header"), "");
    EXPECT_EQ(p.at("security"), 255);
}

TEST(PowPuzzle, PuzzlesQueuedBackToBackAreEachSolvedOnce)
{
    const int64_t now = now_seconds();
    const std::string first = puzzle_text(puzzle_json("one", 8, now));
    const std::string second = puzzle_text(puzzle_json("two", 8, now));
    Pow_Puzzle solver;
    Answers answers;
    answers.expected = 2;
    ASSERT_TRUE(solver.add_puzzle(first, 3, answers.callback()));
    ASSERT_TRUE(solver.add_puzzle(second, 3, answers.callback()));
    ASSERT_EQ(answers.done.get_future().wait_for(kBound), std::future_status::ready);
    solver.stop();
    ASSERT_EQ(answers.texts.size(), 2u);
    EXPECT_EQ(json::parse(unb64(answers.texts[0])).at("token"), first);
    EXPECT_EQ(json::parse(unb64(answers.texts[1])).at("token"), second);
    EXPECT_TRUE(check_answer(answers.texts[0], "one", 8, now));
    EXPECT_TRUE(check_answer(answers.texts[1], "two", 8, now));

    // After a finished queue the next puzzle starts a new worker.
    Pow_Puzzle again;
    Answers later;
    ASSERT_TRUE(again.add_puzzle(first, 1, later.callback()));
    ASSERT_EQ(later.done.get_future().wait_for(kBound), std::future_status::ready);
    Answers third;
    ASSERT_TRUE(again.add_puzzle(second, 1, third.callback()));
    ASSERT_EQ(third.done.get_future().wait_for(kBound), std::future_status::ready);
}

TEST(PowPuzzle, StopAbandonsASearchWithoutEnd)
{
    // Security 255 will not be met in this universe's lifetime; stop must still return.
    const int64_t now = now_seconds();
    Pow_Puzzle solver;
    std::atomic<int> calls{0};
    auto count = [&](const std::string&, uint64_t) { ++calls; };
    ASSERT_TRUE(solver.add_puzzle(puzzle_text(puzzle_json("hard", 255, now)), 6, count));
    ASSERT_TRUE(solver.add_puzzle(puzzle_text(puzzle_json("queued", 0, now)), 2, count));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    solver.stop();
    EXPECT_EQ(calls.load(), 0) << "neither the abandoned nor the queued puzzle is reported";
    EXPECT_FALSE(solver.add_puzzle(puzzle_text(puzzle_json("late", 0, now)), 1, count));
    solver.stop();  // a second stop is harmless
    EXPECT_EQ(calls.load(), 0);
}

TEST(PowPuzzle, AnAbandonedPuzzleFreesTheSolverForTheNextOne)
{
    // The owner's flag ends an endless search (and drops a queued puzzle of the same attempt) without
    // stopping the solver: the next attempt's puzzle is solved.
    const int64_t now = now_seconds();
    Pow_Puzzle solver;
    auto attempt = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> abandonedCalls{0};
    auto count = [&](const std::string&, uint64_t) { ++abandonedCalls; };
    ASSERT_TRUE(solver.add_puzzle(puzzle_text(puzzle_json("hard", 255, now)), 6, count, {attempt, 255}));
    ASSERT_TRUE(solver.add_puzzle(puzzle_text(puzzle_json("queued", 0, now)), 2, count, {attempt, 255}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *attempt = true;
    EXPECT_FALSE(solver.add_puzzle(puzzle_text(puzzle_json("late", 0, now)), 1, count, {attempt, 255}));
    Answers next;
    ASSERT_TRUE(solver.add_puzzle(puzzle_text(puzzle_json("next", 4, now)), 2, next.callback(),
                                  {std::make_shared<std::atomic<bool>>(false), 255}));
    ASSERT_EQ(next.done.get_future().wait_for(kBound), std::future_status::ready);
    solver.stop();
    EXPECT_EQ(abandonedCalls.load(), 0);
}

TEST(PowPuzzle, PuzzleAboveTheOwnersSecurityBoundIsRefused)
{
    const int64_t now = now_seconds();
    Pow_Puzzle solver;
    bool called = false;
    auto callback = [&](const std::string&, uint64_t) { called = true; };
    EXPECT_FALSE(solver.add_puzzle(puzzle_text(puzzle_json("x", 21, now)), 1, callback, {nullptr, 20}));
    Answers answers;
    ASSERT_TRUE(solver.add_puzzle(puzzle_text(puzzle_json("x", 4, now)), 1, answers.callback(), {nullptr, 4}));
    ASSERT_EQ(answers.done.get_future().wait_for(kBound), std::future_status::ready);
    solver.stop();
    EXPECT_FALSE(called);
}

TEST(PowPuzzle, DestructorStopsARunningSearch)
{
    std::atomic<int> calls{0};
    {
        Pow_Puzzle solver;
        ASSERT_TRUE(solver.add_puzzle(puzzle_text(puzzle_json("hard", 255, now_seconds())), 2,
                                      [&](const std::string&, uint64_t) { ++calls; }));
    }
    EXPECT_EQ(calls.load(), 0);
}

TEST(PowPuzzle, ACallbackThatThrowsIsReportedOnceMoreWithAnEmptyAnswer)
{
    Pow_Puzzle solver;
    std::mutex lock;
    std::vector<std::string> seen;
    std::promise<void> done;
    ASSERT_TRUE(solver.add_puzzle(puzzle_text(puzzle_json("x", 0, now_seconds())), 1,
                                  [&](const std::string& answer, uint64_t elapsed) {
                                      std::lock_guard<std::mutex> guard(lock);
                                      seen.push_back(answer);
                                      if (!answer.empty()) throw std::runtime_error("send failed");
                                      EXPECT_EQ(elapsed, 0u);
                                      done.set_value();
                                  }));
    ASSERT_EQ(done.get_future().wait_for(kBound), std::future_status::ready);
    solver.stop();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "");
}
