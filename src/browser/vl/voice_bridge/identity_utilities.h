// Small operations other parts of the program call with plain texts, needing no connection: an identity raised
// to a security level and an identity's unique identifier (both computed by the voice library), and two fixed
// texts of the program's own that it keeps scrambled in its data (the first follows the product name in the
// User-Agent of the HTTPS file transfers; nothing asks for the second).
#pragma once

#include <cstdint>
#include <string>

#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui::clientlib {

// The identity raised to at least `level`; may take long, on the caller's thread. 519 for an empty or
// unreadable identity, 1801 before the library is initialised.
LibraryResult<std::string> raiseIdentityLevel(const std::string& identity, int32_t level);
// The identity's unique identifier; 519 for an empty or unreadable identity. Works before initialisation.
LibraryResult<std::string> getLibraryString(const std::string& identity);
// The first stored text for 0, the second for any other number, unscrambled afresh on every call.
std::string getScrambledText(int32_t number);

}  // namespace com::velmora::client::ui::clientlib
