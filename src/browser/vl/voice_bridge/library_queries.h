// Small readers of the voice library's state for the rest of the browser side: each calls the library's
// function interface, copies what it hands out and releases the library's memory. A result pairs the
// library's error code (0 = success) with the value (empty when the code is not 0).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace com::velmora::client::ui::clientlib {

// Every connection's id in the library's order. With `only_connected`, connections whose status reads 0 are
// destroyed and left out.
std::pair<uint32_t, std::vector<uint64_t>> getServerConnectionHandlerList(bool only_connected);
// The first connection whose own client has its capture device ("client_input_hardware" nonzero), or 0.
uint64_t findCaptureConnection();
// One property of the own client of a connection as text.
std::pair<uint32_t, std::string> queryOwnClientText(uint64_t connection_id, size_t property);

}  // namespace com::velmora::client::ui::clientlib
