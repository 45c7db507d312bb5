// Shared pieces of the server connection tests against the test voice server: the chain root both sides trust,
// waiting for a condition, and the host's status reports.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mock/recording_ui.h"
#include "test_tools.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"

namespace com::velmora::client_test {

// The scalar of the test server's chain root (its "root_private_hex").
inline const std::string kRootPrivateHex = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";

// Makes the client trust the test server's chain root.
inline void trust_test_root() {
    const std::string scalar = velmora_test::from_hex(kRootPrivateHex);
    com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
    com::velmora3::vl3cert::public_from_private(anchors.root.data, reinterpret_cast<const uint8_t*>(scalar.data()));
    com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);
}

// Polls `done` every 5 ms; false when it has not held within `limit`.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The connect-status reports the recording tables heard, as "status/error".
inline std::vector<std::string> statusReports() {
    std::vector<std::string> out;
    for (const auto& c : UI_Journal::instance().calls("ConnectStatusChange")) out.push_back(c.args[0] + "/" + c.args[1]);
    return out;
}

}  // namespace com::velmora::client_test
