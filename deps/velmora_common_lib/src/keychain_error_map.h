// Translation of the key-chain library's status numbers into the voice library's error numbers.
#pragma once

#include <cstdint>

namespace com::velmora {

// The library error number of a key-chain status: 0 for 0, 0x1300 to 0x1311 for the known failures, and
// ERROR_currently_not_possible (0x704) for every status without an entry. No state, no side effects.
uint32_t mapKeyChainError(uint32_t status);

}  // namespace com::velmora
