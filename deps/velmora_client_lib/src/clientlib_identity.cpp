#include "velmora_client_lib/src/clientlib_identity.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <vector>

#include "velmcrypto/src/base64.h"
#include "velmora_common_lib/src/common_crypt_functions.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/identity_security_level.h"

namespace com::velmora::clientlib {
namespace {

constexpr size_t kScrambleUsed = 100;
constexpr size_t kDigestOffset = 20;
constexpr size_t kDecodeBuffer = 2048;
constexpr size_t kMinimumKeyText = 31;

std::mutex g_settingsLock;
std::string g_scramble = Identity_Settings::shipped_scramble_text();

std::string scrambleText()
{
    std::lock_guard lock(g_settingsLock);
    return g_scramble;
}

// XORs the first 20 bytes of `buffer` with the SHA-1 of the bytes from offset 20 up to the first zero byte
// (`buffer` holds at least one zero byte at or after offset 20).
void mixDigest(std::vector<uint8_t>& buffer)
{
    const auto tailBegin = buffer.begin() + kDigestOffset;
    const auto tailEnd = std::find(tailBegin, buffer.end(), uint8_t{0});
    uint8_t digest[sha1_digest_size];
    sha1_digest(digest, buffer.data() + kDigestOffset, static_cast<uint32_t>(tailEnd - tailBegin));
    xor_bytes(buffer.data(), digest, kDigestOffset);
}

void mixScramble(std::vector<uint8_t>& buffer, size_t keyLength)
{
    const std::string scramble = scrambleText();
    const size_t count = std::min(keyLength - 1, kScrambleUsed);
    xor_bytes(buffer.data(), reinterpret_cast<const uint8_t*>(scramble.data()), count);
}

}  // namespace

std::string Identity_Settings::shipped_scramble_text()
{
    return "46cc98c8eeb1313b75c4563345aa421b5c800570a698639847ebe27bffcfa61de76888f9ca8541d91c8620adec2bc3d2"
           "5589a3b7b732fbfbabc04b86c14433c3";
}

bool apply_identity_settings(const Identity_Settings& settings)
{
    const std::string& text = settings.scramble;
    const bool lowerHex = std::all_of(text.begin(), text.end(),
                                      [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (text.size() != kScrambleTextLength || !lowerHex) return false;
    std::lock_guard lock(g_settingsLock);
    g_scramble = text;
    return true;
}

std::optional<std::string> format_identity(const std::string& privateKeyText, uint64_t counter)
{
    const size_t n = privateKeyText.size();
    if (n < kMinimumKeyText) return std::nullopt;
    // The key text with room for a zero byte, so that the digest's tail always ends inside the buffer.
    std::vector<uint8_t> buffer(privateKeyText.begin(), privateKeyText.end());
    buffer.push_back(0);
    mixScramble(buffer, n);
    mixDigest(buffer);
    return std::to_string(counter) + "V" + base64_encode(buffer.data(), n);
}

std::optional<Parsed_Identity> parse_identity(std::string_view text)
{
    const size_t v = text.find('V');
    if (v == std::string_view::npos) return std::nullopt;
    const std::string_view digits = text.substr(0, v);
    uint64_t counter = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), counter);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;

    const std::string_view encoded = text.substr(v + 1);
    // One byte beyond the decoding room stays zero: the key text always ends inside the buffer.
    std::vector<uint8_t> buffer(kDecodeBuffer + 1, 0);
    const size_t length = velmcrypto::base64_decode(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size(),
                                                    buffer.data(), kDecodeBuffer);
    if (length == 0) return std::nullopt;
    mixDigest(buffer);
    // The same number of bytes as when the text was made: the decoded key length, not the Base64 length.
    mixScramble(buffer, length);

    const auto keyEnd = std::find(buffer.begin(), buffer.end(), uint8_t{0});
    auto key = std::make_unique<EccKeyPair>();
    if (key->import(std::string(buffer.begin(), keyEnd)) != 0) return std::nullopt;
    return Parsed_Identity{counter, std::move(key)};
}

int32_t identity_level(const EccKeyPair& key, uint64_t counter)
{
    return identity_security_level(key.public_key_text(), counter);
}

std::string unique_identifier_of(const EccKeyPair& key)
{
    const std::string publicText = key.public_key_text();
    return sha1_base64(reinterpret_cast<const uint8_t*>(publicText.data()), publicText.size());
}

}  // namespace com::velmora::clientlib
