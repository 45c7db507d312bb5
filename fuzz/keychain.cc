// Key-chain reader: any bytes either give a result code or a chain that writes back to the same bytes and
// whose keys derive or fail with INVALID_KEY.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "velmcrypto/src/keychain/key_chain.h"

namespace vc = com::velmora3::vl3cert;

namespace {

// The pair is built from a fixed seed on the first call and kept for the life of the process, so
// each input is parsed and derived against the same root and a failing input can be replayed.
vc::Key_Pair* fuzz_root() {
    static vc::Key_Pair* root = [] {
        vc::Key_Pair* kp = nullptr;
        if (vc::key_pair_create(&kp) != 0) std::abort();
        uint8_t seed[32] = {1, 2, 3};
        vc::Public_Key pub = vc::Public_Key::zero();
        vc::Private_Key priv = vc::Private_Key::zero();
        vc::key_pair_from_seed(pub.key.data, priv.key.data, seed);
        if (vc::key_pair_set_private_key(kp, priv) != 0) std::abort();
        return kp;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    vc::Key_Chain* chain = nullptr;
    const int rc = vc::parse_key_chain(&chain, fuzz_root(), data, static_cast<uint32_t>(size));
    if (rc != 0) {
        // A refused parse must leave the pointer null; that is why this path returns without
        // freeing anything.
        if (chain != nullptr) std::abort();
        return 0;
    }
    std::vector<uint8_t> out(size);
    // Goes in as the size of the buffer and is compared afterwards as the length written, so a
    // shorter result fails as well as differing bytes.
    uint32_t written = static_cast<uint32_t>(size);
    if (vc::serialize_key_chain(chain, out.data(), written) != 0 || written != size ||
        std::memcmp(out.data(), data, size) != 0)
        std::abort();

    std::vector<vc::Public_Key> keys;
    const int dk = vc::derive_keys(chain, fuzz_root(), keys);
    // 3 is the INVALID_KEY result, which parsed input may still cause here.
    if (dk != 0 && dk != 3) std::abort();

    uint32_t count = 0;
    vc::key_chain_count(chain, count);
    for (uint32_t i = 0; i < count; ++i) {
        const vc::Certificate* c = nullptr;
        if (vc::key_chain_at(chain, i, c) != 0) std::abort();
        // The time is a constant, so the outcome does not depend on the day of the run.
        vc::check_validity(*c, 1700000000, 0, 0);
        vc::website_matches(*c, "www.example.org");
    }
    // Copy and original are freed separately, copy first, so storage shared between them by
    // mistake would be freed twice.
    vc::Key_Chain* copy = vc::copy_key_chain(chain);
    vc::free_key_chain(copy);
    vc::free_key_chain(chain);
    return 0;
}
