/*
 * Fills libtomcrypt's process-wide tables and later looks hashes up in them by name. Registration
 * has to come first, because selecting a cipher stores only the table index that find_hash
 * returns, and a hash that was never registered has none.
 */
#include "velmora_common_lib/src/crypto_registry.h"

#include <tomcrypt.h>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/error_codes.h"

namespace com::velmora {

using logging::logMessage;

void register_crypto_descriptors() {
    ltc_mp = ltm_desc;
    // libtomcrypt returns the table index on success and -1 on failure, so index 0 is a valid
    // result and only -1 is reported.
    if (register_cipher(&rijndael_desc) == -1) {
        logMessage("Received Error (13)", logging::LogLevel_CRITICAL, "", 0);
    }
    if (register_hash(&sha1_desc) == -1) {
        logMessage("Received Error (14)", logging::LogLevel_CRITICAL, "", 0);
    }
    if (register_hash(&sha256_desc) == -1) {
        logMessage("Received Error (15)", logging::LogLevel_CRITICAL, "", 0);
    }
    if (register_hash(&sha512_desc) == -1) {
        logMessage("Received Error (17)", logging::LogLevel_CRITICAL, "", 0);
    }
    if (register_prng(&yarrow_desc) == -1) {
        logMessage("Received Error (16)", logging::LogLevel_CRITICAL, "", 0);
    }
}

int32_t select_cipher(Protocol_Cipher_Choice& choice, int32_t cipher) {
    const char* hash_name = nullptr;
    switch (cipher) {
    case AES_128:
        hash_name = "sha256";
        break;
    case AES_256:
        hash_name = "sha512";
        break;
    // Leaving here, before choice is touched, keeps its cipher and hash index a matching pair.
    default:
        logMessage("unknown encryption cipher", logging::LogLevel_DEBUG, "Connection", 0);
        return ERROR_parameter_invalid;
    }
    choice.m_HashIndex = find_hash(hash_name);
    if (choice.m_HashIndex == -1) {
        logMessage("could not find needed has for cipher", logging::LogLevel_CRITICAL, "Connection", 0);
    }
    // The switch has let only 0 and 1 through, so the cast yields a named enumerator.
    choice.m_EncryptionCipher = static_cast<Protocol_Encryption_Cipher>(cipher);
    return ERROR_ok;
}

}  // namespace com::velmora
