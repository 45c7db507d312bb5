// Key, identifier and Base64 texts as they arrive from servers and identity files: every reader of such text
// must refuse bad input with an error and never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "velmcrypto/src/aes.h"
#include "velmcrypto/src/base64.h"
#include "velmora_common_lib/src/common_crypt_functions.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/randomnumber.h"

namespace vm = com::velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One pair of our own, made once, for the shared-secret path.
    static vm::EccKeyPair& own = [] () -> vm::EccKeyPair& {
        vm::register_crypto_descriptors();
        static vm::RandomNumber generator;
        static vm::EccKeyPair pair;
        pair.create(generator);
        return pair;
    }();

    const std::string text(reinterpret_cast<const char*>(data), size);

    vm::EccKeyPair pair;
    if (pair.import(text) == 0) {
        pair.sign(data, size);
    }
    vm::to_public_key_text(text);
    int32_t error = 0;
    vm::unique_id_to_letters(text, error);
    vm::unique_id_to_hex(text);
    vm::is_unique_identifier(text);
    uint8_t secret[64];
    unsigned long secret_length = sizeof secret;
    own.shared_secret(text, secret, secret_length);

    uint8_t out[64];
    int flag = 0;
    vm::base64_decode(text.data(), text.size(), out, size > 0 ? data[0] % sizeof out : 0, flag);
    vm::velmcrypto::base64_decode_to_bytes(text);

    // Ciphertext with a tag taken from the input: it must be refused unless the tag is right.
    static const uint8_t key[32] = {1};
    static const uint8_t nonce[12] = {2};
    if (size >= 16) {
        std::unique_ptr<vm::velmcrypto::aes::Gcm::Impl> gcm;
        vm::velmcrypto::aes::Gcm::create(gcm);
        gcm->set_key(key);
        gcm->decrypt(data + 16, nonce, size - 16, data);
    }
    return 0;
}
