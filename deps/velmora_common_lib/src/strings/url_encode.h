// Percent-encoding of a text for use inside a URL.
#pragma once

#include <string>

namespace com::velmora::strings {

// Copies the unreserved bytes ("-", ".", "_", "~", a-z, A-Z, 0-9) and writes every other byte, 0x80-0xFF
// included, as "%" and two upper-case hex digits. The result is safe as one path segment or query value.
std::string url_encode(const std::string& text);

}  // namespace com::velmora::strings
