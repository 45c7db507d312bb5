// Identity security level: the level of a digest, the target test, the counter search and its stop.
#include "velmora_common_lib/src/identity_security_level.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <atomic>

#include "test_tools.h"
#include "velmora_common_lib/src/common_crypt_functions.h"
#include "velmora_common_lib/src/crypto_registry.h"

using namespace com::velmora;

namespace {

class SecurityLevel : public ::testing::Test {
protected:
    void SetUp() override { register_crypto_descriptors(); }
};

// A public key text of the real shape (Base64 of an export record).
const std::string key_text =
    "MEwDAgcAAgEgAiEAzHkz3hMpNN7dLo6zPHbYnX3vbkRuFEwy0ZrRI+WwgHECIDfEM8hSDFNJMbHJM6sEDqfKh1dW4TqiIaaNkLqbAcN2";

// SHA-1 of key text + decimal counter through the general digest function, as an independent reference.
std::string reference_digest(const std::string& text, uint64_t counter) {
    std::string hashed = text + std::to_string(counter);
    uint8_t digest[20];
    sha1_digest(digest, reinterpret_cast<const uint8_t*>(hashed.data()), static_cast<uint32_t>(hashed.size()));
    return std::string(reinterpret_cast<const char*>(digest), 20);
}

// The first counter from 1 whose digest satisfies `wanted`.
uint64_t find_counter(const std::function<bool(const std::string&)>& wanted) {
    for (uint64_t c = 1;; ++c) {
        if (wanted(reference_digest(key_text, c))) {
            return c;
        }
    }
}

}  // namespace

TEST_F(SecurityLevel, LevelCountsLeadingZeroBytesThenTrailingZeroBits) {
    struct Case {
        std::function<bool(const std::string&)> wanted;
        int32_t level;
    };
    const Case cases[] = {
        {[](const std::string& d) { return uint8_t(d[0]) == 0x01; }, 0},
        {[](const std::string& d) { return uint8_t(d[0]) == 0x80; }, 7},
        {[](const std::string& d) { return d[0] == 0 && uint8_t(d[1]) == 0x04; }, 10},
        {[](const std::string& d) { return uint8_t(d[0]) == 0x06; }, 1},
    };
    for (const Case& c : cases) {
        uint64_t counter = find_counter(c.wanted);
        EXPECT_EQ(identity_security_level(key_text, counter), c.level) << counter;
        EXPECT_TRUE(has_security_level(key_text, counter, c.level));
        EXPECT_FALSE(has_security_level(key_text, counter, c.level + 1));
    }
}

// The counter is hashed as plain decimal digits; checked against Python's hashlib.
TEST_F(SecurityLevel, CounterIsHashedAsDecimalDigits) {
    auto r = velmora_test::run_python(
        "import sys, hashlib\n"
        "for c in (0, 10, 18446744073709551615):\n"
        "    d = hashlib.sha1((sys.argv[1] + str(c)).encode()).digest()\n"
        "    k = next((i for i, b in enumerate(d) if b), 20)\n"
        "    print(160 if k == 20 else 8 * k + ((d[k] & -d[k]).bit_length() - 1))\n",
        {key_text});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string ours;
    for (uint64_t c : {uint64_t{0}, uint64_t{10}, UINT64_MAX}) {
        ours += std::to_string(identity_security_level(key_text, c)) + "\n";
    }
    EXPECT_EQ(ours, r.out);
}

TEST_F(SecurityLevel, TargetsAreLimited) {
    for (uint64_t c = 1; c < 50; ++c) {
        EXPECT_TRUE(has_security_level(key_text, c, 0));
        EXPECT_TRUE(has_security_level(key_text, c, -5));
        EXPECT_EQ(has_security_level(key_text, c, 200), has_security_level(key_text, c, 128));
    }
}

TEST_F(SecurityLevel, SearchFindsTheFirstCounterReachingTheTarget) {
    for (uint64_t start : {uint64_t{0}, uint64_t{1}, uint64_t{1000}}) {
        uint64_t found = improve_security_level(key_text, start, 8);
        EXPECT_GE(identity_security_level(key_text, found), 8);
        for (uint64_t c = start == 0 ? 1 : start; c < found; ++c) {
            EXPECT_LT(identity_security_level(key_text, c), 8) << c;
        }
    }
    // The start counter is tested first and kept when it already reaches the target.
    const uint64_t five_level = static_cast<uint64_t>(identity_security_level(key_text, 5));
    EXPECT_EQ(improve_security_level(key_text, 5, static_cast<int32_t>(five_level)), 5u);
    EXPECT_EQ(improve_security_level(key_text, 0, 0), 1u);
}

// A stopped search returns at once with its best counter, never one of lower level than it started from.
TEST_F(SecurityLevel, StopEndsTheSearchWithoutLosingLevel) {
    const uint64_t start = improve_security_level(key_text, 1, 12);
    const int32_t start_level = identity_security_level(key_text, start);
    ASSERT_GE(start_level, 12);

    auto search = std::async(std::launch::async, [&] { return improve_security_level(key_text, start, 128); });
    // The search clears earlier requests when it begins, so keep asking until it has returned.
    while (search.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        stop_security_level_search();
    }
    uint64_t stopped_at = search.get();
    EXPECT_GE(stopped_at, start);
    EXPECT_GE(identity_security_level(key_text, stopped_at), start_level);
    EXPECT_FALSE(has_security_level(key_text, stopped_at, 128));
}

TEST_F(SecurityLevel, StopBeforeASearchHasNoEffectOnIt) {
    stop_security_level_search();
    uint64_t found = improve_security_level(key_text, 1, 6);
    EXPECT_TRUE(has_security_level(key_text, found, 6));
}

// The search that must reach its target ignores stop requests, also those made while it runs.
TEST_F(SecurityLevel, TheUnstoppableSearchReachesItsTargetWhateverIsStopped) {
    std::atomic<bool> searching{true};
    std::thread stopper([&] {
        while (searching) stop_security_level_search();
    });
    const uint64_t found = find_security_level_counter(key_text, 0, 14);
    searching = false;
    stopper.join();
    EXPECT_TRUE(has_security_level(key_text, found, 14));
    EXPECT_EQ(found, improve_security_level(key_text, 1, 14));
}
