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
};

}  // namespace com::velmora
