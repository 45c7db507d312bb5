// The user's transfer limits reach the object-store and the HTTPS file transfers beside the voice servers' own
// transfers: the page's setting and a connection that comes up apply them through here.
#pragma once

#include <cstdint>

namespace com::velmora::client::ui {

// Bytes per second each way (0: unlimited; the services raise 1 to 5759 to 5760). Services not installed are
// skipped.
void applyHttpsTransferLimits(uint64_t upload_bytes_per_second, uint64_t download_bytes_per_second);

}  // namespace com::velmora::client::ui
