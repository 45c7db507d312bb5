// Result codes of the Ed25519 operations and the key-chain library, with their names.
#pragma once

#include <cstdint>

namespace com::velmora3::vl3cert {

// 0 to 4 come from the Ed25519 operations, 101 to 116 from the key-chain library (107 is unused).
enum Result_Code : int {
    OK = 0,
    RNG_FAIL = 1,
    SIGNATURE_INVALID = 2,
    INVALID_KEY = 3,
    UNABLE_TO_CREATE_VALID_KEY = 4,
    OUT_OF_MEMORY = 101,
    EXISTS = 102,
    READ_BEYOND_EOF = 103,
    WRITE_BEYOND_EOF = 104,
    VERSION = 105,
    INVALID = 106,
    INVALID_DATE = 108,
    UNAUTHORIZED = 109,
    INVALID_TYPE = 110,
    ADDRESS_NOMATCH = 111,
    NOT_VALID_YET = 112,
    EXPIRED = 113,
    INDEX_OUT_OF_RANGE = 114,
    INVALID_SIZE = 115,
    NOT_FOUND = 116,
};

// The name of a code ("OK", "READ_BEYOND_EOF", ...); "unknown ERROR" for any value not listed above.
const char* error_name(int code);

}  // namespace com::velmora3::vl3cert
