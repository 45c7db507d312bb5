// Proof-of-work puzzle of the connection handshake: the client's solver (a queue of puzzles, each searched
// by a pool of threads for a counter whose double SHA-256 ends in enough zero bits) and the server-side
// functions that issue a puzzle and check an answer. Puzzle and answer travel as Base64 of compact JSON.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace boost::asio {
class thread_pool;
}

namespace com::velmora::velmcrypto::pow {

// Called once when a queued puzzle is solved, on one of its pool threads: the answer text and the
// milliseconds the search took. An empty answer (and 0) means the answer could not be built.
using Solved_Callback = std::function<void(const std::string& answer, uint64_t elapsed_ms)>;

// Set by the owner when the attempt a puzzle belongs to is over: the puzzle is then dropped, or its search
// ends within one attempt per task, and its callback is not called.
using Abandon_Flag = std::shared_ptr<const std::atomic<bool>>;

// What the owner asks of one puzzle besides its text.
struct Puzzle_Limits {
    Abandon_Flag abandon;         // null: the puzzle is only abandoned by stop()
    uint8_t max_security = 255;   // a puzzle asking for more trailing zero bits is refused
};

namespace impl {

// One queued or running puzzle, shared by the queue, the worker and every solving task.
struct queue_data {
    std::string text;                   // the puzzle text as received (the answer's "token")
    int32_t threads = 1;                // pool threads and solving tasks for this puzzle
    Solved_Callback on_solved;
    std::string prefix;                 // header characters, issue time (8 bytes big-endian), id characters
    uint8_t security = 0;               // required trailing zero bits
    std::atomic<uint64_t> next_counter{0};
    std::atomic<bool> solved{false};
    int64_t start_time = 0;             // microseconds of the monotonic clock when solving began
    std::shared_ptr<boost::asio::thread_pool> pool;
    const std::atomic<bool>* abandon = nullptr;  // the solver's stop mark; tasks end when it is set
    Abandon_Flag cancel;                         // the owner's mark for this puzzle; tasks end when it is set
};

}  // namespace impl

// The client's solver, one per packet handler. Puzzles are solved one after another, each by a pool of its
// own; `stop` abandons the running search at the next attempt of each task, and a puzzle's own abandon flag
// does the same for that puzzle alone.
class Pow_Puzzle {
public:
    Pow_Puzzle() = default;
    // Stops the solver (see stop).
    ~Pow_Puzzle();
    Pow_Puzzle(const Pow_Puzzle&) = delete;
    Pow_Puzzle& operator=(const Pow_Puzzle&) = delete;

    // Reads the puzzle text, queues it and makes sure a worker serves the queue. True when queued; false when
    // the solver is stopped, `threads` is below 1, the text is not Base64 of a JSON object with "header" and
    // "id" (strings), "security" (number or boolean) and "ts" (number), the security is above
    // `limits.max_security`, `limits.abandon` is already set, or the worker thread cannot be started (the
    // puzzle then stays queued for the next successful call). `on_solved` is called at most once, never after
    // `stop` has returned and never once the abandon flag is set. It must not call `stop` of this solver.
    bool add_puzzle(std::string text, int32_t threads, Solved_Callback on_solved, Puzzle_Limits limits = {});

    // Final: refuses later puzzles, makes the running search end within one attempt per task, and returns
    // once the worker thread has ended. Puzzles still queued are dropped unsolved.
    void stop();

private:
    void worker_loop();

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    std::mutex m_queue_lock;  // guards m_queue, m_worker and the decision to start a worker
    std::thread m_worker;
    std::deque<std::shared_ptr<impl::queue_data>> m_queue;
};

// Issues a puzzle: "ts" now (seconds since the epoch), "header" Base64 of `header_length` bytes from a
// freshly seeded CTR-DRBG, "id" and "security" as given. The empty string on any failure (an id that is not
// valid UTF-8, a generator that cannot be seeded).
std::string make_puzzle(const std::string& id, uint8_t security, uint8_t header_length);

// Checks an answer on the issuer's side: its token must be a puzzle with the expected id and security,
// issued at most 10 seconds before `now_seconds` and not after it, and its counter must pass the counter
// test. False for any malformed text. The first form uses the current time.
bool check_answer(const std::string& answer, const std::string& expected_id, uint8_t expected_security);
bool check_answer(const std::string& answer, const std::string& expected_id, uint8_t expected_security,
                  int64_t now_seconds);

// True when SHA-256(SHA-256(prefix followed by counter as 8 big-endian bytes)), read as a big-endian
// number, is divisible by 2^security.
bool counter_matches(const std::string& prefix, uint64_t counter, uint8_t security);

// The 8 bytes of `value`, most significant first.
std::string u64_to_be_bytes(uint64_t value);

}  // namespace com::velmora::velmcrypto::pow
