// The fixed table from key-chain statuses to library error numbers.
#include "velmora_common_lib/src/keychain_error_map.h"

#include "velmcrypto/src/keychain/result_codes.h"
#include "velmora_common_lib/src/error_codes.h"

namespace com::velmora {

uint32_t mapKeyChainError(uint32_t status) {
    namespace kc = com::velmora3::vl3cert;
    switch (status) {
        case kc::OK: return ERROR_ok;
        case kc::RNG_FAIL: return ERROR_ed25519_rng_fail;
        case kc::SIGNATURE_INVALID: return ERROR_ed25519_signature_invalid;
        case kc::INVALID_KEY: return ERROR_ed25519_invalid_key;
        case kc::UNABLE_TO_CREATE_VALID_KEY: return ERROR_ed25519_unable_to_create_valid_key;
        case kc::OUT_OF_MEMORY: return ERROR_ed25519_out_of_memory;
        case kc::EXISTS: return ERROR_ed25519_exists;
        case kc::READ_BEYOND_EOF: return ERROR_ed25519_read_beyond_eof;
        case kc::WRITE_BEYOND_EOF: return ERROR_ed25519_write_beyond_eof;
        case kc::VERSION: return ERROR_ed25519_version;
        case kc::INVALID: return ERROR_ed25519_invalid;
        case kc::INVALID_DATE: return ERROR_ed25519_invalid_date;
        case kc::UNAUTHORIZED: return ERROR_ed25519_unauthorized;
        case kc::INVALID_TYPE: return ERROR_ed25519_invalid_type;
        case kc::ADDRESS_NOMATCH: return ERROR_ed25519_address_nomatch;
        case kc::NOT_VALID_YET: return ERROR_ed25519_not_valid_yet;
        case kc::EXPIRED: return ERROR_ed25519_expired;
        case kc::INDEX_OUT_OF_RANGE: return ERROR_ed25519_index_out_of_range;
        case kc::INVALID_SIZE: return ERROR_ed25519_invalid_size;
        default: return ERROR_currently_not_possible;
    }
}

}  // namespace com::velmora
