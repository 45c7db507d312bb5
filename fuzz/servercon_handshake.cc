// Feeds server-chosen handshake answers and initserver texts to the client's handshake: the first byte picks
// initivexpand2, initivxalpha or initserver, the rest is the command text. Whatever arrives, the handshake
// answers an error code and never crashes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmora_client_lib/src/servercon_clientinit.h"
#include "velmora_client_lib/src/servercon_handshake.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/variables_groups.h"

using namespace com::velmora;

namespace {

// The time of the seed answers, so that their clock check passes.
constexpr int64_t kSeedTime = 1800000000;
// The root the seed answers' key chains were issued under (the test voice server's test root, scalar
// little-endian): trusted here, so that a seed gets through the chain and signature checks to the key
// agreement of both modes.
constexpr uint8_t kSeedRootPrivate[32] = {0x1f, 0x2e, 0x3d, 0x4c, 0x5b, 0x6a, 0x79, 0x88, 0x01, 0x02, 0x03,
                                          0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e,
                                          0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};

class Fuzz_Host final : public I_Handshake_Host {
public:
    Fuzz_Host() : ownClient(clientPrototype()) {}
    uint64_t handshakeLogId() override { return 1; }
    void finishInit() override {}
    std::unique_lock<std::recursive_mutex> lockHandler() override { return std::unique_lock(mutex); }
    bool isConnecting() override { return true; }
    std::shared_ptr<Connection> serverConnection() override { return connection; }
    EccKeyPair* identity() override { return key; }
    uint32_t sendHandshakeCommand(const std::string&) override { return 0; }
    bool refusesServerIdentifier(const std::string&) override { return false; }
    uint32_t sendClientInit() override {
        std::string text;
        return build_clientinit(ownClient, "hw", nullptr, connection.get(), text);
    }

    std::recursive_mutex mutex;
    std::shared_ptr<Connection> connection;
    EccKeyPair* key = nullptr;
    Variables ownClient;
};

EccKeyPair& identity() {
    static EccKeyPair* pair = [] {
        register_crypto_descriptors();
        logging::setLogLevel(logging::LogLevel_CRITICAL);
        com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
        com::velmora3::vl3cert::public_from_private(anchors.root.data, kSeedRootPrivate);
        com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);
        auto* made = new EccKeyPair;
        RandomNumber generator;
        made->create(generator);
        return made;
    }();
    return *pair;
}

std::shared_ptr<Connection> fresh_connection() {
    auto connection = std::make_shared<Connection>(1, nullptr, VL_Endpoint_Both());
    connection->selectCipher(AES_128);
    prepare_connection_alpha(*connection, std::string(10, 'a'));
    return connection;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    EccKeyPair& key = identity();
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ParameterParser command;
    if (!command.parse(text)) return 0;

    Fuzz_Host host;
    host.key = &key;
    host.connection = fresh_connection();
    switch (data[0] % 3) {
        case 0: {
            Server_Connection_Handshake handshake(host, [] { return kSeedTime; });
            handshake.onInitivexpand2(command, Reply_Position{});
            break;
        }
        case 1: {
            Server_Connection_Handshake handshake(host, [] { return kSeedTime; });
            handshake.onInitivxalpha(command, Reply_Position{});
            break;
        }
        default: {
            Variables server(virtualServerPrototype());
            Server_Acceptance acceptance;
            read_initserver(command, *host.connection, server, default_version_signing_key(), acceptance);
            break;
        }
    }
    return 0;
}
