// The MD5 digest (RFC 1321) of bytes as 32 lower-case hexadecimal digits: names of cache files derived from
// addresses, and file checksums the servers ask for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace com::velmora::client::ui::clientlib {

// Most significant digit of each byte first; empty input gives the empty text, not the digest of nothing.
std::string Md5Hex(const void* data, size_t size);
inline std::string Md5Hex(std::string_view bytes) { return Md5Hex(bytes.data(), bytes.size()); }

}  // namespace com::velmora::client::ui::clientlib
