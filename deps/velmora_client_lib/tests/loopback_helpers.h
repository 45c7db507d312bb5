// Shared pieces of the server connection tests against the test voice server: the chain root both sides trust,
// waiting for a condition, the host's status reports and connecting.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mock/recording_ui.h"
#include "test_tools.h"
#include "voice_server_process.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/randomnumber.h"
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

// The test server that accepts the client (key exchange mode 3, signed by the trusted chain root), with
// `handshake` members added to its handshake settings (initserver, scripted notifications, answers), for at most
// a minute.
inline velmora_test::Voice_Server_Process::Options accepting_server_options(const nlohmann::json& handshake) {
    velmora_test::Voice_Server_Process::Options options;
    options.max_seconds = 60;
    nlohmann::json settings = {{"mode", 3}, {"root_private_hex", kRootPrivateHex}};
    settings.update(handshake);
    options.config = {{"init", {{"level", 50}}}, {"handshake", settings}};
    return options;
}

// Starts a connection to the test server on loopback as "tester" with a fresh identity and waits until the
// host's last status report is `lastReport` ("status/error").
inline void connect_to_test_server(ServerConnectionHandler& handler, RandomNumberVLPWrapper& random, uint16_t port,
                                   const char* lastReport = "4/0") {
    const auto start = [&] {
        auto identity = std::make_unique<EccKeyPair>();
        identity->create(random.get());
        return handler.startConnection(std::move(identity), 0, "127.0.0.1", port, "tester", "", "", "", "hw",
                                       std::nullopt);
    };
    const auto last = [] {
        const auto seen = statusReports();
        return seen.empty() ? std::string() : seen.back();
    };
    size_t before = statusReports().size();
    ASSERT_EQ(start(), 0u);
    // The library gives up on an init exchange that stalls for 5 s (1797); a loaded sanitizer machine can stall
    // a process that long, so a caller that expects another outcome gets two more attempts.
    const std::string gaveUp = "0/1797";
    for (int retry = 0; retry < 2 && lastReport != gaveUp; ++retry) {
        const auto settled = [&] {
            return statusReports().size() > before && (last() == lastReport || last() == gaveUp);
        };
        if (!(eventually(settled) && last() == gaveUp)) break;
        before = statusReports().size();
        ASSERT_EQ(start(), 0u);
    }
    ASSERT_TRUE(eventually([&] { return last() == lastReport; })) << "status " << handler.getConnectStatus();
}

}  // namespace com::velmora::client_test
