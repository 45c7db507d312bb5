#include "voice_bridge/md5_hex.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace com::velmora::client::ui::clientlib {

std::string md5Hex(const void* data, size_t length) {
  if (length == 0) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  // EVP_Digest fails only when the digest cannot be set up (no MD5 in the crypto library's provider).
  if (EVP_Digest(data, length, digest, &digestLength, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 is not available");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(digestLength * 2, '0');
  for (unsigned int i = 0; i < digestLength; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace com::velmora::client::ui::clientlib
