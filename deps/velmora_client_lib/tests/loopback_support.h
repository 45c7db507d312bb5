// Shared pieces of the tests that run the client against the test voice server or wait for other threads: the
// chain root the server signs with (trusted by the client while a test runs), a bounded wait, and Python's own
// compact JSON text of a value.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "test_tools.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"

namespace com::velmora::client_test {

inline const std::string kRootPrivateHex = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";

// Makes the client trust the chain root of kRootPrivateHex.
inline void trust_test_root() {
    const std::string scalar = velmora_test::from_hex(kRootPrivateHex);
    com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
    com::velmora3::vl3cert::public_from_private(anchors.root.data, reinterpret_cast<const uint8_t*>(scalar.data()));
    com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);
}

// Polls `done` every few milliseconds; false when it does not hold within `limit`.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What Python's json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False) writes for the value.
inline std::string python_dumps(const nlohmann::json& value) {
    const auto result = velmora_test::run_python(
        "import json, sys\n"
        "v = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
        "sys.stdout.buffer.write(json.dumps(v, sort_keys=True, separators=(',', ':'), ensure_ascii=False).encode())\n",
        {}, value.dump());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

}  // namespace com::velmora::client_test
