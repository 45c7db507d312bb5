#include "velmcrypto/src/pow/pow_puzzle.h"

#include <pthread.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/drbg.h"
#include "velmcrypto/src/sha2.h"

namespace com::velmora::velmcrypto::pow {

namespace {

using json = nlohmann::json;

struct Puzzle_Fields {
    std::string header;
    std::string id;
    uint64_t ts = 0;
    uint8_t security = 0;
};

[[noreturn]] void wrong_type(const json& value)
{
    throw std::runtime_error(std::string("type must be number, but is ") + value.type_name());
}

// A JSON number as unsigned 64-bit: integers as they are (a negative one wraps), floating values truncated.
// A floating value outside the unsigned 64-bit range has no such value and is refused.
uint64_t read_u64(const json& value)
{
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) return static_cast<uint64_t>(value.get<int64_t>());
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        if (!(d >= 0.0 && d < 18446744073709551616.0)) throw std::runtime_error("number out of range");
        return static_cast<uint64_t>(d);
    }
    wrong_type(value);
}

// A JSON number or boolean as unsigned 8-bit: the low 8 bits of the (truncated) integer value.
uint8_t read_u8(const json& value)
{
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned()) return static_cast<uint8_t>(value.get<uint64_t>());
    if (value.is_number_integer()) return static_cast<uint8_t>(value.get<int64_t>());
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) throw std::runtime_error("number out of range");
        return static_cast<uint8_t>(static_cast<int64_t>(d));
    }
    wrong_type(value);
}

json parse_base64_json(const std::string& text)
{
    const std::vector<uint8_t> bytes = base64_decode_to_bytes(text);
    json value = json::parse(bytes.begin(), bytes.end());  // strict: no comments, throws on any error
    if (!value.is_object()) throw std::runtime_error("not an object");
    return value;
}

// Reads a puzzle text; throws on anything malformed.
Puzzle_Fields read_puzzle(const std::string& text)
{
    const json value = parse_base64_json(text);
    Puzzle_Fields fields;
    fields.ts = read_u64(value.at("ts"));
    fields.header = value.at("header").get<std::string>();
    fields.id = value.at("id").get<std::string>();
    fields.security = read_u8(value.at("security"));
    return fields;
}

std::string puzzle_prefix(const std::string& header, uint64_t ts, const std::string& id)
{
    return header + u64_to_be_bytes(ts) + id;
}

int64_t monotonic_microseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void report(const std::shared_ptr<impl::queue_data>& record, uint64_t counter)
{
    try {
        json answer;
        answer["counter"] = counter;
        answer["token"] = record->text;
        const std::string text = answer.dump();
        const std::string encoded =
            base64_encode_to_string(std::vector<uint8_t>(text.begin(), text.end()));
        const int64_t elapsed = (monotonic_microseconds() - record->start_time) / 1000;
        record->on_solved(encoded, static_cast<uint64_t>(elapsed < 0 ? 0 : elapsed));
    } catch (...) {
        try {
            record->on_solved("", 0);
        } catch (...) {
            // An exception must not leave a pool thread.
        }
    }
}

bool abandoned(const impl::queue_data& record)
{
    return (record.abandon != nullptr && record.abandon->load(std::memory_order_relaxed)) ||
           (record.cancel != nullptr && record.cancel->load(std::memory_order_relaxed));
}

// One attempt; posts itself again until a counter matches, another task reported, or the search is abandoned.
void solve_task(std::shared_ptr<impl::queue_data> record)
{
    if (abandoned(*record)) return;
    const uint64_t counter = record->next_counter.fetch_add(1);
    if (counter_matches(record->prefix, counter, record->security) && !record->solved.load()) {
        if (!record->solved.exchange(true) && !abandoned(*record)) report(record, counter);
        return;
    }
    if (record->solved.load() || !record->pool) return;
    boost::asio::thread_pool& pool = *record->pool;
    boost::asio::post(pool, [record = std::move(record)]() mutable { solve_task(std::move(record)); });
}

}  // namespace

std::string u64_to_be_bytes(uint64_t value)
{
    std::string out(8, '\0');
    for (int i = 7; i >= 0; --i) {
        out[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

bool counter_matches(const std::string& prefix, uint64_t counter, uint8_t security)
{
    std::string input = prefix + u64_to_be_bytes(counter);
    uint8_t first[32], d[32];
    sha2::sha256(reinterpret_cast<const uint8_t*>(input.data()), input.size(), first);
    sha2::sha256(first, sizeof(first), d);
    const int whole = security / 8;
    const int rest = security % 8;
    for (int i = 0; i < whole; ++i) {
        if (d[31 - i] != 0) return false;
    }
    return rest == 0 || (d[31 - whole] & ((1u << rest) - 1)) == 0;
}

Pow_Puzzle::~Pow_Puzzle() { stop(); }

bool Pow_Puzzle::add_puzzle(std::string text, int32_t threads, Solved_Callback on_solved, Puzzle_Limits limits)
{
    if (m_stop.load() || threads < 1 || (limits.abandon && limits.abandon->load())) return false;
    Puzzle_Fields fields;
    try {
        fields = read_puzzle(text);
    } catch (...) {
        return false;
    }
    // A puzzle that cannot be solved in the time its owner waits would only keep the threads busy.
    if (fields.security > limits.max_security) return false;
    auto record = std::make_shared<impl::queue_data>();
    record->text = std::move(text);
    record->threads = threads;
    record->on_solved = std::move(on_solved);
    record->prefix = puzzle_prefix(fields.header, fields.ts, fields.id);
    record->security = fields.security;
    record->abandon = &m_stop;
    record->cancel = std::move(limits.abandon);

    std::lock_guard<std::mutex> lock(m_queue_lock);
    // Checked again under the lock: a stop that has taken the worker handle must not see a new worker.
    if (m_stop.load()) return false;
    m_queue.push_back(std::move(record));
    if (!m_running.load()) {
        if (m_worker.joinable()) m_worker.join();  // it has left its loop and only ends
        // The mark is set here, under the lock, so a second puzzle never starts a second worker.
        m_running = true;
        try {
            m_worker = std::thread([this] {
                pthread_setname_np(pthread_self(), "vl-pow-puzzle");
                worker_loop();
            });
        } catch (const std::system_error&) {
            m_running = false;
            return false;
        }
    }
    return true;
}

void Pow_Puzzle::stop()
{
    m_stop = true;
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(m_queue_lock);
        worker = std::move(m_worker);
    }
    if (worker.joinable()) worker.join();
    std::lock_guard<std::mutex> lock(m_queue_lock);
    m_queue.clear();
}

void Pow_Puzzle::worker_loop()
{
    while (!m_stop.load()) {
        std::shared_ptr<impl::queue_data> record;
        {
            std::lock_guard<std::mutex> lock(m_queue_lock);
            if (m_queue.empty()) {
                m_running = false;
                return;
            }
            record = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (abandoned(*record)) continue;  // its attempt is over: no pool, no threads
        try {
            record->pool = std::make_shared<boost::asio::thread_pool>(static_cast<size_t>(record->threads));
        } catch (...) {
            continue;  // no threads for this puzzle: it cannot be solved
        }
        record->start_time = monotonic_microseconds();
        for (int32_t i = 0; i < record->threads; ++i) {
            boost::asio::post(*record->pool, [record]() { solve_task(record); });
        }
        // Keep a handle: the pool must not be destroyed by one of its own threads.
        const std::shared_ptr<boost::asio::thread_pool> pool = record->pool;
        pool->join();
        record.reset();
    }
    std::lock_guard<std::mutex> lock(m_queue_lock);
    m_running = false;
}

std::string make_puzzle(const std::string& id, uint8_t security, uint8_t header_length)
{
    try {
        std::unique_ptr<drbg::DRBG_Block_Ctr::Impl> generator;
        if (drbg::DRBG_Block_Ctr::create(generator) != 0 || !generator) return {};
        std::vector<uint8_t> header(header_length);
        if (header_length != 0 && generator->fill(header.data(), header.size()) != 0) return {};
        json puzzle;
        puzzle["header"] = base64_encode_to_string(header);
        puzzle["id"] = id;
        puzzle["security"] = security;
        puzzle["ts"] = static_cast<int64_t>(std::time(nullptr));
        const std::string text = puzzle.dump();  // throws for an id that is not valid UTF-8
        return base64_encode_to_string(std::vector<uint8_t>(text.begin(), text.end()));
    } catch (...) {
        return {};
    }
}

bool check_answer(const std::string& answer, const std::string& expected_id, uint8_t expected_security)
{
    return check_answer(answer, expected_id, expected_security, static_cast<int64_t>(std::time(nullptr)));
}

bool check_answer(const std::string& answer, const std::string& expected_id, uint8_t expected_security,
                  int64_t now_seconds)
{
    try {
        const json value = parse_base64_json(answer);
        const std::string token = value.at("token").get<std::string>();
        const uint64_t counter = read_u64(value.at("counter"));
        const Puzzle_Fields puzzle = read_puzzle(token);
        if (puzzle.id != expected_id || puzzle.security != expected_security) return false;
        // Accepted for 10 seconds after issue; an issue time in the future is refused.
        if (now_seconds < 0 || puzzle.ts > static_cast<uint64_t>(now_seconds)) return false;
        if (static_cast<uint64_t>(now_seconds) - puzzle.ts > 10) return false;
        return counter_matches(puzzle_prefix(puzzle.header, puzzle.ts, expected_id), counter, expected_security);
    } catch (...) {
        return false;
    }
}

}  // namespace com::velmora::velmcrypto::pow
