// The MD5 digest of a block of bytes as lower-case hexadecimal text: the names of cached images and avatars.
#pragma once

#include <cstddef>
#include <string>

namespace com::velmora::client::ui::clientlib {

// 32 lower-case hexadecimal digits of the MD5 digest (RFC 1321) of `length` bytes at `data`, the high digit of
// each byte first. A length of 0 gives the empty text (not the digest of empty input); `data` may then be null.
std::string md5Hex(const void* data, size_t length);

}  // namespace com::velmora::client::ui::clientlib
