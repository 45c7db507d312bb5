// The virtual server's transfer quotas between the server's commands and the client's property set. Servers of
// protocol version 8 and above use the same unit as the property set; for older ones (and before "initserver"
// told the version, -1) the property set holds mebibytes where the server speaks bytes, and each side's
// all-ones value ("unlimited") maps onto the other's.
#pragma once

#include <cstdint>

#include "velmora_common_lib/src/variables.h"

namespace com::velmora {

// For received server properties. Below version 8, virtualserver_download_quota and
// virtualserver_upload_quota: 18446744073709551615 becomes 4294967295, values of 4503599626321920 or more
// become 4294967294, other numbers are divided by 1048576 (remainder dropped). A value that is not a plain
// decimal number, and every other property, passes unchanged.
VariableTransform server_variables_input_transform(int32_t protocolVersion);
// For server properties the client sends. Below version 8, the quotas: 4294967295 becomes
// 18446744073709551615, other numbers are multiplied by 1048576, saturating at 18446744073709551615. Anything
// else passes unchanged.
VariableTransform server_variables_output_transform(int32_t protocolVersion);

}  // namespace com::velmora
