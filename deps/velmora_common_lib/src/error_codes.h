// The voice library's numeric error codes that the common foundation reports.
#pragma once

#include <cstdint>

namespace com::velmora {

enum Error_Code : int32_t {
    ERROR_ok = 0,
    ERROR_undefined = 1,
    ERROR_parameter_invalid = 0x0602,      // "invalid parameter"
    ERROR_parameter_not_found = 0x0603,    // a required key is absent from a command
    ERROR_parameter_convert = 0x0604,      // a command value cannot be read as the requested type
    ERROR_currently_not_possible = 0x0704, // "currently not possible"
    // Key-chain failures, translated from the key-chain library's status numbers.
    ERROR_ed25519_rng_fail = 0x1300,
    ERROR_ed25519_signature_invalid = 0x1301,
    ERROR_ed25519_invalid_key = 0x1302,
    ERROR_ed25519_unable_to_create_valid_key = 0x1303,
    ERROR_ed25519_out_of_memory = 0x1304,
    ERROR_ed25519_exists = 0x1305,
    ERROR_ed25519_read_beyond_eof = 0x1306,
    ERROR_ed25519_write_beyond_eof = 0x1307,
    ERROR_ed25519_version = 0x1308,
    ERROR_ed25519_invalid = 0x1309,
    ERROR_ed25519_invalid_date = 0x130A,
    ERROR_ed25519_unauthorized = 0x130B,
    ERROR_ed25519_invalid_type = 0x130C,
    ERROR_ed25519_address_nomatch = 0x130D,
    ERROR_ed25519_not_valid_yet = 0x130E,
    ERROR_ed25519_expired = 0x130F,
    ERROR_ed25519_index_out_of_range = 0x1310,
    ERROR_ed25519_invalid_size = 0x1311,
};

}  // namespace com::velmora
