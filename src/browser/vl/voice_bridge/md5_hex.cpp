/*
 * Hashes a buffer with one OpenSSL call and writes each digest byte as two hex digits, high half
 * first, so 0xAF becomes "af". A failed digest also gives the empty text, indistinguishable from
 * empty input.
 */
#include "voice_bridge/md5_hex.h"

#include <openssl/evp.h>

namespace com::velmora::client::ui::clientlib {

std::string Md5Hex(const void* data, size_t size) {
  if (size == 0) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr) != 1) return {};
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

}  // namespace com::velmora::client::ui::clientlib
