#include "voice_bridge/identity_utilities.h"

#include <array>
#include <cstddef>

#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/library_memory.h"

namespace com::velmora::client::ui::clientlib {

namespace {

// The table and number the stored texts are scrambled with: byte i is stored XOR the number XOR table[i % 32].
constexpr std::array<uint8_t, 32> kTable = {0x3a, 0x91, 0x5e, 0xc7, 0x08, 0x6d, 0xb2, 0x4f, 0xe5, 0x17, 0x83,
                                            0x2c, 0xd9, 0x70, 0xa6, 0x1b, 0x94, 0x42, 0xfd, 0x65, 0x0e, 0xbb,
                                            0x58, 0xc1, 0x36, 0x8f, 0x23, 0xea, 0x7d, 0x04, 0xa9, 0x5c};
constexpr uint8_t kNumber = 0xa7;
constexpr size_t kLongest = 255;

template <size_t N>
struct Scrambled {
  static_assert(N <= kLongest + 1);
  std::array<uint8_t, N> bytes{};
  constexpr explicit Scrambled(const char (&plain)[N]) {
    for (size_t i = 0; i < N; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^ kNumber ^ kTable[i % 32]);
  }
};

// What follows the product name in the User-Agent of the HTTPS file transfers; the second text is empty.
constexpr Scrambled kFirst("1.0.0 (Linux)");
constexpr Scrambled kSecond("");

template <size_t N>
std::string unscramble(const Scrambled<N>& stored) {
  std::string out;
  for (size_t i = 0; i < N && i < kLongest; ++i) {
    const char c = static_cast<char>(stored.bytes[i] ^ kNumber ^ kTable[i % 32]);
    if (c == '\0') break;
    out.push_back(c);
  }
  return out;
}

}  // namespace

LibraryResult<std::string> raiseIdentityLevel(const std::string& identity, int32_t level) {
  char* raised = nullptr;
  const uint32_t error = vl3client_improveIdentity(identity.c_str(), level, &raised);
  if (error != 0) return {error, {}};
  return {0, takeLibraryText(raised)};
}

LibraryResult<std::string> getLibraryString(const std::string& identity) {
  char* uid = nullptr;
  const uint32_t error = vl3client_identityToUniqueIdentifier(identity.c_str(), &uid);
  if (error != 0) return {error, {}};
  return {0, takeLibraryText(uid)};
}

std::string getScrambledText(int32_t number) { return number == 0 ? unscramble(kFirst) : unscramble(kSecond); }

}  // namespace com::velmora::client::ui::clientlib
