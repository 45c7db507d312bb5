// Identities as the library stores them: one text made of the key counter in decimal, "V", and the Base64 of
// the scrambled private-key text of an ECC key pair. Parsing, formatting, the security level that counter
// and public key reach, and the unique identifier of an identity. Identity texts are secrets: never log them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace com::velmora {
class EccKeyPair;
}

namespace com::velmora::clientlib {

// The scramble text's form: 128 lower-case hexadecimal characters, of which the first 100 are used.
inline constexpr size_t kScrambleTextLength = 128;

// The identity setting: the scramble text, defaulting to the one this build ships. Builds that must read each
// other's identity texts use the same value.
struct Identity_Settings {
    std::string scramble = shipped_scramble_text();
    static std::string shipped_scramble_text();
};

// Makes `settings` the identity setting of the process; false (and nothing changes) when the scramble text is
// not 128 lower-case hexadecimal characters. For use before identities are parsed or made concurrently.
bool apply_identity_settings(const Identity_Settings& settings);

struct Parsed_Identity {
    uint64_t counter = 0;
    std::unique_ptr<EccKeyPair> key;  // owned by the caller
};

// Reads an identity text; empty when it has no "V", the counter is not an unsigned decimal number, the rest
// is not Base64 of at most 2048 bytes, or the key it holds does not import.
std::optional<Parsed_Identity> parse_identity(std::string_view text);

// The identity text of a private-key text and counter; empty for a key text of 30 characters or less, which
// no key pair produces.
std::optional<std::string> format_identity(const std::string& privateKeyText, uint64_t counter);

// The security level (0 to 160) of the key's public text and the counter.
int32_t identity_level(const EccKeyPair& key, uint64_t counter);

// The unique identifier: Base64 of the SHA-1 digest of the public-key text (28 characters).
std::string unique_identifier_of(const EccKeyPair& key);

// The level every connection needs.
inline constexpr int32_t kConnectSecurityLevel = 8;

}  // namespace com::velmora::clientlib
