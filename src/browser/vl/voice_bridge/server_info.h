// The page's view of the virtual server and of connection statistics: the server's property map, a property map
// applied to the server's edit, and the connection-information map of a client or of the server connection.
#pragma once

#include <cstdint>

#include "shell/variant_type.h"

namespace com::velmora::client::ui::clientlib {

// One key per exposed server property whose read succeeds; the bandwidth and byte totals as decimal text.
PropertyMap buildServerProperties(uint64_t connectionId);

// Records each (page key, value) in the edit of the connected virtual server (sent by the caller's flush) and
// answers each key's code: the library's answer, 1538 for a property that cannot be set or a value of no
// settable kind, 1540 / 1801 for a key the library does not know (the other keys are still applied), or the
// error of reading the server's id.
PropertyMap applyServerProperties(uint64_t connectionId, const PropertyMap& properties);

// A client's connection statistics, or (client id 0) the fifteen figures of the server connection; a failed
// read leaves its key out.
PropertyMap buildConnectionInfo(uint64_t connectionId, uint16_t clientId);

}  // namespace com::velmora::client::ui::clientlib
