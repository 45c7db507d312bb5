/*
 * Picks one of two byte arrays by the flag and XORs it with one key into a fresh string.
 */
#include "voice_bridge/version_text.h"

#include <cstddef>
#include <cstdint>

namespace com::velmora::client::ui::clientlib {
namespace {

constexpr uint8_t kKey = 0x5a;
constexpr uint8_t kShort[] = {0x6a, 0x74, 0x6b, 0x74, 0x6a};
constexpr uint8_t kLong[] = {0x6a, 0x74, 0x6b, 0x74, 0x6a, 0x7a, 0x01, 0x18, 0x2f, 0x33, 0x36, 0x3e, 0x60, 0x7a, 0x6b, 0x07};

template <size_t N>
std::string unscramble(const uint8_t (&text)[N]) {
  // N counts every array element, so a terminating zero in a table would become an extra 0x5a
  // character.
  std::string out(N, '\0');
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<char>(text[i] ^ kKey);
  return out;
}

}  // namespace

std::string versionText(bool longForm) { return longForm ? unscramble(kLong) : unscramble(kShort); }

}  // namespace com::velmora::client::ui::clientlib
