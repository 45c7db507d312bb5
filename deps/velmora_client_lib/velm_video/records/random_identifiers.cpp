/*
 * Draws random labels from one lazily built, mutex-guarded generator, and parses decimal text with
 * the standard conversion functions, turning their exceptions into a false flag. The two parts
 * share no state.
 */
#include "velmora_client_lib/velm_video/records/random_identifiers.h"

#include <mutex>
#include <random>
#include <stdexcept>

namespace com::velmora::video {
namespace {

struct Shared_Generator {
    std::mutex lock;
    std::minstd_rand engine;
    std::uniform_int_distribution<size_t> position{0, random_id_alphabet.size() - 1};

    Shared_Generator()
    {
        std::random_device device;
        // The remainder lies in 0 to 2147483646, below the engine's modulus; 0 is replaced because
        // a purely multiplicative generator would never leave it.
        auto seed = static_cast<std::minstd_rand::result_type>(device() % 2147483647u);
        engine.seed(seed == 0 ? 1 : seed);
    }
};

Shared_Generator& generator()
{
    static Shared_Generator shared;  // thread-safe one-time construction
    return shared;
}

}  // namespace

std::string make_random_string(int32_t length)
{
    std::string out;
    if (length <= 0) return out;
    out.reserve(static_cast<size_t>(length));
    Shared_Generator& shared = generator();
    std::lock_guard lock(shared.lock);  // one draw sequence at a time keeps the engine's state consistent
    for (int32_t i = 0; i < length; ++i) out.push_back(random_id_alphabet[shared.position(shared.engine)]);
    return out;
}

std::pair<uint64_t, bool> parse_unsigned(std::string_view text)
{
    // std::stoull accepts "-1" by wrapping it; a minus sign anywhere is refused first.
    if (text.find('-') != std::string_view::npos) return {0, false};
    try {
        const std::string copy(text);
        size_t used = 0;
        const unsigned long long value = std::stoull(copy, &used, 10);
        // Text with trailing characters fails but still returns its leading number: "12a" gives 12
        // and false, so callers must test the flag first. Empty or too large a text throws and
        // gives 0.
        return {value, used == copy.size()};
    } catch (const std::exception&) {
        return {0, false};
    }
}

std::pair<int64_t, bool> parse_signed(std::string_view text)
{
    // No sign check is needed here, as stoll reads a minus itself; values beyond the signed 64-bit
    // range throw.
    try {
        const std::string copy(text);
        size_t used = 0;
        const long long value = std::stoll(copy, &used, 10);
        return {value, used == copy.size()};
    } catch (const std::exception&) {
        return {0, false};
    }
}

}  // namespace com::velmora::video
