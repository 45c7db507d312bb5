// The host's callback tables as the library's C++ code names them. The tables themselves are declared in the
// plain C interface; a null member is never called.
#pragma once

#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora {

using ::ClientUIFunctions;
using ::ClientUIFunctionsHidden;
using ::ClientUIFunctionsRare;

}  // namespace com::velmora
